// Read by each compile of classintro before its first line (-include, from Hardening.cmake), so
// that it sees every flag of that compile: a _FORTIFY_SOURCE that the caller's flags, a parent
// project's definitions or the compiler itself (GCC 14's -fhardened, a distribution's compiler
// that fortifies by default) set is theirs, and is left alone. Otherwise an optimised compile
// gets level 3 where the compiler gives it (__builtin_dynamic_object_size: GCC 12, clang 9; a
// glibc older than 2.34 takes it as 2), else level 2. Fortification does nothing without
// optimisation, and AddressSanitizer, which checks the same calls better, goes without it.

// GCC names AddressSanitizer by a macro, clang by a feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CLASSINTRO_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CLASSINTRO_ADDRESS_SANITIZER
#endif

#if !defined(_FORTIFY_SOURCE) && defined(__OPTIMIZE__) && !defined(CLASSINTRO_ADDRESS_SANITIZER)
#if defined(__has_builtin)
#if __has_builtin(__builtin_dynamic_object_size)
#define _FORTIFY_SOURCE 3
#endif
#endif
#if !defined(_FORTIFY_SOURCE)
#define _FORTIFY_SOURCE 2
#endif
#endif

#undef CLASSINTRO_ADDRESS_SANITIZER
