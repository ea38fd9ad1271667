#!/usr/bin/env python3
"""bytes.decode and str.encode with the qor-shift_jis_2004 codec against
CPython's own shift_jis_2004 codec, on the same inputs in one run: decoding
with errors="strict" and errors="replace"; encoding the text both codecs
encode alike, with and without one character above U+FFFF; and the cost of
each error handler against the module's own policy (replace) on 2 MB with a
fault every 64 bytes, decoding and encoding.

    PYTHONPATH=build/python python3 bench/python_codec_bench.py [CORPORA_DIR]

CORPORA_DIR holds the corpora of bench/make_corpora.sh (default:
build/bench/corpora); without them the inputs are generated and the run
says so. Prints input MB/s (best of the repetitions) and the ratio.
"""

import argparse
import codecs
import json
import os
import sys
import time

import qoriconv  # noqa: F401  (registers the codec)

OURS, PYTHONS = "qor-shift_jis_2004", "shift_jis_2004"
CORPORA = ["prose", "dictionary", "ascii", "everycode-nocomp"]


def generated(size):
    """Japanese prose-like text of about size bytes, Python's codec's bytes."""
    line = ("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"
            "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。"
            "Version 2.1 (2004) ｶﾀｶﾅ\n").encode("shift_jis_2004")
    return {"generated prose": line * max(1, size // len(line))}


def load(folder, size):
    inputs = {}
    for name in CORPORA:
        path = os.path.join(folder, name + ".sjis")
        if os.path.exists(path):
            with open(path, "rb") as f:
                inputs[name] = f.read()
    return inputs


# Rows for --json, in the shape of the C++ benchmarks' JSON output, so that
# bench/plot.py reads them alike: "<who>/<direction>/<corpus>" and bytes/s.
ROWS = []


def row(who, direction, corpus, bytes_per_second):
    ROWS.append({"name": f"{who}/{direction}/{corpus}", "bytes_per_second": bytes_per_second})


def best_time(call, repetitions):
    best = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def alike(text):
    """text without the characters the two codecs encode differently."""
    def same(c):
        try:
            return c.encode(PYTHONS) == c.encode(OURS)
        except UnicodeEncodeError:
            return False
    return text.translate({ord(c): None for c in set(text) if not same(c)})


def encode_rows(inputs, repetitions):
    print(f"{'encode':<18} {'text':<8} {'qor MB/s':>9} {'CPython MB/s':>13} {'ratio':>6}")
    for name, data in inputs.items():
        text = alike(data.decode(OURS))
        for label, t in (("BMP", text), ("+U+20089", text + "\U00020089")):
            ours = best_time(lambda: t.encode(OURS), repetitions)
            pythons = best_time(lambda: t.encode(PYTHONS), repetitions)
            size = len(t.encode(OURS))
            if label == "BMP":
                row("qor", "encode", name, size / ours)
                row("cpython", "encode", name, size / pythons)
            print(f"{name:<18} {label:<8} {size / ours / 1e6:9.0f} {size / pythons / 1e6:13.0f} "
                  f"{pythons / ours:5.2f}x")


# The interpreter's handlers the codec applies itself, by direction (the
# others raise on every span, or refuse a decoding error), and one written
# in Python, which takes the handler protocol.
DECODE_HANDLERS = ["ignore", "backslashreplace", "surrogateescape", "python-backslashreplace"]
ENCODE_HANDLERS = ["ignore", "backslashreplace", "xmlcharrefreplace", "namereplace",
                   "python-backslashreplace"]
codecs.register_error("python-backslashreplace", lambda e: codecs.backslashreplace_errors(e))


def handler_rows(repetitions):
    """Each handler against the module's own policy (replace) on the same
    input, and CPython's codec under the same handler: 2 MB with a fault
    every 64 bytes, decoding (an illegal byte, a code without a character)
    and encoding (a character without a code, in and above the BMP)."""
    prose = "吾輩は猫である。名前はまだ無い。" * 4
    piece = prose.encode(PYTHONS)
    cases = []
    # 31 characters of two bytes, then the fault (and an ASCII letter after
    # the one illegal byte): 64 bytes.
    for kind, fault in (("an illegal byte", b"\x80a"), ("a code without a character", b"\x82\xfa")):
        unit = piece[:62] + fault
        data = unit * ((2 << 20) // len(unit))
        cases.append(("decode", kind, DECODE_HANDLERS, lambda enc, h, d=data: d.decode(enc, h)))
    for kind, gap in (("U+AC00", "\uac00"), ("U+1F600", "\U0001f600")):
        text = (prose[:31] + gap) * ((2 << 20) // 64)
        cases.append(("encode", kind, ENCODE_HANDLERS, lambda enc, h, t=text: t.encode(enc, h)))
    print(f"{'2 MB, a fault every 64 bytes':<40} {'handler':<24} {'qor ms':>7} {'x replace':>9} "
          f"{'CPython ms':>10}")
    for direction, kind, handlers, call in cases:
        own = best_time(lambda: call(OURS, "replace"), repetitions)
        print(f"{direction + ' ' + kind:<40} {'replace (the module)':<24} {own * 1e3:7.1f} "
              f"{1:8.2f}x {best_time(lambda: call(PYTHONS, 'replace'), repetitions) * 1e3:10.1f}")
        for h in handlers:
            ours = best_time(lambda: call(OURS, h), repetitions)
            pythons = best_time(lambda: call(PYTHONS, h), repetitions)
            print(f"{'':<40} {h:<24} {ours * 1e3:7.1f} {ours / own:8.2f}x {pythons * 1e3:10.1f}")


def best_rates(data, errors, repetitions):
    """Input MB/s of both codecs, the best of the repetitions, the two
    taking turns so that both see the same machine."""
    best = {OURS: float("inf"), PYTHONS: float("inf")}
    for _ in range(repetitions):
        for encoding in best:
            start = time.perf_counter()
            data.decode(encoding, errors)
            best[encoding] = min(best[encoding], time.perf_counter() - start)
    return len(data) / best[OURS] / 1e6, len(data) / best[PYTHONS] / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpora", nargs="?", default="build/bench/corpora")
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--json", metavar="FILE",
                        help="also write the rates as JSON, for bench/plot.py")
    parser.add_argument("--smoke", action="store_true",
                        help="one small generated input, once: checks that the run works")
    args = parser.parse_args()
    if args.smoke:
        inputs, repetitions = generated(64 * 1024), 1
    else:
        inputs, repetitions = load(args.corpora, 0), args.repetitions
        if not inputs:
            print(f"no corpora in {args.corpora} (bench/make_corpora.sh makes them): "
                  "generated input only")
            inputs = generated(16 * 1024 * 1024)
    print(f"{'input':<18} {'errors':<8} {'qor MB/s':>9} {'CPython MB/s':>13} {'ratio':>6}")
    for name, data in inputs.items():
        for errors in ("strict", "replace"):
            # Both decode the same input to the same text, apart from the
            # module's listed mapping deviations.
            ours, pythons = best_rates(data, errors, repetitions)
            if errors == "strict":
                row("qor", "decode", name, ours * 1e6)
                row("cpython", "decode", name, pythons * 1e6)
            print(f"{name:<18} {errors:<8} {ours:9.0f} {pythons:13.0f} {ours / pythons:5.1f}x")
    encode_rows({k: v for k, v in inputs.items() if k != "everycode-nocomp"}, repetitions)
    handler_rows(repetitions)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"context": {"executable": "python_codec_bench"}, "benchmarks": ROWS}, f,
                      indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
