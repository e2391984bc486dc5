# Cross-builds for one Debian architecture with Debian's cross compiler (g++-<triplet>), and runs
# what it builds under that processor's user-mode emulator (qemu-user), so that the tests can run
# here. Read by CMake at the start of configure and of each try-compile; the architecture presets
# name it and set CLASSINTRO_TARGET, a Debian architecture (armhf) or a GNU triplet
# (arm-linux-gnueabihf).
#
# Sets, from dpkg-architecture rather than a table of ours, CMAKE_SYSTEM_PROCESSOR (the triplet's
# processor: aarch64, arm, i686, powerpc64le, riscv64, s390x), CLASSINTRO_TARGET_TRIPLET (the
# compiler's triplet: i686-linux-gnu for i386) and CLASSINTRO_DEB_ARCH (i386).
set(CMAKE_SYSTEM_NAME Linux)
# Each try-compile reads this file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CLASSINTRO_TARGET)

if(NOT CLASSINTRO_TARGET)
  message(FATAL_ERROR "classintro: set CLASSINTRO_TARGET to a Debian architecture (armhf) or a "
                      "GNU triplet (arm-linux-gnueabihf) for this toolchain file")
endif()
if(CLASSINTRO_TARGET MATCHES "-")
  set(classintro_dpkg_target -t${CLASSINTRO_TARGET})
else()
  set(classintro_dpkg_target -a${CLASSINTRO_TARGET})
endif()
find_program(CLASSINTRO_DPKG_ARCHITECTURE dpkg-architecture)
if(NOT CLASSINTRO_DPKG_ARCHITECTURE)
  message(FATAL_ERROR "classintro: this toolchain file asks dpkg-architecture for the target's "
                      "names, and it is not installed: on Debian it comes with dpkg-dev")
endif()
# dpkg-architecture warns that the build machine's compiler is not the target's, which is so.
execute_process(COMMAND ${CLASSINTRO_DPKG_ARCHITECTURE} ${classintro_dpkg_target}
                OUTPUT_VARIABLE classintro_dpkg ERROR_VARIABLE classintro_dpkg_errors
                RESULT_VARIABLE classintro_dpkg_failed)
if(classintro_dpkg_failed)
  message(FATAL_ERROR "classintro: dpkg-architecture does not know ${CLASSINTRO_TARGET}: "
                      "${classintro_dpkg_errors}")
endif()
foreach(variable IN ITEMS DEB_HOST_ARCH DEB_HOST_GNU_TYPE DEB_HOST_GNU_CPU)
  string(REGEX MATCH "(^|\n)${variable}=([^\n]*)" classintro_dpkg_line "${classintro_dpkg}")
  set(classintro_${variable} "${CMAKE_MATCH_2}")
endforeach()
set(CLASSINTRO_DEB_ARCH ${classintro_DEB_HOST_ARCH})
set(CLASSINTRO_TARGET_TRIPLET ${classintro_DEB_HOST_GNU_TYPE})
set(CMAKE_SYSTEM_PROCESSOR ${classintro_DEB_HOST_GNU_CPU})

# Stopped here, before CMake looks for the compiler: a configure that failed there would leave
# its cache without the build type's flags, and the next one would build unoptimised.
find_program(CLASSINTRO_TARGET_CXX ${CLASSINTRO_TARGET_TRIPLET}-g++)
if(NOT CLASSINTRO_TARGET_CXX)
  unset(CLASSINTRO_TARGET_CXX CACHE)
  message(FATAL_ERROR "classintro: no ${CLASSINTRO_TARGET_TRIPLET}-g++, Debian's cross compiler "
                      "for ${CLASSINTRO_DEB_ARCH} (the package g++-${CLASSINTRO_TARGET_TRIPLET})")
endif()
set(CMAKE_CXX_COMPILER ${CLASSINTRO_TARGET_CXX})
set(CLASSINTRO_TARGET_ROOT /usr/${CLASSINTRO_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${CLASSINTRO_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu names its emulators after the processor as the kernel does (uname -m), not as the
# triplet does: qemu-ppc64le for powerpc64le, qemu-i386 for i686. The emulator finds a
# dynamically linked program's loader and libraries under the target root; a static one needs
# none of them, which CI checks by running it without. The loader of the target root would still
# look in the multiarch folders (/lib/powerpc64le-linux-gnu), which qemu takes from the build
# machine where it has that architecture's libraries too, at another version than the loader's:
# so the program is told to look in the target root's libraries first.
string(REGEX REPLACE "^powerpc" "ppc" classintro_qemu ${CMAKE_SYSTEM_PROCESSOR})
string(REGEX REPLACE "^i[3-6]86$" "i386" classintro_qemu ${classintro_qemu})
find_program(CLASSINTRO_QEMU_${classintro_qemu} qemu-${classintro_qemu})
if(CLASSINTRO_QEMU_${classintro_qemu})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CLASSINTRO_QEMU_${classintro_qemu}}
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
