# What each part of the build needs from the system, checked before the
# parts are added, so that a missing package never ends in a bare CMake
# error.
#
# The Debian packages are listed once, per purpose, in scripts/packages/
# (libraries.txt, tools.txt, linux-tests.txt, ...); each message here names
# the package that is missing and the list it is on, and configure stops if
# a message would name a package its list lacks.
#
# The libraries' own features (USB, hot-plug, print queues) stop the
# configure with the package that brings what is missing and the option
# that builds without the feature. The receipt library, the tools, the
# tests and the benchmarks are left out, with one line each that says which
# package would bring them back; with -DTILLORO_REQUIRE_ALL=ON that line
# stops the configure instead (scripts/print-sample-receipt.sh and
# scripts/run-all-tests.sh configure so, and show the line).
find_package(PkgConfig QUIET)

option(TILLORO_REQUIRE_ALL "Stop the configure where a part would be left out for a missing package" OFF)
set(TILLORO_PACKAGE_LISTS ${PROJECT_SOURCE_DIR}/scripts/packages)

# tilloro_missing(<var> <list> <package> <found>): when <found> is false,
# appends <package> to <var> as "<package> (scripts/packages/<list>.txt)",
# once <package> is known to be on that list.
function(tilloro_missing var list package found)
  if(${found})
    return()
  endif()
  file(STRINGS ${TILLORO_PACKAGE_LISTS}/${list}.txt lines)
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      list(APPEND names "${line}")
    endif()
  endforeach()
  if(NOT package IN_LIST names)
    message(FATAL_ERROR "scripts/packages/${list}.txt does not list ${package}, which this build needs")
  endif()
  set(missing ${${var}} "${package} (scripts/packages/${list}.txt)")
  list(REMOVE_DUPLICATES missing)
  set(${var} ${missing} PARENT_SCOPE)
endfunction()

