# A cross build's tests: the test program is built for this machine, as a project of its own
# below the build tree, and runs the target's intro through the cross build's emulator. CTest in
# the cross build's tree runs its cases.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "intro: cross-compiling without CMAKE_CROSSCOMPILING_EMULATOR, tests are off "
                 "(Debian's qemu-user has emulators for most targets)")
  return()
endif()

include(ExternalProject)
set(host_tests ${CMAKE_BINARY_DIR}/host-tests)
string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
# The cross build's readelf and objdump read the target's binaries.
ExternalProject_Add(intro_host_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests
  BINARY_DIR ${host_tests}
  LIST_SEPARATOR |
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DINTRO_WARNINGS_AS_ERRORS=${INTRO_WARNINGS_AS_ERRORS}
    -DINTRO_PROGRAM=$<TARGET_FILE:intro>
    -DINTRO_EMULATOR=${emulator}
    -DINTRO_LINKS_STATIC=${INTRO_LINKS_STATIC}
    -DINTRO_TARGET_PROCESSOR=${CMAKE_SYSTEM_PROCESSOR}
    -DINTRO_READELF=${CMAKE_READELF}
    -DINTRO_OBJDUMP=${CMAKE_OBJDUMP}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  DEPENDS intro)
enable_testing()
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${host_tests}/CTestTestfile.cmake)
