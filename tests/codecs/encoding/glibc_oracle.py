#!/usr/bin/env python3
"""Every code point through the EUC-JIS-2004 and ISO-2022-JP-2004 modules
against glibc's EUC-JISX0213 and ISO-2022-JP-3 converters (iconv(3), through
ctypes), with a listed table of the legitimate differences.

Usage: glibc_oracle.py EUC_MODULE ISO_MODULE
"""
import ctypes
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from python_codec_oracle import DEVIATIONS, GLYPH_CHANGED, SUBSTITUTES, Module  # noqa: E402

# Code points whose codes differ from glibc's in both forms, and why.
MAPPING_DIFFERENCES = (
    # The positions where this system's table differs from the common one
    # (the way back's table): both code points of each.
    {cp for _, ours, common in DEVIATIONS for cp in (ours, common)}
    # 1-1-29: glibc reads it as U+2014, this system as U+2015 (U+2014 is
    # written there as a substitute, counted as not identical).
    | {0x2014, 0x2015}
    # Tag characters: glibc writes nothing for them and reports success;
    # here they have no code.
    | set(range(0xE0000, 0xE0080))
)
# Only in ISO-2022-JP output:
ISO_DIFFERENCES = (
    # Halfwidth katakana: ISO-2022-JP-3 has JIS X 0201 katakana (ESC ( I),
    # ISO-2022-JP-2004 has no such set: no code here.
    set(range(0xFF61, 0xFFA0))
    # U+00A5 and U+203E: glibc writes them in JIS X 0201 Roman (ESC ( J);
    # here they are written as the fullwidth signs, counted as not identical.
    | {0x00A5, 0x203E}
    # The ten positions whose glyphs changed in 2004: ESC $ ( Q here, ESC $ B
    # in the 2000 edition.
    | GLYPH_CHANGED
)

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t)]
FAILED = ctypes.c_size_t(-1).value


class Glibc:
    def __init__(self, to):
        self.cd = libc.iconv_open(to.encode(), b"UTF-16LE")
        if self.cd == FAILED:
            raise SystemExit("glibc has no converter to " + to)
        self.buf = ctypes.create_string_buffer(256)

    def encode(self, text):
        """The bytes of text and the end of the output, or None on failure."""
        data = text.encode("utf-16-le", "surrogatepass")
        src, inleft = ctypes.c_char_p(data), ctypes.c_size_t(len(data))
        dst, outleft = ctypes.c_char_p(ctypes.addressof(self.buf)), ctypes.c_size_t(256)
        ok = libc.iconv(self.cd, ctypes.byref(src), ctypes.byref(inleft), ctypes.byref(dst),
                        ctypes.byref(outleft)) != FAILED
        libc.iconv(self.cd, None, None, ctypes.byref(dst), ctypes.byref(outleft))
        libc.iconv(self.cd, None, None, None, None)
        return self.buf.raw[:256 - outleft.value] if ok else None


def compare(ours, theirs, skip, normalise, problems):
    for cp in list(range(0xD800)) + list(range(0xE000, 0x110000)):
        if cp in skip:
            continue
        got, count = ours.encode(chr(cp))
        want = theirs.encode(chr(cp))
        if want is None:
            ok = got == b"?" and count == 1
        else:
            ok = got == normalise(want) and count == 0
        if not ok:
            problems.append("U+%04X: %s (count %d), glibc %s" %
                            (cp, got.hex(), count, want.hex() if want is not None else None))


def main():
    euc, iso = Module(sys.argv[1]), Module(sys.argv[2])
    problems = []
    compare(euc, Glibc("EUC-JISX0213"), MAPPING_DIFFERENCES | set(SUBSTITUTES), lambda b: b,
            problems)
    # ISO-2022-JP-3 is of the 2000 edition: its plane 1 is ESC $ ( O.
    compare(iso, Glibc("ISO-2022-JP-3"), MAPPING_DIFFERENCES | ISO_DIFFERENCES | set(SUBSTITUTES),
            lambda b: b.replace(b"\x1b$(O", b"\x1b$(Q"), problems)
    for p in problems[:40]:
        print(p)
    print("%d differences beyond the listed ones" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
