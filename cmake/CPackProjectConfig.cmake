# Read by CPack once for each package it makes, after CPackConfig.cmake or
# CPackSourceConfig.cmake.

# The same commit gives the same packages: CPack stamps every file with SOURCE_DATE_EPOCH, which
# defaults to the last commit's time or, in a source release, which has no git history, to the
# date of the newest entry in its changelog.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  if(EXISTS ${CPACK_CLASSINTRO_SOURCE_DIR}/.git)
    execute_process(COMMAND git -C ${CPACK_CLASSINTRO_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  else()
    execute_process(COMMAND date -u -d ${CPACK_CLASSINTRO_RELEASE_DATE} +%s
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

if(CPACK_INSTALLED_DIRECTORIES)
  # The source release holds exactly the files git tracks, copied to a stage of their own; a
  # tree without git history is a release already, and is taken whole but for its builds.
  if(EXISTS ${CPACK_CLASSINTRO_SOURCE_DIR}/.git)
    execute_process(COMMAND git -C ${CPACK_CLASSINTRO_SOURCE_DIR} -c core.quotePath=false ls-files
                    OUTPUT_VARIABLE tracked OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" tracked "${tracked}")
    file(REMOVE_RECURSE ${CPACK_CLASSINTRO_SOURCE_STAGE})
    foreach(file IN LISTS tracked)
      get_filename_component(folder "${file}" DIRECTORY)
      file(COPY "${CPACK_CLASSINTRO_SOURCE_DIR}/${file}"
           DESTINATION "${CPACK_CLASSINTRO_SOURCE_STAGE}/${folder}")
    endforeach()
    set(CPACK_INSTALLED_DIRECTORIES ${CPACK_CLASSINTRO_SOURCE_STAGE} /)
  else()
    list(APPEND CPACK_IGNORE_FILES "^${CPACK_CLASSINTRO_SOURCE_DIR}/build/")
  endif()
elseif(CPACK_GENERATOR STREQUAL "DEB")
  # The .deb takes Debian's gzipped forms of the documentation in place of the plain files.
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
  set(CPACK_INSTALL_CMAKE_PROJECTS ${build} classintro Runtime / ${build} classintro Debian /)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
  set(CPACK_INSTALL_CMAKE_PROJECTS ${build} classintro Runtime / ${build} classintro Rpm /)
  # The %changelog, made from CHANGELOG.md as the Debian changelog is.
  set(CPACK_RPM_CHANGELOG_FILE ${CPACK_TOPLEVEL_DIRECTORY}/rpm-changelog)
  execute_process(COMMAND awk -v "packager=${CPACK_DEBIAN_PACKAGE_MAINTAINER}"
                          -v "release=${CPACK_RPM_PACKAGE_RELEASE}"
                          -f ${CPACK_CLASSINTRO_SOURCE_DIR}/packaging/changelog.awk
                          -f ${CPACK_CLASSINTRO_SOURCE_DIR}/packaging/rpm-changelog.awk
                          ${CPACK_CLASSINTRO_SOURCE_DIR}/CHANGELOG.md
                          ${CPACK_CLASSINTRO_SOURCE_DIR}/CHANGELOG.md
                  OUTPUT_FILE ${CPACK_RPM_CHANGELOG_FILE} COMMAND_ERROR_IS_FATAL ANY)
endif()
