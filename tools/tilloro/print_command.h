// tilloro print: composes text files and images into a receipt for the
// printer (TilloroReceipt.h), prints it and, on request, confirms it printed.
#pragma once

// argv[0] is "tilloro print"; returns the exit code.
int printCommand(int argc, char** argv);
