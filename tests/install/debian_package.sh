#!/usr/bin/env bash
# InstallDebianPackage: `cpack -G DEB` builds a package that installs and
# removes cleanly and that lintian finds no error in.
#
# Usage: debian_package.sh CPACK BUILD_DIR VERSION "PROGRAMS BUILT"
#
# The package is built into a scratch directory, its control fields and file
# list are checked (its architecture against the machine code of the
# programs it holds, so that a cross build cannot be labelled with the build
# machine's), its dependencies are resolved against this system
# (apt-get --simulate), and it is installed into a private dpkg root, where
# its postinst script must create the service's user and directory, the
# programs must run and the manual pages render without a warning, and
# purged from it again. systemd-analyze verify must find nothing to say
# about the service unit in a root made from the package. The tools it uses
# (lintian among them) come from scripts/deps.sh; the test is skipped, saying
# so, when one is missing or while a program is not built yet.
source "$(dirname "$0")/common.sh"

cpack=$1 build=$2 version=$3
read -r -a built <<<"$4"
for program in dyrex dyrexkit dyrexctl px8sim; do
  [[ " ${built[*]} " == *" $program "* ]] || skip "$program is not built yet; the package needs all four programs."
done
need_tool dpkg-deb dpkg
need_tool dpkg-shlibdeps dpkg-dev
need_tool file file
need_tool man man-db
need_tool lintian lintian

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

# The architecture that the machine code of the packaged dyrex is for.
mkdir "$scratch/tree"
dpkg-deb -x "$deb" "$scratch/tree"
machine=$(file -b "$scratch/tree/usr/bin/dyrex")
case $machine in
  *x86-64*) arch=amd64 ;;
  *aarch64*) arch=arm64 ;;
  *"ARM, EABI5"*) arch=armhf ;;
  *"Intel 80386"*) arch=i386 ;;
  *) arch="" ;;
esac
[ -n "$arch" ] || fail "cannot tell the Debian architecture of the packaged dyrex: $machine"
[ "$(field Architecture)" = "$arch" ] ||
  fail "the package is labelled $(field Architecture) but holds programs for $arch: $machine"

# Contents.
dpkg-deb -c "$deb" | awk '{ print $6 }' >"$scratch/contents"
for path in usr/bin/dyrex usr/bin/dyrexkit usr/bin/dyrexctl usr/bin/px8sim \
  usr/share/man/man1/dyrex.1.gz usr/share/man/man1/dyrexkit.1.gz usr/share/man/man1/dyrexctl.1.gz \
  usr/share/man/man1/px8sim.1.gz \
  usr/share/dyrex/diskdefs usr/share/doc/dyrex/copyright usr/share/doc/dyrex/changelog.gz \
  usr/share/doc/dyrex/control-api.md \
  usr/lib/systemd/system/dyrex@.service etc/dyrex/ttyUSB0.conf usr/lib/sysusers.d/dyrex.conf \
  usr/lib/tmpfiles.d/dyrex.conf usr/share/doc/dyrex/examples/60-dyrex-adapter.rules; do
  grep -qxF "./$path" "$scratch/contents" || fail "the package lacks /$path; it holds: $(tr '\n' ' ' <"$scratch/contents")"
done
# Every file in /etc is a conffile, so an upgrade keeps the settings that
# the owner of the machine has changed.
conffiles=$(dpkg-deb -I "$deb" conffiles 2>/dev/null) || fail "the package has no conffiles list."
for path in $(grep '^\./etc/.*[^/]$' "$scratch/contents" | cut -c2-); do
  grep -qxF "$path" <<<"$conffiles" || fail "$path is not listed as a conffile: $conffiles"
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
# The package may be for another architecture than this machine's (a cross
# build). Its postinst script runs here, not chrooted, with DPKG_ROOT naming
# the private root, which it passes on to systemd-sysusers and -tmpfiles.
dpkg_root() {
  dpkg --root="$root" --log=/dev/null --force-not-root --force-depends --force-architecture \
    --force-script-chrootless "$@"
}
dpkg_root -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i of the package failed."; }
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' dyrex)" = "install ok installed" ] ||
  fail "dpkg does not report the package as installed."
if command -v systemd-sysusers >/dev/null 2>&1; then
  account=$(grep '^dyrex:' "$root/etc/passwd") || fail "postinst did not create the user dyrex: $(cat "$scratch/dpkg.log")"
  uid=$(cut -d: -f3 <<<"$account")
  [ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || fail "the user dyrex is no system user: $account"
  [ -d "$root/var/lib/dyrex" ] || fail "postinst did not create /var/lib/dyrex: $(cat "$scratch/dpkg.log")"
  [ "$(stat -c %u "$root/var/lib/dyrex")" = "$uid" ] || fail "/var/lib/dyrex does not belong to the user dyrex."
else
  note "systemd-sysusers is missing: postinst leaves the service's user out"
fi

for program in dyrex dyrexkit dyrexctl px8sim; do
  # Each prints its usage or its help with the usage first.
  (cd "$scratch" && "$root/usr/bin/$program" --help) >"$scratch/out" 2>&1 </dev/null ||
    fail "the packaged $program --help failed: $(cat "$scratch/out")"
  grep -q "^usage: $program " "$scratch/out" || fail "the packaged $program --help printed: $(cat "$scratch/out")"
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings=w -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/$program.1.gz" >/dev/null 2>"$scratch/err" ||
    fail "man -l of the packaged page of $program failed: $(cat "$scratch/err")"
  [ ! -s "$scratch/err" ] || fail "groff warns about the packaged page of $program: $(cat "$scratch/err")"
done

dpkg_root --purge dyrex >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg --purge of the package failed."; }
# The system user stays (its account files and their lock), as Debian
# leaves the accounts of purged packages.
left=$(find "$root" -path "$root/var" -prune -o -regex "$root/etc/\(\.pwd\.lock\|passwd\|group\|shadow\|gshadow\)-?" -prune \
  -o ! -type d -print)
[ -z "$left" ] || fail "dpkg --purge left files behind: $left"

# systemd-analyze verify in the package's tree, with the units of this
# system.
# It reports unknown keys and bad values with status 0, so any output fails.
verify_unit() {
  command -v systemd-analyze >/dev/null 2>&1 || return 1
  local tree=$scratch/tree
  # -n: the package's own unit wins over one that this system may have.
  cp -rn /usr/lib/systemd/system/. "$tree/usr/lib/systemd/system/"
  local out status=0
  out=$(systemd-analyze --root="$tree" --man=no verify dyrex@ttyUSB0.service 2>&1) || status=$?
  [ "$status" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify dyrex@ttyUSB0.service (status $status): $out"
  note "systemd-analyze verify dyrex@ttyUSB0.service: no remarks"
}
unit_verified=1
verify_unit || unit_verified=0

# lintian: errors fail the test; warnings and notes are shown.
status=0
lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$scratch/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian reports errors (status $status)."
! grep -q '^E: ' "$scratch/lintian.log" || fail "lintian reports errors."
[ "$unit_verified" -eq 1 ] || skip "systemd-analyze is not installed (Debian package systemd); the rest of the package is right."
note "the package installs, works, purges and passes lintian"
