// The sanitizers' settings of a sanitized build (CLASSINTRO_SANITIZE), compiled into classintro
// there and nowhere else: a sanitizer's error ends the run with status 99, which classintro never
// gives, wherever it runs (under ctest, the test program run alone, or by hand), so that no case
// takes the abort for classintro's own status 1. Settings in ASAN_OPTIONS or UBSAN_OPTIONS still
// override these.

// The sanitizers' runtimes call these by their names, which are reserved to the implementation.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" const char* __asan_default_options()
{
    return "exitcode=99";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:exitcode=99";
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
