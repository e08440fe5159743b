# Cross-building for 64-bit Windows with Debian's mingw-w64 (the POSIX
# thread model, which std::thread and friends need):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Programs built for the host run under wine (tests through ctest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KALT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KALT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KALT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KALT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KALT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KALT_WINE wine)
if(KALT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KALT_WINE})
endif()
