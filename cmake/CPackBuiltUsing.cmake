# Run by CPack once the build is staged for a package (CPACK_PRE_BUILD_SCRIPTS). A static
# classintro holds parts of the libraries it was linked with, so its .deb names their source
# packages, at the versions installed now, as Debian's own static packages do, and its .rpm's
# License names their licences beside classintro's own: the linker's map
# (CPACK_CLASSINTRO_LINK_MAP, made by static builds only) names each archive that it took a
# member from, and dpkg says which package, built from which source, holds it
# (cmake/LinkedSources.cmake). cmake/CPackNormalise.cmake writes CPACK_CLASSINTRO_BUILT_USING
# into the .deb; CPack's RPM generator, which runs after this, reads CPACK_RPM_PACKAGE_LICENSE.
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM)$" OR NOT CPACK_CLASSINTRO_LINK_MAP)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/LinkedSources.cmake)
classintro_linked_sources(linked ${CPACK_CLASSINTRO_LINK_MAP})
foreach(library IN LISTS linked_UNOWNED)
  message(WARNING "classintro: no Debian package holds ${library}, which the static classintro "
                  "holds part of; the package's Built-Using and License leave it out")
endforeach()
if(NOT linked_SOURCES)
  message(WARNING "classintro: ${CPACK_CLASSINTRO_LINK_MAP} names no library archive of a "
                  "Debian package, so the package names no library in Built-Using or License")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  list(JOIN linked_SOURCES ", " CPACK_CLASSINTRO_BUILT_USING)
else()
  set(licences MIT)
  foreach(family IN LISTS linked_FAMILIES)
    list(APPEND licences "${classintro_${family}_spdx}")
  endforeach()
  list(JOIN licences " AND " CPACK_RPM_PACKAGE_LICENSE)
endif()
