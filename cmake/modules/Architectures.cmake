# What names the architecture that classintro is built for, read by CMakeLists.txt at configure
# time, for the packages, their notices and the tests:
#   CLASSINTRO_DEB_ARCH        Debian's name (i386), from cmake/toolchains/debian-cross.cmake or,
#                              for a native build, dpkg-architecture; empty off Debian
#   CLASSINTRO_TARGET_TRIPLET  the compiler's triplet (i686-linux-gnu), from the same, or the
#                              compiler's own
#   CLASSINTRO_RPM_ARCH        rpm's name (i686), from architectures.txt beside this file
#   CLASSINTRO_PRESET          the preset that configured the build (the presets set it)
set(CLASSINTRO_PRESET "" CACHE STRING "The preset that configured this build, which its notices name")

if(NOT CMAKE_CROSSCOMPILING)
  find_program(CLASSINTRO_DPKG_ARCHITECTURE dpkg-architecture)
  mark_as_advanced(CLASSINTRO_DPKG_ARCHITECTURE)
  if(CLASSINTRO_DPKG_ARCHITECTURE)
    execute_process(COMMAND ${CLASSINTRO_DPKG_ARCHITECTURE} -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE CLASSINTRO_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CLASSINTRO_DPKG_ARCHITECTURE} -qDEB_HOST_GNU_TYPE
                    OUTPUT_VARIABLE CLASSINTRO_TARGET_TRIPLET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()
if(NOT CLASSINTRO_TARGET_TRIPLET)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE CLASSINTRO_TARGET_TRIPLET OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# rpm's name where the table has the architecture, else the processor's, as CPack would take it.
set(CLASSINTRO_RPM_ARCH ${CMAKE_SYSTEM_PROCESSOR})
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/architectures.txt classintro_architectures REGEX "^[a-z]")
foreach(row IN LISTS classintro_architectures)
  if(CLASSINTRO_DEB_ARCH AND row MATCHES "^${CLASSINTRO_DEB_ARCH} +[^ ]+ +([^ ]+) ")
    set(CLASSINTRO_RPM_ARCH ${CMAKE_MATCH_1})
  endif()
endforeach()
unset(classintro_architectures)
