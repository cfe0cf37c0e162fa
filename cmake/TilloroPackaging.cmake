# What a consumer of an installed TilloroEx finds, split as a distribution
# splits it, and the packages built from it with CPack:
#
#   Runtime      libTilloroEx.so.1 and libTilloro.so.1 (Windows: the DLLs
#                and the MinGW runtime DLLs), the udev rule, the licences
#   Development  headers, name links and import libraries, the CMake
#                package (TilloroEx::TilloroEx, TilloroEx::Tilloro,
#                TilloroEx::TilloroReceipt), tilloroex.pc and
#                tillororeceipt.pc, the examples
#   Tools        the tilloro command and the virtual printer
#   Python       the Python package tilloroex (Linux)
#   Cil          the .NET assembly TilloroEx.Net.dll (Linux; in the
#                Windows ZIPs it is part of Runtime, in bin/)
#
# Linux: `cpack -G DEB` makes libtilloroex1, libtilloroex-dev,
# tilloroex-tools, python3-tilloroex and libtilloroex-cil. Windows: `cpack` makes one ZIP
# with bin/, lib/, include/, examples/ and the licences
# (TilloroEx-VERSION-win32 or -win64).
include(CMakePackageConfigHelpers)

set(TILLORO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TilloroEx)
# The Debian package that holds each component (the names also serve a
# plain install: share/doc/<package>/ holds each part's copyright).
set(TILLORO_DEB_Runtime libtilloroex1)
set(TILLORO_DEB_Development libtilloroex-dev)
set(TILLORO_DEB_Tools tilloroex-tools)
set(TILLORO_DEB_Python python3-tilloroex)
set(TILLORO_DEB_Cil libtilloroex-cil)
# TilloroEx.Net.dll (when mcs is found; TILLORO_BUILD_DOTNET says).
add_subdirectory(bindings/dotnet)
if(WIN32)
  set(TILLORO_DOC_DIR .)
else()
  set(TILLORO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${TILLORO_DEB_Development})
endif()

# CMake package: the exported targets, a config and a version file.
install(EXPORT TilloroExTargets NAMESPACE TilloroEx:: DESTINATION ${TILLORO_CMAKE_DIR}
        COMPONENT Development)