# The packages of a tilloro_missing() list as one line of text.
function(tilloro_package_text var)
  string(REPLACE ";" ", " text "${ARGN}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# tilloro_require(<feature option> <what> <missing packages var>): stops the
# configure when <feature option> is on and a package is missing.
function(tilloro_require option what missing)
  if(${option} AND ${missing})
    tilloro_package_text(packages ${${missing}})
    message(FATAL_ERROR "${what} needs the Debian package ${packages}; install it, or configure with "
                        "-D${option}=OFF to build without it")
  endif()
endfunction()

# tilloro_leave_out_unless(<part option> <what> <missing packages var>):
# turns <part option> off for this configure when a package is missing (the
# cache keeps the user's choice, so the part comes back once the package is
# there), or stops the configure with -DTILLORO_REQUIRE_ALL=ON.
macro(tilloro_leave_out_unless option what missing)
  if(${option} AND ${missing})
    tilloro_package_text(tilloro_packages ${${missing}})
    if(TILLORO_REQUIRE_ALL)
      message(FATAL_ERROR "TilloroEx: ${what} cannot be built: install the Debian package "
                          "${tilloro_packages}")
    endif()
    message(STATUS "TilloroEx: ${what} left out: install the Debian package ${tilloro_packages} "
                   "to build them")
    set(${option} OFF)
  endif()
endmacro()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(tilloro_have_udev FALSE)
  set(tilloro_have_usb FALSE)
  if(PkgConfig_FOUND)
    pkg_check_modules(TILLORO_CHECK_UDEV QUIET libudev)
    pkg_check_modules(TILLORO_CHECK_USB QUIET libusb-1.0)
    set(tilloro_have_udev ${TILLORO_CHECK_UDEV_FOUND})
    set(tilloro_have_usb ${TILLORO_CHECK_USB_FOUND})
  endif()
  find_path(TILLORO_CHECK_CUPS cups/cups.h)
  set(usb_missing)
  tilloro_missing(usb_missing libraries pkg-config PkgConfig_FOUND)
  tilloro_missing(usb_missing libraries libudev-dev tilloro_have_udev)
  tilloro_missing(usb_missing libraries libusb-1.0-0-dev tilloro_have_usb)
  tilloro_require(TILLORO_WITH_USB "USB printer support" usb_missing)
  set(hotplug_missing)
  tilloro_missing(hotplug_missing libraries pkg-config PkgConfig_FOUND)
  tilloro_missing(hotplug_missing libraries libudev-dev tilloro_have_udev)
  tilloro_require(TILLORO_WITH_HOTPLUG "the USB hot-plug monitor" hotplug_missing)
  set(queues_missing)
  tilloro_missing(queues_missing libraries libcups2-dev TILLORO_CHECK_CUPS)
  tilloro_require(TILLORO_WITH_QUEUES "print queue support" queues_missing)
endif()

# The receipt library reads images with libpng and libjpeg and draws
# symbols with libqrencode and zint (POSIX; on Windows it uses the system's).
set(receipt_missing)
if(NOT WIN32)
  find_package(PNG QUIET)
  find_package(JPEG QUIET)
  set(tilloro_have_qrencode FALSE)
  if(PkgConfig_FOUND)
    pkg_check_modules(TILLORO_CHECK_QRENCODE QUIET libqrencode)
    set(tilloro_have_qrencode ${TILLORO_CHECK_QRENCODE_FOUND})
  endif()
  find_path(TILLORO_CHECK_ZINT zint.h)
  tilloro_missing(receipt_missing libraries pkg-config PkgConfig_FOUND)
  tilloro_missing(receipt_missing tools libpng-dev PNG_FOUND)
  tilloro_missing(receipt_missing tools libjpeg62-turbo-dev JPEG_FOUND)
  tilloro_missing(receipt_missing tools libqrencode-dev tilloro_have_qrencode)
  tilloro_missing(receipt_missing tools libzint-dev TILLORO_CHECK_ZINT)
endif()
tilloro_leave_out_unless(TILLORO_BUILD_RECEIPT "the receipt library" receipt_missing)

# The tools, the tests and the benchmarks need the receipt library; the
# fuzzers too.
if(NOT TILLORO_BUILD_RECEIPT)
  foreach(part TOOLS TESTS BENCHMARKS)
    if(TILLORO_BUILD_${part})
      string(TOLOWER ${part} what)
      message(STATUS "TilloroEx: the ${what} left out: they need the receipt library")
      set(TILLORO_BUILD_${part} OFF)
    endif()
  endforeach()
  if(TILLORO_BUILD_FUZZERS)
    message(FATAL_ERROR "The fuzzers need the receipt library: configure without -DTILLORO_BUILD_RECEIPT=OFF")
  endif()
endif()

# The fonts of the virtual printer's receipt renderer.
set(TILLORO_CONSOLE_FONT_DIR /usr/share/consolefonts CACHE PATH
    "Where console-setup-linux installs its PSF fonts")
set(TILLORO_UNIFONT_PCF /usr/share/fonts/X11/misc/unifont.pcf.gz CACHE FILEPATH
    "GNU Unifont as PCF")
set(tools_missing)
if(TILLORO_BUILD_TOOLS AND NOT WIN32)
  # The virtual printer's receipt renderer: libpng, libqrencode and zint as
  # the receipt library, and the fonts.
  set(tilloro_have_terminus FALSE)
  if(EXISTS ${TILLORO_CONSOLE_FONT_DIR}/Uni2-Terminus24x12.psf.gz)
    set(tilloro_have_terminus TRUE)
  endif()
  set(tilloro_have_unifont FALSE)
  if(EXISTS ${TILLORO_UNIFONT_PCF})
    set(tilloro_have_unifont TRUE)
  endif()
  tilloro_missing(tools_missing tools console-setup-linux tilloro_have_terminus)
  tilloro_missing(tools_missing tools xfonts-unifont tilloro_have_unifont)
endif()
if(TILLORO_BUILD_TOOLS)
  # The tilloro command writes its JSON through nlohmann/json, natively and
  # in the cross builds (a header-only library).
  find_path(TILLORO_CHECK_JSON nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
  tilloro_missing(tools_missing tools nlohmann-json3-dev TILLORO_CHECK_JSON)
endif()
tilloro_leave_out_unless(TILLORO_BUILD_TOOLS "the tools (tilloro, the virtual printer)" tools_missing)

set(tests_missing)
if(TILLORO_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
  tilloro_missing(tests_missing linux-tests libgtest-dev GTest_FOUND)
  tilloro_missing(tests_missing linux-tests libgmock-dev GTest_FOUND)
elseif(TILLORO_BUILD_TESTS)
  # The cross build compiles GoogleTest from Debian's sources (libgtest-dev
  # brings them).
  set(tilloro_have_gtest_source FALSE)
  if(EXISTS /usr/src/googletest/CMakeLists.txt)
    set(tilloro_have_gtest_source TRUE)
  endif()
  tilloro_missing(tests_missing linux-tests libgtest-dev tilloro_have_gtest_source)
endif()
tilloro_leave_out_unless(TILLORO_BUILD_TESTS "the tests" tests_missing)

set(benchmarks_missing)
if(TILLORO_BUILD_BENCHMARKS AND NOT WIN32)
  find_package(benchmark QUIET)
  tilloro_missing(benchmarks_missing linux-tests libbenchmark-dev benchmark_FOUND)
endif()
tilloro_leave_out_unless(TILLORO_BUILD_BENCHMARKS "the benchmarks" benchmarks_missing)
