# shellcheck shell=bash
# Sourced by every CI step: strict mode, the project's root as the working folder, a scratch
# folder removed at exit, and the helpers the steps share.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The README's two quick-start commands, which must stand there exactly as here.
# shellcheck disable=SC2034 # the steps that source this file run them
readonly run_command='cmake --preset release && cmake --build --preset release --target classintro && build/release/classintro' \
  test_command='cmake --preset release && cmake --build --preset release && ctest --preset release --output-on-failure --no-tests=error'

step() { printf '\n==> %s (at %ss)\n' "$*" "$SECONDS"; }

fail() {
  echo "$*" >&2
  exit 1
}

# Installs the Debian packages named that this machine lacks.
need() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  # The package lists are fetched once an hour at most, however many steps ask.
  if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*_InRelease' -mmin -60 2>/dev/null)" ]; then
    apt-get update
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# Configures, builds and tests the preset named, one command to a line: under set -e, a failure
# in an && list before its last command does not stop the step.
build_and_test() {
  cmake --preset "$1"
  cmake --build --preset "$1"
  ctest --preset "$1"
}

# The report, byte for byte, from the command given, for checking what the packages hold.
expect_report() {
  local out="$scratch/report-of-command"
  "$@" >"$out"
  printf 'Welcome to the class.\nYour int number is 45.\nYour float number is 45.5.\n' |
    cmp - "$out"
}

# The binary $1 is stripped: it has no symbol table and no debug information.
expect_stripped() {
  if readelf -S "$1" | grep -E '\.(symtab|debug_)'; then
    fail "$1 is not stripped: it has the sections above"
  fi
}

# Builds the release build and makes its packages.
release_packages() {
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
  (cd build/release && cpack >/dev/null)
}

# The version that CMake gives the project, as a configured build tree's CPack settings hold it.
project_version() {
  cmake -D "config=$1/CPackConfig.cmake" -P .ci/project-version.cmake
}

# A copy of the work tree, with its history, somewhere else.
copy_tree() {
  mkdir -p "$1"
  git ls-files -z | xargs -0 cp --parents -t "$1"
  cp -a .git "$1/.git"
}

# Configures the tree in $1 into the build folder $2, without the tests and with any further
# arguments for cmake, builds it, and makes every package and the source release there.
make_packages() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DCLASSINTRO_TESTS=OFF "$@" >/dev/null
  cmake --build "$build" >/dev/null
  (cd "$build" && cpack >/dev/null)
  cmake --build "$build" --target package_source >/dev/null
}

# The packages in the build folder $1, one a line.
made_packages() {
  (
    cd "$1"
    shopt -s nullglob
    printf '%s\n' ./*.deb ./*.rpm ./*.tar.gz | sed 's|^\./||'
  )
}
