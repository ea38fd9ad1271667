"""End-to-end tests of qoriconv from UTF-8 to Shift_JIS-2004.

Run as: qoriconv_utf8_e2e.py QORICONV TEST_NAME

Expected output comes from Python's codecs: its UTF-8 decoder reports each
maximal subpart of an ill-formed sequence to an error handler, which writes
what the policy asks, and its shift_jis_2004 encoder, on characters where it
agrees with the module.
"""

import codecs
import random
import sys
import unittest

from e2e_support import check_at_every_buffer_size, check_counts_at_every_buffer_size

QORICONV = sys.argv[1]
BACK = ["-f", "utf-8", "-t", "sjis-2004"]
MARK = b"\xef\xbb\xbf"


def hex_subparts(error):
    return "".join("IL--%02X" % b for b in error.object[error.start:error.end]), error.end


codecs.register_error("qor_test_hex", hex_subparts)
codecs.register_error("qor_test_question", lambda e: ("?", e.end))


def expected(data: bytes, errors: str) -> bytes:
    text = data[3:] if data.startswith(MARK) else data
    return text.decode("utf-8", errors).encode("shift_jis_2004")


def mixed_bytes(seed: int, bad: bool) -> bytes:
    """Characters the codec writes as the module does (ASCII without the
    backslash and tilde, kana, both planes, characters above U+FFFF, base
    letters with and without their marks), and ill-formed sequences."""
    pieces = ["a", "Z", "0", " ", "\n", "\uff61", "\uff9f", "\u3042", "\u6f3e", "\u5b96",
              "\U00020089", "\U0002000b", "\u304b\u309a", "\u304b", "\u02e9\u02e5", "\u02e9",
              "\u00e6\u0300", "\u0254", "\u0254\u0301", "IL", "NI--"]
    pieces = [p.encode() for p in pieces]
    if bad:
        # A sequence cut short ends before an ASCII letter, so that no
        # neighbour completes it.
        pieces += [b"\xed\xa0\x80", b"\xc0\xaf", b"\xf0\x80\x80", b"\xe3\x81z", b"\x80", b"\xff",
                   b"\xf4\x90\x80\x80", b"\xf0\xa0\x80z"]
    rng = random.Random(seed)
    return b"".join(rng.choice(pieces) for _ in range(600))


class Utf8ToSjis(unittest.TestCase):
    def check(self, args, data, want, status=0, message=""):
        check_at_every_buffer_size(self, QORICONV, BACK + args, data, want, status, message)

    def check_lossy(self, args, data, want):
        check_counts_at_every_buffer_size(self, QORICONV, BACK + args, data, want, 1)

    def test_output_is_independent_of_buffer_size(self):
        good = mixed_bytes(13, False)
        self.check([], MARK + good, expected(good, "strict"))
        bad = mixed_bytes(14, True)
        self.check(["--illegal=hex"], bad, expected(bad, "qor_test_hex"))
        self.check_lossy(["--illegal=replace"], MARK + bad, expected(bad, "qor_test_question"))
        self.check_lossy(["--illegal=discard"], bad, expected(bad, "ignore"))
        # A read cut right after an ill-formed unit whose end only the next
        # unit shows: nothing stops early, at any buffer size.
        self.check_lossy(["-c"], b"\xf0\x9f\x98" * 3000, b"")
        self.check_lossy(["-c"], b"AAAAAA\xd1\xe2\x82\xacBBBB\n", b"AAAAAA\x85\x40BBBB\n")
        self.check(["--illegal=hex"], b"AAAAAA\xd1\xe2\x82\xacBBBB\n",
                   b"AAAAAAIL--D1\x85\x40BBBB\n")

    def test_policies(self):
        self.check_lossy(["--unmapped=replace"], "x\U0001F600\uac00\u2014y".encode(),
                         b"x??\x81\x5cy")
        self.check(["--unmapped=hex"], "a\U0001F600".encode(), b"aNI--F0NI--9FNI--98NI--80")
        self.check(["--restore-hex=IL,NI"], b"x\xe3\x81\x82IL--82NI--A0IL--4aNIL--43",
                   b"x\x82\xa0\x82\xa0IL--4aNC")
        self.check_lossy(["--illegal=replace"], "a\u304b".encode() + b"\xe3\x81", b"a\x82\xa9?")
        # Strict by default: stops at the first character without a code.
        self.check([], "A\n\u304b\U0001F600B".encode(), b"A\n\x82\xa9", 1,
                   "qoriconv: (standard input): character without a code at byte 5 (line 2): "
                   "F0 9F 98 80")
        # A code of the same meaning is no loss: written, exit 0.
        self.check([], "\uff10\uff13\uff0d".encode(), b"\x82\x4f\x82\x52\x81\xaf")
        # The hex text of a character cut by the end of the input comes back.
        self.check(["--illegal=hex"], "a\u304b".encode() + b"\xe3\x81", b"a\x82\xa9IL--E3IL--81")

    def test_errors_name_the_unit_and_its_line(self):
        self.check([], b"ab\ncd\xe3\x81e", b"ab\ncd", 1,
                   "qoriconv: (standard input): illegal input at byte 5 (line 2): E3 81")
        # A letter before a cut character still comes out, then the error.
        self.check([], "a\n\u304b".encode() + b"\xf0\xa0\x80", b"a\n\x82\xa9", 1,
                   "qoriconv: (standard input): incomplete character at end of input "
                   "at byte 5 (line 2): F0 A0 80")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "Utf8ToSjis." + sys.argv[2]], verbosity=2)
