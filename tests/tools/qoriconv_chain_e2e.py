"""End-to-end tests of conversions between the byte forms, which the loader
chains through UTF-8: against Python's codecs and glibc's iconv, and the
same output, statuses and positions (in the input's bytes) at every buffer
size.

Usage: qoriconv_chain_e2e.py QORICONV SAMPLE TEST"""

import subprocess
import sys
import unittest

from e2e_support import SIZES, run

QORICONV, SAMPLE = sys.argv[1], sys.argv[2]
PY = {"Shift_JIS-2004": "shift_jis_2004", "EUC-JIS-2004": "euc_jis_2004",
      "ISO-2022-JP-2004": "iso2022_jp_2004"}


def every_code():
    """Every two-byte code that Python's codec decodes and ours decodes to
    the same characters (the decoders' tables differ at a few codes)."""
    codes = []
    for lead in [*range(0x81, 0xA0), *range(0xE0, 0xFD)]:
        for trail in [*range(0x40, 0x7F), *range(0x80, 0xFD)]:
            code = bytes([lead, trail])
            try:
                code.decode("shift_jis_2004")
            except UnicodeDecodeError:
                continue
            codes.append(code)
    ours = run(QORICONV, ["-f", "Shift_JIS-2004", "-t", "UTF-8", "--unmapped=replace"],
               b"\n".join(codes)).stdout.decode().split("\n")
    return [c for c, u in zip(codes, ours) if c.decode("shift_jis_2004") == u]


class Chain(unittest.TestCase):
    def test_every_code_as_python_writes_it(self):
        codes = every_code()
        self.assertGreater(len(codes), 11000)
        lines = [c.decode("shift_jis_2004") for c in codes]
        for source in PY:
            # Python's ISO-2022-JP-2004 codec writes no character of two code
            # points.
            kept = [l for l in lines if source != "ISO-2022-JP-2004" or len(l) == 1]
            text = "\n".join(kept) + "\n"
            data = text.encode(PY[source])
            for target in PY:
                with self.subTest(source=source, target=target):
                    result = run(QORICONV, ["-f", source, "-t", target], data)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    # ISO-2022-JP-2004 may designate a set otherwise than
                    # Python does: read back by Python's decoder there.
                    if target == "ISO-2022-JP-2004":
                        self.assertEqual(result.stdout.decode(PY[target]), text)
                    else:
                        self.assertEqual(result.stdout, text.encode(PY[target]))

    def test_same_as_glibc(self):
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        for ours, theirs in [(("Shift_JIS-2004", "EUC-JIS-2004"), ("SHIFT_JISX0213", "EUC-JISX0213")),
                             (("EUC-JIS-2004", "Shift_JIS-2004"), ("EUC-JISX0213", "SHIFT_JISX0213"))]:
            with self.subTest(pair=ours):
                data = sample if ours[0] == "Shift_JIS-2004" else run(
                    QORICONV, ["-f", "Shift_JIS-2004", "-t", "EUC-JIS-2004"], sample).stdout
                expected = subprocess.run(["iconv", "-f", theirs[0], "-t", theirs[1]], input=data,
                                          stdout=subprocess.PIPE, check=True).stdout
                result = run(QORICONV, ["-f", ours[0], "-t", ours[1]], data)
                self.assertEqual((result.returncode, result.stdout), (0, expected))

    def test_faults_at_every_buffer_size(self):
        sjis = ["-f", "Shift_JIS-2004"]
        cases = [
            # The second half's fault: halfwidth katakana has no code in
            # ISO-2022-JP-2004, at byte 5 of the input.
            (sjis + ["-t", "ISO-2022-JP-2004"], b"ab\n\x82\xa0\xb1c", b"ab\n\x1b$B$\"\x1b(B", 1,
             "qoriconv: (standard input): character without a code at byte 5 (line 2): B1"),
            (sjis + ["-t", "ISO-2022-JP-2004", "-c"], b"ab\n\x82\xa0\xb1c\xff",
             b"ab\n\x1b$B$\"\x1b(Bc", 1,
             "qoriconv: illegal sequences: 1 dropped; characters without a code: 1 dropped"),
            # The first half's: illegal input, a cut character.
            (sjis + ["-t", "EUC-JIS-2004"], b"ab\n\x82\xa0\xffc", b"ab\n\xa4\xa2", 1,
             "qoriconv: (standard input): illegal input at byte 5 (line 2): FF"),
            (sjis + ["-t", "EUC-JIS-2004"], b"ab\x82", b"ab", 1,
             "qoriconv: (standard input): incomplete character at end of input at byte 2 "
             "(line 1): 82"),
            # A replaced illegal byte is the output's replacement, counted once.
            (sjis + ["-t", "EUC-JIS-2004", "--illegal=replace"], b"a\xffb", b"a?b", 1,
             "qoriconv: illegal sequences: 1 replaced; characters without a code: none"),
            # Hex text: out as text, back as the byte, through both halves.
            (sjis + ["-t", "EUC-JIS-2004", "--illegal=hex"], b"a\xff", b"aIL--FF", 0, ""),
            (sjis + ["-t", "EUC-JIS-2004", "--restore-hex=IL"], b"aIL--FF", b"a\xff", 0, ""),
        ]
        for args, data, expected, status, message in cases:
            for size in SIZES:
                with self.subTest(args=args, buffer_size=size):
                    option = [] if size is None else [f"--buffer-size={size}"]
                    result = run(QORICONV, args + option, data)
                    self.assertEqual(result.stdout, expected)
                    self.assertEqual(result.returncode, status)
                    self.assertEqual(result.stderr.decode(), message + "\n" if message else "")

    def test_list_shows_chained_pairs(self):
        result = run(QORICONV, ["-l"])
        lines = result.stdout.decode().splitlines()
        self.assertIn("Shift_JIS-2004 -> EUC-JIS-2004 (chained through UTF-8)", lines)
        self.assertIn("ISO-2022-JP-2004 -> Shift_JIS-2004 (chained through UTF-8)", lines)
        # A pair with a module of its own is not listed as chained.
        self.assertFalse([l for l in lines if l.startswith("Shift_JIS-2004 -> UTF-8 (chained")])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "Chain." + sys.argv[3]], verbosity=2)
