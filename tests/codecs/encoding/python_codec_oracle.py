#!/usr/bin/env python3
"""Every code point through the EUC-JIS-2004 and ISO-2022-JP-2004 modules
against Python's euc_jis_2004 and iso2022_jp_2004 encoders, with this
system's deviations applied; then random texts through the ISO-2022-JP-2004
module and back through Python's decoder, with the structure of the output
checked (no repeated designation, ASCII before every line end and at the
end).

Usage: python_codec_oracle.py [--utf8] EUC_MODULE ISO_MODULE
(--utf8: modules that read UTF-8; the text is given to them as UTF-8.)
"""
import ctypes
import os
import pathlib
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from python_oracle import SUBSTITUTES  # noqa: E402  (the way back's table)

# The generated facts of the mapping (jisx0213/x0213_facts.py), found from here up.
sys.path.insert(0, next(str(p / "jisx0213") for p in pathlib.Path(__file__).resolve().parents
                        if (p / "jisx0213" / "x0213_facts.py").is_file()))
from x0213_facts import DEVIATIONS, LEADS  # noqa: E402

# Plane-2 rows of JIS X 0213. Python's euc_jis_2004 also writes JIS X 0212
# characters, as 8F and a row outside these: that set is not part of this
# system's EUC-JIS-2004, so those characters have no code here.
PLANE2_ROWS = {1, 3, 4, 5, 8, 12, 13, 14, 15} | set(range(78, 95))

# The ten JIS X 0208 positions whose glyphs changed in 2004: this system
# writes them after ESC $ ( Q, Python after ESC $ B.
GLYPH_CHANGED = {0x5036, 0x5265, 0x53F1, 0x5451, 0x5618, 0x598D, 0x5C4F, 0x5E76, 0x75E9, 0x7E4B}
# U+FF5E: Python's euc_jis_2004 writes it at 1-2-18 (as does this system),
# its iso2022_jp_2004 not at all.
ISO_ONLY_PYTHON_LACKS = {0xFF5E}


def sjis_position(code):
    """(plane, row, cell) of a Shift_JIS-2004 pair, by the rules of the form."""
    lead, trail = code[0], code[1]
    if lead >= 0xF0:
        plane = 2
        pair = [(1, 8), (3, 4), (5, 12), (13, 14), (15, 78)][lead - 0xF0] if lead < 0xF5 else None
        if pair is None:
            first = 79 + 2 * (lead - 0xF5)
            pair = (first, first + 1)
    else:
        plane = 1
        first = 2 * ((lead - 0x81) if lead < 0xA0 else (lead - 0xE0 + 31)) + 1
        pair = (first, first + 1)
    even = trail >= 0x9F
    row = pair[1] if even else pair[0]
    cell = trail - 0x9E if even else (trail - 0x3F if trail < 0x7F else trail - 0x40)
    return plane, row, cell


def euc_of_position(plane, row, cell):
    return (b"\x8f" if plane == 2 else b"") + bytes([row + 0xA0, cell + 0xA0])


def jisx0208_positions():
    """The positions that Python's iso2022_jp decoder reads after ESC $ B."""
    found = set()
    for row in range(1, 95):
        for cell in range(1, 95):
            try:
                (b"\x1b$B" + bytes([row + 0x20, cell + 0x20]) + b"\x1b(B").decode("iso2022_jp")
            except UnicodeDecodeError:
                continue
            found.add((row, cell))
    return found


def iso_of_euc(euc, subset):
    """The ISO-2022-JP-2004 bytes of one character given as EUC-JIS-2004."""
    if len(euc) == 1:
        return euc
    if euc[0] == 0x8E:
        return None  # halfwidth katakana: no set
    if euc[0] == 0x8F:
        return b"\x1b$(P" + bytes([euc[1] - 0x80, euc[2] - 0x80]) + b"\x1b(B"
    row, cell = euc[0] - 0xA0, euc[1] - 0xA0
    esc = b"\x1b$B" if (row, cell) in subset else b"\x1b$(Q"
    return esc + bytes([euc[0] - 0x80, euc[1] - 0x80]) + b"\x1b(B"


def expected_euc():
    """{code point: (bytes, non-identical count)} of every character with a
    code or a substitute, as this system writes it."""
    want = {}
    for cp in list(range(0xD800)) + list(range(0xE000, 0x110000)):
        try:
            code = chr(cp).encode("euc_jis_2004")
        except UnicodeEncodeError:
            continue
        if code[0] == 0x8F and code[1] - 0xA0 not in PLANE2_ROWS:
            continue
        want[cp] = (code, 0)
    for code, ours, common in DEVIATIONS:
        pos = euc_of_position(*sjis_position(code))
        if want.get(common, (None,))[0] == pos:
            del want[common]
        want[ours] = (pos, 0)
    for cp in range(0x80):  # ASCII is its own byte, also where a position deviates
        want[cp] = (bytes([cp]), 0)
    for cp, code in SUBSTITUTES.items():
        want[cp] = (euc_of_position(*sjis_position(code)), 1)
    return want


