# Cross-compiles for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu. Used by `make arm64`.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ARM64_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ARM64_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${ARM64_PREFIX}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ARM64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Cross-built tests (MORVANE_TESTS=ON) run under qemu-user (Debian's qemu-user), with the target's shared
# libraries from the cross toolchain's folder.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(MORVANE_QEMU_PROGRAM NAMES qemu-aarch64 qemu-aarch64-static)
  if(MORVANE_QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVANE_QEMU_PROGRAM} -L /usr/${ARM64_PREFIX})
  endif()
endif()
