#!/usr/bin/env bash
# Makes the Debian packages with CPack into <build>/packages, checks their
# dependencies, unpacks them into a scratch root (dpkg -x) and converts
# through each: qoriconv through every module, the Python package, a program
# built against the development package, glibc's iconv through the bridge.
set -euo pipefail
build=$1 source=$2 version=$3 libdir=$4 python=$5 cpack=$6
packages=$build/packages
rm -rf "$packages"
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$packages" >/dev/null
rm -rf "$packages/_CPack_Packages"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
unset QOR_ICONV_PATH PYTHONPATH GCONV_PATH

fail() { echo "$*" >&2; exit 1; }
field() { dpkg-deb -f "$packages/$1_${version}_$(dpkg --print-architecture).deb" "$2"; }
for package in libqoriconv0 qoriconv libqoriconv-dev python3-qoriconv qor-iconv-gconv; do
  deb=$packages/${package}_${version}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || fail "no package $package in $packages: $(ls "$packages")"
  dpkg -x "$deb" "$root"
done
for package in qoriconv libqoriconv-dev python3-qoriconv qor-iconv-gconv; do
  grep -qF "libqoriconv0 (= $version)" <<<"$(field "$package" Depends)" \
    || fail "$package does not depend on libqoriconv0 (= $version): $(field "$package" Depends)"
done
grep -q "libc6" <<<"$(field libqoriconv0 Depends)" || fail "libqoriconv0 depends on no libc6"
grep -q "python3 (>= " <<<"$(field python3-qoriconv Depends)" || fail "python3-qoriconv: no python3"
echo "packages and their dependencies: ok"

usr=$root/usr
"$python" "$source/tests/install/modules_check.py" "$build/qor-modules.txt" \
  --qoriconv "$usr/bin/qoriconv" --same-list-as "$build/bin/qoriconv"
[ -f "$usr/share/man/man1/qoriconv.1.gz" ] || fail "no manual page"

# Debian's python3 reads /usr/lib/python3/dist-packages: the package lies there.
site=$usr/lib/python3/dist-packages
PYTHONPATH=$site "$python" -c '
import sys, qoriconv
assert qoriconv.__file__.startswith(sys.argv[1]), qoriconv.__file__
text = "A\u3042\u304b\u309a\U0002000b\u4e9c"
for name in ("shift_jis_2004", "euc_jis_2004", "iso2022_jp_2004"):
    assert text.encode("qor-" + name).decode(name) == text, name
' "$site"
echo "python3-qoriconv: ok"

export PKG_CONFIG_PATH=$usr/$libdir/pkgconfig
cc "$source/examples/convert_c.c" -o "$work/convert_c" $(pkg-config --cflags --libs qoriconv) \
  -Wl,-rpath,"$(pkg-config --variable=libdir qoriconv)"
[ "$("$work/convert_c")" = "FF FE 41 00 42 30 4B 30 9A 30" ] || fail "convert_c against libqoriconv-dev"
echo "libqoriconv-dev: ok"

gconv=$usr/$libdir/gconv
[ ! -e "$gconv/gconv-modules" ] || fail "qor-iconv-gconv ships glibc's gconv-modules"
printf 'A\x82\xf5' | GCONV_PATH=$gconv iconv -f SHIFT_JIS-2004 -t UTF-8 | cmp - <(printf 'A\xe3\x81\x8b\xe3\x82\x9a')
printf 'A\xe3\x81\x8b\xe3\x82\x9a' | GCONV_PATH=$gconv iconv -f UTF-8 -t SHIFT_JIS-2004 | cmp - <(printf 'A\x82\xf5')
echo "qor-iconv-gconv: ok"
