// The rules of raw jobs on the Windows spooler, apart from winspool so
// that they are built and tested on every platform: which datatype a raw
// job needs, the retry when the spooler refuses it, and the spooler calls
// that fill a buffer of the size they name. queue_win32.cpp applies them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tilloro::driver::spooler {

constexpr int kErrorInsufficientBuffer = 122;      // ERROR_INSUFFICIENT_BUFFER
constexpr int kErrorInvalidDatatype = 1804;        // ERROR_INVALID_DATATYPE
constexpr unsigned long kDriverAttributeXps = 0x2;  // PRINTER_DRIVER_XPS (DRIVER_INFO_8)

constexpr char kRaw[] = "RAW";
constexpr char kXpsPass[] = "XPS_PASS";

// Whether a printer driver belongs to the XPS print path, whose filter
// pipeline would treat RAW bytes as a document to render: its attributes
// say so, or a pipelineconfig.xml is among its files (files: the driver's
// dependent files, as paths or names).
bool isXpsDriver(unsigned long attributes, const std::vector<std::string>& files);

// Starts a raw document through start(datatype), which returns 0 or the
// system error: in XPS_PASS on an XPS driver, RAW otherwise, and once more
// in the other datatype when the spooler refuses the first with
// ERROR_INVALID_DATATYPE. Returns start's last result; *used is the
// datatype of the last try.
int startRawDocument(bool xpsDriver, const std::function<int(const char* datatype)>& start,
                     const char** used);

// Calls fill(buffer, size, &needed), which returns 0 or the system error,
// again with the buffer grown to what it needs while it reports
// ERROR_INSUFFICIENT_BUFFER (what it lists can grow between two calls), a
// few times at most. Returns fill's last result; on 0 the buffer holds
// what it wrote.
using FillCall = std::function<int(unsigned char* buffer, unsigned long size, unsigned long* needed)>;
int fillGrowing(std::vector<unsigned char>& buffer, const FillCall& fill);

}  // namespace tilloro::driver::spooler
