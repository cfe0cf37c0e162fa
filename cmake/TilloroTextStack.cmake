# The text stack the receipt library draws text with when the printer's
# code pages lack a character: HarfBuzz (shaping), FriBidi (the visual
# order of right-to-left text), FreeType (glyphs) and libunistring (the
# East Asian Width of characters). Optional: without it the library is
# built as before, and such characters are replaced (with a note).
#
# Sets TILLORO_HAVE_TEXT_STACK (in the cache, for the tests and the
# benchmarks too) and, when true, the imported target
# PkgConfig::TILLORO_TEXT_STACK and TILLORO_UNISTRING_LIBRARY.
option(TILLORO_DRAW_TEXT "The receipt library draws text the printer cannot print (needs the text stack)" ON)
set(have FALSE)
if(TILLORO_DRAW_TEXT AND NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(TILLORO_TEXT_STACK QUIET IMPORTED_TARGET harfbuzz fribidi freetype2)
  endif()
  find_path(TILLORO_UNISTRING_INCLUDE_DIR uniwidth.h)
  find_library(TILLORO_UNISTRING_LIBRARY unistring)
  if(TILLORO_TEXT_STACK_FOUND AND TILLORO_UNISTRING_INCLUDE_DIR AND TILLORO_UNISTRING_LIBRARY)
    set(have TRUE)
  else()
    message(STATUS "TilloroEx: drawing the text a printer cannot print left out (such characters are "
                   "replaced): install libharfbuzz-dev, libfribidi-dev, libfreetype-dev and "
                   "libunistring-dev (Debian) to build it")
  endif()
endif()
set(TILLORO_HAVE_TEXT_STACK ${have} CACHE INTERNAL "The receipt library draws text with HarfBuzz, FriBidi, FreeType")
