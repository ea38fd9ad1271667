#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix, and imports
# the package from its site folder there: it must load the installed
# libqoriconv and modules, not the build tree's.
set -euo pipefail
build=$1 python=$2 site=$3 sample=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"
prefix=$work/prefix
cd "$work"
PYTHONPATH=$prefix/$site "$python" - "$prefix" "$sample" <<'PY'
import os, sys
import qoriconv
prefix, sample = sys.argv[1:]
assert qoriconv.__file__.startswith(prefix), qoriconv.__file__
assert os.path.realpath(qoriconv.module_dir()).startswith(os.path.realpath(prefix)), qoriconv.module_dir()
with open(sample, encoding="qor-shift_jis_2004") as f:
    text = f.read()
assert text == open(sample, "rb").read().decode("shift_jis_2004"), text
assert b"\x82\xa0\x80".decode("qor-shift_jis_2004", "qor-hex") == "\u3042IL--80"
print("installed package: ok")
PY
# The whole list first: grep -q stops reading at its match, and the writer
# would then fail on a closed pipe.
listing=$(PYTHONPATH=$prefix/$site "$python" -m qoriconv -l)
grep -q "Shift_JIS-2004 -> UTF-16" <<<"$listing"
echo "installed python -m qoriconv: ok"
