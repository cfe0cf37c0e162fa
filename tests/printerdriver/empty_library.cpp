// A shared library with none of the functions our driver looks up: built
// under the names of libudev and libcups to stand in for an incompatible
// version of them (late_libraries_test.cpp).
extern "C" int tlx_empty_library_marker() { return 0; }
