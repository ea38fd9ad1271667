#!/usr/bin/env bash
# Makes the benchmark corpora in DIR (default: ./corpora) from Debian packages,
# fetched with apt-get download and unpacked with dpkg-deb -x. Files already
# present are kept, so a second run costs nothing.
#   prose.sjis             Japanese manual pages (manpages-ja), Shift_JIS-2004
#   dictionary.sjis        SKK-JISYO.L (skkdic), EUC-JIS-2004 re-encoded
#   ascii.sjis             English manual pages (manpages), ASCII bytes only
#   everycode.sjis         every mapped double-byte code, in code order
#   everycode-nocomp.sjis  the same without the 25 codes of two code points
#   <name>.euc, <name>.iso2022jp  prose, dictionary, ascii and everycode-nocomp
#                          in EUC-JIS-2004 and ISO-2022-JP-2004
# Each is repeated or cut to about 16 MiB, at a line or character boundary.
set -euo pipefail
dir=${1:-corpora}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# The lead and trail bytes come from the generated facts of the mapping.
export PYTHONPATH="$(cd "$(dirname "$0")/../jisx0213" && pwd)${PYTHONPATH:+:$PYTHONPATH}"
names="prose dictionary ascii everycode everycode-nocomp"
missing=0
for n in $names; do
  [ -s "$dir/$n.sjis" ] || missing=1
done
if [ "$missing" = 0 ]; then
  echo "Shift_JIS-2004 corpora up to date in $dir"
else
work="$dir/packages"
rm -rf "$work"
mkdir -p "$work/root"
(
  cd "$work"
  apt-get download manpages-ja skkdic manpages
  for deb in ./*.deb; do
    dpkg-deb -x "$deb" root
  done
)
python3 - "$work/root" "$dir" <<'PY'
import gzip, os, sys
from x0213_facts import LEADS, TRAILS

root, out = sys.argv[1], sys.argv[2]
TARGET = 16 * 1024 * 1024

def man_pages(base):
    paths = []
    for d, _, files in os.walk(base):
        for f in files:
            p = os.path.join(d, f)
            if f.endswith(".gz") and os.path.isfile(p):
                paths.append(p)
    return sorted(paths)

def fill(data, boundary):
    """Repeats data to TARGET bytes and cuts it after the last boundary byte."""
    reps = TARGET // len(data) + 1
    big = (data * reps)[:TARGET]
    cut = big.rfind(boundary)
    return big[: cut + 1] if cut > 0 else big

def write(name, data):
    with open(os.path.join(out, name + ".sjis"), "wb") as f:
        f.write(data)
    print(f"{name}.sjis: {len(data)} bytes")

# 1. prose
text = "".join(gzip.open(p).read().decode("utf-8", "replace")
               for p in man_pages(os.path.join(root, "usr/share/man/ja")))
write("prose", fill(text.encode("shift_jis_2004", "replace"), b"\n"))

# 2. dictionary
with open(os.path.join(root, "usr/share/skk/SKK-JISYO.L"), "rb") as f:
    dic = f.read().decode("euc_jis_2004", "replace")
write("dictionary", fill(dic.encode("shift_jis_2004", "replace"), b"\n"))

# 3. ASCII
english = b"".join(gzip.open(p).read()
                   for p in man_pages(os.path.join(root, "usr/share/man"))
                   if "/man/ja" not in p)
write("ascii", fill(bytes(b for b in english if b < 0x80), b"\n"))

# 4. every mapped double-byte code, in order of lead and trail byte
every, nocomp = bytearray(), bytearray()
for lead in LEADS:
    for trail in TRAILS:
        code = bytes((lead, trail))
        try:
            s = code.decode("shift_jis_2004")
        except UnicodeDecodeError:
            continue
        every += code
        if len(s) == 1:
            nocomp += code
# Every code is two bytes: cut at an even length.
for name, data in (("everycode", every), ("everycode-nocomp", nocomp)):
    big = fill(bytes(data), b"")
    write(name, big[: len(big) // 2 * 2])
PY
rm -rf "$work"
fi
# The same texts in the other byte forms, re-encoded with Python's codecs:
# <name>.euc (EUC-JIS-2004) and <name>.iso2022jp (ISO-2022-JP-2004).
python3 - "$dir" <<'PY'
import os, sys

d = sys.argv[1]
ASCII = str.maketrans({"\u00a5": "\\", "\u203e": "~"})  # the single bytes are ASCII here
for name in ("prose", "dictionary", "ascii", "everycode-nocomp"):
    text = None
    for ext, codec in (("euc", "euc_jis_2004"), ("iso2022jp", "iso2022_jp_2004")):
        path = os.path.join(d, name + "." + ext)
        if os.path.exists(path) and os.path.getsize(path) > 0:
            continue
        if text is None:
            with open(os.path.join(d, name + ".sjis"), "rb") as f:
                text = f.read().decode("shift_jis_2004").translate(ASCII)
        data = text.encode(codec)
        with open(path, "wb") as f:
            f.write(data)
        print(f"{name}.{ext}: {len(data)} bytes")
PY
