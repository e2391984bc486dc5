# Run by ctest as Tree.ArchitecturesAgree (cmake -DSOURCE_DIR=... -P): what names the
# architectures agrees with cmake/modules/architectures.txt. Each row but amd64, which the release
# preset builds natively, has a configure preset of its Debian name that sets CLASSINTRO_TARGET
# to it, and a build, a test and a workflow preset of that name; no preset targets another; and
# the first paragraph of README.md's section "Architectures" names each row, in backticks, and
# nothing else. (CI reads the table itself.) A disagreement names the file and what to mend.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${SOURCE_DIR}/cmake/modules/architectures.txt rows REGEX "^[a-z]")
set(table "")
foreach(row IN LISTS rows)
  string(REGEX MATCH "^[^ ]+" name "${row}")
  list(APPEND table ${name})
endforeach()
set(cross ${table})
list(REMOVE_ITEM cross amd64)
set(disagreements "")

file(READ ${SOURCE_DIR}/CMakePresets.json presets)
foreach(kind IN ITEMS configure build test workflow)
  set(names_${kind} "")
  string(JSON count LENGTH "${presets}" ${kind}Presets)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON name GET "${presets}" ${kind}Presets ${index} name)
    list(APPEND names_${kind} ${name})
    if(kind STREQUAL "configure")
      string(JSON target ERROR_VARIABLE none GET "${presets}" configurePresets ${index}
             cacheVariables CLASSINTRO_TARGET)
      if(NOT none AND NOT (target STREQUAL name AND name IN_LIST cross))
        string(APPEND disagreements "CMakePresets.json: the configure preset \"${name}\" targets "
                                    "\"${target}\", which is not a cross row of the table of its "
                                    "own name: remove the preset, or add the row\n")
      endif()
    endif()
  endforeach()
endforeach()
foreach(architecture IN LISTS cross)
  foreach(kind IN ITEMS configure build test workflow)
    if(NOT architecture IN_LIST names_${kind})
      string(APPEND disagreements "CMakePresets.json: no ${kind} preset \"${architecture}\" for "
                                  "the table's ${architecture}\n")
    endif()
  endforeach()
endforeach()

file(STRINGS ${SOURCE_DIR}/README.md readme)
set(in_section OFF)
set(paragraph "")
foreach(line IN LISTS readme)
  if(line MATCHES "^## ")
    set(in_section OFF)
    if(line STREQUAL "## Architectures")
      set(in_section ON)
    endif()
  elseif(in_section AND line STREQUAL "" AND paragraph)
    break()
  elseif(in_section)
    string(APPEND paragraph " ${line}")
  endif()
endforeach()
string(REGEX MATCHALL "`[a-z0-9]+`" named "${paragraph}")
string(REPLACE "`" "" named "${named}")
set(missing ${table})
list(REMOVE_ITEM missing ${named})
set(extra ${named})
list(REMOVE_ITEM extra ${table})
if(NOT paragraph)
  string(APPEND disagreements "README.md: no section \"## Architectures\" whose first paragraph "
                              "names the table's architectures\n")
elseif(missing OR extra)
  string(APPEND disagreements "README.md: the first paragraph of \"## Architectures\" names "
                              "\"${named}\", where the table has \"${table}\"\n")
endif()

if(disagreements)
  message(FATAL_ERROR "${disagreements}")
endif()
