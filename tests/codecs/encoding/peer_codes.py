#!/usr/bin/env python3
"""Every code point U+0000-U+10FFFF through the modules of the three byte
forms against both peers of each form (Python's codec and glibc's converter):
a character that a peer writes and a module replaces with '?' fails the
test, unless the table below lists it with its reason. Then the list of
substitutes in docs/behaviour.md is checked against what the modules write,
what the decoder reads back and whose code each one is.

Usage: peer_codes.py SJIS_MODULE EUC_MODULE ISO_MODULE SJIS_DECODER BEHAVIOUR_MD
(the modules from UTF-16; the decoder Shift_JIS-2004 to UTF-16)
"""
import ctypes
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from glibc_oracle import Glibc, libc  # noqa: E402
from python_codec_oracle import PLANE2_ROWS, Module  # noqa: E402

FORMS = ("Shift_JIS-2004", "EUC-JIS-2004", "ISO-2022-JP-2004")
PYTHON = {"Shift_JIS-2004": "shift_jis_2004", "EUC-JIS-2004": "euc_jis_2004",
          "ISO-2022-JP-2004": "iso2022_jp_2004"}
GLIBC = {"Shift_JIS-2004": "SHIFT_JISX0213", "EUC-JIS-2004": "EUC-JISX0213",
         "ISO-2022-JP-2004": "ISO-2022-JP-3"}


def jis_x0212(form, peer, code):
    return form == "EUC-JIS-2004" and code[0] == 0x8F and code[1] - 0xA0 not in PLANE2_ROWS


def jis_x0201_katakana(form, peer, code):
    return form == "ISO-2022-JP-2004" and peer == "glibc" and code.startswith(b"\x1b(I")


# What a peer writes that has no code here, and why.
NO_CODE_HERE = [
    (jis_x0212, "JIS X 0212 (8F and a row that plane 2 lacks) is no part of EUC-JIS-2004"),
    (jis_x0201_katakana, "ISO-2022-JP-2004 has no halfwidth katakana set (ESC ( I)"),
]
# Substitutes that are no peer's code, and why.
OUR_OWN = {
    0x00A5: "the peers' 5C (ESC ( J 5C) is the backslash here; the fullwidth yen sign",
    0x203E: "the peers' 7E (ESC ( J 7E) is the tilde here; the fullwidth macron",
}


def python_code(form, cp):
    try:
        return chr(cp).encode(PYTHON[form])
    except UnicodeEncodeError:
        return None


def peer_code(peer, form, cp):
    """What the peer writes for cp, glibc's plane 1 spelled as ISO-2022-JP-2004's;
    None when it writes nothing."""
    if peer == "Python":
        return python_code(form, cp)
    code = GLIBCS[form].encode(chr(cp))
    return code.replace(b"\x1b$(O", b"\x1b$(Q") if code else None


# The code points from U+0080 on, in runs of CHUNK, each character on a line
# of its own: a run goes through a converter in one call, and line i of the
# output is what character i became. (ASCII is its own byte in every form
# and converter; the walk takes it one by one.)
CHUNK = 4096
ESCAPE = re.compile(rb"\x1b(\(.|\$\(.|\$.)")
CODE_POINTS = [cp for cp in range(0x80, 0x110000) if not 0xD800 <= cp <= 0xDFFF]


def runs():
    for i in range(0, len(CODE_POINTS), CHUNK):
        yield CODE_POINTS[i:i + CHUNK]


def lines_of(out, run):
    lines = [ESCAPE.sub(b"", line) for line in out.split(b"\n")]
    assert len(lines) == len(run) + 1, "one line per character"
    return zip(run, lines)


def ours_in_runs(path, flags):
    """{code point: its line} through one of our modules, under flags."""
    lib = ctypes.CDLL(path)
    lib._icv_open_attr.restype = ctypes.c_void_p
    lib._icv_open_attr.argtypes = [ctypes.c_int, ctypes.c_void_p]
    lib._icv_close.argtypes = [ctypes.c_void_p]
    lib._icv_iconv.restype = ctypes.c_size_t
    lib._icv_iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                               ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                               ctypes.POINTER(ctypes.c_size_t)]
    room = CHUNK * 64
    buf = ctypes.create_string_buffer(room)
    found = {}
    for run in runs():
        data = b"\xff\xfe" + "".join(chr(cp) + "\n" for cp in run).encode("utf-16-le")
        st = lib._icv_open_attr(flags, None)
        src, inleft = ctypes.c_char_p(data), ctypes.c_size_t(len(data))
        dst, outleft = ctypes.c_char_p(ctypes.addressof(buf)), ctypes.c_size_t(room)
        ok = lib._icv_iconv(st, ctypes.byref(src), ctypes.byref(inleft), ctypes.byref(dst),
                            ctypes.byref(outleft)) != ctypes.c_size_t(-1).value
        lib._icv_iconv(st, None, None, ctypes.byref(dst), ctypes.byref(outleft))
        lib._icv_close(st)
        assert ok and inleft.value == 0, "a run through %s" % path
        found.update(lines_of(buf.raw[:room - outleft.value], run))
    return found


