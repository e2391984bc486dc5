# shellcheck shell=bash
# Sourced by every CI step: strict mode, the project's root as the working folder, a scratch
# folder removed at exit, the check that the step runs as whom it must and has the Debian
# packages that HACKING.md says it needs, and the helpers the steps share.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
scratch=$(mktemp -d)
# What a step made read-only, its user may remove all the same.
trap 'chmod -R u+w "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT

step() { printf '\n==> %s (at %ss)\n' "$*" "$SECONDS"; }

fail() {
  echo "$*" >&2
  exit 1
}

# The Debian packages that the step $1 needs, one a line: those of the apt-get lines in its row of
# HACKING.md's table of what each check needs, or in its row for this Debian release where the
# rows say "(Debian N)".
needs_of() {
  local release
  release=$(. /etc/os-release && echo "Debian ${VERSION_ID:-unstable}")
  awk -F'|' -v step="$1" -v release="$release" '
    $2 ~ "^ `" step "`" && ($2 !~ /\(Debian/ || index($2, "(" release ")")) {
      cell = $3
      while (match(cell, /`apt-get install [^`]*`/)) {
        print substr(cell, RSTART + 17, RLENGTH - 18)
        cell = substr(cell, RSTART + RLENGTH)
      }
    }' HACKING.md | tr ' ' '\n' | sed '/^$/d'
}

# Those of the packages named that this machine lacks, one a line.
missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qx 'install ok installed' ||
      echo "$package"
  done
}

# The unprivileged user that CI runs its steps as, and the one copy of the tree it runs them in.
readonly ci_user=classintro-ci
# The PATH of a user's login on Debian, which has no sbin.
# shellcheck disable=SC2034 # for the steps that source this file
readonly user_path=/usr/local/bin:/usr/bin:/bin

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
  mkdir -p "$1"
  tree_files | xargs -0 cp --parents --preserve=mode,timestamps -t "$1"
  cp -a .git "$1/.git"
}

# A step runs as the user its header names: root for a "# Runs as: root" step, which makes its
# own users where it needs them, else anyone but root, as users build. Root runs the others
# through .ci/run, which installs what they need and runs them as the CI user.
this_step=$(basename "$0")
if [ -f ".ci/$this_step" ] && [ "$this_step" != run ]; then
  if grep -qx '# Runs as: root' ".ci/$this_step"; then
    ((EUID == 0)) || fail "$this_step needs root: run it as root"
  elif ((EUID == 0)); then
    fail "$this_step runs as a normal user; as root, \`bash .ci/run $this_step\` installs what it needs and runs it as $ci_user"
  fi
  mapfile -t missing < <(needs_of "$this_step")
  mapfile -t missing < <(missing_packages "${missing[@]}")
  ((${#missing[@]} == 0)) ||
    fail "$this_step needs the Debian packages ${missing[*]}; as root: apt-get install ${missing[*]}"
  unset missing
fi

# Stops the step, saying what it needs, unless the machine gives each of the named facilities:
# pts (pseudo-terminals), shm (a writable tmpfs at /dev/shm), userns (user and mount namespaces).
require() {
  local what
  for what in "$@"; do
    case $what in
      pts)
        if [ ! -c /dev/ptmx ] || ! mountpoint -q /dev/pts; then
          fail "$this_step needs pseudo-terminals: a devpts filesystem on /dev/pts (in a chroot: mount -t devpts devpts /dev/pts)"
        fi
        ;;
      shm)
        if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" != tmpfs ] || [ ! -w /dev/shm ]; then
          fail "$this_step needs a writable tmpfs at /dev/shm (in a chroot: mount -t tmpfs tmpfs /dev/shm)"
        fi
        ;;
      userns)
        unshare --user --map-root-user --mount true 2>/dev/null ||
          fail "$this_step needs user and mount namespaces (unshare --user --mount), which this machine, container or chroot does not allow"
        ;;
      *) fail "require: no such facility: $what" ;;
    esac
  done
}

# The report, byte for byte, from the command given, for checking what the packages hold.
expect_report() {
  local out="$scratch/report-of-command"
  "$@" >"$out"
  printf 'Welcome to the class.\nYour int number is 45.\nYour float number is 45.5.\n' |
    cmp - "$out"
}

# Configures, builds and tests the preset named, one command to a line: under set -e, a failure
# in an && list before its last command does not stop the step.
build_and_test() {
  cmake --preset "$1"
  cmake --build --preset "$1"
  ctest --preset "$1"
}
