#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix, and uses it
# as an outside project would: find_package, pkg-config, the installed
# qoriconv and its manual page; converts through every module the build
# made, and lists what the build tree lists.
set -euo pipefail
build=$1 source=$2 version=$3 generator=$4 libdir=$5 python=$6 sanitized=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"  # the install must not depend on where it was made
prefix=$work/prefix
unset QOR_ICONV_PATH

# A, ka with the semi-voiced mark (two code points), then 0x80 as "IL--80".
expected="FFFE41004B309A3049004C002D002D0038003000"
# What the programs of examples/ print.
expected_c="FF FE 41 00 42 30 4B 30 9A 30"
expected_cpp="$expected_c
illegal input at byte 3; 6 output bytes before it"
check() {  # check WHAT GOT EXPECTED
  if [ "$2" != "$3" ]; then
    printf '%s printed\n%s\nexpected\n%s\n' "$1" "$2" "$3" >&2
    exit 1
  fi
}

for way in find_package pkg-config; do
  args=(-DCMAKE_PREFIX_PATH="$prefix")
  if [ "$way" = pkg-config ]; then
    args=(-DUSE_PKG_CONFIG=ON)
    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
  fi
  cmake -S "$source/tests/install/consumer" -B "$work/$way" -G "$generator" "${args[@]}" \
    -DEXAMPLES="$source/examples" >/dev/null
  cmake --build "$work/$way" >/dev/null
  check "consumer built with $way" "$("$work/$way/consumer")" "$expected"
  check "convert_c built with $way" "$("$work/$way/convert_c")" "$expected_c"
  check "convert_cpp built with $way" "$("$work/$way/convert_cpp")" "$expected_cpp"
  echo "consumer and examples built with $way: ok"
done

# The examples built by hand as the README shows it, with the compilers'
# default standards and the run path to a prefix off the loader's path.
cd "$work"
cc "$source/examples/convert_c.c" -o convert_c $(pkg-config --cflags --libs qoriconv) \
  -Wl,-rpath,"$(pkg-config --variable=libdir qoriconv)"
c++ "$source/examples/convert_cpp.cpp" -o convert_cpp $(pkg-config --cflags --libs qoriconv) \
  -Wl,-rpath,"$(pkg-config --variable=libdir qoriconv)"
check "convert_c built by hand" "$(./convert_c)" "$expected_c"
check "convert_cpp built by hand" "$(./convert_cpp)" "$expected_cpp"
echo "examples built with cc and c++: ok"

[ "$(pkg-config --modversion qoriconv)" = "$version" ] || { echo "pkg-config version" >&2; exit 1; }
[ "$("$prefix/bin/qoriconv" --version)" = "qoriconv $version" ] || { echo "qoriconv --version" >&2; exit 1; }
listing=$("$prefix/bin/qoriconv" -l)  # whole: grep -q would close the pipe early
grep -q "Shift_JIS-2004 -> UTF-16" <<<"$listing"
printf 'A\x82\xf5' | "$prefix/bin/qoriconv" -f Shift_JIS-2004 -t UTF-16 | cmp - <(printf '\xff\xfeA\x00\x4b\x30\x9a\x30')
printf 'A\x82\xf5' | "$prefix/bin/qoriconv" -f sjis-2004 -t utf-8 | cmp - <(printf 'A\xe3\x81\x8b\xe3\x82\x9a')
# The ways back are installed too.
printf '\xff\xfeA\x00\x4b\x30\x9a\x30' | "$prefix/bin/qoriconv" -f utf-16 -t sjis-2004 | cmp - <(printf 'A\x82\xf5')
printf 'A\xe3\x81\x8b\xe3\x82\x9a' | "$prefix/bin/qoriconv" -f utf-8 -t sjis-2004 | cmp - <(printf 'A\x82\xf5')
# A pair without a module: the message points at the installed bridge.
message=$("$prefix/bin/qoriconv" -f Shift_JIS-2004 -t UTF-32 </dev/null 2>&1 || true)
grep -qF "GCONV_PATH=$prefix/$libdir/gconv iconv -f Shift_JIS-2004 -t UTF-32" <<<"$message" \
  || { echo "qoriconv's message for a missing pair: $message" >&2; exit 1; }
echo "installed qoriconv: ok"
# The bridge's module list is a file of its own, never glibc's gconv-modules,
# and glibc's iconv(1) reads it there.
gconv=$prefix/$libdir/gconv
if [ -e "$gconv/gconv-modules" ] || [ ! -f "$gconv/gconv-modules.d/qor-iconv.conf" ]; then
  echo "the install's gconv folder holds: $(cd "$gconv" && find . | sort | tr '\n' ' ')" >&2
  exit 1
fi
# An instrumented bridge cannot run inside glibc's uninstrumented iconv(1).
if [ "$sanitized" = 0 ]; then
  printf 'A\x82\xf5' | GCONV_PATH=$gconv iconv -f SHIFT_JIS-2004 -t UTF-8 | cmp - <(printf 'A\xe3\x81\x8b\xe3\x82\x9a')
fi
echo "installed bridge: ok"
"$python" "$source/tests/install/modules_check.py" "$build/qor-modules.txt" \
  --qoriconv "$prefix/bin/qoriconv" --same-list-as "$build/bin/qoriconv"

if command -v groff >/dev/null; then
  warnings=$(zcat "$prefix/share/man/man1/qoriconv.1.gz" | groff -man -ww -z 2>&1)
  if [ -n "$warnings" ]; then
    echo "manual page warnings: $warnings" >&2
    exit 1
  fi
  grep -q "$version" <<<"$(zcat "$prefix/share/man/man1/qoriconv.1.gz")"
  echo "manual page: ok"
fi
