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

# The target's binutils, by the target's prefix. A path cached by an earlier configure is kept
# only while it is still there and the target's: one configured before the cross tools were
# installed holds the build machine's, which cannot read arm64 binaries.
set(CLASSINTRO_TARGET_PREFIX aarch64-linux-gnu-)
foreach(tool IN ITEMS AR:ar RANLIB:ranlib NM:nm STRIP:strip OBJCOPY:objcopy OBJDUMP:objdump
                      READELF:readelf LINKER:ld)
  string(REPLACE ":" ";" tool "${tool}")
  list(GET tool 0 variable)
  list(GET tool 1 name)
  if(DEFINED CACHE{CMAKE_${variable}})
    cmake_path(GET CMAKE_${variable} FILENAME cached)
    if(NOT cached STREQUAL "${CLASSINTRO_TARGET_PREFIX}${name}" OR NOT EXISTS "${CMAKE_${variable}}")
      unset(CMAKE_${variable} CACHE)
    endif()
  endif()
  find_program(CMAKE_${variable} ${CLASSINTRO_TARGET_PREFIX}${name})
endforeach()
