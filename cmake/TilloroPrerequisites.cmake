# What each part of the build needs from the system, checked before the
# parts are added, so that a missing package never ends in a bare CMake
# error.
#
# The libraries' own features (USB, hot-plug, print queues) stop the
# configure with the Debian package that brings what is missing and the
# option that builds without the feature. The tools, the tests and the
# benchmarks are left out, with one line each that says which package would
# bring them back.
find_package(PkgConfig QUIET)

# tilloro_require(<feature option> <what> <Debian packages> <found>):
# stops the configure when <feature option> is on and <found> is false.
function(tilloro_require option what packages found)
  if(${option} AND NOT ${found})
    message(FATAL_ERROR "${what} needs ${packages} (Debian); install it, or configure with "
                        "-D${option}=OFF to build without it")
  endif()
endfunction()

# tilloro_leave_out_unless(<part option> <what> <Debian packages> <found>):
# turns <part option> off for this configure (the cache keeps the user's
# choice, so the part comes back once the package is there).
macro(tilloro_leave_out_unless option what packages found)
  if(${option} AND NOT ${found})
    message(STATUS "TilloroEx: ${what} left out: install ${packages} (Debian) to build them")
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
    if(TILLORO_CHECK_UDEV_FOUND AND TILLORO_CHECK_USB_FOUND)
      set(tilloro_have_usb TRUE)
    endif()
  endif()
  find_path(TILLORO_CHECK_CUPS cups/cups.h)
  tilloro_require(TILLORO_WITH_USB "USB printer support" "pkg-config, libudev-dev and libusb-1.0-0-dev"
                  tilloro_have_usb)
  tilloro_require(TILLORO_WITH_HOTPLUG "the USB hot-plug monitor" "pkg-config and libudev-dev"
                  tilloro_have_udev)
  tilloro_require(TILLORO_WITH_QUEUES "print queue support" "libcups2-dev" TILLORO_CHECK_CUPS)
endif()

# The fonts of the virtual printer's receipt renderer.
set(TILLORO_CONSOLE_FONT_DIR /usr/share/consolefonts CACHE PATH
    "Where console-setup-linux installs its PSF fonts")
set(TILLORO_UNIFONT_PCF /usr/share/fonts/X11/misc/unifont.pcf.gz CACHE FILEPATH
    "GNU Unifont as PCF")
if(TILLORO_BUILD_TOOLS AND NOT WIN32)
  # The virtual printer's receipt renderer.
  find_package(PNG QUIET)
  set(tilloro_have_qrencode FALSE)
  if(PkgConfig_FOUND)
    pkg_check_modules(TILLORO_CHECK_QRENCODE QUIET libqrencode)
    set(tilloro_have_qrencode ${TILLORO_CHECK_QRENCODE_FOUND})
  endif()
  find_path(TILLORO_CHECK_ZINT zint.h)
  set(tilloro_have_render FALSE)
  if(PNG_FOUND AND tilloro_have_qrencode AND TILLORO_CHECK_ZINT
     AND EXISTS ${TILLORO_CONSOLE_FONT_DIR}/Uni2-Terminus24x12.psf.gz
     AND EXISTS ${TILLORO_UNIFONT_PCF})
    set(tilloro_have_render TRUE)
  endif()
  tilloro_leave_out_unless(TILLORO_BUILD_TOOLS "the tools (tilloro, the virtual printer)"
    "libpng-dev, libqrencode-dev, libzint-dev, console-setup-linux and xfonts-unifont"
    tilloro_have_render)
endif()

if(TILLORO_BUILD_TOOLS)
  # The tilloro command writes its JSON through nlohmann/json, natively and
  # in the cross builds (a header-only library).
  find_path(TILLORO_CHECK_JSON nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
  tilloro_leave_out_unless(TILLORO_BUILD_TOOLS "the tools (tilloro, the virtual printer)"
    "nlohmann-json3-dev" TILLORO_CHECK_JSON)
endif()

if(TILLORO_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
  tilloro_leave_out_unless(TILLORO_BUILD_TESTS "the tests" "libgtest-dev and libgmock-dev" GTest_FOUND)
elseif(TILLORO_BUILD_TESTS)
  # The cross build compiles GoogleTest from Debian's sources.
  set(tilloro_have_gtest_source FALSE)
  if(EXISTS /usr/src/googletest/CMakeLists.txt)
    set(tilloro_have_gtest_source TRUE)
  endif()
  tilloro_leave_out_unless(TILLORO_BUILD_TESTS "the tests" "googletest" tilloro_have_gtest_source)
endif()

if(TILLORO_BUILD_BENCHMARKS AND NOT WIN32)
  find_package(benchmark QUIET)
  tilloro_leave_out_unless(TILLORO_BUILD_BENCHMARKS "the benchmarks" "libbenchmark-dev" benchmark_FOUND)
endif()
