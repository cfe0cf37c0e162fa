// Reading a whole file named by a UTF-8 path: profiles and images.
#pragma once

#include <string>

namespace tilloro::receipt {

// The bytes of the regular file at path (UTF-8). Throws NOT_FOUND, naming
// what the file was to be, when there is none, it is a folder or another
// kind of file (a FIFO, a device), or it cannot be read.
std::string readRegularFile(const std::string& path, const std::string& what);

}  // namespace tilloro::receipt
