# Cross-builds for 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu), and
# runs what it builds under user-mode emulation (qemu-user), so that the tests can run here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CLASSINTRO_TARGET_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${CLASSINTRO_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator finds a dynamically linked program's loader and libraries under the target root.
find_program(CLASSINTRO_QEMU_AARCH64 qemu-aarch64)
if(CLASSINTRO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CLASSINTRO_QEMU_AARCH64} -L ${CLASSINTRO_TARGET_ROOT})
endif()
