# Read by CPack once for each package it makes, after CPackConfig.cmake or
# CPackSourceConfig.cmake.

# Whether git can read the tree's history. Without it (a source release, a checkout where git is
# missing, or one that git refuses, as it refuses a checkout owned by another user) the packages
# take what a release itself carries.
set(git_answers OFF)
if(EXISTS ${CPACK_CLASSINTRO_SOURCE_DIR}/.git)
  execute_process(COMMAND git -C ${CPACK_CLASSINTRO_SOURCE_DIR} log -1 --format=%ct
                  RESULT_VARIABLE git_status OUTPUT_VARIABLE commit_time ERROR_VARIABLE git_error
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(git_status STREQUAL "0")
    set(git_answers ON)
  else()
    string(REGEX MATCH "^[^\n]+" git_error "${git_error}")
    if(git_status MATCHES "^[0-9]+$")
      set(git_refusal "git cannot read ${CPACK_CLASSINTRO_SOURCE_DIR}: ${git_error}")
    else()
      set(git_refusal "git cannot be run: ${git_status}")
    endif()
  endif()
endif()

# The same commit gives the same packages: every file carries the time in SOURCE_DATE_EPOCH,
# which defaults to the last commit's time or, without git, to the date of the newest entry in
# the changelog.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  if(git_answers)
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  else()
    if(DEFINED git_refusal)
      message(STATUS "classintro: ${git_refusal}; the packages carry the date of the newest "
                     "entry in CHANGELOG.md, ${CPACK_CLASSINTRO_RELEASE_DATE}")
    endif()
    execute_process(COMMAND date -u -d ${CPACK_CLASSINTRO_RELEASE_DATE} +%s
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endif()

if(CPACK_INSTALLED_DIRECTORIES)
  # The source release holds exactly the files git tracks, and MANIFEST, which lists them all; a
  # source release made from a release holds exactly what its MANIFEST lists. They are copied to
  # a stage of their own, so that no build folder in the tree comes along, whatever its name.
  if(git_answers)
    execute_process(COMMAND git -C ${CPACK_CLASSINTRO_SOURCE_DIR} -c core.quotePath=false ls-files
                    OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" files "${files}")
    list(APPEND files MANIFEST)
    list(SORT files)
  elseif(EXISTS ${CPACK_CLASSINTRO_SOURCE_DIR}/MANIFEST)
    file(STRINGS ${CPACK_CLASSINTRO_SOURCE_DIR}/MANIFEST files)
  else()
    if(NOT DEFINED git_refusal)
      set(git_refusal "it has no .git")
    endif()
    message(FATAL_ERROR "The source release holds the files that git tracks, or those that the "
                        "MANIFEST of a release lists; ${CPACK_CLASSINTRO_SOURCE_DIR} has "
                        "neither: ${git_refusal}")
  endif()
  file(REMOVE_RECURSE ${CPACK_CLASSINTRO_SOURCE_STAGE})
  foreach(file IN LISTS files)
    if(NOT file STREQUAL "MANIFEST")
      get_filename_component(folder "${file}" DIRECTORY)
      file(COPY "${CPACK_CLASSINTRO_SOURCE_DIR}/${file}"
           DESTINATION "${CPACK_CLASSINTRO_SOURCE_STAGE}/${folder}")
    endif()
  endforeach()
  list(JOIN files "\n" manifest)
  file(WRITE ${CPACK_CLASSINTRO_SOURCE_STAGE}/MANIFEST "${manifest}\n")
  set(CPACK_INSTALLED_DIRECTORIES ${CPACK_CLASSINTRO_SOURCE_STAGE} /)
elseif(CPACK_GENERATOR STREQUAL "DEB")
  # The .deb takes Debian's gzipped forms of the documentation in place of the plain files.
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
  set(CPACK_INSTALL_CMAKE_PROJECTS ${build} classintro Runtime / ${build} classintro Debian /)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
  set(CPACK_INSTALL_CMAKE_PROJECTS ${build} classintro Runtime / ${build} classintro Rpm /)
  # The %changelog, made from CHANGELOG.md as the Debian changelog is.
  # CPACK_TOPLEVEL_DIRECTORY is not set yet here, so the build folder holds it.
  set(CPACK_RPM_CHANGELOG_FILE ${build}/rpm-changelog)
  execute_process(COMMAND awk -v "packager=${CPACK_DEBIAN_PACKAGE_MAINTAINER}"
                          -v "release=${CPACK_RPM_PACKAGE_RELEASE}"
                          -f ${CPACK_CLASSINTRO_SOURCE_DIR}/packaging/changelog.awk
                          -f ${CPACK_CLASSINTRO_SOURCE_DIR}/packaging/rpm-changelog.awk
                          ${CPACK_CLASSINTRO_SOURCE_DIR}/CHANGELOG.md
                          ${CPACK_CLASSINTRO_SOURCE_DIR}/CHANGELOG.md
                  OUTPUT_FILE ${CPACK_RPM_CHANGELOG_FILE} COMMAND_ERROR_IS_FATAL ANY)
endif()
