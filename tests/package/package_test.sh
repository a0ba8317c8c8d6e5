#!/usr/bin/env bash
# Builds the Debian package from the program of BUILD_DIR (script/package
# debian_package), unpacks it into a scratch root as dpkg would install it,
# and checks what it holds: the program, runnable from its installed place
# (--meta, --version and one CGI request), the host configurations, the
# copyright file and the man page.
#
# Usage: tests/package/package_test.sh BUILD_DIR VERSION SCRATCH_DIR
# (run from the source tree; VERSION is the CMake project version).
set -euo pipefail

build=$1
version=$2
scratch=$3
failures=0
skipped=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect NAME ACTUAL EXPECTED
expect() {
  if [[ "$2" != "$3" ]]; then
    fail "$1"
    printf '  expected: %q\n  actual:   %q\n' "$3" "$2" >&2
  fi
}

# have PROGRAM CHECK: true when PROGRAM is installed. Otherwise CHECK is
# left out, which fails the test unless PLUGIN_ALLOW_SKIPS=1 says such
# skips are expected.
have() {
  command -v "$1" >/dev/null && return 0
  if [[ ${PLUGIN_ALLOW_SKIPS:-} == 1 ]]; then
    echo "missing dependency: $1 ($2 not checked)"
    skipped=$((skipped + 1))
  else
    fail "missing dependency: $1 ($2 not checked; PLUGIN_ALLOW_SKIPS=1 skips it instead)"
  fi
  return 1
}

rm -rf "$scratch"
mkdir -p "$scratch/dist" "$scratch/root"

DIST=$scratch/dist PACKAGE_BUILD_DIR=$build script/package debian_package
arch=$(dpkg --print-architecture)
deb=$scratch/dist/plugin-runner_${version}_${arch}.deb
[[ -f $deb ]] || { echo "FAIL: no $deb" >&2; exit 1; }

expect "Package" "$(dpkg-deb -f "$deb" Package)" "plugin-runner"
expect "Version" "$(dpkg-deb -f "$deb" Version)" "$version"
expect "Architecture" "$(dpkg-deb -f "$deb" Architecture)" "$arch"
# Every entry belongs to root, as dpkg would install it.
if dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep -q .; then
  fail "entries not owned by root/root"
fi

dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
program=$root/usr/lib/cgi-bin/plugin_runner
[[ -x $program ]] || fail "no executable /usr/lib/cgi-bin/plugin_runner"
# Statically linked: no program interpreter, so nothing else to install.
if have readelf "the static link" && readelf -l "$program" | grep -q INTERP; then
  fail "the program is not statically linked"
fi

# The installed program, with an empty environment as a CGI server might give.
expect "--meta" "$(env -i "$program" --meta)" '{"name":"runner","desc":"Runner jobs"}'
expect "--version" "$(env -i "$program" --version)" "$version"
crlf=$'\r\n'
expect "action=info" "$(env -i QUERY_STRING=action=info "$program")" \
  "Content-Type: application/json; charset=utf-8${crlf}Cache-Control: no-store${crlf}X-Content-Type-Options: nosniff${crlf}${crlf}{\"ok\":true,\"plugin\":\"plugin_runner\",\"version\":\"$version\",\"actions\":[\"jobs\",\"log\",\"kill\",\"jump\",\"info\"]}"

doc=$root/usr/share/doc/plugin-runner
for file in lighttpd.conf nginx.conf apache.conf prometheus.yml runner-alerts.yml \
  runner-alerts.test.yml; do
  cmp -s "$doc/examples/$file" "host/examples/$file" ||
    fail "examples/$file differs from host/examples/$file"
done
[[ -s $doc/copyright ]] || fail "no copyright file"
man=$root/usr/share/man/man1/plugin_runner.1.gz
if ! gzip -dc "$man" | cmp -s - docs/plugin_runner.1; then
  fail "the man page is not docs/plugin_runner.1"
fi
if have groff "the man page's warnings"; then
  warnings=$(gzip -dc "$man" | groff -man -ww -z 2>&1)
  expect "man page warnings" "$warnings" ""
fi

rm -rf "$scratch"
if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package: all checks passed$( ((skipped)) && echo ", $skipped skipped") ($deb)"
