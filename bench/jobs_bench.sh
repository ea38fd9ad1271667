#!/usr/bin/env bash
# qoriconv -j: one large file (Shift_JIS-2004, or FORM) to UTF-8 from the page cache,
# -j N against -j 1 (to /dev/null, and to a file), and many small files in one run against one process
# per file. Every figure is one run (wall clock, best of 3).
#   jobs_bench.sh QORICONV CORPUS.sjis [MB] [WORKDIR] [FORM]
# CORPUS.sjis (bench/make_corpora.sh's prose.sjis, or prose.iso2022jp with
# FORM ISO-2022-JP-2004, and so on) is repeated to MB
# megabytes (default 1024); the small files are 2000 pieces of it of 8 KiB,
# each cut after a line end. The outputs are checked against -j 1.
set -euo pipefail
qoriconv=$1
corpus=$2
mb=${3:-1024}
work=${4:-$(mktemp -d)}
form=${5:-sjis-2004}
mkdir -p "$work"
big=$work/big.sjis
python3 - "$corpus" "$big" "$mb" "$work/small" <<'PY'
import os, sys
corpus, big, mb, small = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
data = open(corpus, "rb").read()
data = data[: data.rindex(b"\n") + 1]
with open(big, "wb") as f:
    left = mb << 20
    while left > 0:
        f.write(data[:left] if left < len(data) else data)
        left -= len(data)
os.makedirs(small, exist_ok=True)
at = 0
for i in range(2000):
    end = data.index(b"\n", at + 8192) + 1
    with open(os.path.join(small, f"{i:04}.txt"), "wb") as f:
        f.write(data[at:end])
    at = end
PY
best() {  # best of 3 wall-clock seconds of "$@"
    local b=
    for _ in 1 2 3; do
        local s e
        s=$(date +%s.%N)
        "$@"
        e=$(date +%s.%N)
        b=$(python3 -c "import sys; t=$e-$s; b='$b'; print(t if not b or t<float(b) else b)")
    done
    echo "$b"
}
cat "$big" > /dev/null
cores=$(nproc)
for out in /dev/null file; do
    o1=$work/one.utf8 oN=$work/all.utf8
    [ "$out" = file ] || o1=/dev/null oN=/dev/null
    one=$(best "$qoriconv" -j 1 -f "$form" -t utf-8 -o "$o1" "$big")
    all=$(best "$qoriconv" -j "$cores" -f "$form" -t utf-8 -o "$oN" "$big")
    [ "$out" = /dev/null ] || cmp "$o1" "$oN"
    size=$(stat -c %s "$big")
    python3 -c "s=$size/1e6; print(f'large file to $out: {s:.0f} MB, -j 1 {$one:.2f} s ({s/$one:.0f} MB/s), -j $cores {$all:.2f} s ({s/$all:.0f} MB/s), x{$one/$all:.1f}')"
done
rm -f "$work/one.utf8" "$work/all.utf8"
each() {
    for f in "$work"/small/*.txt; do
        "$qoriconv" -f "$form" -t utf-8 -o "$work/each/${f##*/}" "$f"
    done
}
mkdir -p "$work/each"
per_file=$(best each)
together=$(best "$qoriconv" -j "$cores" -f "$form" -t utf-8 --output-dir="$work/together" -r "$work/small")
seq1=$(best "$qoriconv" -j 1 -f "$form" -t utf-8 --output-dir="$work/seq" -r "$work/small")
diff -r "$work/each" "$work/together"
python3 -c "print(f'2000 small files: one process each {$per_file:.2f} s, one run -j 1 {$seq1:.2f} s, one run -j $cores {$together:.2f} s, x{$per_file/$together:.1f} against one process each')"
