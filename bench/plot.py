#!/usr/bin/env python3
"""Draws the benchmarks' throughput as one SVG chart: a panel per direction,
a group of bars per corpus, one bar each for this project, glibc's iconv and
CPython's codec where the run measured them.

    build/bin/sjis_bench --benchmark_out=sjis.json --benchmark_out_format=json
    build/bin/jis_forms_bench --benchmark_out=jis.json --benchmark_out_format=json
    build/bin/encode_bench --benchmark_out=encode.json --benchmark_out_format=json
    PYTHONPATH=build/python python3 bench/python_codec_bench.py --json python.json
    python3 bench/plot.py sjis.json jis.json encode.json python.json -o docs/speed.svg

Reads the JSON that Google Benchmark writes (and python_codec_bench.py's,
which has the same shape). Names are "<who>/<how>/<corpus>", with "utf8/"
in front for the UTF-8 rows of sjis_bench and " ->UTF-8" after the corpus
for those of jis_forms_bench; rows of other shapes (kernels, small calls,
memcpy) are left out. Where a direction was measured both whole and in
64 KiB pieces, the pieces are drawn, as a program reading a file calls.
"""

import argparse
import json
import re
import sys

WHO = {"qor": "qor-iconv", "glibc": "glibc iconv", "cpython": "CPython codec"}
COLOURS = {"qor": "#1f77b4", "glibc": "#ff7f0e", "cpython": "#2ca02c"}
FORMS = {"euc": "EUC-JIS-2004", "iso2022jp": "ISO-2022-JP-2004"}
SKIPPED = ("small", "kernel", "restore_hex", "replace_hex", "memcpy", "widen")


def direction_of(middle, utf8_out):
    """The direction a benchmark's middle part names, or None."""
    out = "UTF-8" if utf8_out else "UTF-16"
    if middle in ("64k", "whole"):
        return f"Shift_JIS-2004 → {out}"
    if middle in FORMS:
        return f"{FORMS[middle]} → {out}"
    m = re.fullmatch(r"(UTF-16|UTF-8)(?: to (.+))?", middle)
    if m:
        return f"{m.group(1)} → {m.group(2) or 'Shift_JIS-2004'}"
    if middle in ("decode", "encode"):
        return f"Python: Shift_JIS-2004 {middle}"
    return None


def rows(paths):
    """{direction: {corpus: {who: bytes/s}}} from the JSON files."""
    found, whole = {}, set()
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            rate = b.get("bytes_per_second")
            if not rate or b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            name = re.sub(r"/(iterations|repeats|real_time|threads):[^/]*", "", b["name"])
            name = re.sub(r"_(median|mean)$", "", name)
            utf8_out = name.startswith("utf8/") or name.endswith(" ->UTF-8")
            name = name.removeprefix("utf8/").removesuffix(" ->UTF-8")
            parts = name.split("/")
            if len(parts) != 3 or parts[0] not in WHO or parts[1] in SKIPPED:
                continue
            who, middle, corpus = parts
            direction = direction_of(middle, utf8_out)
            if direction is None:
                continue
            cell = found.setdefault(direction, {}).setdefault(corpus, {})
            key = (direction, corpus, who)
            # Pieces of 64 KiB win over one whole call.
            if middle == "64k" or key not in whole and who not in cell:
                cell[who] = rate
            if middle == "64k":
                whole.add(key)
    return found


def draw(found, out, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # Text stays text in the SVG: readable, searchable, small.
    plt.rcParams["svg.fonttype"] = "none"
    directions = sorted(found)
    columns = 2
    lines = (len(directions) + columns - 1) // columns
    fig, axes = plt.subplots(lines, columns, figsize=(11, 2.6 * lines + 0.8), squeeze=False)
    for ax, direction in zip(axes.flat, directions):
        corpora = list(found[direction])
        whos = [w for w in WHO if any(w in found[direction][c] for c in corpora)]
        width = 0.8 / len(whos)
        for i, who in enumerate(whos):
            xs = [k + (i - (len(whos) - 1) / 2) * width for k in range(len(corpora))]
            ys = [found[direction][c].get(who, 0) / 1e6 for c in corpora]
            ax.bar(xs, ys, width, label=WHO[who], color=COLOURS[who])
        ax.set_title(direction, fontsize=10)
        ax.set_xticks(range(len(corpora)), corpora, fontsize=8)
        ax.set_ylabel("MB/s of input", fontsize=8)
        ax.tick_params(axis="y", labelsize=8)
        ax.legend(fontsize=7)
    for ax in list(axes.flat)[len(directions):]:
        ax.axis("off")
    if title:
        fig.suptitle(title, fontsize=11)
    fig.tight_layout()
    fig.savefig(out, format="svg")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json", nargs="+", help="benchmark JSON files")
    parser.add_argument("-o", "--output", required=True, help="the SVG to write")
    parser.add_argument("--title", default="", help="a line above the chart (CPU, commit)")
    args = parser.parse_args()
    found = rows(args.json)
    if not found:
        print("plot.py: no throughput rows in " + ", ".join(args.json), file=sys.stderr)
        return 1
    draw(found, args.output, args.title)
    return 0


if __name__ == "__main__":
    sys.exit(main())
