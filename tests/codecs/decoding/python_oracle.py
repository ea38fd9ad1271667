#!/usr/bin/env python3
"""Every code of EUC-JIS-2004 and ISO-2022-JP-2004 through the modules against
Python's euc_jis_2004 and iso2022_jp_2004 decoders, and broken EUC-JIS-2004
through the module's hex text and back through Python's encoder.

The differences allowed are the generator's: its deviations from the codec
and its positions without a character (which the modules write as U+FFFD and
the codec rejects), found by position; and the designations the codec does not
read (ESC $ @, ESC $ ( O, ESC ( J), which are judged against the codec's
reading of the same set under another designation; and the rows that plane 2
lacks, which the EUC codec reads as JIS X 0212 and the module as illegal.

Usage: python_oracle.py MODULE_DIR
"""
import ctypes
import os
import random
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
import gen_x0213_tables as gen  # noqa: E402

EILSEQ, EINVAL = 84, 22
HEX_BOTH = 0x0200 | 0x1000


class Module:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path, use_errno=True)
        self.lib._icv_open_attr.restype = ctypes.c_void_p
        self.lib._icv_open_attr.argtypes = [ctypes.c_int, ctypes.c_void_p]
        self.lib._icv_iconv.restype = ctypes.c_size_t
        self.lib._icv_iconv.argtypes = [ctypes.c_void_p] * 5
        self.lib._icv_close.argtypes = [ctypes.c_void_p]

    def decode(self, data, flags=0):
        """The text, or the errno of a failed call."""
        st = self.lib._icv_open_attr(flags, None)
        inbuf = ctypes.create_string_buffer(data, len(data))
        ip = ctypes.c_void_p(ctypes.addressof(inbuf))
        il = ctypes.c_size_t(len(data))
        size = 8 * len(data) + 64
        out = ctypes.create_string_buffer(size)
        op = ctypes.c_void_p(ctypes.addressof(out))
        ol = ctypes.c_size_t(size)
        r = self.lib._icv_iconv(st, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op),
                                ctypes.byref(ol))
        err = ctypes.get_errno()
        self.lib._icv_close(st)
        if r == 2**64 - 1:
            return err
        raw = out.raw[:size - ol.value]
        return raw[2:].decode("utf-16-le") if raw else ""


def codec(data, name):
    try:
        return data.decode(name)
    except UnicodeDecodeError:
        return EILSEQ


def listed_differences():
    """{(plane, row, cell): (the modules' text, the codec's text)}."""
    by = {}
    for (lead, trail), (ours, theirs) in gen.DEVIATIONS.items():
        by[gen.position(lead, trail)] = (chr(ours), chr(theirs))
    for plane, row, first, last in gen.EMPTY_RANGES:
        for cell in range(first, last + 1):
            by[(plane, row, cell)] = ("\ufffd", EILSEQ)
    return by


def ascii_in_shift_jis_only():
    """Positions that the codec of Shift_JIS alone decodes to ASCII (so they
    deviate there and may agree in the other forms)."""
    return {gen.position(*code) for code in gen.ASCII_PAIRS}


def compare(problems, hit, what, ours, theirs, pos, listed):
    if pos and what.startswith("8f") and pos[1] not in gen.PLANE2_REACHED_ROWS:
        # The codec reads the rows that plane 2 lacks as JIS X 0212.
        if ours != EILSEQ:
            problems.append("%s: %r in a row plane 2 lacks" % (what, ours))
    elif pos in listed and ours != theirs:
        hit.add(pos)
        if (ours, theirs) != listed[pos]:
            problems.append("%s: %r, codec %r, listed %r" % (what, ours, theirs, listed[pos]))
    elif ours != theirs and not (isinstance(ours, int) and isinstance(theirs, int)):
        problems.append("%s: %r, codec %r" % (what, ours, theirs))


def check_euc(m, problems, listed):
    hit = set()
    for b in range(256):
        for data in (bytes([b]), bytes([0x8E, b])):
            compare(problems, hit, data.hex(), m.decode(data), codec(data, "euc_jis_2004"), None,
                    listed)
    for plane in (1, 2):
        for row in range(1, 95):
            for cell in range(1, 95):
                data = (b"\x8f" if plane == 2 else b"") + bytes([row + 0xA0, cell + 0xA0])
                compare(problems, hit, data.hex(), m.decode(data), codec(data, "euc_jis_2004"),
                        (plane, row, cell), listed)
    if hit != set(listed) - ascii_in_shift_jis_only():
        problems.append("EUC: listed but equal: %s" % sorted(set(listed) - hit))


