# Run by cpack before it packs the staged files (CPACK_PRE_BUILD_SCRIPTS) and again on the
# archive it made (CPACK_POST_BUILD_SCRIPTS), for the portable .tar.gz and the source release:
# - before: a malformed SOURCE_DATE_EPOCH stops it; a portable .tar.gz is only made of the static
#   PIE; where the release step put the glibc source beside the package, the NOTICE says so (an
#   install's says that it is not); the program loses the compilers' .comment notes, as dh_strip
#   strips;
# - after: the archive is made again by GNU tar, members sorted, dated SOURCE_DATE_EPOCH (else
#   CHANGELOG.md's newest entry), owned by root, modes 0755 or 0644 whatever the umask.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_CLASSINTRO_EPOCH})
elseif(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", not a number of "
                      "seconds since 1970-01-01 00:00 UTC; set it to one, or unset it")
endif()
set(source_release OFF)
if(CPACK_INSTALLED_DIRECTORIES OR CPACK_SOURCE_INSTALLED_DIRECTORIES)
  set(source_release ON)
endif()

if(NOT DEFINED CPACK_PACKAGE_FILES)
  if(source_release)
    return()
  elseif(NOT CPACK_CLASSINTRO_STATIC)
    message(FATAL_ERROR "This build links classintro dynamically, and the portable .tar.gz holds "
                        "the static PIE: make it in a build of the release preset "
                        "(cmake --preset release), or make a .deb or .rpm of this program with "
                        "dpkg-buildpackage or rpmbuild.")
  endif()
  file(STRINGS ${CPACK_CLASSINTRO_BINARY_DIR}/licences/glibc-source glibc)
  set(files ${CPACK_CLASSINTRO_BINARY_DIR}/glibc-source.files)
  if(glibc AND EXISTS ${files})
    file(STRINGS ${files} names)
    list(GET names 0 dsc)
    list(JOIN names "\n  " names)
    string(CONCAT beside "That source is beside this package, as Debian publishes it:\n\n  ${names}\n\n"
               "`dpkg-source -x ${dsc}` unpacks it, with Debian's changes applied.")
    file(READ ${CPACK_CLASSINTRO_BINARY_DIR}/licences/NOTICE.in text)
    string(REPLACE "@GLIBC_BESIDE@" "${beside}" text "${text}")
    file(GLOB_RECURSE notices ${CPACK_TEMPORARY_DIRECTORY}/*/NOTICE)
    foreach(notice IN LISTS notices)
      file(WRITE ${notice} "${text}")
    endforeach()
  endif()
  file(GLOB_RECURSE programs ${CPACK_TEMPORARY_DIRECTORY}/*/bin/*)
  foreach(program IN LISTS programs)
    execute_process(COMMAND ${CPACK_CLASSINTRO_OBJCOPY} --remove-section=.comment ${program}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  return()
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/remade)
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  execute_process(COMMAND tar -xzf ${package} -C ${tree} RESULT_VARIABLE unpacked)
  file(GLOB members RELATIVE ${tree} ${tree}/*)
  execute_process(COMMAND tar --sort=name --format=gnu --mtime=@$ENV{SOURCE_DATE_EPOCH}
                          --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX
                          -C ${tree} -cf - ${members}
                  COMMAND gzip -9n
                  OUTPUT_FILE ${package}.remade RESULTS_VARIABLE made)
  # CPack's own archive, with the packager's owner and the folder's order, never stays in place.
  if(NOT unpacked EQUAL 0 OR NOT made MATCHES "^0(;0)*$")
    file(REMOVE ${package} ${package}.remade)
    message(FATAL_ERROR "classintro: tar or gzip could not make ${package} again, so there is no "
                        "package (tar -x: ${unpacked}; tar -c, gzip: ${made})")
  endif()
  file(RENAME ${package}.remade ${package})
  file(REMOVE_RECURSE ${tree})
endforeach()
