# Language level, warnings and sanitizers shared by every target of the project, as the interface
# library classintro_flags. Outside Debug builds, which keep full paths for debuggers, the prefix maps
# keep the build's own paths out of what it makes, so that builds in different places agree.
option(CLASSINTRO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(CLASSINTRO_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (for development and CI)" OFF)

# Standard C++ without GNU extensions, for every compiler and for clang-tidy alike.
set(CMAKE_CXX_EXTENSIONS OFF)

add_library(classintro_flags INTERFACE)
target_compile_features(classintro_flags INTERFACE cxx_std_17)
target_compile_options(classintro_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow
  $<$<BOOL:${CLASSINTRO_WARNINGS_AS_ERRORS}>:-Werror>
  "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.;-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>"
  "$<$<BOOL:${CLASSINTRO_SANITIZE}>:-fsanitize=address,undefined;-fno-sanitize-recover=all;-fno-omit-frame-pointer>")
target_link_options(classintro_flags INTERFACE
  $<$<BOOL:${CLASSINTRO_SANITIZE}>:-fsanitize=address,undefined>)
