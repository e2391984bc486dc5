# Run (cmake -P) once a static classintro is linked: writes, into OUTPUT_DIR, what the static
# build's packages and install carry for the libraries that the binary holds, from the linker's
# map (MAP) and dpkg (cmake/scripts/LinkedSources.cmake), at the versions that the link took:
# - copyright: the copyright file, in Debian's machine-readable format, from
#   packaging/copyright-static.in, naming the licence of each library linked in;
# - NOTICE: from packaging/NOTICE.in, the GNU C Library's version, where its source is, and how
#   to relink classintro with a changed one, as the LGPL asks;
# - glibc-source: "SOURCE VERSION" of the Debian source package of that C library, for the
#   release step that puts the source beside the packages (packaging/glibc-source), or nothing
#   where no Debian package holds it.
# Also given: SOURCE_DIR, VERSION, PROCESSOR, BINDIR, DOCDIR, PRESET (the configure preset that
# builds this kind of binary) and CROSS (the target's GNU triplet, for a cross build).
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/LinkedSources.cmake)
classintro_linked_sources(linked ${MAP})
# Built against libc++, the binary holds GCC's runtime support alone, not its C++ library.
if(NOT "libstdc++.a" IN_LIST linked_ARCHIVES)
  set(classintro_gcc_name "GCC's runtime support (libgcc)")
endif()

if(NOT linked_LIBC_ARCHIVE)
  message(FATAL_ERROR "classintro: ${MAP} names no libc.a, so the static classintro's NOTICE "
                      "cannot name its C library")
endif()
foreach(library IN LISTS linked_UNOWNED)
  message(WARNING "classintro: no Debian package holds ${library}, which the static classintro "
                  "holds part of; ${OUTPUT_DIR}/NOTICE and copyright cannot name its source, and "
                  "whoever distributes this build must give that source themselves")
endforeach()

# The copyright file: each library's copyright holders and licence join classintro's own on
# the binary; of the licence paragraphs, those of the libraries not linked in are left out.
set(LIBRARY_COPYRIGHTS "")
set(BINARY_LICENCE Expat)
set(names)
set(used_licences Expat verbatim-license-text)
foreach(family IN LISTS linked_FAMILIES)
  string(APPEND LIBRARY_COPYRIGHTS " ${classintro_${family}_copyright}\n")
  string(APPEND BINARY_LICENCE " and ${classintro_${family}_dep5}")
  list(APPEND names "${classintro_${family}_name}")
  string(REPLACE " and " ";" licences "${classintro_${family}_dep5}")
  list(APPEND used_licences ${licences})
endforeach()
string(REGEX REPLACE "\n$" "" LIBRARY_COPYRIGHTS "${LIBRARY_COPYRIGHTS}")
if(linked_UNOWNED)
  list(APPEND names "libraries that no Debian package holds: ${linked_UNOWNED}")
endif()
list(JOIN names "; " LIBRARY_NAMES)
string(PREPEND LIBRARY_NAMES " ")
string(APPEND LIBRARY_NAMES ".")

file(READ ${SOURCE_DIR}/packaging/copyright own_copyright)
if(NOT own_copyright MATCHES "\n(License: Expat\n( [^\n]*\n)+)")
  message(FATAL_ERROR "classintro: packaging/copyright has no Expat license paragraph")
endif()
string(STRIP "${CMAKE_MATCH_1}" EXPAT_PARAGRAPH)
configure_file(${SOURCE_DIR}/packaging/copyright-static.in ${OUTPUT_DIR}/copyright.whole @ONLY)
file(READ ${OUTPUT_DIR}/copyright.whole whole)
# Split into paragraphs, with any ";" of the text kept out of CMake's list syntax meanwhile.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" whole "${whole}")
string(REPLACE "\n\n" ";" paragraphs "${whole}")
set(copyright "")
foreach(paragraph IN LISTS paragraphs)
  string(REPLACE "${semicolon}" ";" paragraph "${paragraph}")
  if(paragraph MATCHES "^License: ([^\n]+)" AND NOT CMAKE_MATCH_1 IN_LIST used_licences)
    continue()
  endif()
  string(STRIP "${paragraph}" paragraph)
  string(APPEND copyright "${paragraph}\n\n")
