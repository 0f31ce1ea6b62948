# Cross build for Windows x86-64 with MinGW-w64 (posix threads) on Debian; the test programs
# run through Wine. ORVO_WINDOWS_DEPS names the folder of the cross-built dependencies
# (scripts/windows-deps.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT ORVO_WINDOWS_DEPS AND DEFINED ENV{ORVO_WINDOWS_DEPS})
  set(ORVO_WINDOWS_DEPS "$ENV{ORVO_WINDOWS_DEPS}")
endif()
set(ORVO_WINDOWS_DEPS "${ORVO_WINDOWS_DEPS}" CACHE PATH "Folder of the cross-built dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${ORVO_WINDOWS_DEPS}")
set(CMAKE_PREFIX_PATH "${ORVO_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${ORVO_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One .exe with no DLL beside it: Wine (and a bare Windows host) finds no MinGW runtime DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Wine in a prefix of the build's own, quiet, without the .NET and HTML runtimes it would
# offer to install.
if(NOT ORVO_WINE_PREFIX)
  set(ORVO_WINE_PREFIX "${ORVO_WINDOWS_DEPS}/../wine")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env "WINEPREFIX=${ORVO_WINE_PREFIX}" WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=" /usr/lib/wine/wine64)
