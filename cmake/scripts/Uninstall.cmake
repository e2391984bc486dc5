# `cmake --build BUILD --target uninstall` removes what `cmake --install BUILD` installed, as the
# install_manifest.txt it wrote lists it, then that list, and then each of our own folders (named
# classintro, as share/doc/classintro) that is left empty. Folders that others share, such as
# share/man/man1 or bin, stay, even when empty. DESTDIR counts as it does for the install.
# Included from CMakeLists.txt, this file makes the
# target; run with -P, it does the removing.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -D build=${CMAKE_BINARY_DIR}
            -D manifest=${CMAKE_BINARY_DIR}/install_manifest.txt -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Removing what cmake --install installed"
    VERBATIM)
  return()
endif()

if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "No ${manifest}: nothing was installed from this build tree, or it was "
                      "uninstalled already")
endif()
file(STRINGS "${manifest}" installed)
# cpack installs into the build tree too, and writes the same list, in place of the one that
# `cmake --install` left.
set(packaged "${installed}")
list(FILTER packaged INCLUDE REGEX "^${build}/_CPack_Packages/")
if(packaged)
  message(FATAL_ERROR "${manifest} lists what cpack last packaged, not what was installed: "
                      "run the same `cmake --install` again, then the uninstall")
endif()
set(folders)
foreach(path IN LISTS installed)
  set(path "$ENV{DESTDIR}${path}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  else()
    message(STATUS "Already gone: ${path}")
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  get_filename_component(name "${folder}" NAME)
  if(name STREQUAL "classintro")
    list(APPEND folders "${folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  file(GLOB left "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    message(STATUS "Removing ${folder}")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
# Removed last, so that an uninstall cut short can be run again.
file(REMOVE "${manifest}")
