#!/usr/bin/env python3
"""The UTF-8 to Shift_JIS-2004 module against Python's codecs:

- ill-formed UTF-8: Python's decoder, with errors="replace", writes one
  U+FFFD for each maximal subpart of an ill-formed sequence, as the module
  writes one '?' for each illegal unit (characters without a code dropped);
- valid text of every character with a code comes back through Python's
  shift_jis_2004 decoder as it was.

Usage: python_utf8.py MODULE
"""
import ctypes
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from python_oracle import expected_codes  # noqa: E402

REPLACE_INVALID = 0x0002
NON_IDENTICAL_DISCARD = 0x0800


class Module:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib._icv_open_attr.restype = ctypes.c_void_p
        lib._icv_open_attr.argtypes = [ctypes.c_int, ctypes.c_void_p]
        lib._icv_close.argtypes = [ctypes.c_void_p]
        lib._icv_iconv.restype = ctypes.c_size_t
        ptr = ctypes.POINTER
        lib._icv_iconv.argtypes = [ctypes.c_void_p, ptr(ctypes.c_char_p), ptr(ctypes.c_size_t),
                                   ptr(ctypes.c_char_p), ptr(ctypes.c_size_t)]
        self.lib = lib

    def encode(self, data, flags):
        """The whole input in one call with ample room, then the reset request."""
        st = self.lib._icv_open_attr(flags, None)
        room = 4 * len(data) + 16
        out = ctypes.create_string_buffer(room)
        ip = ctypes.c_char_p(data)
        il = ctypes.c_size_t(len(data))
        op = ctypes.cast(out, ctypes.c_char_p)
        ol = ctypes.c_size_t(room)
        ok = self.lib._icv_iconv(st, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op),
                                 ctypes.byref(ol)) != ctypes.c_size_t(-1).value
        ok = ok and self.lib._icv_iconv(st, None, None, ctypes.byref(op), ctypes.byref(ol)) == 0
        self.lib._icv_close(st)
        return ok, out.raw[:room - ol.value]


def ill_formed_inputs(rng):
    """Unicode's own examples, then random bytes that make every kind of
    sequence likely: ASCII, trail bytes, every lead, and whole characters."""
    yield from [b"\xf0\x80\x80\x41", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf4\x90\x80\x80",
                b"\xe3\x81", b"\xe3\x81\x41", b"\xc1", b"\xf5", b"\xff",
                b"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64"]
    pieces = [b"a", b"z", b"\x80", b"\x9f", b"\xa0", b"\xbf", b"\xc0", b"\xc2", b"\xdf", b"\xe0",
              b"\xe3", b"\xed", b"\xef", b"\xf0", b"\xf3", b"\xf4", b"\xf5", b"\xff",
              "\u3042".encode(), "\u00e9".encode(), "\U0002000b".encode(), "\u304b".encode()]
    for _ in range(20000):
        yield b"".join(rng.choice(pieces) for _ in range(rng.randrange(1, 12)))


def main():
    module = Module(sys.argv[1])
    rng = random.Random(20261222)
    problems = []
    for data in ill_formed_inputs(rng):
        ok, out = module.encode(data, REPLACE_INVALID | NON_IDENTICAL_DISCARD)
        want = data.decode("utf-8", "replace").count("\ufffd")
        # No byte of a Shift_JIS-2004 code but the one-byte '?' is 0x3F.
        if not ok or out.count(b"?") != want:
            problems.append("%s: %s, Python finds %d subparts" % (data.hex(" "), out, want))

    # Valid text: every character whose code Python reads back as it, in
    # random order among ASCII, so that base letters meet marks too.
    codes = expected_codes()
    chars = [chr(cp) for cp, code in codes.items()
             if cp >= 0x20 and code.decode("shift_jis_2004", "replace") == chr(cp)]
    rng.shuffle(chars)
    text = "".join(c + (" " if rng.random() < 0.1 else "") for c in chars)
    ok, out = module.encode(text.encode("utf-8"), 0)
    if not ok or out.decode("shift_jis_2004") != text:
        back = out.decode("shift_jis_2004", "replace") if ok else ""
        at = next((i for i, (a, b) in enumerate(zip(back, text)) if a != b), min(len(back),
                                                                                   len(text)))
        problems.append("round trip differs at character %d: %r" % (at, text[at:at + 4]))
    for p in problems[:40]:
        print(p)
    print("%d problems; round trip of %d characters" % (len(problems), len(chars)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
