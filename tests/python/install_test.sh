#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix, and imports
# the package from the folder the interpreter's sysconfig gives for the moved
# prefix (SCHEME; or SITE under it, when the build was told a folder of its
# own), with PYTHONPATH set to it as the README says: it must load the
# installed libqoriconv and modules, not the build tree's.
set -euo pipefail
build=$1 python=$2 scheme=$3 site=$4 sample=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"
prefix=$work/prefix
if [ -n "$scheme" ]; then
  site=$("$python" -c 'import sys, sysconfig
print(sysconfig.get_path("platlib", sys.argv[1], vars={"base": sys.argv[2], "platbase": sys.argv[2]}))' \
    "$scheme" "$prefix")
else
  site=$prefix/$site
fi
if [ ! -f "$site/qoriconv/__init__.py" ]; then
  echo "no package qoriconv in $site; the install holds:" >&2
  (cd "$prefix" && find . -name __init__.py) >&2
  exit 1
fi
cd "$work"
PYTHONPATH=$site "$python" - "$prefix" "$sample" <<'PY'
import os, sys
import qoriconv
prefix, sample = sys.argv[1:]
assert qoriconv.__file__.startswith(prefix), qoriconv.__file__
assert os.path.realpath(qoriconv.module_dir()).startswith(os.path.realpath(prefix)), qoriconv.module_dir()
with open(sample, encoding="qor-shift_jis_2004") as f:
    text = f.read()
assert text == open(sample, "rb").read().decode("shift_jis_2004"), text
assert b"\x82\xa0\x80".decode("qor-shift_jis_2004", "qor-hex") == "\u3042IL--80"
# Every form both ways: each module the install holds is a codec (judged by
# Python's decoders, which every version has right for this text).
text = "A\u3042\u304b\u309a\U0002000b\u4e9c"
for name in ("euc_jis_2004", "iso2022_jp_2004", "shift_jis_2004"):
    data = text.encode("qor-" + name)
    assert data.decode(name) == text, name
    assert data.decode("qor-" + name) == text, name
print("installed package: ok")
PY
# The whole list first: grep -q stops reading at its match, and the writer
# would then fail on a closed pipe.
listing=$(PYTHONPATH=$site "$python" -m qoriconv -l)
grep -q "Shift_JIS-2004 -> UTF-16" <<<"$listing"
echo "installed python -m qoriconv: ok"
