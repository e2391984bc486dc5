# Run (cmake -P) by the build once a static classintro is linked (cmake/modules/Packaging.cmake):
# from the linker's map (MAP) and dpkg, writes into OUTPUT_DIR what the .tar.gz carries for the
# libraries that the binary holds:
# - copyright.PACKAGE: the copyright file of each Debian package that holds a library archive
#   the link took from, as that package states it;
# - NOTICE, from packaging/NOTICE.in: the GNU C Library's source package and version, and how to
#   relink classintro with a changed one, as the LGPL asks;
# - NOTICE.in: the same, with the place for what the release step says of the source kept;
# - glibc-source: "SOURCE VERSION" of that C library, for packaging/glibc-source, or nothing
#   where no Debian package holds it.
# Also given: SOURCE_DIR, VERSION, PROCESSOR, PRESET (the configure preset that builds this kind
# of binary) and TRIPLET (the target's GNU triplet, for a cross build).
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${OUTPUT_DIR})
file(STRINGS ${MAP} members REGEX "/[^( ]+\\.a\\(")
set(archives)
foreach(member IN LISTS members)
  string(REGEX MATCH "/[^( ]+\\.a" archive "${member}")
  file(REAL_PATH ${archive} archive)
  list(APPEND archives ${archive})
endforeach()
list(REMOVE_DUPLICATES archives)
list(SORT archives)

set(LIBRARY_LIST "")
set(GLIBC_SOURCE "")
set(glibc "")
foreach(archive IN LISTS archives)
  # dpkg knows a file by the path its package ships, which may be the one without /usr.
  string(REGEX REPLACE "^/usr(/lib)" "\\1" unmerged "${archive}")
  execute_process(COMMAND dpkg-query --search ${archive} RESULT_VARIABLE status
                  OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    execute_process(COMMAND dpkg-query --search ${unmerged} RESULT_VARIABLE status
                    OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  get_filename_component(name ${archive} NAME)
  if(NOT status EQUAL 0)
    message(WARNING "classintro: no Debian package holds ${archive}, which the static "
                    "classintro holds part of; whoever distributes this build must give its "
                    "licence and source themselves")
    string(APPEND LIBRARY_LIST "- ${name}, from ${archive}, which no Debian package holds\n")
    continue()
  endif()
  string(REGEX REPLACE "[:,].*" "" package "${owner}")
  execute_process(COMMAND dpkg-query --show
                          "--showformat=\${source:Package} \${source:Version}|\${Built-Using}"
                          ${package}
                  OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\\|.*" "" source "${fields}")
  # Debian's cross libraries are built from a source that takes in glibc's and gcc's; their
  # Built-Using names the one each archive comes from.
  if(name MATCHES "^lib(c|m)\\.a$" AND fields MATCHES "[|, ]glibc \\(= ([^)]+)\\)")
    set(source "glibc ${CMAKE_MATCH_1}")
  endif()
  string(APPEND LIBRARY_LIST "- ${name}: Debian's package ${package}, from the source package "
                             "${source}\n  (its licences: copyright.${package})\n")
  configure_file(/usr/share/doc/${package}/copyright ${OUTPUT_DIR}/copyright.${package} COPYONLY)
  if(name STREQUAL "libc.a")
    set(glibc "${source}")
  endif()
endforeach()

if(glibc)
  string(REPLACE " " ";" glibc_words "${glibc}")
  list(GET glibc_words 0 GLIBC_PACKAGE)
  list(GET glibc_words 1 GLIBC_VERSION)
  string(REGEX REPLACE "^[0-9]+:|-[^-]*$" "" GLIBC_UPSTREAM "${GLIBC_VERSION}")
  set(GLIBC_SOURCE "Debian's source package ${GLIBC_PACKAGE}, version ${GLIBC_VERSION}")
else()
  set(GLIBC_UPSTREAM VERSION)
  set(GLIBC_SOURCE "a C library that no Debian package holds, so this notice cannot name its
source; whoever distributes this build must give it, as the LGPL asks")
endif()
set(GLIBC_HOST "")
string(CONCAT GLIBC_DEBIAN_NOTE "(On Debian, `dpkg-buildpackage -b` in the unpacked source makes "
              "Debian's own packages of\n   it instead; with the libc6-dev that it makes "
              "installed, step 2 needs no flags.)")
if(TRIPLET)
  set(GLIBC_HOST " --host=${TRIPLET} CC=${TRIPLET}-gcc CXX=${TRIPLET}-g++")
  # Debian's cross compilers take the C library of their own -cross package first.
  string(CONCAT GLIBC_DEBIAN_NOTE "(Debian's cross compiler takes its own C library first, from "
                "the -cross package\n   that holds the libc.a named above, so step 2 needs its "
                "flags however glibc is installed.)")
endif()
# The NOTICE that an install gives (cmake --install, and cpack's tarball) says that the source is
# not beside it, and where to get it; NOTICE.in keeps the place for what the release step says,
# which puts it there (cmake/scripts/CPackTarball.cmake).
set(GLIBC_BESIDE "@GLIBC_BESIDE@")
configure_file(${SOURCE_DIR}/packaging/NOTICE.in ${OUTPUT_DIR}/NOTICE.in @ONLY)
set(GLIBC_BESIDE "")
if(glibc)
  string(REPLACE "+" "%2B" url_version "${GLIBC_VERSION}")
  string(CONCAT GLIBC_BESIDE "That source is NOT beside this package: it was made without the "
         "release step that puts it\nthere. Debian keeps every source it has published: "
         "`debsnap ${GLIBC_PACKAGE} ${GLIBC_VERSION}` fetches\nthis one, from "
         "https://snapshot.debian.org/package/${GLIBC_PACKAGE}/${url_version}/ .")
endif()
configure_file(${SOURCE_DIR}/packaging/NOTICE.in ${OUTPUT_DIR}/NOTICE @ONLY)
file(WRITE ${OUTPUT_DIR}/glibc-source "${glibc}\n")
