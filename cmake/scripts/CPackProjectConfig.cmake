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
# which defaults to the last commit's time or, without git, to the time that the source release
# recorded in its file SOURCE_DATE_EPOCH, or else to the date of the newest entry in the
# changelog. A value that is not a number of seconds stops packaging before any package is made,
# rather than stamp the files with a time that no tool reads the same way.
set(epoch_file ${CPACK_CLASSINTRO_SOURCE_DIR}/SOURCE_DATE_EPOCH)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "classintro: SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", not a "
                        "number of seconds since 1970-01-01 00:00 UTC; set it to one, such as "
                        "$(git log -1 --format=%ct), or unset it to take the last commit's time")
  endif()
elseif(git_answers)
  set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
elseif(EXISTS ${epoch_file})
  file(STRINGS ${epoch_file} epoch LIMIT_COUNT 1)
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "classintro: ${epoch_file} holds \"${epoch}\", not the number of "
                        "seconds since 1970-01-01 00:00 UTC that the release was made at")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
else()
  if(DEFINED git_refusal)
    message(STATUS "classintro: ${git_refusal}; the packages carry the date of the newest "
                   "entry in CHANGELOG.md, ${CPACK_CLASSINTRO_RELEASE_DATE}")
  endif()
  execute_process(COMMAND env LC_ALL=C date -u -d ${CPACK_CLASSINTRO_RELEASE_DATE} +%s
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

if(CPACK_INSTALLED_DIRECTORIES)
  # The source release holds exactly the files git tracks, MANIFEST, which lists them all, and
  # SOURCE_DATE_EPOCH, the time its packages carry, so that packages made from it without git
  # come out the same as those made from the checkout. A source release made from a release
  # holds exactly what its MANIFEST lists. They are copied to a stage of their own, so that no
  # build folder in the tree comes along, whatever its name.
  if(git_answers)
    execute_process(COMMAND git -C ${CPACK_CLASSINTRO_SOURCE_DIR} -c core.quotePath=false ls-files
                    OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" files "${files}")
    list(APPEND files MANIFEST SOURCE_DATE_EPOCH)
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
    if(NOT file MATCHES "^(MANIFEST|SOURCE_DATE_EPOCH)$")
      get_filename_component(folder "${file}" DIRECTORY)
      file(COPY "${CPACK_CLASSINTRO_SOURCE_DIR}/${file}"
           DESTINATION "${CPACK_CLASSINTRO_SOURCE_STAGE}/${folder}")
    endif()
  endforeach()
  list(JOIN files "\n" manifest)
  file(WRITE ${CPACK_CLASSINTRO_SOURCE_STAGE}/MANIFEST "${manifest}\n")
  file(WRITE ${CPACK_CLASSINTRO_SOURCE_STAGE}/SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}\n")
  set(CPACK_INSTALLED_DIRECTORIES ${CPACK_CLASSINTRO_SOURCE_STAGE} /)
elseif(CPACK_GENERATOR STREQUAL "DEB")
  # The .deb takes the dynamically linked program, and Debian's gzipped forms of the
  # documentation in place of the plain files.
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
  set(CPACK_INSTALL_CMAKE_PROJECTS ${build} classintro ${CPACK_CLASSINTRO_PACKAGED_COMPONENT} /
      ${build} classintro Debian /)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build)
  set(CPACK_INSTALL_CMAKE_PROJECTS ${build} classintro ${CPACK_CLASSINTRO_PACKAGED_COMPONENT} /
      ${build} classintro Rpm /)
  # The %changelog, made from CHANGELOG.md as the Debian changelog is, in the build folder: CPack
  # has not named its own folders yet when it reads this file.
  set(CPACK_RPM_CHANGELOG_FILE ${CPACK_CLASSINTRO_BINARY_DIR}/rpm/changelog)
  # rpmbuild opens an rpm database, which Debian 12's rpm keeps in ~/.rpmdb and Debian 13's in
  # /var/lib/rpm, where only root may make it. It gets a home in the build folder, whose
  # .rpmmacros puts the database there too: it writes nothing outside, and no user's own
  # ~/.rpmmacros changes the package.
  file(MAKE_DIRECTORY ${CPACK_CLASSINTRO_BINARY_DIR}/rpm/home ${CPACK_CLASSINTRO_BINARY_DIR}/rpm/db)
  file(WRITE ${CPACK_CLASSINTRO_BINARY_DIR}/rpm/home/.rpmmacros
       "%_dbpath ${CPACK_CLASSINTRO_BINARY_DIR}/rpm/db\n")
  set(ENV{HOME} ${CPACK_CLASSINTRO_BINARY_DIR}/rpm/home)
  execute_process(COMMAND awk -v "packager=${CPACK_DEBIAN_PACKAGE_MAINTAINER}"
                          -v "release=${CPACK_RPM_PACKAGE_RELEASE}"
                          -f ${CPACK_CLASSINTRO_SOURCE_DIR}/packaging/changelog.awk
                          -f ${CPACK_CLASSINTRO_SOURCE_DIR}/packaging/rpm-changelog.awk
                          ${CPACK_CLASSINTRO_SOURCE_DIR}/CHANGELOG.md
                          ${CPACK_CLASSINTRO_SOURCE_DIR}/CHANGELOG.md
                  OUTPUT_FILE ${CPACK_RPM_CHANGELOG_FILE} COMMAND_ERROR_IS_FATAL ANY)
  # rpmbuild drops a %changelog with a date it cannot read and still makes the package, so the
  # dates are checked here, as rpm reads them.
  file(STRINGS ${CPACK_RPM_CHANGELOG_FILE} headings REGEX "^\\*")
  foreach(heading IN LISTS headings)
    if(NOT heading MATCHES "^\\* (Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] [0-9][0-9][0-9][0-9] ")
      message(FATAL_ERROR "classintro: the .rpm's changelog has an entry whose date rpm cannot "
                          "read: \"${heading}\" (in ${CPACK_RPM_CHANGELOG_FILE})")
    endif()
  endforeach()
endif()