configure_package_config_file(cmake/TilloroExConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/TilloroExConfig.cmake INSTALL_DESTINATION ${TILLORO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/TilloroExConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/TilloroExConfig.cmake
              ${PROJECT_BINARY_DIR}/package/TilloroExConfigVersion.cmake
        DESTINATION ${TILLORO_CMAKE_DIR} COMPONENT Development)

# pkg-config: relocatable, its prefix found from where the file lies.
file(RELATIVE_PATH TILLORO_PC_PREFIX_FROM_PCDIR
     /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TILLORO_PC_PREFIX_FROM_PCDIR "${TILLORO_PC_PREFIX_FROM_PCDIR}")
# tilloroex.pc links TilloroEx, tillororeceipt.pc the receipt library.
set(pc_files tilloroex)
if(TILLORO_BUILD_RECEIPT)
  list(APPEND pc_files tillororeceipt)
endif()
foreach(pc IN LISTS pc_files)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endforeach()

install(DIRECTORY examples/ DESTINATION ${TILLORO_DOC_DIR}/examples COMPONENT Development)

set(TILLORO_PACKAGE_MAINTAINER "The TilloroEx developers <developers@tilloroex.org>" CACHE STRING
    "The Debian packages' Maintainer field: a name and a mail address that reaches them")
if(WIN32)
  install(FILES LICENSE packaging/windows/README.txt DESTINATION ${TILLORO_DOC_DIR} COMPONENT Runtime)
else()
  # Every package carries a machine-readable copyright file and a
  # changelog in share/doc/<package>/, as Debian's policy asks.
  # The licence as a copyright file's field: after the title and the
  # copyright line, each line indented, blank ones as ".".
  file(READ LICENSE licence)
  string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" licence "${licence}")
  string(STRIP "${licence}" licence)
  string(REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " TILLORO_LICENSE_TEXT " ${licence}")
  set(debian_doc ${PROJECT_BINARY_DIR}/package/debian)
  configure_file(packaging/debian/copyright.in ${debian_doc}/copyright @ONLY)
  configure_file(packaging/debian/changelog.in ${debian_doc}/changelog @ONLY)
  execute_process(COMMAND gzip -9 -n -c ${debian_doc}/changelog
                  OUTPUT_FILE ${debian_doc}/changelog.gz RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${debian_doc}/changelog")
  endif()
  install(FILES packaging/debian/libtilloroex1.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${TILLORO_DEB_Runtime}
          COMPONENT Runtime)
  # The Python package where Debian's python3 looks (pure Python: its
  # sources only, compiled by Python when first imported).
  install(DIRECTORY bindings/python/src/tilloroex DESTINATION lib/python3/dist-packages
          COMPONENT Python FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
  set(tilloro_deb_components Runtime Development Tools Python)
  if(TILLORO_BUILD_DOTNET)
    list(APPEND tilloro_deb_components Cil)
  endif()
  foreach(component IN LISTS tilloro_deb_components)
    install(FILES ${debian_doc}/copyright ${debian_doc}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TILLORO_DEB_${component}}
            COMPONENT ${component})
  endforeach()
endif()

if(WIN32)
  # lib/: the .def, and beside the MinGW import library (libTilloroEx.dll.a)
  # one that MSVC links for the C functions. llvm-dlltool writes the short
  # import format that lib.exe writes; MinGW's dlltool is the fallback.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine i386:x86-64)
  else()
    set(machine i386)
  endif()
  string(REGEX REPLACE "-g\\+\\+(-posix)?$" "" toolchain_prefix "${CMAKE_CXX_COMPILER}")
  find_program(TILLORO_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
                                     ${toolchain_prefix}-dlltool)
  if(NOT TILLORO_DLLTOOL)
    message(FATAL_ERROR "no dlltool for the MSVC import library (Debian: llvm)")
  endif()
  # One for TilloroEx and one for the receipt library, each from its .def.
  foreach(library TilloroEx TilloroReceipt)
    if(library STREQUAL "TilloroEx")
      set(def ${TILLOROEX_DEF})  # written by src/CMakeLists.txt
    else()
      set(def ${PROJECT_SOURCE_DIR}/receipt/TilloroReceipt.def)
    endif()
    set(msvc_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${library}.lib)
    add_custom_command(OUTPUT ${msvc_lib}
      COMMAND ${TILLORO_DLLTOOL} -m ${machine} -d ${def} -D ${library}.dll -l ${msvc_lib}
      DEPENDS ${def} COMMENT "MSVC import library ${library}.lib")
    string(TOLOWER ${library} target)
    add_custom_target(${target}_msvc_import_library ALL DEPENDS ${msvc_lib})
    install(FILES ${msvc_lib} ${def} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  endforeach()
  install(FILES ${TILLOROEX_VB_MODULE} DESTINATION ${TILLORO_DOC_DIR}/examples/vb6 COMPONENT Development)

  # The licence notices of the MinGW runtime DLLs shipped in bin/: GCC's
  # (libstdc++, libgcc: GPL 3 with the GCC Runtime Library Exception) and
  # MinGW-w64's (winpthreads), as Debian ships them.
  set(notices
    /usr/share/doc/gcc-mingw-w64-base/copyright gcc-runtime-libraries.txt
    /usr/share/common-licenses/GPL-3 GPL-3.txt
    /usr/share/doc/mingw-w64-common/copyright mingw-w64-winpthreads.txt)
  while(notices)
    list(POP_FRONT notices from to)
    if(NOT EXISTS ${from})
      message(FATAL_ERROR "licence notice ${from} not found")
    endif()
    install(FILES ${from} DESTINATION licenses RENAME ${to} COMPONENT Runtime)
  endwhile()
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Desktop users get USB printers without a group change (packaging/).
  install(FILES packaging/70-tilloroex.rules DESTINATION lib/udev/rules.d COMPONENT Runtime)
endif()

# CPack.
set(CPACK_PACKAGE_NAME tilloroex)
set(CPACK_PACKAGE_VENDOR "The TilloroEx developers")
set(CPACK_PACKAGE_CONTACT "${TILLORO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Receipt printers over serial, parallel, TCP/IP and USB")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL Runtime Development Tools)
if(NOT WIN32)
  list(APPEND CPACK_COMPONENTS_ALL Python)
  if(TILLORO_BUILD_DOTNET)
    list(APPEND CPACK_COMPONENTS_ALL Cil)
  endif()
endif()
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_CIL_DEPENDS Runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime)
set(CPACK_COMPONENT_PYTHON_DEPENDS Runtime)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME TilloroEx-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME TilloroEx-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TILLORO_PACKAGE_MAINTAINER}")
  # Each package's description below starts with its own synopsis line,
  # which CPack would otherwise push down under the common summary.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  # shlibs files, so that a program built against the libraries depends on
  # this version or a later one; ldconfig runs through a trigger.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  file(WRITE ${PROJECT_BINARY_DIR}/package/debian/triggers "activate-noawait ldconfig\n")
  # postinst and postrm apply the udev rule to printers already plugged in:
  # each is its script with the shared function put in after the "set -e".
  set(debian ${PROJECT_SOURCE_DIR}/packaging/debian)
  file(READ ${debian}/udev-rules.sh udev_rules_function)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${debian}/udev-rules.sh ${debian}/postinst ${debian}/postrm)
  foreach(script postinst postrm)
    file(READ ${debian}/${script} body)
    string(REPLACE "set -e\n" "set -e\n\n${udev_rules_function}\n" body "${body}")
    file(WRITE ${PROJECT_BINARY_DIR}/package/debian/${script} "${body}")
    file(CHMOD ${PROJECT_BINARY_DIR}/package/debian/${script}
         PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                     WORLD_EXECUTE)
  endforeach()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package/debian/triggers
      ${PROJECT_BINARY_DIR}/package/debian/postinst ${PROJECT_BINARY_DIR}/package/debian/postrm)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TILLORO_DEB_Runtime})
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"Receipt printers through one byte stream (runtime libraries)
TilloroEx gives point-of-sale programs one byte-stream interface (open,
write, read, close) to receipt printers over serial and parallel ports,
TCP/IP, USB and the system's print queues, with reasons for every failure
and a USB hot-plug monitor.

