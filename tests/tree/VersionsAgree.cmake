# Run by ctest as Tree.VersionsAgree (cmake -DSOURCE_DIR=... -P): the packages' changelogs name
# the release that CHANGELOG.md's newest heading gives. The top entry of debian/changelog and of
# the spec's %changelog is the project's own (1.2.3, and 1.2.3-1 in the spec, Release being 1 by
# default), with its date; or a distributor's, which names the upstream version alone, with an
# epoch (1:), a repack suffix (+ds) or a revision (-1, -1~bpo12+1) of its own, on a date of its
# own. A tree without debian/ or the spec has nothing of theirs to check.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/modules/Release.cmake)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
string(REPLACE "." "[.]" version "${CLASSINTRO_VERSION}")
set(release "CHANGELOG.md's newest release, ${CLASSINTRO_VERSION} of ${CLASSINTRO_RELEASE_DATE}")
set(disagreements "")

# The date YYYY-MM-DD of a day, month name and year, as a changelog gives them.
function(iso_date result day month year)
  list(FIND months ${month} index)
  math(EXPR month "${index} + 1" OUTPUT_FORMAT DECIMAL)
  string(LENGTH "${month}" digits)
  string(LENGTH "${day}" day_digits)
  if(digits EQUAL 1)
    set(month 0${month})
  endif()
  if(day_digits EQUAL 1)
    set(day 0${day})
  endif()
  set(${result} ${year}-${month}-${day} PARENT_SCOPE)
endfunction()

set(debian ${SOURCE_DIR}/debian/changelog)
if(EXISTS ${debian})
  file(STRINGS ${debian} top LIMIT_COUNT 1)
  file(STRINGS ${debian} trailer REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX MATCH "^classintro [(]([0-9]+:)?([^)]*)[)]" named "${top}")
  set(named ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
  set(upstream ${CMAKE_MATCH_2})
  set(own ON)
  if(upstream MATCHES "^(.+)-[A-Za-z0-9.+~]+$")
    set(upstream ${CMAKE_MATCH_1})
    set(own OFF)
  endif()
  string(REGEX MATCH "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) " dated "${trailer}")
  iso_date(date "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
  if(NOT upstream MATCHES "^${version}([+][A-Za-z0-9.~]+)?$")
    string(APPEND disagreements "debian/changelog: the top entry is of \"${named}\", not of ${release}\n")
  elseif(own AND NOT date STREQUAL CLASSINTRO_RELEASE_DATE)
    string(APPEND disagreements "debian/changelog: the top entry, the project's own, is dated "
                                "${date}, not the day of ${release}\n")
  endif()
endif()

set(spec ${SOURCE_DIR}/packaging/classintro.spec)
if(EXISTS ${spec})
  file(STRINGS ${spec} tag REGEX "^Version:" LIMIT_COUNT 1)
  file(STRINGS ${spec} top REGEX "^[*] " LIMIT_COUNT 1)
  if(NOT tag MATCHES "^Version: +${version}$")
    string(APPEND disagreements "packaging/classintro.spec: \"${tag}\" is not the version of ${release}\n")
  endif()
  if(NOT top MATCHES "^[*] [A-Z][a-z][a-z] ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+) .* - ([0-9]+:)?${version}-([^ ]+)$")
    string(APPEND disagreements "packaging/classintro.spec: the top %changelog entry, \"${top}\", "
                                "is not of ${release}\n")
  else()
    set(own_release ${CMAKE_MATCH_5})
    iso_date(date "${CMAKE_MATCH_2}" "${CMAKE_MATCH_1}" "${CMAKE_MATCH_3}")
    if(own_release STREQUAL "1" AND NOT date STREQUAL CLASSINTRO_RELEASE_DATE)
      string(APPEND disagreements "packaging/classintro.spec: the top %changelog entry, the "
                                  "project's own, is dated ${date}, not the day of ${release}\n")
    endif()
  endif()
endif()

if(disagreements)
  message(FATAL_ERROR "${disagreements}")
endif()
