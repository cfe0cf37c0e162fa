/*
 * TilloroEx.h - everything public for C++: the flat functions, the stream
 * classes and the USB hot-plug monitor.
 */
#ifndef TILLORO_EX_H
#define TILLORO_EX_H

#include "TilloroApi.h"
#include "TilloroStreams.h"
#include "TilloroUsbHotplug.h"

#endif /* TILLORO_EX_H */