class Module:
    def __init__(self, path, utf8=False):
        self.utf8 = utf8
        self.lib = ctypes.CDLL(path)
        f = self.lib._icv_iconvstr
        f.restype = ctypes.c_size_t
        f.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p,
                      ctypes.POINTER(ctypes.c_size_t), ctypes.c_int]
        self.out = ctypes.create_string_buffer(1 << 16)

    def encode(self, text):
        # After a mark, so that U+FEFF at the start of the text is a character.
        data = (b"\xef\xbb\xbf" + text.encode("utf-8") if self.utf8 else
                b"\xff\xfe" + text.encode("utf-16-le", "surrogatepass"))
        inlen = ctypes.c_size_t(len(data))
        room = len(self.out)
        outlen = ctypes.c_size_t(room)
        count = self.lib._icv_iconvstr(data, ctypes.byref(inlen), self.out, ctypes.byref(outlen), 1)
        return self.out.raw[:room - outlen.value], count


def check_every_code_point(euc, iso, problems):
    """Single code points, and the 25 pairs that are one character."""
    want = expected_euc()
    subset = jisx0208_positions()
    changed = {tuple(b - 0xA0 for b in chr(cp).encode("euc_jp")) for cp in GLYPH_CHANGED}
    require(len(changed) == 10 and changed <= subset, "the ten changed glyphs lie in JIS X 0208",
            problems)
    subset -= changed
    check_pairs(euc, iso, subset, problems)
    for cp in list(range(0xD800)) + list(range(0xE000, 0x110000)):
        code, count = want.get(cp, (b"?", 1))
        iso_code = iso_of_euc(code, subset)
        iso_count = count
        if iso_code is None:
            iso_code, iso_count = b"?", 1
        got = euc.encode(chr(cp))
        if got != (code, count):
            problems.append("EUC U+%04X: %s (count %d), expected %s" %
                            (cp, got[0].hex(), got[1], code.hex()))
        got = iso.encode(chr(cp))
        if got != (iso_code, iso_count):
            problems.append("ISO U+%04X: %s (count %d), expected %s" %
                            (cp, got[0].hex(), got[1], iso_code.hex()))
        # The designation rules against Python's encoder, where the mapping
        # agrees.
        if count == 0 and iso_count == 0 and cp not in ISO_ONLY_PYTHON_LACKS:
            if cp in {c for _, c, _ in DEVIATIONS}:
                continue
            theirs = chr(cp).encode("iso2022_jp_2004")
            if cp in GLYPH_CHANGED:
                theirs = theirs.replace(b"\x1b$B", b"\x1b$(Q")
            if theirs != iso_code:
                problems.append("ISO U+%04X: expected %s, Python's encoder %s" %
                                (cp, iso_code.hex(), theirs.hex()))
    return want


def check_pairs(euc, iso, subset, problems):
    pairs = 0
    for lead in LEADS:
        for trail in range(0x40, 0xFD):
            try:
                text = bytes([lead, trail]).decode("shift_jis_2004")
            except UnicodeDecodeError:
                continue
            if len(text) == 2:
                pairs += 1
                # Some versions of Python's iso2022_jp_2004 encoder fail on
                # these; its euc_jis_2004 encoder gives the position.
                code = text.encode("euc_jis_2004")
                for m, want in ((euc, code), (iso, iso_of_euc(code, subset))):
                    got = m.encode(text)
                    if got != (want, 0):
                        problems.append("%s: %s, expected %s" % (text.encode("unicode_escape"),
                                                                 got[0].hex(), want.hex()))
    require(pairs == 25, "25 composed characters", problems)


ESCAPES = {b"\x1b(B": "ascii", b"\x1b(J": "roman", b"\x1b$B": "jisx0208",
           b"\x1b$(Q": "plane1", b"\x1b$(P": "plane2"}


def structure_problems(out):
    """What is wrong with the designations of ISO-2022-JP output."""
    set_now, i = "ascii", 0
    while i < len(out):
        if out[i] == 0x1B:
            for esc, name in ESCAPES.items():
                if out.startswith(esc, i):
                    if name == set_now:
                        return "repeated designation at %d" % i
                    set_now = name
                    i += len(esc)
                    break
            else:
                return "unknown escape at %d" % i
            continue
        if out[i] in (0x0A, 0x0D) and set_now != "ascii":
            return "line end in %s at %d" % (set_now, i)
        i += 1 if set_now in ("ascii", "roman") else 2
    return None if set_now == "ascii" else "ends in " + set_now


def check_random_texts(iso, want, problems):
    # Characters the round trip through Python's decoder gives back.
    deviating = {c for _, c, _ in DEVIATIONS} | set(SUBSTITUTES) | ISO_ONLY_PYTHON_LACKS
    # Controls (ESC among them) come only as the line ends chosen below.
    pool = [cp for cp, (code, count) in want.items()
            if count == 0 and cp not in deviating and code[0] != 0x8E and cp >= 0x20]
    rng = random.Random(2004)
    for n in range(3000):
        text = "".join(chr(rng.choice(pool)) if rng.random() < 0.7 else rng.choice("a\n\r ")
                       for _ in range(rng.randint(1, 40)))
        out, count = iso.encode(text)
        what = structure_problems(out)
        if what is not None:
            problems.append("%s: %s (%s)" % (text.encode("unicode_escape"), what, out.hex()))
        elif out.decode("iso2022_jp_2004") != text or count != 0:
            problems.append("%s: round trip %s" % (text.encode("unicode_escape"), out.hex()))


def require(cond, what, problems):
    if not cond:
        problems.append("not so: " + what)


def main():
    args = sys.argv[1:]
    utf8 = args[0] == "--utf8"
    euc, iso = Module(args[-2], utf8), Module(args[-1], utf8)
    problems = []
    want = check_every_code_point(euc, iso, problems)
    check_random_texts(iso, want, problems)
    for p in problems[:40]:
        print(p)
    print("%d code points with a code, %d differences" % (len(want), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
