#!/usr/bin/env python3
"""Shift_JIS-2004 to UTF-8 against Python's shift_jis_2004 decoder.

Usage: oracles.py codes MODULE
       oracles.py qoriconv QORICONV SAMPLE

codes: every single byte and every lead/trail pair through the module's
one-shot conversion, against the codec's text encoded as UTF-8, with this
system's deviations (the way back's oracle lists them) and U+FFFD where the
codec has no character.
qoriconv: the program on the sample, at several buffer sizes and with hex
restore, against the codec.
"""
import ctypes
import os
import pathlib
import subprocess
import sys

# The generated facts of the mapping (jisx0213/x0213_facts.py), found from here up.
sys.path.insert(0, next(str(p / "jisx0213") for p in pathlib.Path(__file__).resolve().parents
                        if (p / "jisx0213" / "x0213_facts.py").is_file()))
from x0213_facts import DEVIATIONS, LEADS, TRAILS  # noqa: E402

FFFD = "\ufffd".encode()


def expected(code):
    """(UTF-8 bytes, non-identical count) for one code, or None where the
    module fails (an illegal byte, a lead byte without a trail byte)."""
    for dev_code, ours, _ in DEVIATIONS:
        if code == dev_code:
            return chr(ours).encode(), 0
    if len(code) == 1:
        b = code[0]
        if b < 0x80:
            return code, 0  # the single bytes are ASCII, 0x5C and 0x7E included
        if 0xA1 <= b <= 0xDF:
            return code.decode("shift_jis_2004").encode(), 0
        return None
    try:
        return code.decode("shift_jis_2004").encode(), 0
    except UnicodeDecodeError:
        return FFFD, 1


def check_codes(module):
    lib = ctypes.CDLL(module, use_errno=True)
    lib._icv_iconvstr.restype = ctypes.c_size_t
    lib._icv_iconvstr.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t),
                                  ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t), ctypes.c_int]
    out = ctypes.create_string_buffer(64)

    def ours(code):
        inlen = ctypes.c_size_t(len(code))
        outlen = ctypes.c_size_t(64)
        count = lib._icv_iconvstr(code, ctypes.byref(inlen), out, ctypes.byref(outlen), 1)
        if count == ctypes.c_size_t(-1).value:
            return None
        return out.raw[:64 - outlen.value], count

    codes = [bytes([b]) for b in range(256)]
    codes += [bytes([lead, trail]) for lead in LEADS for trail in TRAILS]
    problems = []
    pairs = 0
    for code in codes:
        want = expected(code)
        got = ours(code)
        if got != want:
            problems.append("%s: %s, expected %s" % (code.hex(), got, want))
        if want and len(want[0].decode()) == 2:
            pairs += 1
    if pairs != 25:
        problems.append("%d two-code-point characters, expected 25" % pairs)
    for p in problems[:40]:
        print(p)
    print("%d codes, %d differences" % (len(codes), len(problems)))
    return 1 if problems else 0


def check_qoriconv(qoriconv, sample):
    with open(sample, "rb") as f:
        data = f.read()
    want = data.decode("shift_jis_2004").encode()
    env = dict(os.environ)
    env.pop("QOR_ICONV_PATH", None)
    problems = []
    cases = [(["-f", "sjis-2004", "-t", "utf-8", sample], b"", want)]
    for size in (1, 2, 3, 5, 7, 64):
        cases.append((["-f", "Shift_JIS-2004", "-t", "UTF8", f"--buffer-size={size}", sample],
                      b"", want))
    # A restored byte is written raw, first or not; no mark goes before it.
    restore = b"IL--41NI--42\x82\xa0IL--4aNIL--43"
    restored = b"\x41" + "NI--42\u3042IL--4aN".encode() + b"\x43"
    for size in (None, 1, 3, 6, 7):
        option = [] if size is None else [f"--buffer-size={size}"]
        cases.append((["-f", "sjis-2004", "-t", "utf-8", "--restore-hex=IL"] + option,
                      restore, restored))
    for args, stdin, expect in cases:
        result = subprocess.run([qoriconv] + args, input=stdin, capture_output=True, env=env)
        if result.returncode != 0 or result.stdout != expect:
            problems.append("%s: exit %d, %r, stderr %r" % (
                " ".join(args), result.returncode, result.stdout[:80], result.stderr))
    for p in problems:
        print(p)
    print("%d runs, %d differences" % (len(cases), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    if sys.argv[1] == "codes":
        sys.exit(check_codes(sys.argv[2]))
    sys.exit(check_qoriconv(sys.argv[2], sys.argv[3]))
