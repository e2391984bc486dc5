# What an install and the packages hold besides the program, and how CPack makes them: a .tar.gz
# of the build as it is, a .deb and an .rpm of the program linked dynamically, each where the
# machine has the tools for it, and the source release.

# The manual page and the changelog are part of the release, so they must name its version. The
# newest entry's date is the one a source release's packages carry.
file(STRINGS ${PROJECT_SOURCE_DIR}/man/classintro.1 manual_os REGEX "^\\.Os ")
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md newest_release REGEX "^## " LIMIT_COUNT 1)
if(NOT manual_os STREQUAL ".Os classintro ${PROJECT_VERSION}"
   OR NOT newest_release MATCHES "^## ${PROJECT_VERSION} - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
  message(FATAL_ERROR "man/classintro.1 (.Os) and the newest entry of CHANGELOG.md "
                      "(## VERSION - YYYY-MM-DD) must name version ${PROJECT_VERSION}")
endif()
set(CPACK_CLASSINTRO_RELEASE_DATE ${CMAKE_MATCH_1})

# Each program's copyright file goes with it. A dynamic classintro is its own code alone, as
# packaging/copyright says; a static one's copyright file is made once it is linked (below),
# naming the libraries it holds.
if(CLASSINTRO_LINKS_STATIC)
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Dynamic
          EXCLUDE_FROM_ALL)
else()
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Program)
endif()
install(FILES man/classintro.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Documentation)
install(FILES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Documentation)

# A distributor sets this one setting to name itself in both the .deb and the .rpm.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The classintro developers <classintro@users.noreply.invalid>"
    CACHE STRING "Maintainer of the .deb and Packager of the .rpm")

# The .deb takes these in place of the plain manual page and changelog.
set(debian_files ${CMAKE_CURRENT_BINARY_DIR}/debian)
add_custom_command(
  OUTPUT ${debian_files}/classintro.1.gz ${debian_files}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${debian_files}
          -DPACKAGE=${PROJECT_NAME} -DMAINTAINER=${CPACK_DEBIAN_PACKAGE_MAINTAINER} -P ${PROJECT_SOURCE_DIR}/cmake/scripts/DebianFiles.cmake
  DEPENDS man/classintro.1 CHANGELOG.md packaging/changelog.awk packaging/debian-changelog.awk
          cmake/scripts/DebianFiles.cmake
  COMMENT "Making the Debian package's manual page and changelog"
  VERBATIM)
add_custom_target(classintro_debian_files ALL
  DEPENDS ${debian_files}/classintro.1.gz ${debian_files}/changelog.gz)
install(FILES ${debian_files}/classintro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT Debian EXCLUDE_FROM_ALL)
install(FILES ${debian_files}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT Debian EXCLUDE_FROM_ALL)
# The .rpm takes the same gzipped manual page, and the changelog as it is: its Debian form has no
# place there, since rpm keeps a changelog of its own in the package's header.
install(FILES ${debian_files}/classintro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT Rpm EXCLUDE_FROM_ALL)
install(FILES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Rpm EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME classintro)
set(CPACK_PACKAGE_VENDOR "The classintro developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "classintro writes three fixed lines to standard output and exits: a welcome"
  "line, a line with an integer and a line with a single-precision number."
  "Arguments, standard input, the environment and the locale change nothing."
  "Each line is written the moment it is complete, in a write of its own. A"
  "write error is reported on standard error, with exit status 1, as the"
  "standard tools do.")
# Each package is made where the machine has what it takes, and configuring says what is missing,
# so that cpack makes the others and succeeds rather than stop halfway.
set(CPACK_GENERATOR TGZ)
find_program(CLASSINTRO_DPKG_DEB dpkg-deb)
find_program(CLASSINTRO_DPKG_SHLIBDEPS dpkg-shlibdeps)
# CPack asks file(1) which staged files are programs before it calls dpkg-shlibdeps.
find_program(CLASSINTRO_FILE file)
if(CLASSINTRO_DPKG_DEB AND CLASSINTRO_DPKG_SHLIBDEPS AND CLASSINTRO_FILE)
  list(APPEND CPACK_GENERATOR DEB)
