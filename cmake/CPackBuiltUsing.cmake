# Run by CPack once the build is staged for the .deb (CPACK_PRE_BUILD_SCRIPTS). A static
# classintro holds parts of the libraries it was linked with, so its .deb names their source
# packages, at the versions installed now, as Debian's own static packages do: the linker's map
# (CPACK_CLASSINTRO_LINK_MAP, made by static builds only) names each archive that it took a
# member from, and dpkg says which package, built from which source, holds it.
# cmake/CPackNormalise.cmake writes the result, CPACK_CLASSINTRO_BUILT_USING, into the .deb.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT CPACK_CLASSINTRO_LINK_MAP)
  return()
endif()

set(libraries)
file(STRINGS ${CPACK_CLASSINTRO_LINK_MAP} members REGEX "^/[^(]+\\.a\\(")
foreach(member IN LISTS members)
  string(REGEX REPLACE "\\(.*" "" library "${member}")
  file(REAL_PATH ${library} library)
  list(APPEND libraries ${library})
endforeach()
list(REMOVE_DUPLICATES libraries)
if(NOT libraries)
  message(WARNING "classintro: ${CPACK_CLASSINTRO_LINK_MAP} names no library archive, so the "
                  ".deb has no Built-Using")
endif()

set(sources)
foreach(library IN LISTS libraries)
  execute_process(COMMAND dpkg-query --search ${library}
                  RESULT_VARIABLE status OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(NOT status STREQUAL "0")
    message(WARNING "classintro: no Debian package holds ${library}, which the static "
                    "classintro holds part of; the .deb's Built-Using leaves it out")
    continue()
  endif()
  string(REGEX REPLACE ": .*" "" owner "${owner}")
  execute_process(COMMAND dpkg-query --show "--showformat=\${source:Package} (= \${source:Version})"
                          ${owner}
                  OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND sources "${source}")
endforeach()
list(REMOVE_DUPLICATES sources)
list(SORT sources)
list(JOIN sources ", " CPACK_CLASSINTRO_BUILT_USING)
