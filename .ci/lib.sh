# shellcheck shell=bash
# Sourced by every CI step: strict mode, the project's root as the working folder, a scratch
# folder removed at exit, and the helpers the steps share.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
scratch=$(mktemp -d)
# What a step made read-only, as source-release does, its user may remove all the same.
trap 'chmod -R u+w "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT

# The README's two quick-start commands, which must stand there exactly as here.
# shellcheck disable=SC2034 # the steps that source this file run them
readonly run_command='cmake --preset release && cmake --build --preset release --target classintro && build/release/classintro' \
  test_command='cmake --preset release && cmake --build --preset release && ctest --preset release --output-on-failure --no-tests=error'

step() { printf '\n==> %s (at %ss)\n' "$*" "$SECONDS"; }

fail() {
  echo "$*" >&2
  exit 1
}

# Installs, as root, the Debian packages named that this machine lacks; as any other user, stops
# naming them.
need() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  ((EUID == 0)) || fail "missing Debian packages: ${missing[*]} (as root, bash .ci/$(basename "$0") installs them)"
  # The package lists are fetched once an hour at most, however many steps ask.
  if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*_InRelease' -mmin -60 2>/dev/null)" ]; then
    apt-get update
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# The PATH of a user's login on Debian, which has no sbin.
readonly user_path=/usr/local/bin:/usr/bin:/bin

# The unprivileged user that CI builds as, and its copy of this tree, one for each checkout that
# CI runs in. The copy keeps its build folders from step to step, as a contributor's tree does.
readonly ci_user=classintro-ci
ci_tree() {
  local home
  home=$(getent passwd "$ci_user" | cut -d: -f6)
  echo "$home/trees/$(pwd | sed 's|^/||; s|/|-|g')"
}

# The files of the work tree as git sees them, edits and new files too, for root as well in a
# checkout that another user owns, which git would otherwise refuse to read.
tree_files() {
  git -c safe.directory="$PWD" ls-files -z --cached --others --exclude-standard --deduplicate |
    while IFS= read -r -d '' file; do
      [ ! -e "$file" ] || printf '%s\0' "$file"
    done
}

# Copies the work tree as tree_files lists it, with its history, into the folder $1, keeping the
# files' modes and times.
copy_work_tree() {
  tree_files | xargs -0 cp --parents --preserve=mode,timestamps -t "$1"
  cp -a .git "$1/.git"
}

# Run as root, runs the step again from its start as the CI user, in that user's copy of the work
# tree, with root's environment but a user's PATH (no sbin), and ends the step with that run's
# status; run as any other user, returns at once, and the step goes on in place. So what comes
# before it in a step is what needs root: installing Debian packages (the user's run of need only
# checks them), and, under ((EUID == 0)), preparing what the CI user may not make.
as_ci_user() {
  ((EUID == 0)) || return 0
  id -u "$ci_user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$ci_user"
  local tree home status=0
  tree=$(ci_tree)
  home=$(getent passwd "$ci_user" | cut -d: -f6)
  # Copied afresh but for its build folder; the files keep their times, so builds stay incremental.
  mkdir -p "$tree"
  find "$tree" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
  copy_work_tree "$tree"
  chown "$ci_user:" "$home/trees"
  chown -R "$ci_user:" "$tree"
  printf '\n==> as %s, in %s\n' "$ci_user" "$tree"
  setpriv --reuid="$ci_user" --regid="$ci_user" --init-groups \
    env HOME="$home" USER="$ci_user" LOGNAME="$ci_user" PATH="$user_path" \
    bash "$tree/.ci/$(basename "$0")" || status=$?
  exit "$status"
}

# Configures, builds and tests the preset named, one command to a line: under set -e, a failure
# in an && list before its last command does not stop the step.
build_and_test() {
  cmake --preset "$1"
  cmake --build --preset "$1"
  ctest --preset "$1"
}