def check_iso(m, problems, listed):
    hit = set()
    # (designation, the codec and designation that judge it)
    singles = [(b"", "iso2022_jp_2004", b""), (b"\x1b(B", "iso2022_jp_2004", b"\x1b(B"),
               (b"\x1b(J", "iso2022_jp", b"\x1b(J")]
    for ours_esc, name, their_esc in singles:
        for b in range(0x80):
            if b != 0x1B:
                compare(problems, hit, (ours_esc + bytes([b])).hex(), m.decode(ours_esc + bytes([b])),
                        codec(their_esc + bytes([b]), name), None, listed)
    doubles = [(b"\x1b$B", b"\x1b$B"), (b"\x1b$@", b"\x1b$B"), (b"\x1b$(Q", b"\x1b$(Q"),
               (b"\x1b$(O", b"\x1b$(Q"), (b"\x1b$(P", b"\x1b$(P")]
    for ours_esc, their_esc in doubles:
        plane = 2 if ours_esc.endswith(b"P") else 1
        for row in range(1, 95):
            for cell in range(1, 95):
                pair = bytes([row + 0x20, cell + 0x20])
                compare(problems, hit, (ours_esc + pair).hex(), m.decode(ours_esc + pair),
                        codec(their_esc + pair, "iso2022_jp_2004"), (plane, row, cell), listed)
    if not set(listed) - ascii_in_shift_jis_only() <= hit:
        problems.append("ISO-2022-JP: listed but equal: %s" % sorted(set(listed) - hit))


def check_euc_round_trip(m, problems):
    """Bytes with bad sequences, decoded with both hex flags; the hex texts
    turned back into their bytes and the rest encoded by Python's codec give
    the bytes again."""
    deviating = set()
    for code in gen.DEVIATIONS:  # their characters are encoded elsewhere
        plane, row, cell = gen.position(*code)
        deviating.add((b"\x8f" if plane == 2 else b"") + bytes([row + 0xA0, cell + 0xA0]))
    good = [b"a", b"Z", b" ", b"\n", b"I", b"L", b"-", b"\\", b"~", b"\x8e\xb1", b"\xa4\xa2",
            b"\xa4\xf7", b"\xb0\xa1", b"\xfe\xfe", b"\x8f\xa1\xa1", b"\x8f\xfe\xf6", b"\xa1\xa1"]
    bad = [b"\x80", b"\xff", b"\x8e", b"\x8f\xa2\xa1", b"\xa4\xfc", b"\x8f\xfe\xfe", b"\xa1", b"\x8f"]
    rng = random.Random(2004)
    for _ in range(2000):
        pieces = []
        for _ in range(rng.randrange(1, 30)):
            p = rng.choice(good + bad)
            # a lone lead byte takes the next byte as its second when it can
            if pieces and pieces[-1] in (b"\xa1", b"\x8e", b"\x8f") and p[0] >= 0xA1:
                continue
            pieces.append(p)
        data = b"".join(pieces)
        if data[-1:] in (b"\xa1", b"\x8e", b"\x8f"):
            data += b"."
        assert not deviating & set(pieces)
        text = m.decode(data, HEX_BOTH)
        if isinstance(text, int):
            problems.append("%s: errno %d" % (data.hex(), text))
            continue
        if re.search(r"(IL|NI)--[0-9A-F]{2}", re.sub(r"(IL|NI)--[0-9A-F]{2}", "", text)):
            continue  # the text holds a hex form of its own
        back = b"".join(bytes([int(part[4:], 16)]) if re.fullmatch(r"(IL|NI)--[0-9A-F]{2}", part)
                        else part.encode("euc_jis_2004")
                        for part in re.split(r"((?:IL|NI)--[0-9A-F]{2})", text) if part)
        if back != data:
            problems.append("round trip of %s gave %s" % (data.hex(), back.hex()))


def main():
    folder = sys.argv[1]
    listed = listed_differences()
    problems = []
    check_euc(Module(os.path.join(folder, "EUC-JIS-2004_TO_UTF-16.so")), problems, listed)
    iso = Module(os.path.join(folder, "ISO-2022-JP-2004_TO_UTF-16.so"))
    check_iso(iso, problems, listed)
    check_euc_round_trip(Module(os.path.join(folder, "EUC-JIS-2004_TO_UTF-16.so")), problems)
    for p in problems[:40]:
        print(p)
    print("%d differences not listed" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
