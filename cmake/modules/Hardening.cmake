# How classintro is hardened and linked, read by CMakeLists.txt at configure time. It gives:
#   CLASSINTRO_LINKS_STATIC, CLASSINTRO_LINKS_PIE  whether classintro is linked statically (when
#       CLASSINTRO_STATIC asks), and as a PIE: a static PIE where the target's C library has
#       rcrt1.o, a static non-PIE (-static) where it has not, so that it never needs a library
#   classintro_configure_program(target link_static)  sets up one build of the program
#
# The protections come from lists of what each compiler that the project supports (GCC 11 to 16,
# clang 13 to 21) gives on each target, not from trying each flag: a caller's -Qunused-arguments
# or -w would make an ignored flag look taken. Only a compiler or target that the lists do not
# know has its flags tried, with a warning. The binary-shape tests judge what the binary got.
include(CheckCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

# The processors, as CMAKE_SYSTEM_PROCESSOR names them on the machine itself (uname -m) and in a
# Debian cross build (the triplet's), in the groups that the lists below name.
set(classintro_processors_any ".*")
set(classintro_processors_x86 "^(x86_64|amd64|AMD64|i[3-6]86)$")
set(classintro_processors_aarch64 "^(aarch64|arm64)$")
set(classintro_processors_arm "^(arm|armv[5-7].*)$")
set(classintro_processors_ppc64el_s390x "^(powerpc64le|ppc64le|s390x)$")
set(classintro_processors_riscv64 "^riscv64$")
set(classintro_known_processors)
foreach(group IN ITEMS x86 aarch64 arm ppc64el_s390x riscv64)
  list(APPEND classintro_known_processors "${classintro_processors_${group}}")
endforeach()
list(JOIN classintro_known_processors "|" classintro_known_processors)

# Each entry: a flag, the processors it is for, and the first GCC and clang that give it there
# ("-": none does). GCC takes -fstack-clash-protection on every target, probing whole frames on
# x86, arm64, ppc64el, s390x and, from GCC 14, riscv64, and dynamic allocations elsewhere; clang
# ignores it, with a warning only, where it has no probes (its driver: arm64 from clang 18,
# riscv64 from clang 20, 32-bit Arm never).
set(classintro_known_compile_flags
  "-fstack-protector-strong any 11 13"
  "-fstack-clash-protection x86 11 13"
  "-fstack-clash-protection ppc64el_s390x 11 13"
  "-fstack-clash-protection aarch64 11 18"
  "-fstack-clash-protection riscv64 11 20"
  "-fstack-clash-protection arm 11 -"
  "-fcf-protection x86 11 13"
  "-mbranch-protection=standard aarch64 11 13")
# What every ELF linker (GNU ld, gold, lld, mold) takes.
set(classintro_known_link_flags -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)

# Sets result to those of the flags after it that check, check_compiler_flag or check_linker_flag,
# finds taken: for a compiler or target that the lists do not know.
function(classintro_flags_taken result check)
  set(CMAKE_REQUIRED_QUIET ON)
  set(taken)
  foreach(flag IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "CLASSINTRO_TAKES${flag}" variable)
    cmake_language(CALL ${check} CXX ${flag} ${variable})
    if(${variable})
      list(APPEND taken ${flag})
    endif()
    # Tried again on each configure: the caller's flags may have changed.
    unset(${variable} CACHE)
  endforeach()
  set(${result} ${taken} PARENT_SCOPE)
endfunction()

set(CLASSINTRO_HARDENING_COMPILE_OPTIONS)
set(CLASSINTRO_HARDENING_LINK_OPTIONS ${classintro_known_link_flags})
string(REGEX MATCH "^[0-9]+" classintro_compiler_major "${CMAKE_CXX_COMPILER_VERSION}")
if((CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND classintro_compiler_major GREATER_EQUAL 11 AND
    classintro_compiler_major LESS_EQUAL 16) OR
   (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND classintro_compiler_major GREATER_EQUAL 13 AND
    classintro_compiler_major LESS_EQUAL 21))
  set(classintro_known_compiler ON)
else()
  set(classintro_known_compiler OFF)
endif()

if(classintro_known_compiler AND CMAKE_SYSTEM_PROCESSOR MATCHES "${classintro_known_processors}")
  foreach(entry IN LISTS classintro_known_compile_flags)
    string(REPLACE " " ";" entry "${entry}")
    list(GET entry 0 flag)
    list(GET entry 1 processors)
    set(processors ${classintro_processors_${processors}})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      list(GET entry 2 first)
    else()
      list(GET entry 3 first)
    endif()
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "${processors}" AND NOT first STREQUAL "-" AND
       classintro_compiler_major GREATER_EQUAL first)
      list(APPEND CLASSINTRO_HARDENING_COMPILE_OPTIONS ${flag})
    endif()
  endforeach()
