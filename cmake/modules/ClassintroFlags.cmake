# Language level, warnings and sanitizers shared by every target of the project, as the interface
# library classintro_flags; CLASSINTRO_SANITIZE, declared with the project's other options, turns
# on the sanitizers. Warnings become errors through CMake's own CMAKE_COMPILE_WARNING_AS_ERROR,
# which the development presets set.
#
# CLASSINTRO_MAP_PATHS, which the presets turn on, keeps the build's own paths out of what it
# makes, outside Debug builds (which keep full paths for debuggers), so that the project's builds
# in different places agree. It is off otherwise: a distribution maps or rewrites the paths
# itself (dpkg-buildflags, debugedit), and a map of ours would leave its debug sources empty.
option(CLASSINTRO_MAP_PATHS "Map the source and build folders to . in what the build makes" OFF)

# Standard C++ without GNU extensions, for every compiler and for clang-tidy alike.
set(CMAKE_CXX_EXTENSIONS OFF)

add_library(classintro_flags INTERFACE)
target_compile_features(classintro_flags INTERFACE cxx_std_17)
target_compile_options(classintro_flags INTERFACE -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
if(CLASSINTRO_MAP_PATHS)
  target_compile_options(classintro_flags INTERFACE
    "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.;-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>")
endif()
if(CLASSINTRO_SANITIZE)
  target_compile_options(classintro_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(classintro_flags INTERFACE -fsanitize=address,undefined)
endif()