# Runs dpkg on the scratch root $1, with the arguments that follow, as the CI user under fakeroot;
# dpkg would otherwise log to the machine's own log.
dpkg_in() {
  # A user's PATH has no sbin, where dpkg looks for ldconfig and start-stop-daemon.
  PATH="$PATH:/usr/sbin:/sbin" fakeroot dpkg --root "$1" --log=/dev/null "${@:2}"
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

# A copy of the work tree, with its history, somewhere else.
copy_tree() {
  mkdir -p "$1"
  git -c safe.directory="$PWD" ls-files -z | xargs -0 cp --parents -t "$1"
  cp -a .git "$1/.git"
}

# Runs a command (after --) in a mount namespace where the file system is read-only but for the
# folders named before --, and a private /tmp and /var/tmp; "--bind FOLDER PATH" also makes
# FOLDER writable, seen at PATH.
confined() {
  local options=(--ro-bind / / --dev /dev --proc /proc --tmpfs /tmp --tmpfs /var/tmp)
  while [ "$1" != -- ]; do
    if [ "$1" = --bind ]; then
      options+=(--bind "$2" "$3")
      shift 3
    else
      options+=(--bind "$1" "$1")
      shift
    fi
  done
  bwrap "${options[@]}" --die-with-parent "${@:2}"
}

# The ELF $1 is linked dynamically against glibc and libstdc++ ("dynamic"), or is a static PIE
# that needs no library ("static").
linked() {
  readelf --dynamic --program-headers "$1" >"$scratch/elf"
  if [ "$2" = dynamic ]; then
    grep -qF 'Shared library: [libstdc++.so.6]' "$scratch/elf" || fail "$1 is not linked dynamically"
  elif grep -E 'Requesting program interpreter|\(NEEDED\)' "$scratch/elf"; then
    fail "$1 is not a static PIE: it has the above"
  fi
}

# A scratch dpkg root for the Debian architecture $1, holding Debian's libc6 and libstdc++6 of
# that architecture and the packages named after it, as the archive of apt's sources has them.
# Their files and entries go in as an install puts them, without their maintainer scripts,
# which would run in a root without a shell. Prints the root's path.
dpkg_root() {
  local arch=$1 root="$scratch/dpkg-root-$1" apt package name
  apt=(-o "Dir::State::Lists=$scratch/apt/lists" -o "Dir::Cache=$scratch/apt/cache"
    -o "Dir::State::status=$scratch/apt/status" -o "APT::Architectures::=$arch"
    -o Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled=false)
  mkdir -p "$scratch/apt/lists/partial" "$scratch/apt/cache" "$root/debs" "$root/var/lib/dpkg/info" \
    "$root/var/lib/dpkg/updates"
  touch "$scratch/apt/status" "$root/var/lib/dpkg/status"
  apt-get -q "${apt[@]}" update >/dev/null
  (cd "$root/debs" && apt-get -q "${apt[@]}" download "libc6:$arch" "libstdc++6:$arch" \
    "libgcc-s1:$arch" "gcc-12-base:$arch" "${@:2}" >/dev/null)
  [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg_in "$root" --add-architecture "$arch"
  for package in "$root"/debs/*.deb; do
    dpkg-deb -x "$package" "$root"
    # dpkg names the list of a package that may be installed for several architectures by both.
    name=$(dpkg-deb --field "$package" Package)
    [ "$(dpkg-deb --field "$package" Multi-Arch)" != same ] ||
      name+=":$(dpkg-deb --field "$package" Architecture)"
    dpkg-deb --fsys-tarfile "$package" | tar -t | sed 's|^\./|/|; s|/$||; s|^$|/.|' \
      >"$root/var/lib/dpkg/info/$name.list"
    { dpkg-deb --field "$package" && echo 'Status: install ok installed' && echo; } \
      >>"$root/var/lib/dpkg/status"
  done
  rm -rf "$root/debs"
  echo "$root"
}

# A scratch rpm root whose database holds one package without files that provides what this
# machine's glibc and libstdc++ provide, as rpm's generator reads them from the libraries, and
# rtld(GNU_HASH), which Fedora's glibc declares by hand. Prints the root's path.
rpm_root() {
  local root="$scratch/rpm-root" spec="$scratch/machine-libraries.spec" library
  {
    printf '%s\n' 'Name: machine-libraries' 'Version: 1' 'Release: 1' 'License: LGPL-2.1-or-later' \
      "Summary: This machine's glibc and libstdc++" 'Provides: rtld(GNU_HASH)'
    for library in ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libgcc_s.so.1 libstdc++.so.6; do
      /usr/lib/rpm/elfdeps --provides "/lib/x86_64-linux-gnu/$library" | sed 's/^/Provides: /'
    done
    printf '%s\n' '%description' "This machine's libraries." '%files'
  } >"$spec"
  rpmbuild -bb --quiet --define "_topdir $scratch/machine-libraries" --define "_tmppath $scratch" "$spec"
  rpm_in "$root" --install "$scratch"/machine-libraries/RPMS/*/machine-libraries-1-1.*.rpm
  echo "$root"
}

# Runs rpm on the scratch root $1 with the arguments that follow. Debian 12's rpm installs on a
# Debian machine only when told that it is meant (--force-debian), which Debian 13's lacks.
rpm_in() {
  local force=()
  if rpm --help | grep -- --force-debian >/dev/null; then
    force=(--force-debian)
  fi
  rpm --root "$1" --dbpath /var/lib/rpm "${force[@]}" "${@:2}"
}
