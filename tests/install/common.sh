# Shared by the install tests: messages, skipping, a scratch directory.
#
# Each test script sources this file. A test that lacks something it needs
# (a program not built yet, a tool that cannot be installed) ends with
# status 77, which CTest reports as skipped; any other non-zero status is a
# failure. Every message names what was checked and what was found.
#
# Routines: fail MESSAGE, skip MESSAGE, note MESSAGE, scratch_dir,
# need_tool TOOL PACKAGE.

set -euo pipefail

readonly skip_status=77

# Prints the failure and ends the test as failed.
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Prints why the test cannot run and ends it as skipped.
skip() {
  echo "SKIPPED: $*" >&2
  exit "$skip_status"
}

note() {
  echo "-- $*"
}

# Makes a private scratch directory, removed when the test ends, and
# stores its path in $scratch.
scratch_dir() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/dyrex-install.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
}

# Skips the test unless TOOL is on the PATH; PACKAGE names the Debian
# package that brings it.
need_tool() {
  command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (Debian package $2)."
}
