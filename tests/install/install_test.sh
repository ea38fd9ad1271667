#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix, and uses it
# as an outside project would: find_package, pkg-config, the installed
# qoriconv and its manual page.
set -euo pipefail
build=$1 source=$2 version=$3 generator=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"  # the install must not depend on where it was made
prefix=$work/prefix
unset QOR_ICONV_PATH

# A, ka with the semi-voiced mark (two code points), then 0x80 as "IL--80".
expected="FFFE41004B309A3049004C002D002D0038003000"

for way in find_package pkg-config; do
  args=(-DCMAKE_PREFIX_PATH="$prefix")
  if [ "$way" = pkg-config ]; then
    args=(-DUSE_PKG_CONFIG=ON)
    export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  fi
  cmake -S "$source/tests/install/consumer" -B "$work/$way" -G "$generator" "${args[@]}" >/dev/null
  cmake --build "$work/$way" >/dev/null
  got=$("$work/$way/consumer")
  if [ "$got" != "$expected" ]; then
    echo "consumer built with $way printed $got, expected $expected" >&2
    exit 1
  fi
  echo "consumer built with $way: ok"
done

[ "$(pkg-config --modversion qoriconv)" = "$version" ] || { echo "pkg-config version" >&2; exit 1; }
[ "$("$prefix/bin/qoriconv" --version)" = "qoriconv $version" ] || { echo "qoriconv --version" >&2; exit 1; }
"$prefix/bin/qoriconv" -l | grep -q "Shift_JIS-2004 -> UTF-16"
printf 'A\x82\xf5' | "$prefix/bin/qoriconv" -f Shift_JIS-2004 -t UTF-16 | cmp - <(printf '\xff\xfeA\x00\x4b\x30\x9a\x30')
echo "installed qoriconv: ok"

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$prefix/share/man/man1/qoriconv.1" 2>&1)
  if [ -n "$warnings" ]; then
    echo "manual page warnings: $warnings" >&2
    exit 1
  fi
  grep -q "$version" "$prefix/share/man/man1/qoriconv.1"
  echo "manual page: ok"
fi
