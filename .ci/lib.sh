# shellcheck shell=bash
# Sourced by every CI step: strict mode, the project's root as the working folder, a scratch
# folder removed at exit, the check that the step runs as whom it must and has the Debian
# packages that .ci/needs says it needs, and the helpers the steps share.
set -euo pipefail
# A command that fails inside $(...) fails the step too. One inside <(...) cannot, so each
# `mapfile < <(command)` is followed by `wait "$!"`, which gives the command's status.
shopt -s inherit_errexit
cd "$(dirname "${BASH_SOURCE[0]}")/.."
project_root=$PWD
# shellcheck disable=SC2034 # for the steps that source this file
report=$PWD/tests/report.txt

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
scratch=$(mktemp -d)
# What a step made read-only, its user may remove all the same.
trap 'chmod -R u+w "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
# What the tools keep in a home (rpm's database of its queries, rpmlint's dictionaries) goes with
# the scratch folder: a step leaves nothing in its user's home.
# shellcheck disable=SC2034 # for the steps that source this file
user_home=$HOME
export HOME="$scratch/home"
mkdir "$HOME"

step() { printf '\n==> %s (at %ss)\n' "$*" "$SECONDS"; }

fail() {
  echo "$*" >&2
  exit 1
}

# The version of the newest release that the changelog $1 names, as the build reads it.
release_version() {
  cmake -DCLASSINTRO_CHANGELOG="$(realpath "$1")" -P cmake/modules/Release.cmake
}

# This Debian release, as .ci/needs and cmake/modules/architectures.txt name it: 12, 13, unstable.
debian_release() { (. /etc/os-release && echo "${VERSION_ID:-unstable}"); }

# The rows of cmake/modules/architectures.txt for every architecture but the build machine's,
# their fields separated by spaces. The steps build every row from the table's first, whose
# paths and package names they take as the build machine's.
cross_architectures() {
  local native
  native=$(awk '/^[a-z]/ { print $1; exit }' cmake/modules/architectures.txt)
  [ "$(dpkg --print-architecture)" = "$native" ] ||
    fail "CI builds every architecture on $native, the first row of cmake/modules/architectures.txt, not on $(dpkg --print-architecture)"
  awk -v native="$native" '/^[a-z]/ && $1 != native { $1 = $1; print }' cmake/modules/architectures.txt
}

# The Debian names of the architectures but the build machine's whose .deb CI makes on this
# release, as the table's last column gives it.
deb_architectures() {
  cross_architectures | awk -v release="$(debian_release)" '("," $5 ",") ~ ("," release ",") { print $1 }'
}

# The steps, in order, as .ci/needs names them.
ci_steps() { sed -n 's/^\([a-z0-9-]*\)\(@[^:]*\)\?:.*/\1/p' .ci/needs | uniq; }

