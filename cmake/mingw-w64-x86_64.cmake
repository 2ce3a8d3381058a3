# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model compilers, with which
# std::thread and GoogleTest build). Used by `make windows`.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Cross-built tests (MORVANE_TESTS=ON) run under wine where it is installed; its prefix and settings come
# from the environment (`make windows-test` keeps the prefix inside the build tree).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(MORVANE_WINE_PROGRAM NAMES wine wine64)
  if(MORVANE_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVANE_WINE_PROGRAM})
  endif()
endif()
