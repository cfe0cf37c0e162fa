// The tilloro commands, one file each. argv[0] is "tilloro COMMAND"; each
// returns the exit code (command_line.h) or exits with it.
#pragma once

int sendCommand(int argc, char** argv);
int printCommand(int argc, char** argv);
int statusCommand(int argc, char** argv);
int listCommand(int argc, char** argv);
int watchCommand(int argc, char** argv);
int spoolCommand(int argc, char** argv);
