# The fortification that classintro's optimised builds get, as CLASSINTRO_FORTIFY_OPTIONS. A level
# that the caller's flags set, as distributions set theirs (-D_FORTIFY_SOURCE=3, or Fedora's
# -Wp,-D_FORTIFY_SOURCE=3), is theirs to choose and is left alone. Otherwise the build takes
# level 3 where the compiler and the C library give it (GCC 12 or clang 9, glibc 2.34), and
# level 2 elsewhere, where glibc would only warn that it treats 3 as 2.
include(CheckCXXSourceCompiles)

set(caller_flags "${CMAKE_CXX_FLAGS}")
foreach(config IN LISTS CMAKE_BUILD_TYPE CMAKE_CONFIGURATION_TYPES)
  string(TOUPPER "${config}" config)
  string(APPEND caller_flags " ${CMAKE_CXX_FLAGS_${config}}")
endforeach()

if(caller_flags MATCHES "_FORTIFY_SOURCE")
  set(CLASSINTRO_FORTIFY_OPTIONS "")
  message(STATUS "classintro: the fortification level is the one that CMAKE_CXX_FLAGS set")
else()
  set(CMAKE_REQUIRED_FLAGS "-O2 -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles([[
    #include <cstdio>
    #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
    #error "_FORTIFY_SOURCE=3 is not in force"
    #endif
    int main() {}
  ]] CLASSINTRO_CAN_FORTIFY_AT_LEVEL_3)
  unset(CMAKE_REQUIRED_FLAGS)
  # Checked again on every configure, as the caller's flags may have changed.
  set(can_fortify_at_level_3 ${CLASSINTRO_CAN_FORTIFY_AT_LEVEL_3})
  unset(CLASSINTRO_CAN_FORTIFY_AT_LEVEL_3 CACHE)
  if(can_fortify_at_level_3)
    set(CLASSINTRO_FORTIFY_OPTIONS -D_FORTIFY_SOURCE=3)
  else()
    set(CLASSINTRO_FORTIFY_OPTIONS -D_FORTIFY_SOURCE=2)
  endif()
endif()
unset(caller_flags)
unset(config)
unset(can_fortify_at_level_3)