This package holds the TilloroEx library (C functions and C++ classes),
the printer driver library it loads (libTilloro), and a udev rule that
gives desktop users access to USB printers.")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"Receipt printers through one byte stream (development files)
TilloroEx gives point-of-sale programs one byte-stream interface (open,
write, read, close) to receipt printers over serial and parallel ports,
TCP/IP, USB and the system's print queues.

This package holds the headers, the CMake package (find_package(TilloroEx))
and pkg-config file (tilloroex), and examples in C, C++, Python, C# and JavaScript.")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"Receipt printers through one byte stream (command-line tools)
TilloroEx gives point-of-sale programs one byte-stream interface to
receipt printers over serial and parallel ports, TCP/IP, USB and print
queues.

This package holds tilloro, which lists printers, sends jobs, asks a
printer's status and watches USB printers come and go, and
tilloro-virtual-printer, a network printer on this machine that stores
each job and draws it as a PNG picture of the receipt, and, where it was
built, tilloro-printer-app, which serves the receipt printers as IPP
Everywhere printers (its systemd unit is off until enabled).")
  if(TILLORO_BUILD_DRIVER AND TILLORO_WITH_QUEUES)
    # Our driver loads libcups at run time, where shlibdeps cannot see it.
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libcups2 (>= 1.7.0)")
  endif()
  if(TILLORO_BUILD_DRIVER AND TILLORO_WITH_USB)
    # ... and libusb (and libudev, which the hot-plug monitor links where
    # it is built, so shlibdeps names it then) when a USB printer is first
    # used.
    list(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libusb-1.0-0")
    if(NOT TILLORO_WITH_HOTPLUG)
      list(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libudev1")
    endif()
    list(JOIN CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ", " CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS)
  endif()
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${TILLORO_DEB_Development})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${TILLORO_DEB_Tools})
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${TILLORO_DEB_Python})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"Receipt printers through one byte stream (Python package)
TilloroEx gives point-of-sale programs one byte-stream interface to
receipt printers over serial and parallel ports, TCP/IP, USB and print
queues.

This package holds the Python package tilloroex: tilloroex.open(address)
for a printer, tilloroex.Receipt to compose receipts, print confirmation,
status, printer lists and USB hot-plug, with failures raised as
tilloroex.Error carrying the reason.")
  set(CPACK_DEBIAN_CIL_PACKAGE_NAME ${TILLORO_DEB_Cil})
  set(CPACK_DEBIAN_CIL_PACKAGE_SECTION cli-mono)
  set(CPACK_DEBIAN_CIL_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_CIL_PACKAGE_DEPENDS "mono-runtime | cli-runtime")
  set(CPACK_DEBIAN_CIL_DESCRIPTION
"Receipt printers through one byte stream (.NET assembly)
TilloroEx gives point-of-sale programs one byte-stream interface to
receipt printers over serial and parallel ports, TCP/IP, USB and print
queues.

This package holds the assembly TilloroEx.Net.dll for Mono:
TilloroEx.Printer.Open(address) for a printer, TilloroEx.Receipt to
compose receipts, print confirmation, status, the receipt spool, printer
lists and USB hot-plug, with failures thrown as TilloroEx.TilloroException
carrying the code and the reason.")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
endif()
include(CPack)
