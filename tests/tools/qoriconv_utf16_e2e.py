"""End-to-end tests of qoriconv from UTF-16 to Shift_JIS-2004, and of the
round trips through both directions.

Run as: qoriconv_utf16_e2e.py QORICONV TEST_NAME

Expected output comes from Python's shift_jis_2004 codec, on characters
where it agrees with the module.
"""

import random
import sys
import unittest

from e2e_support import SIZES, check_at_every_buffer_size, check_counts_at_every_buffer_size
from e2e_support import run as run_qoriconv

QORICONV = sys.argv[1]
BACK = ["-f", "UTF-16", "-t", "Shift_JIS-2004"]
THERE = ["-f", "Shift_JIS-2004", "-t", "UTF-16"]
BOM = b"\xff\xfe"


def u16(text: str) -> bytes:
    return text.encode("utf-16-le", "surrogatepass")


def run(args, stdin=b""):
    return run_qoriconv(QORICONV, args, stdin)


def mixed_text(seed: int) -> str:
    """Text whose characters the codec writes as the module does: ASCII
    (without the backslash and tilde), kana, both planes, characters above
    U+FFFF, base letters with and without their marks."""
    pieces = ["a", "Z", "0", " ", "\n", "\uff61", "\uff9f", "\u3042", "\u6f3e", "\u5b96",
              "\U00020089", "\U0002000b", "\u304b\u309a", "\u304b", "\u02e9\u02e5", "\u02e9",
              "\u00e6\u0300", "\u0254", "\u0254\u0301", "IL", "NI--"]
    rng = random.Random(seed)
    return "".join(rng.choice(pieces) for _ in range(600))


class Utf16ToSjis(unittest.TestCase):
    def check(self, args, data, expected, status=0, message=""):
        check_at_every_buffer_size(self, QORICONV, BACK + args, data, expected, status, message)

    def check_lossy(self, args, data, expected, status):
        check_counts_at_every_buffer_size(self, QORICONV, BACK + args, data, expected, status)

    def test_output_is_independent_of_buffer_size(self):
        text = mixed_text(13)
        expected = text.encode("shift_jis_2004")
        self.check([], BOM + u16(text), expected)
        self.check([], u16(text), expected)  # little-endian without a mark
        self.check([], b"\xfe\xff" + text.encode("utf-16-be"), expected)
        # The last letter waits for a mark until the final reset writes it.
        self.check([], BOM + u16(text + "\u304b"), expected + b"\x82\xa9")

    def test_policies(self):
        bad = u16("a") + b"\x00\xdc" + u16("b\U0001F600c\u2014d")
        cases = [
            (["--unmapped=replace"], u16("x\U0001F600\uac00\u2014y"), b"x??\x81\x5cy", 1),
            (["--illegal=discard", "--unmapped=replace"], bad, b"ab?c\x81\x5cd", 1),
            (["--illegal=hex", "--unmapped=hex"], bad, b"aIL--00IL--DCbNI--3DNI--D8NI--00NI--DEc"
             b"NI--14NI--20d", 0),
            (["--illegal=replace", "--unmapped=discard"], bad, b"a?bcd", 1),
            (["-c"], bad, b"abcd", 1),
            (["--restore-hex=IL,NI"], u16("xIL--82NI--A0IL--4aNIL--43"), b"x\x82\xa0IL--4aNC", 0),
            (["--restore-hex=NI"], u16("\u304bNI--41\u304b"), b"\x82\xa9A\x82\xa9", 0),
            (["--illegal=replace"], u16("a\u304b") + b"\x42", b"a\x82\xa9?", 1),
        ]
        for args, data, expected, status in cases:
            self.check_lossy(args, data, expected, status)

    def test_errors_name_the_unit_and_its_line(self):
        self.check([], u16("ab\ncd") + b"\x00\xdc" + u16("e"), b"ab\ncd", 1,
                   "qoriconv: (standard input): illegal input at byte 10 (line 2): 00 DC")
        # A letter before a cut character still comes out, then the error.
        self.check([], u16("a\n\u304b") + b"\x3d\xd8", b"a\n\x82\xa9", 1,
                   "qoriconv: (standard input): incomplete character at end of input "
                   "at byte 6 (line 2): 3D D8")

    def test_verbose_counts_non_identical_conversions(self):
        result = run(BACK + ["-v", "--unmapped=replace"], u16("x\U0001F600\u00a5y"))
        self.assertEqual(result.stdout, b"x?\x81\x8fy")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"qoriconv: illegal sequences: none; characters without "
                         b"a code: 1 replaced, 1 written as a code of the same meaning\n")
        # Each lone surrogate once, whatever the buffer size.
        for size in (7, 8, 65536):
            result = run(BACK + ["-v", "--illegal=replace", f"--buffer-size={size}"],
                         b"\x00\xdc" * 5000)
            self.assertEqual(result.stdout, b"?" * 5000)
            self.assertEqual(result.stderr, b"qoriconv: illegal sequences: 5000 replaced; "
                             b"characters without a code: none\n")

    def test_round_trips(self):
        # Broken Shift_JIS-2004 through UTF-16 and back, byte for byte.
        sjis = mixed_text(7).encode("shift_jis_2004") + b"\x80\x82\xfa\xfc\xf5\xa0x\x82 \xff"
        there = run(THERE + ["--illegal=hex", "--unmapped=hex"], sjis)
        self.assertEqual(there.returncode, 0)
        for size in SIZES:
            with self.subTest(direction="sjis", buffer_size=size):
                option = [] if size is None else [f"--buffer-size={size}"]
                back = run(BACK + ["--restore-hex=IL,NI"] + option, there.stdout)
                self.assertEqual(back.stdout, sjis)
        # UTF-16 with characters Shift_JIS-2004 lacks, first of all, through
        # Shift_JIS-2004 and back: the mark stays in front.
        text = BOM + u16("\U0001F600\uac00" + mixed_text(9) + "\u2014\U0001F600")
        back = run(BACK + ["--unmapped=hex"], text)
        self.assertEqual(back.returncode, 0)
        for size in SIZES:
            with self.subTest(direction="utf16", buffer_size=size):
                option = [] if size is None else [f"--buffer-size={size}"]
                there = run(THERE + ["--restore-hex=NI"] + option, back.stdout)
                self.assertEqual(there.stdout, text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "Utf16ToSjis." + sys.argv[2]], verbosity=2)