# The Debian packages that the step $1 needs on this release, one a line, as .ci/needs gives them.
needs_of() {
  local words word triplets debians each
  grep -qE "^$1(@[^:]*)?:" .ci/needs || fail "no CI step $1 in .ci/needs"
  triplets=$(cross_architectures | cut -d' ' -f2)
  debians=$(deb_architectures)
  words=$(sed -n "s/^$1\(@$(debian_release)\)\?://p" .ci/needs | tr '\n' ' ')
  read -ra words <<<"$words"
  for word in "${words[@]}"; do
    case $word in
      *'{triplet}'*) for each in $triplets; do echo "${word//\{triplet\}/$each}"; done ;;
      *'{debian}'*) for each in $debians; do echo "${word//\{debian\}/$each}"; done ;;
      *) echo "$word" ;;
    esac
  done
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
if ci_steps | grep -qxF "$this_step"; then
  if grep -qx '# Runs as: root' ".ci/$this_step"; then
    ((EUID == 0)) || fail "$this_step needs root: run it as root"
  elif ((EUID == 0)); then
    fail "$this_step runs as a normal user; as root, \`bash .ci/run $this_step\` installs what it needs and runs it as $ci_user"
  fi
  mapfile -t missing < <(needs_of "$this_step")
  wait "$!"
  mapfile -t missing < <(missing_packages "${missing[@]}")
  wait "$!"
  ((${#missing[@]} == 0)) ||
    fail "$this_step needs the Debian packages ${missing[*]}; as root: bash .ci/install $this_step"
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

# The folder of the packages that .ci/packages made: the CI user's tree's where .ci/run runs a
# root step (it sets CLASSINTRO_CI_TREE), else this tree's, where a user who owns it ran it.
packages_made() { echo "${CLASSINTRO_CI_TREE:-$PWD}/build/packages"; }

# The lines of a sources.list for the Debian release $1 (bookworm, trixie, sid): the archive and
# suites that this machine's apt sources name for its own release, as they are named for $1 (the
# release itself, and its -updates and -security where it has them).
release_sources() {
  local host_release
  host_release=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)
  # Asked once in a step, since apt takes seconds to answer.
  # shellcheck disable=SC2016 # the fields are apt's, not the shell's
  [ -f "$scratch/indextargets" ] || apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' | sort -u >"$scratch/indextargets"
  awk -v from="$host_release" -v to="$1" '
    $2 == from || index($2, from "-") == 1 {
      suite = to substr($2, length(from) + 1)
      if (suite == to || to != "sid") print "deb " $1 " " suite " " $3
    }' "$scratch/indextargets"
}

# The archive that release_sources names for the release $1 itself.
release_archive() {
  local archive
  archive=$(release_sources "$1" | awk -v suite="$1" '$3 == suite { print $2; exit }')
  [ -n "$archive" ] || fail "the machine's apt sources name no archive for its own release"
  echo "$archive"
}

# Where debian_root keeps the roots it makes.
readonly debian_roots=/var/cache/classintro-ci/roots

# Makes $debian_roots/$1.tar.gz, the minimal root of the Debian release $1 as mmdebstrap makes it
# from the archive that release_sources names, unless the one kept there was made from the
# archive's InRelease of that release as it is now. For root, which the steps that use the roots
# (piuparts, autopkgtest, chroots) run as.
debian_root() {
  local release=$1 archive lock
  archive=$(release_archive "$release")
  mkdir -p "$debian_roots"
  # One run at a time makes a root; the others wait for it.
  exec {lock}>"$debian_roots/$release.lock"
  flock "$lock"
  # Fetched by root into root's scratch folder, which apt's own user cannot reach.
  { echo "mmdebstrap --variant=minbase $release $archive" &&
    /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file \
      "$archive/dists/$release/InRelease" "$scratch/InRelease-$release" >/dev/null &&
    cat "$scratch/InRelease-$release"; } >"$scratch/made-from-$release" ||
    fail "could not fetch $archive/dists/$release/InRelease"
  if cmp -s "$scratch/made-from-$release" "$debian_roots/$release.made-from"; then
    echo "the kept root of $release is still the archive's"
  else
    rm -f "$debian_roots/$release.made-from"
    # Made beside the old one, which a run may still be unpacking, and put in its place whole.
    mmdebstrap --variant=minbase "$release" "$debian_roots/$release.new.tar.gz" "deb $archive $release main" \
      >"$debian_roots/$release.log" 2>&1 || fail "mmdebstrap failed: $(tail -n 20 "$debian_roots/$release.log")"
    mv "$debian_roots/$release.new.tar.gz" "$debian_roots/$release.tar.gz"
    mv "$scratch/made-from-$release" "$debian_roots/$release.made-from"
    echo "made a root of $release: $(grep -E '^(Suite|Version|Date):' "$debian_roots/$release.made-from" | xargs)"
  fi
  exec {lock}>&-
}

# The README's quick-start command $1 (1 builds and runs the program, 2 builds and runs all the
# tests): the line of that number in the block below its heading "Quick start", which must hold
# two lines of commands.
quick_start() {
  local commands
  mapfile -t commands < <(awk '/^## Quick start/ { in_section = 1; next } /^## / { in_section = 0 }
    in_section && /^```/ { in_block = !in_block; next } in_section && in_block && NF' README.md)
  wait "$!"
  ((${#commands[@]} == 2)) ||
    fail "README.md's Quick start block holds ${#commands[@]} lines of commands, not 2"
  echo "${commands[$1 - 1]}"
}

# The report, byte for byte as tests/report.txt holds it, from the command given, for checking
# what the packages hold.
expect_report() {
  local out="$scratch/report-of-command" status=0
  # Checked here: set -e does not hold in a function called from an && or || list.
  "$@" >"$out" || status=$?
  ((status == 0)) || {
    echo "$* ended with status $status" >&2
    return 1
  }
  diff -u --label tests/report.txt --label "what $* wrote" "$report" "$out" >&2
}

# Configures, builds and tests the preset named, one command to a line: under set -e, a failure
# in an && list before its last command does not stop the step.
build_and_test() {
  # Afresh: a build tree that a step run alone finds may hold a cache of other settings.
  cmake --preset "$1" --fresh
  cmake --build --preset "$1"
  ctest --preset "$1"
}

# Writes, in the folder $1, a project that adds classintro with add_subdirectory, after the lines
# of CMake that follow.
parent_project() {
  mkdir -p "$1"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(parent LANGUAGES CXX)' "${@:2}" \
    "add_subdirectory(\"$PWD\" classintro)" >"$1/CMakeLists.txt"
}

# The fortification in force where the build folder $1, configured with
# CMAKE_EXPORT_COMPILE_COMMANDS, compiles Intro.cpp, as that compile's own preprocessor has it
# after every flag of the compile: _FORTIFY_SOURCE's value ("none" where it is not defined), a
# slash, and glibc's __USE_FORTIFY_LEVEL (0 where it does not fortify), such as 3/3. It fails
# where the compile would: on a warning, under warnings as errors.
fortification_in() {
  local compile macros
  # The compile's folder and command, from the JSON that CMake writes one field to a line.
  compile=$(awk -F'": "' '$1 ~ /"directory$/ { directory = $2 } $1 ~ /"command$/ { command = $2 }
    $1 ~ /"file$/ && $2 ~ /\/Intro\.cpp",?$/ { print directory; print command; exit }' "$1/compile_commands.json" |
    sed 's/",\{0,1\}$//; s/\\"/"/g; s/\\\\/\\/g')
  [ -n "$compile" ] || fail "$1/compile_commands.json has no compile of Intro.cpp"
  macros=$(cd "$(head -n 1 <<<"$compile")" && eval "$(tail -n 1 <<<"$compile" | sed 's/ -o [^ ]* -c / -dM -E /')") ||
    fail "the preprocessor of $1's compile of Intro.cpp failed"
  awk '$1 == "#define" && $2 == "_FORTIFY_SOURCE" { source = $3 }
    $1 == "#define" && $2 == "__USE_FORTIFY_LEVEL" { level = $3 }
    END { if (level == "") exit 1; print (source == "" ? "none" : source) "/" level }' <<<"$macros" ||
    fail "the preprocessor of $1's compile of Intro.cpp has no __USE_FORTIFY_LEVEL: not glibc's"
}

# The binary $1 is stripped: it has no symbol table and no debug information.
expect_stripped() {
  local sections
  sections=$(readelf -S "$1")
  if grep -E '\.(symtab|debug_)' <<<"$sections"; then
    fail "$1 is not stripped: it has the sections above"
  fi
}

# Runs a command (after --) in a mount namespace where the file system is read-only but for the
# folders named before --, and a private /tmp and /var/tmp; "--bind FOLDER PATH" also makes
# FOLDER writable, seen at PATH.
confined() {
  # The tree stays in sight, read-only, where it is a clone in /tmp.
  local options=(--ro-bind / / --dev /dev --proc /proc --tmpfs /tmp --tmpfs /var/tmp
    --ro-bind "$project_root" "$project_root")
  while [ "$1" != -- ]; do
    if [ "$1" = --bind ]; then
      options+=(--bind "$2" "$3")
      # Without namespaces, the folder is seen at the path by a link there.
      if [ -n "${CLASSINTRO_CI_CHROOT:-}" ]; then
        ln -sfnT "$2" "$3"
      fi
      shift 3
    else
      options+=(--bind "$1" "$1")
      shift
    fi
  done
  if [ -n "${CLASSINTRO_CI_CHROOT:-}" ]; then
    # A chroot cannot make namespaces: there the command runs as it is, and the proof of where it
    # writes is the host's step's alone.
    "${@:2}"
  else
    bwrap "${options[@]}" --die-with-parent "${@:2}"
  fi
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

# The qemu-user emulator of the Debian architecture $1, as the table of architectures names it.
qemu_of() {
  local qemu
  qemu=$(cross_architectures | awk -v arch="$1" '$1 == arch { print $4 }')
  [ -n "$qemu" ] || fail "cmake/modules/architectures.txt has no row for $1"
  echo "$qemu"
}

# Runs, as expect_report, the target's program $3 (a path inside the folder $1) under the qemu $2,
# with the folder $1 as the whole file system but for qemu and the build machine's libraries that
# qemu itself needs: the program finds no loader or library of the target's but the folder's,
# where qemu would otherwise take the build machine's of that architecture.
expect_report_in_root() {
  local root=$1 qemu=$2 program=$3
  if [ -n "${CLASSINTRO_CI_CHROOT:-}" ]; then
    # A chroot cannot make namespaces: there qemu takes what the folder lacks from the machine,
    # and the proof that the folder is enough is the host's step's.
    expect_report "$qemu" -L "$root" "$root$program"
    return
  fi
  expect_report bwrap --bind "$root" / --ro-bind "$qemu" /qemu \
    --ro-bind /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu \
    --ro-bind /lib64/ld-linux-x86-64.so.2 /lib64/ld-linux-x86-64.so.2 --dev /dev --proc /proc \
    /qemu "$program"
}

# A root for running the program of the cross .deb $2 under qemu: that .deb unpacked with
# Debian's libc6, libstdc++6 and libgcc-s1 of its architecture $1, as the archive of apt's
# sources has them. Prints the root's path.
unpacked_root() {
  local arch=$1 root="$scratch/root-$1" apt package
  apt=(-o "Dir::State::Lists=$scratch/apt/lists" -o "Dir::Cache=$scratch/apt/cache"
    -o "Dir::State::status=$scratch/apt/status" -o "APT::Architectures::=$arch"
    -o Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled=false)
  mkdir -p "$scratch/apt/lists/partial" "$scratch/apt/cache" "$root/debs"
  touch "$scratch/apt/status"
  apt-get -q "${apt[@]}" update >/dev/null
  (cd "$root/debs" && apt-get -q "${apt[@]}" download "libc6:$arch" "libstdc++6:$arch" "libgcc-s1:$arch" >/dev/null)
  for package in "$root"/debs/*.deb "$2"; do
    dpkg-deb -x "$package" "$root"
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
