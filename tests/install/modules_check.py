"""Checks an install (or the build tree) against the build's list of modules.

    modules_check.py MODULES --qoriconv Q [--same-list-as Q2] [--readme README]

MODULES is the build's list, one FROM_TO_TO pair a line. The checks:
- `Q -l` lists exactly those pairs as modules (the pairs it lists as chained
  through two of them aside);
- Q converts a text through every one of them, as Python's codecs read and
  write the two encodings (the output is judged by decoding it, since an
  ISO-2022-JP-2004 writer may choose other designations for the same text);
- with --same-list-as, `Q -l` prints what `Q2 -l` prints (an install against
  the build tree that made it);
- with --readme, the table of modules (under "### The modules") of that Markdown file
  names exactly those files.
"""

import argparse
import os
import re
import subprocess
import sys

# Python's codec for each encoding name of a module file. UTF-16 is the
# modules' UTF-16: little-endian with a byte-order mark, as Python's utf-16
# writes it on this machine.
CODECS = {
    "Shift_JIS-2004": "shift_jis_2004",
    "EUC-JIS-2004": "euc_jis_2004",
    "ISO-2022-JP-2004": "iso2022_jp_2004",
    "UTF-8": "utf-8",
    "UTF-16": "utf-16",
}
# ASCII, a kana, a kana with the semi-voiced mark (one code, two code
# points), a character above U+FFFF, a kanji of JIS X 0208.
TEXT = "A\u3042\u304b\u309a\U0002000b\u4e9c\n"
# The text in ISO-2022-JP-2004, written out: some versions of Python's
# iso2022_jp_2004 cannot encode a kana with its mark (3.11.2 cannot, 3.11.7
# can), though they decode it.
ISO_TEXT = bytes.fromhex("41 1b 24 42 24 22 1b 24 28 51 24 77 2e 22 1b 24 42 30 21 1b 28 42 0a")


def pairs_listed(qoriconv):
    result = subprocess.run([qoriconv, "-l"], capture_output=True, check=False)
    if result.returncode != 0:
        raise SystemExit(f"{qoriconv} -l failed: {result.stderr.decode(errors='replace')}")
    listing = result.stdout.decode()
    return listing, [tuple(line.split(" (")[0].split(" -> ")) for line in listing.splitlines()
                     if not line.endswith("(chained through UTF-8)")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("modules")
    parser.add_argument("--qoriconv", required=True)
    parser.add_argument("--same-list-as")
    parser.add_argument("--readme")
    args = parser.parse_args()
    with open(args.modules, encoding="ascii") as f:
        modules = [line.strip() for line in f if line.strip()]
    expected = sorted(tuple(m.split("_TO_")) for m in modules)
    failures = []

    listing, listed = pairs_listed(args.qoriconv)
    if sorted(listed) != expected:
        failures.append(f"{args.qoriconv} -l lists {sorted(listed)}, the build made {expected}")

    env = {k: v for k, v in os.environ.items() if k != "QOR_ICONV_PATH"}
    for source, target in expected:
        unknown = {source, target} - CODECS.keys()
        if unknown:
            failures.append(f"no oracle codec for {', '.join(sorted(unknown))}")
            continue
        data = ISO_TEXT if source == "ISO-2022-JP-2004" else TEXT.encode(CODECS[source])
        result = subprocess.run([args.qoriconv, "-f", source, "-t", target], input=data,
                                capture_output=True, env=env, check=False)
        try:
            text = result.stdout.decode(CODECS[target])
        except UnicodeDecodeError as e:
            text = f"undecodable output ({e})"
        if result.returncode != 0 or text != TEXT:
            failures.append(f"{source} -> {target}: exit {result.returncode}, {text!r}, "
                            f"{result.stderr.decode(errors='replace').strip()}")

    if args.same_list_as:
        theirs, _ = pairs_listed(args.same_list_as)
        if theirs != listing:
            failures.append(f"{args.qoriconv} -l prints\n{listing}{args.same_list_as} -l prints\n"
                            f"{theirs}")

    if args.readme:
        with open(args.readme, encoding="utf-8") as f:
            readme = f.read()
        table = re.search(r"\n### The modules\n(.*?)\n#", readme, re.S)
        named = sorted(re.findall(r"^\| `([^`]+)_TO_([^`]+)\.so` \|", table.group(1), re.M)
                       if table else [])
        if named != expected:
            failures.append(f"the table of modules (### The modules) in {args.readme} names {named}, "
                            f"the build made {expected}")

    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print(f"{len(expected)} modules: ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