endforeach()
string(REGEX REPLACE "\n\n$" "\n" copyright "${copyright}")
file(WRITE ${OUTPUT_DIR}/copyright "${copyright}")
file(REMOVE ${OUTPUT_DIR}/copyright.whole)

# The NOTICE.
set(LIBRARY_LIST "")
foreach(source IN LISTS linked_SOURCES)
  string(REGEX MATCH "^[^ ]+" name "${source}")
  classintro_source_family(family ${name})
  string(REGEX REPLACE "^([^ ]+) \\(= (.*)\\)$" "\\1 \\2" source "${source}")
  string(APPEND LIBRARY_LIST "- ${classintro_${family}_name}: Debian's source package\n"
                             "  ${source}, under the ${classintro_${family}_dep5};\n")
endforeach()
foreach(library IN LISTS linked_UNOWNED)
  string(APPEND LIBRARY_LIST "- the library archive ${library}, which no Debian package holds;\n")
endforeach()
string(REGEX REPLACE ";\n$" ".\n" LIBRARY_LIST "${LIBRARY_LIST}")
string(STRIP "${LIBRARY_LIST}" LIBRARY_LIST)

if(CROSS)
  set(GLIBC_HOST " --host=${CROSS} CC=${CROSS}-gcc CXX=${CROSS}-g++")
else()
  set(GLIBC_HOST "")
endif()
if(linked_LIBC_SOURCE)
  set(v ${linked_LIBC_VERSION})
  string(REGEX REPLACE "^[0-9]+:" "" file_version "${v}")
  string(REGEX REPLACE "-[^-]*$" "" GLIBC_UPSTREAM "${file_version}")
  string(REPLACE "+" "%2B" url_version "${v}")
  set(dsc ${linked_LIBC_SOURCE}_${file_version}.dsc)
  if(linked_LIBC_PACKAGE MATCHES "^libc6-dev ")
    set(how "Debian's package ${linked_LIBC_PACKAGE} holds\nthe libc.a that it was linked with")
  else()
    string(CONCAT how "it was linked with the libc.a of Debian's\npackage ${linked_LIBC_PACKAGE}, "
                      "which was built from that source")
  endif()
  string(JOIN "" GLIBC_SOURCE
    "classintro holds the GNU C Library ${GLIBC_UPSTREAM} as Debian builds it from its source\n"
    "package ${linked_LIBC_SOURCE}, version ${v}: ${how}\n"
    "(${linked_LIBC_ARCHIVE}).\n"
    "\n"
    "That source is published beside this package, from the same place: ${dsc}\n"
    "and the files it names. `dpkg-source -x ${dsc}` unpacks it, with Debian's\n"
    "changes applied. Debian also keeps every version that it has published, this one at\n"
    "https://snapshot.debian.org/package/${linked_LIBC_SOURCE}/${url_version}/ .")
else()
  set(GLIBC_UPSTREAM VERSION)
  string(JOIN "" GLIBC_SOURCE
    "classintro was linked with the C library in ${linked_LIBC_ARCHIVE},\n"
    "which no Debian package holds, so this notice cannot say which version it is or where its\n"
    "source is. Whoever distributes this build must give that source, as the LGPL asks.")
endif()
configure_file(${SOURCE_DIR}/packaging/NOTICE.in ${OUTPUT_DIR}/NOTICE @ONLY)

if(linked_LIBC_SOURCE)
  file(WRITE ${OUTPUT_DIR}/glibc-source "${linked_LIBC_SOURCE} ${linked_LIBC_VERSION}\n")
else()
  file(WRITE ${OUTPUT_DIR}/glibc-source "")
endif()
