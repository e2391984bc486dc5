# Run by ctest as the test GermanLocale.Made, once before the German-locale cases that need it
# (a CTest fixture, see CMakeLists.txt): makes the locale de_DE.UTF-8 in the folder LOCALES, in the
# byte order BYTE_ORDER (BIG_ENDIAN or LITTLE_ENDIAN) of the target's C library, which refuses a
# locale in the other; empty: the build machine's. Where it cannot, it says why in LOCALES/unmade,
# which those cases give as their reason to skip, and the test skips (it says "is not made").
file(REMOVE_RECURSE "${LOCALES}")
file(MAKE_DIRECTORY "${LOCALES}")
find_program(localedef localedef)
if(NOT localedef)
  set(why "localedef is not available (Debian package libc-bin)")
else()
  set(order "")
  if(BYTE_ORDER)
    string(REPLACE "_" "-" order "--${BYTE_ORDER}")
    string(TOLOWER "${order}" order)
  endif()
  execute_process(
    COMMAND ${localedef} ${order} -i de_DE -f UTF-8 "${LOCALES}/de_DE.UTF-8"
    RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
  # Without its sources, localedef fails and may leave an empty folder behind.
  if(failed OR NOT EXISTS "${LOCALES}/de_DE.UTF-8/LC_NUMERIC" OR
     NOT EXISTS "${LOCALES}/de_DE.UTF-8/LC_MESSAGES")
    string(CONCAT why "localedef could not make de_DE.UTF-8 (its sources come with the Debian "
                  "package locales): ${said}")
  endif()
endif()
if(DEFINED why)
  file(WRITE "${LOCALES}/unmade" "${why}")
  message("The German locale is not made: ${why}")
endif()
