# Cross-compiles for Windows x86_64 with Debian's mingw-w64 (posix thread model), against the
# libraries that scripts/windows-deps builds into its prefix (Qt, libcurl, libzip, libsodium):
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DMAJKRV_WINDOWS_PREFIX="$(scripts/windows-deps --print-prefix)"
#
# The prefix may also come from the environment variable MAJKRV_WINDOWS_PREFIX.
# Qt is found through <prefix>/lib/cmake/Qt6; its host tools (moc, rcc, uic) are those of the
# Linux Qt of the same version under QT_HOST_PATH (/usr by default).
# pkg-config only sees the Windows .pc files: PKG_CONFIG_LIBDIR is set below to
# <prefix>/lib/pkgconfig and the mingw zlib's folder, so pkg_check_modules(... libcurl),
# (... libzip) and (... libsodium) work. By hand, outside CMake:
#   PKG_CONFIG_LIBDIR=<prefix>/lib/pkgconfig pkg-config --cflags --libs libcurl libzip libsodium
# The .pc files locate their prefix from their own folder, so the prefix can be moved.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw_triple}-windres)

if(NOT MAJKRV_WINDOWS_PREFIX AND DEFINED ENV{MAJKRV_WINDOWS_PREFIX})
    set(MAJKRV_WINDOWS_PREFIX "$ENV{MAJKRV_WINDOWS_PREFIX}")
endif()
# try_compile() projects read this file again without the cache: hand the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MAJKRV_WINDOWS_PREFIX QT_HOST_PATH
     QT_HOST_PATH_CMAKE_DIR)

# Libraries, headers and packages come from the Windows trees only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_triple})
if(MAJKRV_WINDOWS_PREFIX)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${MAJKRV_WINDOWS_PREFIX}")
    list(APPEND CMAKE_PREFIX_PATH "${MAJKRV_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr)
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
    if(QT_HOST_PATH STREQUAL "/usr")
        set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
    else()
        set(QT_HOST_PATH_CMAKE_DIR "${QT_HOST_PATH}/lib/cmake")
    endif()
endif()

set(_mingw_pkgconfig "/usr/${_mingw_triple}/lib/pkgconfig")
if(MAJKRV_WINDOWS_PREFIX)
    set(_mingw_pkgconfig "${MAJKRV_WINDOWS_PREFIX}/lib/pkgconfig:${_mingw_pkgconfig}")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${_mingw_pkgconfig}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
