# What a static classintro holds of the libraries it was linked with, as the linker's map and dpkg
# tell it: included by cmake/LicenceFiles.cmake, for the static build's copyright file and NOTICE.
cmake_policy(VERSION 3.25)

# The sources that Debian builds the libraries of a static link from, and their licences: the
# name in copyright files (DEP-5), what people call them, and who holds their copyright.
# A library from any other source stops the build, until its licence is known here.
set(classintro_library_sources glibc gcc llvm)
set(classintro_glibc_source_regex "^glibc$")
# Parts of libio that every program using stdio links (filedoalloc.o, wfiledoalloc.o) come from
# 4.4BSD, under the University of California's licence, which asks that its notice go with every
# copy of a binary that holds them (glibc's LICENSES says so too).
set(classintro_glibc_dep5 "LGPL-2.1+ and BSD-3-clause")
set(classintro_glibc_name "the GNU C Library (glibc)")
set(classintro_glibc_copyright "Free Software Foundation, Inc., and the GNU C Library's other authors
 1990 The Regents of the University of California")
set(classintro_gcc_source_regex "^gcc-[0-9]+$")
set(classintro_gcc_dep5 "GPL-3+ with GCC-exception-3.1 exception")
set(classintro_gcc_name "GCC's C++ library (libstdc++) and runtime support (libgcc)")
set(classintro_gcc_copyright "Free Software Foundation, Inc.")
set(classintro_llvm_source_regex "^llvm-toolchain-[0-9]+$")
set(classintro_llvm_dep5 "Apache-2.0 with LLVM exception")
set(classintro_llvm_name "LLVM's C++ library (libc++, with libc++abi)")
set(classintro_llvm_copyright "the LLVM Project's contributors")

# Which of those sources a library archive comes from, by its name. Only needed where Debian
# builds the archive from a source of its own that takes in the library's source, as it builds
# the cross libraries (libc6-dev-arm64-cross from cross-toolchain-base, whose Built-Using names
# glibc, gcc-12, binutils and linux).
function(classintro_archive_family result archive)
  get_filename_component(name ${archive} NAME)
  if(name MATCHES "^lib(stdc\\+\\+|supc\\+\\+|gcc|gcc_eh|atomic)\\.a$")
    set(${result} gcc PARENT_SCOPE)
  elseif(name MATCHES "^lib(c\\+\\+|c\\+\\+abi|unwind)\\.a$")
    set(${result} llvm PARENT_SCOPE)
  else()
    set(${result} glibc PARENT_SCOPE)
  endif()
endfunction()

# The licence family of a Debian source package, or a fatal error for one not known above.
function(classintro_source_family result source)
  foreach(family IN LISTS classintro_library_sources)
    if(source MATCHES "${classintro_${family}_source_regex}")
      set(${result} ${family} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "classintro: the static classintro holds part of a library built from the "
                      "Debian source package ${source}, whose licence cmake/LinkedSources.cmake "
                      "does not know; add it there, so that the copyright file and the packages' "
                      "licence fields name it")
endfunction()

# Reads the linker's map: each library archive that the link took a member from, the Debian
# package that holds it, and the source that package was built from. Sets, in the caller's scope:
# - <prefix>_SOURCES: "source (= version)" for each source, sorted, as Built-Using writes them;
# - <prefix>_FAMILIES: the licence families of those sources (glibc, gcc, llvm), in that order;
# - <prefix>_LIBC_ARCHIVE, _LIBC_PACKAGE, _LIBC_SOURCE, _LIBC_VERSION: the C library's archive,
#   the package (and version) that holds it, and the source and version it was built from;
# - <prefix>_UNOWNED: the archives that no Debian package holds (a glibc built by hand, say);
# - <prefix>_ARCHIVES: the file names of all the archives (libc.a, libstdc++.a, ...).
function(classintro_linked_sources prefix map)
  set(libraries)
  # GNU ld lists archive members at the start of a line, lld indented after their addresses.
  file(STRINGS ${map} members REGEX "/[^( ]+\\.a\\(")
  foreach(member IN LISTS members)
    string(REGEX MATCH "/[^( ]+\\.a" library "${member}")
    file(REAL_PATH ${library} library)
    list(APPEND libraries ${library})
  endforeach()
  list(REMOVE_DUPLICATES libraries)

  set(sources)
  set(found_families)
  set(unowned)
  foreach(var LIBC_ARCHIVE LIBC_PACKAGE LIBC_SOURCE LIBC_VERSION)
    set(${prefix}_${var} "" PARENT_SCOPE)
  endforeach()
  foreach(library IN LISTS libraries)
    execute_process(COMMAND dpkg-query --search ${library}
                    RESULT_VARIABLE status OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(NOT status STREQUAL "0")
      list(APPEND unowned ${library})
      get_filename_component(name ${library} NAME)
      if(name STREQUAL "libc.a")
        set(${prefix}_LIBC_ARCHIVE ${library} PARENT_SCOPE)
      endif()
      continue()
    endif()
    string(REGEX REPLACE ": .*" "" owner "${owner}")
    # As people name it: libc6-dev, not libc6-dev:amd64.
    string(REGEX REPLACE ":.*" "" owner_name "${owner}")
    execute_process(COMMAND dpkg-query --show
                            "--showformat=\${Version}\n\${source:Package}\n\${source:Version}\n\${Built-Using}"
                            ${owner}
                    OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" fields "${fields}")
    list(GET fields 0 owner_version)
    list(GET fields 1 source)
    list(GET fields 2 version)
    list(LENGTH fields field_count)
    if(field_count GREATER 3)
      list(GET fields 3 built_using)
    else()
      set(built_using "")
    endif()
    classintro_archive_family(family ${library})
    # A package built from a source that takes in others names them in its Built-Using: the
    # binary holds the one of them that this archive is built from.
    if(built_using)
      string(REPLACE ", " ";" built_using "${built_using}")
      set(source "")
      foreach(entry IN LISTS built_using)
        if(entry MATCHES "^([^ ]+) \\(= ([^)]+)\\)$")
          set(entry_source ${CMAKE_MATCH_1})
          set(entry_version ${CMAKE_MATCH_2})
          if(entry_source MATCHES "${classintro_${family}_source_regex}")
            set(source ${entry_source})
            set(version ${entry_version})
          endif()
        endif()
      endforeach()
      if(NOT source)
        message(FATAL_ERROR "classintro: ${owner}, which holds ${library}, was built from other "
                            "sources, but its Built-Using (${built_using}) names none that "
                            "${library} could come from")
      endif()
    endif()
    classintro_source_family(family ${source})
    list(APPEND sources "${source} (= ${version})")
    list(APPEND found_families ${family})
    get_filename_component(name ${library} NAME)
    if(name STREQUAL "libc.a")
      set(${prefix}_LIBC_ARCHIVE ${library} PARENT_SCOPE)
      set(${prefix}_LIBC_PACKAGE "${owner_name} ${owner_version}" PARENT_SCOPE)
      set(${prefix}_LIBC_SOURCE ${source} PARENT_SCOPE)
      set(${prefix}_LIBC_VERSION ${version} PARENT_SCOPE)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  set(families)
  foreach(family IN LISTS classintro_library_sources)
    if(family IN_LIST found_families)
      list(APPEND families ${family})
    endif()
  endforeach()
  set(${prefix}_SOURCES "${sources}" PARENT_SCOPE)
  set(${prefix}_FAMILIES "${families}" PARENT_SCOPE)
  set(${prefix}_UNOWNED "${unowned}" PARENT_SCOPE)
  set(archives)
  foreach(library IN LISTS libraries)
    get_filename_component(name ${library} NAME)
    list(APPEND archives ${name})
  endforeach()
  set(${prefix}_ARCHIVES "${archives}" PARENT_SCOPE)
endfunction()
