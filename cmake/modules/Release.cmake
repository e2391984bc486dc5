# Read by CMakeLists.txt before project(): the version and date of the newest release, which
# CHANGELOG.md alone holds, as its newest heading "## VERSION - YYYY-MM-DD"; a heading
# "## Unreleased" above it gathers what the next release will say. Sets CLASSINTRO_VERSION and
# CLASSINTRO_RELEASE_DATE (YYYY-MM-DD). The packages' own changelogs repeat them, and the test
# Tree.VersionsAgree checks that they agree. Run as a script, it prints the version, of the
# changelog CLASSINTRO_CHANGELOG names where it is given: cmake -P cmake/modules/Release.cmake.
set(classintro_changelog ${CMAKE_CURRENT_LIST_DIR}/../../CHANGELOG.md)
if(CLASSINTRO_CHANGELOG)
  set(classintro_changelog ${CLASSINTRO_CHANGELOG})
endif()
cmake_path(NORMAL_PATH classintro_changelog)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${classintro_changelog})
endif()
file(STRINGS ${classintro_changelog} classintro_release REGEX "^## [^U]" LIMIT_COUNT 1)
set(classintro_date_pattern "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]")
if(NOT classintro_release MATCHES "^## ([0-9]+[.][0-9]+[.][0-9]+) - (${classintro_date_pattern})$")
  message(FATAL_ERROR "${classintro_changelog}: the newest release's heading is \"${classintro_release}\", "
                      "not \"## VERSION - YYYY-MM-DD\" (a version such as 1.2.3)")
endif()
set(CLASSINTRO_VERSION ${CMAKE_MATCH_1})
set(CLASSINTRO_RELEASE_DATE ${CMAKE_MATCH_2})
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${CLASSINTRO_VERSION})
endif()
unset(classintro_changelog)
unset(classintro_release)
unset(classintro_date_pattern)