else()
  message(WARNING "classintro: the hardening lists do not know ${CMAKE_CXX_COMPILER_ID} "
                  "${CMAKE_CXX_COMPILER_VERSION} for ${CMAKE_SYSTEM_PROCESSOR}, so each flag is "
                  "tried instead, which the caller's flags can fool (-Qunused-arguments makes an "
                  "ignored flag look taken); the binary-shape tests show what the binary got")
  classintro_flags_taken(CLASSINTRO_HARDENING_COMPILE_OPTIONS check_compiler_flag
    -fstack-protector-strong -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "${classintro_known_processors}")
    classintro_flags_taken(CLASSINTRO_HARDENING_LINK_OPTIONS check_linker_flag
      ${classintro_known_link_flags})
  endif()
endif()

# Packed relative relocations make a static PIE's relocation of itself at start-up much cheaper.
# Debian 12's GNU ld (binutils 2.40) packs them on x86 alone: elsewhere it ignores the flag with a
# warning that still exits 0, so that no probe can tell, and the lists say it. The dynamic build
# goes without them, since they would tie it to glibc 2.36 or later.
set(classintro_static_pie_options -static-pie)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "${classintro_processors_x86}")
  list(APPEND classintro_static_pie_options -Wl,-z,pack-relative-relocs)
endif()

# The probes below compile with the caller's flags for the configuration built, as the program
# does, and without CMake's "Performing Test" lines: the module says once what it found.
if(CMAKE_BUILD_TYPE)
  set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
else()
  set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
endif()
set(CMAKE_REQUIRED_QUIET ON)

# The static link. Whether the target's C library has the start file of a static PIE decides
# its kind; the probes then find whether the static C and C++ libraries are there, and what the
# linker that the caller's flags choose can make: a linker that warns about packed relocations
# (lld before 15) links without them, and one that cannot make a static PIE (gold) a static
# non-PIE, with a warning, since the program then loses address randomisation.
function(classintro_probe_static_link result compile_flags)
  set(CMAKE_REQUIRED_FLAGS "${compile_flags} ${CLASSINTRO_STDLIB_FLAG}")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN} ${CLASSINTRO_STDLIB_FLAG})
  check_cxx_source_compiles([[
    #include <iostream>
    int main() { std::cout << 45.5F << std::endl; }
  ]] CLASSINTRO_CAN_LINK_STATICALLY)
  set(${result} ${CLASSINTRO_CAN_LINK_STATICALLY} PARENT_SCOPE)
  unset(CLASSINTRO_CAN_LINK_STATICALLY CACHE)
endfunction()

set(CLASSINTRO_LINKS_STATIC OFF)
set(CLASSINTRO_LINKS_PIE ON)
set(classintro_link "dynamic PIE")
if(CLASSINTRO_STATIC AND CLASSINTRO_SANITIZE)
  message(STATUS "classintro: sanitizer builds link dynamically")