else()
  message(STATUS "classintro: dpkg-deb, dpkg-shlibdeps or file not found, so cpack makes no .deb "
                 "(install the Debian packages dpkg, dpkg-dev and file to make one)")
endif()
find_program(CLASSINTRO_RPMBUILD rpmbuild)
if(NOT CLASSINTRO_RPMBUILD)
  message(STATUS "classintro: rpmbuild not found, so cpack makes no .rpm (install the Debian package "
                 "rpm to make one)")
elseif(CMAKE_CURRENT_BINARY_DIR MATCHES " ")
  message(STATUS "classintro: rpmbuild cannot build in a folder whose path has a space, so cpack "
                 "makes no .rpm in ${CMAKE_CURRENT_BINARY_DIR} (use a build folder without one)")
else()
  list(APPEND CPACK_GENERATOR RPM)
endif()
set(CPACK_STRIP_FILES ON)
# Stripped as dh_strip strips, without the compilers' .comment notes.
set(CPACK_CLASSINTRO_OBJCOPY ${CMAKE_OBJCOPY})
# The .deb and the .rpm take the dynamically linked program.
if(TARGET classintro_dynamic)
  set(CPACK_CLASSINTRO_PACKAGED_COMPONENT Dynamic)
else()
  set(CPACK_CLASSINTRO_PACKAGED_COMPONENT Program)
endif()
# The packages of different platforms can sit side by side.
set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CLASSINTRO_RPM_ARCH})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack asks dpkg for the architecture, which is the build machine's; a cross build names its
# target's, as Debian spells it.
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CLASSINTRO_DEB_ARCH})
endif()
# The static classintro holds parts of the libraries it was linked with; the linker's map names
# each library archive that it took code from. The .deb's Depends come from dpkg-shlibdeps.
if(CLASSINTRO_LINKS_STATIC)
  set(CPACK_CLASSINTRO_LINK_MAP ${CMAKE_CURRENT_BINARY_DIR}/classintro.map)
  target_link_options(classintro PRIVATE LINKER:-Map=${CPACK_CLASSINTRO_LINK_MAP})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps looks for the libraries where the build machine keeps its own. A cross build's
# are the target's, where the cross compiler finds them; Debian's cross library packages record
# the target's package names (libc6:arm64) for them, which cmake/scripts/CPackNormalise.cmake writes as
# the target names them (libc6).
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
  foreach(library libc.so.6 libstdc++.so.6 libgcc_s.so.1)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      file(REAL_PATH ${path} path)
      get_filename_component(folder ${path} DIRECTORY)
      list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${folder})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
endif()

# The .rpm, named and described as rpm and rpmlint want it. rpm installs it below /usr, and it
# owns its files and its doc folder, none of the folders that the system's own packages hold.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP Applications/Text)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Not relocatable: rpm --prefix would move the manual page out of man's reach.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/${CMAKE_INSTALL_MANDIR}
    /usr/${CMAKE_INSTALL_MANDIR}/man1)
set(CPACK_RPM_USER_FILELIST "%doc /usr/${CMAKE_INSTALL_DOCDIR}/CHANGELOG.md"
    "%license /usr/${CMAKE_INSTALL_DOCDIR}/copyright")
