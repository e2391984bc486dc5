# Cross-builds for one architecture of cmake/modules/architectures.txt with Debian's cross
# compiler (TRIPLET-g++), and runs what it builds under that row's qemu-user emulator, so that the
# tests can run here. Read by CMake at the start of configure and of each try-compile; the cross
# presets name it and set CLASSINTRO_TARGET to the row's Debian name (armhf), and rpmbuild's
# --target to rpm's (armv7hl); its triplet (arm-linux-gnueabihf) names it too.
#
# Sets CMAKE_SYSTEM_PROCESSOR (the triplet's processor: aarch64, arm, i686, ...),
# CLASSINTRO_TARGET_TRIPLET and CLASSINTRO_DEB_ARCH, which the build's notices and packages use.
set(CMAKE_SYSTEM_NAME Linux)
# Each try-compile reads this file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CLASSINTRO_TARGET)

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../modules/architectures.txt classintro_rows REGEX "^[a-z]")
set(classintro_row "")
set(classintro_names "")
foreach(row IN LISTS classintro_rows)
  string(REGEX REPLACE " +" ";" row "${row}")
  list(SUBLIST row 0 3 names)
  list(GET row 0 debian)
  list(APPEND classintro_names ${debian})
  if(CLASSINTRO_TARGET AND CLASSINTRO_TARGET IN_LIST names)
    set(classintro_row "${row}")
  endif()
endforeach()
if(NOT classintro_row)
  list(JOIN classintro_names ", " classintro_names)
  message(FATAL_ERROR "classintro: CLASSINTRO_TARGET is \"${CLASSINTRO_TARGET}\", which "
                      "cmake/modules/architectures.txt does not name; it has ${classintro_names} "
                      "(each also by its triplet and rpm's name)")
endif()
list(GET classintro_row 0 CLASSINTRO_DEB_ARCH)
list(GET classintro_row 1 CLASSINTRO_TARGET_TRIPLET)
list(GET classintro_row 3 classintro_qemu)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${CLASSINTRO_TARGET_TRIPLET})

# CMake keeps a build folder's compiler, found for the target it was first configured for.
if(DEFINED CACHE{CLASSINTRO_CONFIGURED_TARGET} AND
   NOT CLASSINTRO_CONFIGURED_TARGET STREQUAL CLASSINTRO_DEB_ARCH)
  message(FATAL_ERROR "classintro: this build folder was configured for "
                      "${CLASSINTRO_CONFIGURED_TARGET}, whose compiler CMake keeps: configure "
                      "${CLASSINTRO_DEB_ARCH} afresh (cmake --fresh) or in a folder of its own")
endif()

# Stopped here, before CMake looks for the compiler: a configure that failed there would leave
# its cache without the build type's flags, and the next one would build unoptimised.
find_program(CLASSINTRO_TARGET_CXX ${CLASSINTRO_TARGET_TRIPLET}-g++)
if(NOT CLASSINTRO_TARGET_CXX)
  unset(CLASSINTRO_TARGET_CXX CACHE)
  message(FATAL_ERROR "classintro: no ${CLASSINTRO_TARGET_TRIPLET}-g++, Debian's cross compiler "
                      "for ${CLASSINTRO_DEB_ARCH} (the package g++-${CLASSINTRO_TARGET_TRIPLET})")
endif()
set(CLASSINTRO_CONFIGURED_TARGET ${CLASSINTRO_DEB_ARCH} CACHE INTERNAL "The target of this build folder")
set(CMAKE_CXX_COMPILER ${CLASSINTRO_TARGET_CXX})
# The C library that a cross build links is the cross compiler's own, the -cross package's in this
# root, which Debian 12 keeps at the release's glibc, where the multiarch libc6-dev:ARCH that the
# cross .debs build against gets the point releases; each tarball's NOTICE names the one it holds.
set(CLASSINTRO_TARGET_ROOT /usr/${CLASSINTRO_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${CLASSINTRO_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator finds a dynamically linked program's loader and libraries under the target root;
# a static one needs none of them, which CI checks by running it without. The loader of the
# target root would still look in the multiarch folders (/lib/powerpc64le-linux-gnu), which qemu
# takes from the build machine where it has that architecture's libraries too, at another
# version than the loader's: so the program is told to look in the target root's libraries first.
find_program(CLASSINTRO_QEMU_${CLASSINTRO_DEB_ARCH} ${classintro_qemu})
if(CLASSINTRO_QEMU_${CLASSINTRO_DEB_ARCH})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CLASSINTRO_QEMU_${CLASSINTRO_DEB_ARCH}}
      -L ${CLASSINTRO_TARGET_ROOT} -E LD_LIBRARY_PATH=${CLASSINTRO_TARGET_ROOT}/lib)
endif()

# The target's binutils, by the target's prefix. A path cached by an earlier configure is kept
# only while it is still there and the target's: one configured before the cross tools were
# installed holds the build machine's, which cannot read the target's binaries.
foreach(tool IN ITEMS AR:ar RANLIB:ranlib NM:nm STRIP:strip OBJCOPY:objcopy OBJDUMP:objdump
                      READELF:readelf LINKER:ld)
  string(REPLACE ":" ";" tool "${tool}")
  list(GET tool 0 variable)
  list(GET tool 1 name)
  if(DEFINED CACHE{CMAKE_${variable}})
    cmake_path(GET CMAKE_${variable} FILENAME cached)
    if(NOT cached STREQUAL "${CLASSINTRO_TARGET_TRIPLET}-${name}" OR
       NOT EXISTS "${CMAKE_${variable}}")
      unset(CMAKE_${variable} CACHE)
    endif()
  endif()
  find_program(CMAKE_${variable} ${CLASSINTRO_TARGET_TRIPLET}-${name})
endforeach()