elseif(CLASSINTRO_STATIC)
  separate_arguments(classintro_cxx_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${classintro_cxx_flags} -print-file-name=rcrt1.o
                  OUTPUT_VARIABLE classintro_rcrt1 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(classintro_linked OFF)
  if(IS_ABSOLUTE "${classintro_rcrt1}")
    set(classintro_link "static PIE")
    set(CLASSINTRO_STATIC_LINK_OPTIONS ${classintro_static_pie_options})
    classintro_probe_static_link(classintro_linked -fPIE ${CLASSINTRO_STATIC_LINK_OPTIONS}
                                 -Wl,--fatal-warnings)
    if(NOT classintro_linked AND CLASSINTRO_STATIC_LINK_OPTIONS MATCHES "pack-relative-relocs")
      set(CLASSINTRO_STATIC_LINK_OPTIONS -static-pie)
      classintro_probe_static_link(classintro_linked -fPIE ${CLASSINTRO_STATIC_LINK_OPTIONS})
    endif()
    if(NOT classintro_linked)
      message(WARNING "classintro: the linker that the caller's flags choose cannot make a static "
                      "PIE, so classintro is linked as a static non-PIE, at a fixed address.")
    endif()
  else()
    set(classintro_rcrt1 "")
  endif()
  if(NOT classintro_linked)
    if(classintro_rcrt1)
      set(classintro_link "static non-PIE (the linker cannot make a static PIE)")
    else()
      set(classintro_link "static non-PIE (the C library has no rcrt1.o for a static PIE)")
    endif()
    set(CLASSINTRO_STATIC_LINK_OPTIONS -static)
    set(CLASSINTRO_LINKS_PIE OFF)
    classintro_probe_static_link(classintro_linked "")
  endif()
  if(NOT classintro_linked)
    message(FATAL_ERROR "classintro: CLASSINTRO_STATIC asks for a static build, which this "
                        "toolchain cannot link: it lacks the static C and C++ libraries, which "
                        "on Debian come with libc6-dev and libstdc++-dev (or their -cross "
                        "packages). The probe's output is in the configure log under CMakeFiles.")
  endif()
  set(CLASSINTRO_LINKS_STATIC ON)
endif()
unset(CMAKE_REQUIRED_QUIET)
unset(CMAKE_TRY_COMPILE_CONFIGURATION)

list(JOIN CLASSINTRO_HARDENING_COMPILE_OPTIONS ", " classintro_summary)
if(classintro_summary)
  string(APPEND classintro_summary ", ")
endif()
# A static non-PIE has no dynamic section: nothing is bound, now or later.
if(CLASSINTRO_LINKS_PIE)
  string(APPEND classintro_summary "relro, now, ")
else()
  string(APPEND classintro_summary "relro, ")
endif()
message(STATUS "classintro: ${classintro_link}, with ${classintro_summary}"
               "noexecstack; fortified where the compile optimises and sets no level itself")

# Sets up a build of the program, linked statically (and lean) or dynamically, hardened.
function(classintro_configure_program target link_static)
  target_link_libraries(${target} PRIVATE classintro_flags)
  set(pie ON)
  if(link_static AND NOT CLASSINTRO_LINKS_PIE)
    set(pie OFF)
  endif()
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ${pie})
  # Fortification is decided in the compile itself, by a header read before the program's first
  # line, which sees every flag of that compile (fortify.hpp says how).
  target_compile_options(${target} PRIVATE
    ${CLASSINTRO_STDLIB_FLAG}
    ${CLASSINTRO_HARDENING_COMPILE_OPTIONS}
    -include${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fortify.hpp)
  # Not stripped here, so that a distribution's -g makes its debug symbols; installing with
  # --strip and the packages strip it.
  target_link_options(${target} PRIVATE
    ${CLASSINTRO_STDLIB_FLAG}
    ${CLASSINTRO_HARDENING_LINK_OPTIONS})
  # Only the static link drops the sections that nothing uses. The dynamic one keeps them all, and
  # so every reference to the shared libraries: --gc-sections drops those that the standard
  # library's headers put in to tie the program to the library it needs (GCC 13's to
  # std::ios_base_library_init, of libstdc++ 13), and the .deb and the .rpm would then take an
  # older libstdc++, with which it crashes.
  if(link_static)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(${target} PRIVATE ${CLASSINTRO_STATIC_LINK_OPTIONS} -Wl,--gc-sections)
  else()
    target_link_options(${target} PRIVATE -pie)
  endif()
endfunction()
