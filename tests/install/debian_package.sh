#!/usr/bin/env bash
# InstallDebianPackage: `cpack -G DEB` builds a package that installs and
# removes cleanly and that lintian finds no error in.
#
# Usage: debian_package.sh CPACK BUILD_DIR VERSION "PROGRAMS BUILT"
#
# The package is built into a scratch directory, its control fields and file
# list are checked, its dependencies are resolved against this system
# (apt-get --simulate), and it is installed into a private dpkg root, where
# the programs must run and the manual pages render without a warning, and
# purged from it again. lintian is installed with apt-get when it is missing;
# the test is skipped, saying so, when that cannot be done, or while a
# program is not built yet.
source "$(dirname "$0")/common.sh"

cpack=$1 build=$2 version=$3
read -r -a built <<<"$4"
for program in dyrex dyrexkit px8sim; do
  [[ " ${built[*]} " == *" $program "* ]] || skip "$program is not built yet; the package needs all three programs."
done
need_tool dpkg-deb dpkg
need_tool dpkg-shlibdeps dpkg-dev
need_tool file file
need_tool man man-db

# lintian: install it when missing, as the one who runs the test may.
if ! command -v lintian >/dev/null 2>&1; then
  command -v apt-get >/dev/null 2>&1 || skip "lintian is not installed and there is no apt-get to install it."
  [ "$(id -u)" -eq 0 ] || skip "lintian is not installed, and installing it needs root (apt-get install lintian)."
  note "installing lintian"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends lintian >/dev/null 2>&1 ||
    { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq --no-install-recommends lintian >/dev/null 2>&1; } ||
    skip "lintian is not installed and apt-get install lintian failed."
fi

scratch_dir
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed."; }
shopt -s nullglob
debs=("$scratch"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "cpack -G DEB made ${#debs[@]} packages, not one: ${debs[*]}"
deb=${debs[0]}
note "built $(basename "$deb")"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dyrex ] || fail "the package is called $(field Package), not dyrex."
[ "$(field Version)" = "$version" ] || fail "the package has version $(field Version), not $version."
[ -n "$(field Maintainer)" ] || fail "the package has no Maintainer field."
[[ "$(field Depends)" == *libc6* ]] || fail "the package does not depend on libc6: $(field Depends)"

# Contents.
dpkg-deb -c "$deb" | awk '{ print $6 }' >"$scratch/contents"
for path in usr/bin/dyrex usr/bin/dyrexkit usr/bin/px8sim \
  usr/share/man/man1/dyrex.1.gz usr/share/man/man1/dyrexkit.1.gz usr/share/man/man1/px8sim.1.gz \
  usr/share/dyrex/diskdefs usr/share/doc/dyrex/copyright usr/share/doc/dyrex/changelog.gz; do
  grep -qxF "./$path" "$scratch/contents" || fail "the package lacks /$path; it holds: $(tr '\n' ' ' <"$scratch/contents")"
done

# Dependencies resolve on this system.
if command -v apt-get >/dev/null 2>&1; then
  apt-get install --simulate -qq "$deb" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log" >&2; fail "apt-get cannot resolve the package's dependencies here."; }
fi

# Install into a private dpkg root, use, purge.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-not-root --force-depends "$@"; }
dpkg_root -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i of the package failed."; }
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' dyrex)" = "install ok installed" ] ||
  fail "dpkg does not report the package as installed."

for program in dyrex dyrexkit px8sim; do
  # dyrex and dyrexkit print their usage on standard error, px8sim its help
  # on standard output.
  (cd "$scratch" && "$root/usr/bin/$program" --help) >"$scratch/out" 2>&1 </dev/null ||
    fail "the packaged $program --help failed: $(cat "$scratch/out")"
  grep -q "^usage: $program " "$scratch/out" || fail "the packaged $program --help printed: $(cat "$scratch/out")"
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings=w -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/$program.1.gz" >/dev/null 2>"$scratch/err" ||
    fail "man -l of the packaged page of $program failed: $(cat "$scratch/err")"
  [ ! -s "$scratch/err" ] || fail "groff warns about the packaged page of $program: $(cat "$scratch/err")"
done

dpkg_root --purge dyrex >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg --purge of the package failed."; }
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "dpkg --purge left files behind: $left"

# lintian: errors fail the test; warnings and notes are shown.
status=0
lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$scratch/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian reports errors (status $status)."
! grep -q '^E: ' "$scratch/lintian.log" || fail "lintian reports errors."
note "the package installs, works, purges and passes lintian"
