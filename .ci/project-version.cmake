# Prints the version that a configured build tree gives the project.
# Run as: cmake -Dconfig=BUILD/CPackConfig.cmake -P project-version.cmake
include(${config})
execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${CPACK_PACKAGE_VERSION})