def glibc_in_runs(name):
    """The code points that glibc's converter writes (a non-empty line), by
    runs under //IGNORE."""
    cd = libc.iconv_open((name + "//IGNORE").encode(), b"UTF-16LE")
    room = CHUNK * 64
    buf = ctypes.create_string_buffer(room)
    writes = set()
    for run in runs():
        data = "".join(chr(cp) + "\n" for cp in run).encode("utf-16-le")
        src, inleft = ctypes.c_char_p(data), ctypes.c_size_t(len(data))
        dst, outleft = ctypes.c_char_p(ctypes.addressof(buf)), ctypes.c_size_t(room)
        # Under //IGNORE glibc may stop after skipping; it is called on.
        for _ in range(len(run) + 1):
            libc.iconv(cd, ctypes.byref(src), ctypes.byref(inleft), ctypes.byref(dst),
                       ctypes.byref(outleft))
            if inleft.value == 0:
                break
        libc.iconv(cd, None, None, ctypes.byref(dst), ctypes.byref(outleft))
        assert inleft.value == 0, "a run through glibc's " + name
        writes.update(cp for cp, line in lines_of(buf.raw[:room - outleft.value], run) if line)
    libc.iconv_close(ctypes.c_void_p(cd))
    return writes


def walk(modules, paths, problems):
    """{code point: {form: (bytes, {peer: bytes})}} of the characters written
    as substitutes."""
    substitutes = {}
    for form, path in zip(FORMS, paths):
        no_code = {cp for cp, line in ours_in_runs(path, 0).items() if line == b"?"}
        not_identical = {cp for cp, line in ours_in_runs(path, 0x1000).items() if b"NI--" in line}
        if not no_code <= not_identical:
            problems.append("%s: '?' not counted at %s" % (form, sorted(no_code - not_identical)[:5]))
        written_by_a_peer = glibc_in_runs(GLIBC[form]) | {
            cp for cp in not_identical if python_code(form, cp) is not None}
        # One by one: ASCII, the substitutes, and what a peer writes without
        # an identical code here.
        candidates = (set(range(0x80)) | (not_identical - no_code)
                      | (written_by_a_peer & not_identical))
        for cp in sorted(candidates):
            got, count = modules[form].encode(chr(cp))
            if count == 0:
                continue
            peers = {p: peer_code(p, form, cp) for p in ("Python", "glibc")}
            if got != b"?":
                substitutes.setdefault(cp, {})[form] = (got, peers)
                continue
            for peer, code in peers.items():
                if code is None:
                    continue
                if not any(rule(form, peer, code) for rule, _ in NO_CODE_HERE):
                    problems.append("%s U+%04X: %s writes %s, the module '?'" %
                                    (form, cp, peer, code.hex()))
    return substitutes


def written(text):
    """The bytes of a table cell: hex pairs and the words ESC, $, (, B, Q, P."""
    words = {"ESC": 0x1B, "$": 0x24, "(": 0x28, "B": 0x42, "Q": 0x51, "P": 0x50}
    return bytes(words[w] if w in words else int(w, 16) for w in text.split())


def decode(lib, code):
    """Our decoder's reading of one code, as code points."""
    out = ctypes.create_string_buffer(64)
    inlen, outlen = ctypes.c_size_t(len(code)), ctypes.c_size_t(64)
    lib._icv_iconvstr(code, ctypes.byref(inlen), out, ctypes.byref(outlen), 1)
    text = out.raw[:64 - outlen.value].decode("utf-16")
    return [ord(c) for c in text]


def check_document(path, substitutes, decoder, problems):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Substitutes on the way back", 1)[1].split("\n## ", 1)[0]
    rows = re.findall(r"^\| U\+([0-9A-F]{4,6})[^|]*\|([^|]*)\|([^|]*)\|([^|]*)\|"
                      r" U\+([0-9A-F]{4,6}) \|([^|]*)\|$", section, re.M)
    listed = {int(r[0], 16): r for r in rows}
    if set(listed) != set(substitutes):
        problems.append("the document lists %s, the modules write %s as substitutes" %
                        (sorted("%04X" % c for c in listed),
                         sorted("%04X" % c for c in substitutes)))
    for cp, (_, sjis, euc, iso, back, whose) in sorted(listed.items()):
        forms = substitutes.get(cp, {})
        for form, cell in zip(FORMS, (sjis, euc, iso)):
            want = written(cell) + (b"\x1b(B" if form == "ISO-2022-JP-2004" else b"")
            if form not in forms or forms[form][0] != want:
                problems.append("%s U+%04X: the document says %s" % (form, cp, cell.strip()))
        if decode(decoder, written(sjis)) != [int(back, 16)]:
            problems.append("U+%04X: %s does not read back as U+%s" % (cp, sjis.strip(), back))
        # Whose code: the peers that write it in every form (plane 1 designated
        # either way), or ours, with a reason.
        def plane1(code):
            return code.replace(b"\x1b$B", b"\x1b$(Q") if code else code

        peers = [p for p in ("Python", "glibc")
                 if forms and all(plane1(code) == plane1(peer_codes[p])
                                  for code, peer_codes in forms.values())]
        if whose.strip() != (", ".join(peers) if peers else "ours"):
            problems.append("U+%04X: the document says %s, the peers' codes %s" %
                            (cp, whose.strip(), peers))
        if not peers and cp not in OUR_OWN:
            problems.append("U+%04X: a substitute that no peer writes, with no reason" % cp)


def main():
    modules = dict(zip(FORMS, (Module(path) for path in sys.argv[1:4])))
    for m in modules.values():
        m.out = ctypes.create_string_buffer(64)  # one character's room: quick to read
    decoder = ctypes.CDLL(sys.argv[4])
    decoder._icv_iconvstr.restype = ctypes.c_size_t
    decoder._icv_iconvstr.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t),
                                      ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t),
                                      ctypes.c_int]
    problems = []
    substitutes = walk(modules, sys.argv[1:4], problems)
    check_document(sys.argv[5], substitutes, decoder, problems)
    for p in problems[:40]:
        print(p)
    print("%d substitutes, %d problems" % (len(substitutes), len(problems)))
    return 1 if problems else 0


GLIBCS = {form: Glibc(name) for form, name in GLIBC.items()}

if __name__ == "__main__":
    sys.exit(main())