# Folders are 0755 whatever the packager's umask; the install gives the files their modes.
set(CPACK_RPM_DEFAULT_DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# rpmbuild's own steps after the install are replaced: the files are already stripped and
# compressed, and the package should not depend on the packager's rpm (Debian's brp-compress, for
# one, fails under dash). The one step in their place gives every file the time in
# SOURCE_DATE_EPOCH, as the other packages have it, where rpm would only clamp later times to it.
# The build time is SOURCE_DATE_EPOCH too, and the build host a fixed name, not the packager's
# machine. There are no build-id links: there is no debug information for them to lead to. The
# packager is the .deb's maintainer. rpmbuild's scripts go in the build folder, not /var/tmp.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
  "%define packager ${CPACK_DEBIAN_PACKAGE_MAINTAINER}"
  "%define _tmppath ${CMAKE_CURRENT_BINARY_DIR}/rpm"
  "%define __spec_install_post find %{buildroot} -exec touch -h -d @$SOURCE_DATE_EPOCH {} +"
  "%define use_source_date_epoch_as_buildtime 1"
  "%define _buildhost reproducible"
  "%define _build_id_links none")
# rpm's own name of the architecture (armv7hl for armhf), where CPack would ask the build machine.
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CLASSINTRO_RPM_ARCH})

# What the libraries in a static classintro ask of it: the copyright file that names them, the
# LGPL's text and a NOTICE of the GNU C Library's version, its source and how to relink with a
# changed one, made from the linker's map as soon as the program is linked
# (cmake/scripts/LicenceFiles.cmake), and a release step that puts that source beside the packages.
if(CLASSINTRO_LINKS_STATIC)
  set(licence_files ${CMAKE_CURRENT_BINARY_DIR}/licences)
  set(preset ${CLASSINTRO_PRESET})
  if(NOT preset)
    set(preset release)
  endif()
  set(cross "")
  if(CMAKE_CROSSCOMPILING)
    set(cross ${CLASSINTRO_TARGET_TRIPLET})
  endif()
  add_custom_command(
    OUTPUT ${licence_files}/copyright ${licence_files}/NOTICE ${licence_files}/glibc-source
    COMMAND ${CMAKE_COMMAND} -DMAP=${CPACK_CLASSINTRO_LINK_MAP} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DOUTPUT_DIR=${licence_files} -DVERSION=${PROJECT_VERSION}
            -DPROCESSOR=${CMAKE_SYSTEM_PROCESSOR} -DBINDIR=${CMAKE_INSTALL_BINDIR}
            -DDOCDIR=${CMAKE_INSTALL_DOCDIR} -DPRESET=${preset} -DCROSS=${cross}
            -P ${PROJECT_SOURCE_DIR}/cmake/scripts/LicenceFiles.cmake
    DEPENDS classintro packaging/copyright packaging/copyright-static.in packaging/NOTICE.in
            cmake/scripts/LicenceFiles.cmake cmake/scripts/LinkedSources.cmake
    COMMENT "Naming the libraries that the static classintro holds, and their licences"
    VERBATIM)
  add_custom_target(classintro_licence_files ALL
    DEPENDS ${licence_files}/copyright ${licence_files}/NOTICE ${licence_files}/glibc-source)
  install(FILES ${licence_files}/copyright ${licence_files}/NOTICE packaging/LGPL-2.1
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Program)
  add_custom_target(glibc_source
    COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/glibc-source ${licence_files}/glibc-source
            ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS classintro_licence_files
    COMMENT "Putting the source of the GNU C Library that classintro holds beside the packages"
    USES_TERMINAL VERBATIM)
else()
  add_custom_target(glibc_source
    COMMAND ${CMAKE_COMMAND} -E echo "classintro is linked dynamically here and holds no part of the GNU C Library, so there is no source of it to give"
    VERBATIM)
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION})
# Read by cmake/scripts/CPackProjectConfig.cmake when the packages are made.
set(CPACK_CLASSINTRO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_CLASSINTRO_BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR})
set(CPACK_CLASSINTRO_SOURCE_STAGE ${CMAKE_CURRENT_BINARY_DIR}/source-release)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/scripts/CPackProjectConfig.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/scripts/CPackNormalise.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/scripts/CPackNormalise.cmake)
include(CPack)
