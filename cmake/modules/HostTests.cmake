# A cross build's tests: the test program is built for this machine, as a project of its own
# below the build tree, and runs the target's classintro through the cross build's emulator. CTest in
# the cross build's tree runs its cases.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "classintro: cross-compiling without CMAKE_CROSSCOMPILING_EMULATOR, tests are off "
                 "(Debian's qemu-user has emulators for most targets)")
  return()
endif()

# The cross build's own search for packages looks below the target's root, so a project of the
# build machine's looks for its GoogleTest, now rather than when the tests are built.
execute_process(
  COMMAND ${CMAKE_COMMAND} -G ${CMAKE_GENERATOR} -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
          -S ${PROJECT_SOURCE_DIR}/tests/host-gtest -B ${CMAKE_BINARY_DIR}/host-gtest
  RESULT_VARIABLE host_gtest_missing
  OUTPUT_QUIET ERROR_QUIET)
if(host_gtest_missing)
  message(STATUS "classintro: GoogleTest not found for the build machine, tests are off (install "
                 "the Debian package libgtest-dev to turn them on)")
  return()
endif()

# The German-locale cases' controls are programs of the target's, built here.
include(${PROJECT_SOURCE_DIR}/tests/LocaleControls.cmake)
classintro_add_locale_controls(${CLASSINTRO_LINKS_STATIC})

include(ExternalProject)
set(host_tests ${CMAKE_BINARY_DIR}/host-tests)
string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
# A multi-config build configures the test project for each configuration it builds, and names
# that configuration's binaries by it, so that ctest -C tests the configuration it names.
get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
set(config_suffix "")
if(multi_config)
  set(config_suffix _$<CONFIG>)
endif()
string(REPLACE ";" "|" configurations "${CMAKE_CONFIGURATION_TYPES}")
# The cross build's readelf and objdump read the target's binaries.
ExternalProject_Add(classintro_host_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests
  BINARY_DIR ${host_tests}
  LIST_SEPARATOR |
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCMAKE_CONFIGURATION_TYPES=${configurations}
    -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    -DCLASSINTRO_PROGRAM${config_suffix}=$<TARGET_FILE:classintro>
    -DCLASSINTRO_LOCALE_CONTROL${config_suffix}=${CLASSINTRO_LOCALE_CONTROL}
    -DCLASSINTRO_DYNAMIC_LOCALE_CONTROL${config_suffix}=${CLASSINTRO_DYNAMIC_LOCALE_CONTROL}
    -DCLASSINTRO_EMULATOR=${emulator}
    -DCLASSINTRO_LINKS_STATIC=${CLASSINTRO_LINKS_STATIC}
    -DCLASSINTRO_LINKS_PIE=${CLASSINTRO_LINKS_PIE}
    -DCLASSINTRO_TARGET_PROCESSOR=${CMAKE_SYSTEM_PROCESSOR}
    -DCLASSINTRO_TARGET_BYTE_ORDER=${CMAKE_CXX_BYTE_ORDER}
    -DCLASSINTRO_READELF=${CMAKE_READELF}
    -DCLASSINTRO_OBJDUMP=${CMAKE_OBJDUMP}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  DEPENDS classintro ${classintro_locale_controls})
enable_testing()
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${host_tests}/CTestTestfile.cmake)
# ctest reads the custom settings of the tree it runs in only: those that say why cases skipped
# are the test project's.
file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
  "include(\"${host_tests}/CTestCustom.cmake\" OPTIONAL)\n")
