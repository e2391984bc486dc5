# Included by CMakeLists.txt, for the top-level project only: what an install holds besides the
# program, and what cpack makes. The .deb and
# the .rpm are made by the distributions' own tools, from debian/ and packaging/classintro.spec;
# cpack makes the portable .tar.gz of a static build and the source release.

# A malformed SOURCE_DATE_EPOCH stops the build before anything is made from it; unset, the
# packages carry the date of CHANGELOG.md's newest entry, as debian/changelog and the spec do.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", not a number of "
                      "seconds since 1970-01-01 00:00 UTC; set it to one, or unset it")
endif()
execute_process(COMMAND date -u -d "${CLASSINTRO_RELEASE_DATE} 00:00" +%s
                OUTPUT_VARIABLE CPACK_CLASSINTRO_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
# The manual page's date as "December 18, 2026": groff's mdoc, which man-db renders with, shows
# today's date for any other form.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -d "${CLASSINTRO_RELEASE_DATE} 00:00" "+%B %-d, %Y"
                OUTPUT_VARIABLE CLASSINTRO_MANUAL_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

# Files installed with their modes, whatever the umask; folders too.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The manual page, dated and versioned as CHANGELOG.md's newest release, showing the report that
# the tests expect, each line escaped so that roff takes it as text.
file(READ ${CLASSINTRO_REPORT_FILE} report)
string(LENGTH "${report}" CLASSINTRO_REPORT_BYTES)
string(REPLACE "\\" "\\e" report "${report}")
string(REGEX REPLACE "\n$" "" report "${report}")
string(REPLACE "\n" "\n\\&" report "${report}")
set(CLASSINTRO_MANUAL_REPORT "\\&${report}")
configure_file(man/classintro.1.in classintro.1 @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CLASSINTRO_REPORT_FILE})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/classintro.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME classintro)
set(CPACK_PACKAGE_VENDOR "The classintro developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The tarballs of different platforms can sit side by side, named as rpm names the processor.
set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CLASSINTRO_RPM_ARCH})
set(CPACK_GENERATOR TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_CLASSINTRO_STATIC ${CLASSINTRO_LINKS_STATIC})
set(CPACK_CLASSINTRO_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR})
set(CPACK_CLASSINTRO_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/scripts/CPackTarball.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/scripts/CPackTarball.cmake)

# The source release: the tree without its build folders, git's data and what the package
# builds leave in debian/.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME classintro-${PROJECT_VERSION})
# Regular expressions without backslashes, which CPack's config file would read once more.
string(REGEX REPLACE "([][+.*()^$|?])" "[\\1]" top "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "([][+.*()^$|?])" "[\\1]" binary "${PROJECT_BINARY_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
  "^${top}/(build|obj-[^/]*|[.]git)(/|$)"
  "^${top}/debian/([.]debhelper|classintro|tmp)(/|$)"
  "^${top}/debian/(files|debhelper-build-stamp|.*[.]substvars|.*[.]debhelper[.]log)$"
  "^${binary}/")

# What the libraries in a static classintro ask of its .tar.gz: their copyright files, the
# LGPL's text and a NOTICE of the GNU C Library's source and how to relink, made from the
# linker's map once the program is linked (cmake/scripts/LicenceFiles.cmake).
if(CLASSINTRO_LINKS_STATIC)
  set(licences ${CMAKE_CURRENT_BINARY_DIR}/licences)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/classintro.map)
  target_link_options(classintro PRIVATE LINKER:-Map=${map})
  # Linked again when an installed static library changes, as an upgrade of libc6-dev does: by
  # a stamp of their contents, since dpkg dates the new file older than the last link.
  set(archives)
  foreach(file IN ITEMS libc.a libm.a libstdc++.a libsupc++.a libgcc.a libgcc_eh.a libc++.a
                        libc++abi.a rcrt1.o)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CLASSINTRO_STDLIB_FLAG} -print-file-name=${file}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      # By its own path, which outlives the compiler's folder that the compiler names it by.
      file(REAL_PATH "${path}" path)
      list(APPEND archives ${path})
    endif()
  endforeach()
  set(archives_stamp ${CMAKE_CURRENT_BINARY_DIR}/static-libraries.sha256)
  add_custom_target(classintro_static_libraries
    COMMAND ${CMAKE_COMMAND} "-DFILES=${archives}" -DSTAMP=${archives_stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/scripts/ContentStamp.cmake
    BYPRODUCTS ${archives_stamp}
    VERBATIM)
  add_dependencies(classintro classintro_static_libraries)
  set_property(TARGET classintro APPEND PROPERTY LINK_DEPENDS ${archives_stamp})
  # Configured again when one goes, or has a newer date, so that the archives are looked for
  # anew, as after an upgrade of the compiler. The NOTICE follows each link.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${archives})

  # The NOTICE's relink names the preset that built this binary and, for a cross build, the
  # target's triplet; a build without a preset is relinked as the release preset's.
  set(preset ${CLASSINTRO_PRESET})
  # Named as Debian names it, which tells armel from armhf, where there is a name for it.
  set(classintro_notice_architecture ${CLASSINTRO_DEB_ARCH})
  if(NOT classintro_notice_architecture)
    set(classintro_notice_architecture ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  if(NOT preset)
    set(preset release)
  endif()
  set(triplet "")
  if(CMAKE_CROSSCOMPILING)
    set(triplet ${CLASSINTRO_TARGET_TRIPLET})
  endif()
  add_custom_command(
    OUTPUT ${licences}/NOTICE ${licences}/NOTICE.in ${licences}/glibc-source
    COMMAND ${CMAKE_COMMAND} -DMAP=${map} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DOUTPUT_DIR=${licences} -DVERSION=${PROJECT_VERSION}
            -DPROCESSOR=${classintro_notice_architecture} -DPRESET=${preset} -DTRIPLET=${triplet}
            -P ${PROJECT_SOURCE_DIR}/cmake/scripts/LicenceFiles.cmake
    DEPENDS classintro packaging/NOTICE.in cmake/scripts/LicenceFiles.cmake
    COMMENT "Naming the libraries that the static classintro holds, and their licences"
    VERBATIM)
  add_custom_target(classintro_licence_files ALL DEPENDS ${licences}/NOTICE)
  install(FILES CHANGELOG.md debian/copyright LICENSE packaging/LGPL-2.1
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${licences}/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING
          PATTERN "NOTICE" PATTERN "copyright.*")

  # The release step: the glibc source beside the .tar.gz, then the .tar.gz, whose NOTICE then
  # says so, the source release, and their checksums.
  add_custom_target(release_files
    COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/glibc-source ${licences}/glibc-source
    COMMAND ${CMAKE_CPACK_COMMAND} --config CPackConfig.cmake
    COMMAND ${CMAKE_CPACK_COMMAND} --config CPackSourceConfig.cmake
    COMMAND bash -c "sha256sum $(cat glibc-source.files) classintro-*.tar.gz > SHA256SUMS"
    DEPENDS classintro_licence_files
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Making the release: the glibc source, the .tar.gz, the source release, SHA256SUMS"
    USES_TERMINAL VERBATIM)
endif()
include(CPack)
