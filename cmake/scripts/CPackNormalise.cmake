# Run by CPack before it packs each package's staged files (CPACK_PRE_BUILD_SCRIPTS) and again
# on the package it made (CPACK_POST_BUILD_SCRIPTS), so that a package's bytes depend on what it
# holds and not on the packager's machine:
# - The program: stripped as dh_strip strips, also of the compilers' notes in .comment.
# - rpmbuild's errors: rpmbuild can report one and still make the package; such a package is
#   removed and packaging stops, with the error.
# - Modes: what is staged under the packager's umask (002 on Fedora and Ubuntu, or 077) takes
#   its modes. Every folder becomes 0755, and every file 0755 if anyone may run it, else 0644.
# - Order: CPack's archives list the files in the order the folder was read, which differs
#   from filesystem to filesystem; the .tar.gz is made again with its members sorted by name.
# - The .deb: CPack's Installed-Size adds up the sizes of the folders too, which differ from
#   filesystem to filesystem. The package is made again by
#   Debian's own dpkg-deb, which sorts the members and stamps them with SOURCE_DATE_EPOCH, with
#   Installed-Size counted as dpkg-gencontrol counts it.

function(normalise_modes path)
  execute_process(COMMAND chmod -R u=rwX,go=rX ${path} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The space a package's tree takes once installed, in KiB: each file's size in KiB rounded up,
# and 1 for each folder, its root among them.
function(installed_size result tree)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${tree} ${tree}/*)
  list(FILTER entries EXCLUDE REGEX "^DEBIAN(/|$)")
  set(kib 1)
  foreach(entry IN LISTS entries)
    set(path ${tree}/${entry})
    if(IS_SYMLINK ${path})
      file(READ_SYMLINK ${path} target)
      string(LENGTH "${target}" bytes)
    elseif(IS_DIRECTORY ${path})
      math(EXPR kib "${kib} + 1")
      continue()
    else()
      file(SIZE ${path} bytes)
    endif()
    math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
  endforeach()
  set(${result} ${kib} PARENT_SCOPE)
endfunction()

function(remake_deb raw package tree)
  execute_process(COMMAND dpkg-deb --raw-extract ${raw} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  normalise_modes(${tree})
  installed_size(kib ${tree})
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "Installed-Size: [0-9]*\n" "" control "${control}")
  # A cross build's dependencies, as Debian's cross library packages name them, qualified by the
  # package's own architecture, which dpkg takes as read.
  if(control MATCHES "(^|\n)Architecture: ([a-z0-9]+)\n")
    set(architecture ${CMAKE_MATCH_2})
    string(REGEX REPLACE ":${architecture}([ ,\n])" "\\1" control "${control}")
  endif()
  string(STRIP "${control}" control)
  string(APPEND control "\nInstalled-Size: ${kib}\n")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(remake_tar_gz raw package tree)
  file(MAKE_DIRECTORY ${tree})
  execute_process(COMMAND tar -xpzf ${raw} -C ${tree} COMMAND_ERROR_IS_FATAL ANY)
  normalise_modes(${tree})
  file(GLOB members RELATIVE ${tree} ${tree}/*)
  execute_process(COMMAND tar --sort=name --format=gnu --mtime=@$ENV{SOURCE_DATE_EPOCH}
                          --owner=0 --group=0 --numeric-owner -C ${tree} -cf - ${members}
                  COMMAND gzip -9n
                  OUTPUT_FILE ${package} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(strip_comments tree)
  file(GLOB programs ${tree}/bin/* ${tree}/*/bin/*)
  foreach(program IN LISTS programs)
    execute_process(COMMAND ${CPACK_CLASSINTRO_OBJCOPY} --remove-section=.comment ${program}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endfunction()

function(check_rpmbuild_log package)
  file(GLOB logs ${CPACK_TOPLEVEL_DIRECTORY}/rpmbuild*.err ${CPACK_TOPLEVEL_DIRECTORY}/rpmbuild*.out)
  set(errors)
  foreach(log IN LISTS logs)
    file(STRINGS ${log} lines REGEX "^error: ")
    list(APPEND errors ${lines})
  endforeach()
  if(errors)
    file(REMOVE ${package})
    list(JOIN errors "\n" errors)
    message(FATAL_ERROR "classintro: rpmbuild reported these errors, so ${package} is not made "
                        "(its full output is in ${CPACK_TOPLEVEL_DIRECTORY}):\n${errors}")
  endif()
endfunction()

if(NOT DEFINED CPACK_PACKAGE_FILES)
  normalise_modes(${CPACK_TEMPORARY_DIRECTORY})
  strip_comments(${CPACK_TEMPORARY_DIRECTORY})
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.rpm$")
    check_rpmbuild_log(${package})
  endif()
  if(NOT package MATCHES "\\.(deb|tar\\.gz)$")
    continue()
  endif()
  # CPack copies out whatever stands at the package's path, even after an error here, so CPack's
  # own package is moved away first and the remade one put in its place only once it is whole:
  # a failure leaves no package for CPack to copy, and cpack fails.
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/remade)
  set(raw ${CPACK_TOPLEVEL_DIRECTORY}/as-cpack-made-it)
  file(REMOVE_RECURSE ${tree} ${raw})
  file(RENAME ${package} ${raw})
  if(package MATCHES "\\.deb$")
    remake_deb(${raw} ${package}.unfinished ${tree})
  else()
    remake_tar_gz(${raw} ${package}.unfinished ${tree})
  endif()
  file(RENAME ${package}.unfinished ${package})
  file(REMOVE_RECURSE ${tree} ${raw})
endforeach()
