#!/usr/bin/env python3
"""The chart from a smoke run: runs each benchmark once with --smoke and JSON
output, draws the chart with plot.py, and checks that the SVG names every
corpus and every direction the runs measured. No timing is asserted.

    plot_check.py BIN_DIR WORK_DIR
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

try:
    import matplotlib  # noqa: F401
except ImportError:
    print("matplotlib is not installed for this interpreter (Debian: python3-matplotlib): skipped")
    sys.exit(77)

import plot  # noqa: E402


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    outputs = []
    for bench in ("sjis_bench", "jis_forms_bench", "encode_bench"):
        out = os.path.join(work, bench + ".json")
        subprocess.run([os.path.join(bin_dir, bench), "--smoke", "--benchmark_out=" + out,
                        "--benchmark_out_format=json"], check=True, stdout=subprocess.DEVNULL)
        outputs.append(out)
    svg = os.path.join(work, "speed.svg")
    subprocess.run([sys.executable, os.path.join(HERE, "plot.py"), *outputs, "-o", svg,
                    "--title", "smoke run"], check=True)
    text = open(svg, encoding="utf-8").read()
    found = plot.rows(outputs)
    missing = [d for d in found if d not in text]
    missing += sorted({c for d in found.values() for c in d if c not in text})
    if len(found) < 10 or missing:
        print(f"the chart has {len(found)} directions; missing in the SVG: {missing}")
        return 1
    print(f"the chart names all {len(found)} directions and their corpora")
    return 0


if __name__ == "__main__":
    sys.exit(main())
