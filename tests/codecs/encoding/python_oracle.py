#!/usr/bin/env python3
"""Every code point through a module with Shift_JIS-2004 output against
Python's shift_jis_2004 encoder, with this system's deviations applied.

Usage: python_oracle.py MODULE [FORM]   (FORM: utf-16, the default, or utf-8)
"""
import codecs
import ctypes
import pathlib
import sys

# The generated facts of the mapping (jisx0213/x0213_facts.py), found from here up.
sys.path.insert(0, next(str(p / "jisx0213") for p in pathlib.Path(__file__).resolve().parents
                        if (p / "jisx0213" / "x0213_facts.py").is_file()))
# DEVIATIONS: (bytes, this system's code point, the codec's code point)
from x0213_facts import DEVIATIONS, LEADS  # noqa: E402
# Characters without a code of their own, written as a code that this
# system reads as another character, and counted as not identical: three of
# the same meaning (the codec writes U+00A5 and U+203E as 0x5C and 0x7E, which
# are ASCII here, and U+2014 not at all), and at each deviating position but
# the two ASCII ones the codec's character, as the codec writes it.
SUBSTITUTES = {
    0x2014: b"\x81\x5c", 0x00A5: b"\x81\x8f", 0x203E: b"\x81\x50",
    0xFF07: b"\x81\xad", 0xFF02: b"\x81\xae", 0xFF0D: b"\x81\xaf", 0x2985: b"\x81\xd4",
    0x2986: b"\x81\xd5", 0x729B: b"\xec\x88", 0x5AEE: b"\xf2\x8f", 0x7106: b"\xf5\x8c",
    0x795B: b"\xf6\xe1", 0x25C4B: b"\xf7\x7c", 0x80A4: b"\xf8\x51", 0x9B1C: b"\xfc\x5a",
}


def expected_codes():
    """{code point: bytes} of every character with a code, as this system has it."""
    want = {}
    for cp in list(range(0xD800)) + list(range(0xE000, 0x110000)):
        try:
            want[cp] = chr(cp).encode("shift_jis_2004")
        except UnicodeEncodeError:
            pass
    for code, ours, common in DEVIATIONS:
        want.pop(common, None)
        want[ours] = code
    for cp in range(0x80):  # the single bytes are ASCII, 0x5C and 0x7E included
        want[cp] = bytes([cp])
    for cp in SUBSTITUTES:  # the codec writes them as 0x5C and 0x7E
        want.pop(cp, None)
    return want


# The module's input of a text, with the mark of its form.
FORMS = {
    "utf-16": lambda text: b"\xff\xfe" + text.encode("utf-16-le", "surrogatepass"),
    "utf-8": lambda text: b"\xef\xbb\xbf" + text.encode("utf-8"),
}


def main():
    lib = ctypes.CDLL(sys.argv[1])
    form = FORMS[sys.argv[2] if len(sys.argv) > 2 else "utf-16"]
    lib._icv_iconvstr.restype = ctypes.c_size_t
    lib._icv_iconvstr.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p,
                                  ctypes.POINTER(ctypes.c_size_t), ctypes.c_int]
    out = ctypes.create_string_buffer(64)

    def ours(text):
        data = form(text)
        inlen = ctypes.c_size_t(len(data))
        outlen = ctypes.c_size_t(64)
        count = lib._icv_iconvstr(data, ctypes.byref(inlen), out, ctypes.byref(outlen), 1)
        return out.raw[:64 - outlen.value], count

    want = expected_codes()
    problems = []
    for cp in list(range(0xD800)) + list(range(0xE000, 0x110000)):
        got, count = ours(chr(cp))
        if cp in want:
            ok = got == want[cp] and count == 0
        elif cp in SUBSTITUTES:
            ok = got == SUBSTITUTES[cp] and count == 1
        else:
            ok = got == b"?" and count == 1
        if not ok:
            problems.append("U+%04X: %s (count %d), expected %s" %
                            (cp, got.hex(), count, want.get(cp, b"?").hex()))
    # The composed characters: the codec writes each pair as one code.
    pairs = 0
    for lead in LEADS:
        for trail in range(0x40, 0xFD):
            try:
                text = bytes([lead, trail]).decode("shift_jis_2004")
            except UnicodeDecodeError:
                continue
            if len(text) == 2:
                pairs += 1
                got, count = ours(text)
                if got != text.encode("shift_jis_2004") or count != 0:
                    problems.append("%s: %s" % (text.encode("unicode_escape"), got.hex()))
    if pairs != 25:
        problems.append("%d composed characters, expected 25" % pairs)
    for p in problems[:40]:
        print(p)
    print("%d code points with a code, %d differences" % (len(want), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    codecs.lookup("shift_jis_2004")
    sys.exit(main())
