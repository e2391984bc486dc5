# The German-locale cases' controls: programs of classintro's target, made from
# locale_control.cpp, that show what the locale does to a program linked one way or the other.
# Included by tests/CMakeLists.txt and, for a cross build, cmake/modules/HostTests.cmake.
include_guard(GLOBAL)

# Adds classintro_locale_control, linked as classintro is (statically where link_static is
# true), and where that is statically, classintro_locale_control_dynamic, linked dynamically:
# a static program may not show what a dynamic one does (std::locale("") keeps C's numbers in a
# static glibc program), so each case learns from both whether a pass could have been a failure.
# Sets CLASSINTRO_LOCALE_CONTROL and CLASSINTRO_DYNAMIC_LOCALE_CONTROL to their files (one file
# where classintro is linked dynamically), and classintro_locale_controls to their targets.
function(classintro_add_locale_controls link_static)
  set(controls classintro_locale_control)
  if(link_static)
    list(APPEND controls classintro_locale_control_dynamic)
  endif()
  foreach(control IN LISTS controls)
    set(static OFF)
    if(control STREQUAL classintro_locale_control)
      set(static ${link_static})
    endif()
    add_executable(${control} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/locale_control.cpp)
    if(COMMAND classintro_configure_program)
      classintro_configure_program(${control} ${static})
    else()
      # The tests' own project, for a classintro built elsewhere, as CLASSINTRO_LINKS_STATIC
      # says it is linked.
      target_link_libraries(${control} PRIVATE classintro_flags)
      if(static)
        target_link_options(${control} PRIVATE -static)
      endif()
    endif()
    # A control, not classintro: it runs without the sanitizers, since LeakSanitizer finds a leak
    # inside glibc 2.41's loading of a locale from LOCPATH, which would fail the German cases. The
    # option comes through a library linked after classintro_flags, so that it follows theirs.
    if(CLASSINTRO_SANITIZE)
      if(NOT TARGET classintro_unsanitized)
        add_library(classintro_unsanitized INTERFACE)
        target_compile_options(classintro_unsanitized INTERFACE -fno-sanitize=all)
        target_link_options(classintro_unsanitized INTERFACE -fno-sanitize=all)
      endif()
      target_link_libraries(${control} PRIVATE classintro_unsanitized)
    endif()
  endforeach()
  list(GET controls -1 dynamic)
  set(CLASSINTRO_LOCALE_CONTROL $<TARGET_FILE:classintro_locale_control> PARENT_SCOPE)
  set(CLASSINTRO_DYNAMIC_LOCALE_CONTROL $<TARGET_FILE:${dynamic}> PARENT_SCOPE)
  set(classintro_locale_controls ${controls} PARENT_SCOPE)
endfunction()
