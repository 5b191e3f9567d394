# The Windows side of the build (included from the top CMakeLists.txt when WIN32).
#
# Every program lands in bin/ with the DLLs and the Qt plugins it needs copied beside it, so that
# bin/MajKRV.exe runs there as it does once installed. When cross-compiling, wine runs the
# programs that the build and the tests start (CMAKE_CROSSCOMPILING_EMULATOR), and the pictures
# are rendered by svg2png built for the host.

if(NOT MAJKRV_WINDOWS_PREFIX)
  # The prefix Qt was found in (scripts/windows-deps puts every library there).
  get_filename_component(MAJKRV_WINDOWS_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
endif()
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

if(CMAKE_CROSSCOMPILING)
  find_program(MAJKRV_WINE wine REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MAJKRV_WINE})

  include(ExternalProject)
  ExternalProject_Add(svg2png_host
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/svg2png
    BINARY_DIR ${PROJECT_BINARY_DIR}/host/svg2png
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=c++
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${PROJECT_BINARY_DIR}/host/svg2png/svg2png)
  set(MAJKRV_SVG2PNG ${PROJECT_BINARY_DIR}/host/svg2png/svg2png)
  set(MAJKRV_SVG2PNG_TARGET svg2png_host)
endif()

# What a program of ours needs beside it; the tests need QtTest and the offscreen platform too.
set(MAJKRV_WINDOWS_DLLS
  Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll
  libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll
  libcurl-4.dll zlib1.dll libzip.dll libsodium-23.dll)
set(MAJKRV_WINDOWS_PLUGINS platforms/qwindows.dll styles/qwindowsvistastyle.dll)
set(MAJKRV_WINDOWS_TEST_DLLS Qt6Test.dll)
set(MAJKRV_WINDOWS_TEST_PLUGINS platforms/qoffscreen.dll)

set(runtime_copies)
foreach(dll IN LISTS MAJKRV_WINDOWS_DLLS MAJKRV_WINDOWS_TEST_DLLS)
  list(APPEND runtime_copies COMMAND ${CMAKE_COMMAND} -E copy_if_different
       ${MAJKRV_WINDOWS_PREFIX}/bin/${dll} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll})
endforeach()
foreach(plugin IN LISTS MAJKRV_WINDOWS_PLUGINS MAJKRV_WINDOWS_TEST_PLUGINS)
  get_filename_component(folder ${plugin} DIRECTORY)
  list(APPEND runtime_copies
       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}
       COMMAND ${CMAKE_COMMAND} -E copy_if_different
               ${MAJKRV_WINDOWS_PREFIX}/plugins/${plugin} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${plugin})
endforeach()
add_custom_target(windows_runtime ALL ${runtime_copies}
  COMMENT "The DLLs and Qt plugins beside the programs")

# What MajKRV.exe needs beside it, one path a line relative to bin/: for the package and for the
# end-to-end runs that install it into Korvane's folder.
list(JOIN MAJKRV_WINDOWS_DLLS "\n" dll_lines)
list(JOIN MAJKRV_WINDOWS_PLUGINS "\n" plugin_lines)
file(WRITE ${PROJECT_BINARY_DIR}/majkrv-files.txt
  "MajKRV.exe\nMajKRV.ini\nmajkrv-signer.exe\n${dll_lines}\n${plugin_lines}\n")
