"""End-to-end tests of the gconv module with the machine's glibc.

Run as: gconv_e2e.py GCONV_DIR QORICONV ICONV_CHUNKS SAMPLE TEST_NAME

Every conversion goes through glibc: the iconv program, or iconv_chunks (an
iconv(3) caller that feeds input and output room in chunks of given sizes),
with GCONV_PATH naming the build's gconv folder. The expected UTF-16 is
qoriconv's output for the same input; the expected output in any other
encoding is that UTF-16 converted by glibc's own UTF-16 converter. Error
messages and exit codes are compared with glibc's own SHIFT_JISX0213
converter on input that is bad for both.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

# The generated facts of the mapping (jisx0213/x0213_facts.py), found from here up.
sys.path.insert(0, next(str(p / "jisx0213") for p in pathlib.Path(__file__).resolve().parents
                        if (p / "jisx0213" / "x0213_facts.py").is_file()))
import x0213_facts  # noqa: E402

GCONV_DIR, QORICONV, ICONV_CHUNKS, SAMPLE = sys.argv[1:5]
ENV = dict(os.environ, GCONV_PATH=GCONV_DIR, LC_ALL="C")
ENV.pop("QOR_ICONV_PATH", None)
TIMEOUT = 30


def run(args, data, env=ENV):
    p = subprocess.run(args, input=data, capture_output=True, env=env, timeout=TIMEOUT)
    return p.returncode, p.stdout, p.stderr.decode()


def iconv(frm, to, data, *options):
    return run(["iconv", *options, "-f", frm, "-t", to], data)


def chunks(frm, to, data, inchunk, outchunk):
    """(stdout, the result line) of iconv_chunks."""
    rc, out, err = run([ICONV_CHUNKS, frm, to, str(inchunk), str(outchunk)], data)
    return out, err.strip().splitlines()[-1]


def qoriconv_utf16(data):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.sjis")
        with open(src, "wb") as f:
            f.write(data)
        rc, out, err = run([QORICONV, "-f", "Shift_JIS-2004", "-t", "UTF-16", src], b"")
    assert rc == 0, err
    return out


def from_utf16(utf16, to):
    """utf16 converted by glibc without our module."""
    env = {k: v for k, v in ENV.items() if k != "GCONV_PATH"}
    rc, out, err = run(["iconv", "-f", "UTF-16", "-t", to], utf16, env)
    assert rc == 0, err
    return out


def every_mapped_code():
    """Every single byte but NUL, then every double-byte code that has a
    character (the codec knows the same positions as the module), twice:
    more than 45,000 characters, composed pairs and characters above U+FFFF
    among them."""
    singles = bytes(list(range(0x01, 0x80)) + list(range(0xA1, 0xE0)))
    pairs = []
    for lead in x0213_facts.LEADS:
        for trail in x0213_facts.TRAILS:
            code = bytes([lead, trail])
            try:
                code.decode("shift_jis_2004")
            except UnicodeDecodeError:
                continue
            pairs.append(code)
    assert len(pairs) > 11000
    return (singles + b"".join(pairs)) * 2


# The module's mapping where it departs from the codec's (README, Mapping facts).
MODULE_MAPPING = {bytes([b]): chr(b) for b in x0213_facts.ASCII_HERE}
MODULE_MAPPING.update({code: chr(ours) for code, ours, _ in x0213_facts.DEVIATIONS})
# U+0022, U+0027 and U+002D go to their ASCII bytes, as the codec has them
MODULE_CODES = {v: k for k, v in MODULE_MAPPING.items() if v not in "'\"-"}


def every_character():
    """The character of every code, in code order (the 25 of two code points
    among them), as the module decodes them."""
    codes = [bytes([b]) for b in EVERY[:EVERY.index(b"\x81")]]
    rest = EVERY[len(codes):len(EVERY) // 2]
    codes += [rest[i:i + 2] for i in range(0, len(rest), 2)]
    return [MODULE_MAPPING.get(c) or c.decode("shift_jis_2004") for c in codes]


def codec_sjis(text, errors="replace"):
    """text encoded by Python's codec, with the module's mapping where it
    departs from the codec's, and ? for what has no code (errors="ignore":
    nothing)."""
    out, run_ = [], ""
    for ch in text:
        if ch in MODULE_CODES:
            out += [run_.encode("shift_jis_2004", errors), MODULE_CODES[ch]]
            run_ = ""
        else:
            run_ += ch
    out.append(run_.encode("shift_jis_2004", errors))
    return b"".join(out)


def qoriconv_sjis(utf16):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.utf16")
        with open(src, "wb") as f:
            f.write(utf16)
        # qoriconv writes the substitutes only when asked, and then says so
        # with exit status 1.
        rc, out, err = run([QORICONV, "-f", "UTF-16", "-t", "Shift_JIS-2004", "--unmapped=replace",
                            src], b"")
    assert rc in (0, 1), err
    return out


with open(SAMPLE, "rb") as f:
    SAMPLE_BYTES = f.read()
EVERY = every_mapped_code()
CHARACTERS = every_character()
PAIRS = [c for c in CHARACTERS if len(c) == 2]


class Gconv(unittest.TestCase):
    def test_sample(self):
        utf16 = qoriconv_utf16(SAMPLE_BYTES)
        self.assertTrue(utf16.startswith(b"\xff\xfe"))
        for name in ("SHIFT_JIS-2004", "Shift_JIS-2004", "SJIS-2004", "sjis-2004"):
            with self.subTest(name=name):
                self.assertEqual(iconv(name, "UTF-16", SAMPLE_BYTES), (0, utf16, ""))
                self.assertEqual(iconv(name, "UTF-8", SAMPLE_BYTES),
                                 (0, utf16.decode("utf-16").encode("utf-8"), ""))

    def test_every_mapped_code(self):
        utf16 = qoriconv_utf16(EVERY)
        utf8 = utf16.decode("utf-16").encode("utf-8")
        self.assertEqual(iconv("SHIFT_JIS-2004", "UTF-16", EVERY), (0, utf16, ""))
        self.assertEqual(iconv("SHIFT_JIS-2004", "UTF-8", EVERY), (0, utf8, ""))
        # one iconv(3) call for everything, then calls with 1 MiB each way
        for size in (0, 1 << 20):
            with self.subTest(size=size):
                self.assertEqual(chunks("SHIFT_JIS-2004", "UTF-16", EVERY, size, size),
                                 (utf16, f"result=ok offset={len(EVERY)} irreversible=0 "
                                         "eilseq_seen=0"))
                out, result = chunks("SHIFT_JIS-2004", "UTF-8", EVERY, size, size)
                self.assertEqual(out, utf8)
                self.assertTrue(result.startswith("result=ok"), result)

    def test_other_targets(self):
        # glibc carries the INTERNAL step on to any encoding
        for data in (SAMPLE_BYTES, EVERY):
            utf16 = qoriconv_utf16(data)
            # GB18030 is a loaded step: glibc hands us its function mangled
            for to in ("UTF-32", "UTF-32BE", "UTF-16LE", "UCS-4LE", "GB18030"):
                with self.subTest(to=to, size=len(data)):
                    self.assertEqual(iconv("SHIFT_JIS-2004", to, data),
                                     (0, from_utf16(utf16, to), ""))

    def test_output_is_independent_of_buffer_sizes(self):
        # Small output room makes glibc's UTF-8 step stop inside the output
        # of the INTERNAL step, also between the two code points of one
        # character; input chunks cut characters in two.
        utf16 = qoriconv_utf16(EVERY)
        expected = {"UTF-8": utf16.decode("utf-16").encode("utf-8"), "UTF-16": utf16,
                    "UTF-32LE": utf16.decode("utf-16").encode("utf-32-le")}
        cases = [("UTF-8", 1, 4), ("UTF-8", 3, 5), ("UTF-8", 7, 7), ("UTF-8", 4096, 6),
                 ("UTF-8", 65536, 8193), ("UTF-8", 8191, 32767), ("UTF-16", 1, 6),
                 ("UTF-16", 2, 7), ("UTF-16", 4095, 9), ("UTF-32LE", 5, 4), ("UTF-32LE", 9, 12)]
        for to, inchunk, outchunk in cases:
            with self.subTest(to=to, inchunk=inchunk, outchunk=outchunk):
                out, result = chunks("SHIFT_JIS-2004", to, EVERY, inchunk, outchunk)
                self.assertEqual(result.split()[0], "result=ok")
                self.assertEqual(out, expected[to])
        # the whole input in each call, little output room each time
        for to, outchunk in (("UTF-8", 4), ("UTF-8", 5), ("UTF-16", 6)):
            with self.subTest(to=to, inchunk="all", outchunk=outchunk):
                self.assertEqual(chunks("SHIFT_JIS-2004", to, SAMPLE_BYTES, 0, outchunk)[0],
                                 from_utf16(qoriconv_utf16(SAMPLE_BYTES), to))

    def test_bad_input_is_reported_like_glibc_reports_it(self):
        far = EVERY[:40000]  # beyond glibc's intermediate buffer
        far.decode("shift_jis_2004")  # whole characters
        cases = {  # name: (input, offset of the bad byte)
            "illegal byte": (b"AB\x80C\n", 2),
            "0xA0": (b"\x82\xa0\xa0x", 2),
            "0xFD at the start": (b"\xfdabc", 0),
            "lead byte, bad trail byte": (b"A\x82\x20B", 1),
            "illegal byte far in": (far + b"\xfftail", len(far)),
            "truncated at the end": (b"AB\x82", 2),
            "truncated far in": (far + b"\x82", len(far)),
        }
        for name, (data, offset) in cases.items():
            for to in ("UTF-8", "UTF-16"):
                with self.subTest(case=name, to=to):
                    rc, out, err = iconv("SHIFT_JIS-2004", to, data)
                    self.assertEqual((rc, err), iconv("SHIFT_JISX0213", to, data)[::2])
                    self.assertEqual(rc, 1)
                    # what comes before the bad byte is written
                    self.assertEqual(out, iconv("SHIFT_JIS-2004", to, data[:offset])[1])
        # the iconv(3) caller sees the same positions
        for name, data, result in (("illegal byte far in", far + b"\xff", "EILSEQ"),
                                   ("truncated far in", far + b"\x82", "EINVAL")):
            for inchunk, outchunk in ((0, 0), (7, 5)):
                with self.subTest(case=name, inchunk=inchunk, outchunk=outchunk):
                    line = chunks("SHIFT_JIS-2004", "UTF-8", data, inchunk, outchunk)[1]
                    self.assertTrue(line.startswith(f"result={result} offset={len(far)} "),
                                    line)

    def test_c_option_drops_and_continues(self):
        cases = [
            (b"A\x80B\x82 C\xfdD\n", b"AB C" + b"D\n"),
            (b"\xff\xff\x82\xa0", b"\x82\xa0"),
            (EVERY[:30000] + b"\x80" + EVERY[30000:], EVERY),
        ]
        for data, kept in cases:
            for to in ("UTF-8", "UTF-16"):
                with self.subTest(size=len(data), to=to):
                    rc, out, err = iconv("SHIFT_JIS-2004", to, data, "-c")
                    grc = iconv("SHIFT_JISX0213", to, b"A\x80B\n", "-c")[0]
                    self.assertEqual((rc, err), (grc, ""))
                    self.assertEqual(out, iconv("SHIFT_JIS-2004", to, kept)[1])
                    # iconv(3) with //IGNORE fails with EILSEQ once the drop
                    # is behind it, whatever the buffer sizes
                    for inchunk, outchunk in ((0, 0), (5, 7), (65536, 100)):
                        out, line = chunks("SHIFT_JIS-2004", to + "//IGNORE", data, inchunk,
                                           outchunk)
                        self.assertEqual(out, iconv("SHIFT_JIS-2004", to, kept)[1])
                        self.assertRegex(line, r"^result=ok .* eilseq_seen=1$")
        # a truncated last character is not dropped
        rc, out, err = iconv("SHIFT_JIS-2004", "UTF-8", b"A\x80B\x82", "-c")
        self.assertEqual((rc, out), (1, b"AB"))
        self.assertIn("incomplete character", err)

    def test_iconv_program_buffer_boundaries(self):
        # glibc 2.36's iconv(1) converts into an output buffer of 32768 bytes
        # (found by experiment), stops calling iconv(3) once no input is left
        # and resets only after a call that succeeded. Put a character of two
        # code points at every output offset around that buffer's end, last
        # in the input and inside it, for every step the bridge offers and
        # the chain through glibc's EUC-JISX0213 step, which composes the
        # two again. (glibc's own EUC-JISX0213 loses the mark there when the
        # character is the last of the input: it consumes the character and
        # keeps the mark for a call that iconv(1) does not make.)
        outbuf = 32768
        composed = b"\x82\xf5"  # U+304B U+309A
        targets = {"UTF-16": 2, "UTF-8": 1, "UCS-4LE": 4, "UTF-16LE": 2, "EUC-JISX0213": 1}
        # -c and //IGNORE with a byte to drop first, so that the drop and
        # the end of the buffer come in one run
        variants = [((), "", b""), (("-c",), "", b"\x80"), ((), "//IGNORE", b"\x80"),
                    (("-o", "OUT"), "", b"")]
        with tempfile.TemporaryDirectory() as tmp:
            for to, unit in targets.items():
                first = outbuf // unit - 8
                for n in range(first, first + 10):
                    for tail in (b"", b"b"):
                        text = b"a" * n + composed + tail
                        utf16 = text.decode("shift_jis_2004").encode("utf-16")
                        expected = utf16 if to == "UTF-16" else from_utf16(utf16, to)
                        for options, suffix, dropped in variants:
                            data = dropped + text
                            with self.subTest(to=to + suffix, n=n, tail=tail, options=options,
                                              dropped=dropped):
                                out_file = os.path.join(tmp, "out")
                                args = [out_file if o == "OUT" else o for o in options]
                                rc, out, err = iconv("SHIFT_JIS-2004", to + suffix, data, *args)
                                if "OUT" in options:
                                    with open(out_file, "rb") as f:
                                        out = f.read()
                                self.assertEqual(len(out), len(expected))
                                self.assertEqual(out, expected)
                                grc = iconv("SHIFT_JISX0213", "UTF-8" + suffix, dropped + b"A",
                                            *[o for o in args if o == "-c"])[0]
                                self.assertEqual(rc, grc, err)

    def test_encode_every_code(self):
        # every character that has a code, through the steps to SHIFT_JIS-2004
        text = "".join(CHARACTERS) * 2
        expected = codec_sjis(text)
        self.assertEqual(qoriconv_sjis(text.encode("utf-16")), expected)
        for frm, data in (("UTF-8", text.encode("utf-8")), ("UTF-16", text.encode("utf-16")),
                          ("UTF-16", text.encode("utf-16-le")), ("UTF-32", text.encode("utf-32")),
                          ("UTF-16BE", text.encode("utf-16-be"))):
            with self.subTest(frm=frm, size=len(data)):
                self.assertEqual(iconv(frm, "SHIFT_JIS-2004", data), (0, expected, ""))
                # iconv(3) with input and room in pieces: characters cut
                # in two, letters apart from their marks
                for inchunk, outchunk in ((0, 0), (1, 2), (3, 3), (5, 4), (4096, 7),
                                          (65536, 32768)):
                    self.assertEqual(chunks(frm, "SJIS-2004", data, inchunk, outchunk),
                                     (expected, f"result=ok offset={len(data)} irreversible=0 "
                                                "eilseq_seen=0"))

    def test_encode_without_code(self):
        # glibc's rules, with glibc's own SHIFT_JISX0213 as the oracle (the
        # text is one both map alike): a character without a code stops the
        # conversion with EILSEQ, what comes before written; -c and //IGNORE
        # drop it, //TRANSLIT writes ?; exit statuses and messages as glibc's.
        text = "a\U0001F600b\u2014c\u0e01d\uff0d\u3042\n"
        for frm, data in (("UTF-8", text.encode("utf-8")), ("UTF-16", text.encode("utf-16"))):
            for options, suffix in (((), ""), (("-c",), ""), ((), "//IGNORE"),
                                    ((), "//TRANSLIT")):
                with self.subTest(frm=frm, options=options, suffix=suffix):
                    ours = iconv(frm, "SHIFT_JIS-2004" + suffix, data, *options)
                    theirs = iconv(frm, "SHIFT_JISX0213" + suffix, data, *options)
                    if frm == "UTF-16" and suffix == "//TRANSLIT":
                        # glibc tells //TRANSLIT only to steps that read
                        # INTERNAL; the bridge's own step from UTF-16 never
                        # hears of it and stays strict
                        theirs = iconv(frm, "SHIFT_JISX0213", data)
                    self.assertEqual(ours, theirs)
            # iconv(3): the position, and the count of what was dropped or
            # replaced (the two substitutes count as irreversible here)
            for inchunk, outchunk in ((0, 0), (1, 2)):
                with self.subTest(frm=frm, inchunk=inchunk, outchunk=outchunk):
                    out, line = chunks(frm, "SHIFT_JIS-2004", data, inchunk, outchunk)
                    at = data.index("\U0001F600".encode("utf-8" if frm == "UTF-8" else "utf-16-le"))
                    self.assertEqual(out, b"a")
                    self.assertRegex(line, f"^result=EILSEQ offset={at} irreversible=0 ")
                    out, line = chunks("UTF-16LE" if frm == "UTF-16" else frm,
                                       "SHIFT_JIS-2004//TRANSLIT",
                                       data[2:] if frm == "UTF-16" else data, inchunk, outchunk)
                    self.assertEqual(out, b"a?b\x81\x5cc?d\x81\xaf\x82\xa0\n")
                    self.assertEqual(line, f"result=ok offset={len(data) - (frm == 'UTF-16') * 2} "
                                           "irreversible=4 eilseq_seen=0")
        # the substitutes need no flag: written, counted as irreversible
        text = "\u2014\u00a5\u203e\uff0d\u729b"
        self.assertEqual(iconv("UTF-8", "SHIFT_JIS-2004", text.encode("utf-8")),
                         (0, b"\x81\x5c\x81\x8f\x81\x50\x81\xaf\xec\x88", ""))
        self.assertEqual(chunks("UTF-8", "SHIFT_JIS-2004", text.encode("utf-8"), 0, 0)[1],
                         "result=ok offset=14 irreversible=5 eilseq_seen=0")

    def test_decode_code_without_character(self):
        # decoding, glibc's own SHIFT_JISX0213 as the oracle: EILSEQ at the
        # code, also under //TRANSLIT. -c and //IGNORE drop the code whole,
        # where glibc drops its first byte and reads the second with the
        # byte after it as a character (FA 62 as U+8E14 here).
        data = b"a\x82\xfab\xfc\xf5\n"
        for to in ("UTF-8", "UTF-16", "UTF-8//TRANSLIT"):
            with self.subTest(to=to):
                rc, out, err = iconv("SHIFT_JIS-2004", to, data)
                self.assertEqual((rc, err), iconv("SHIFT_JISX0213", to, data)[::2])
                self.assertEqual((rc, out), (1, iconv("SHIFT_JIS-2004", to, b"a")[1]))
        for options, to in ((("-c",), "UTF-8"), ((), "UTF-8//IGNORE"), (("-c",), "UTF-16")):
            with self.subTest(options=options, to=to):
                rc, out, err = iconv("SHIFT_JIS-2004", to, data, *options)
                self.assertEqual((rc, err), iconv("SHIFT_JISX0213", to, data, *options)[::2])
                self.assertEqual(out, iconv("SHIFT_JIS-2004", to.split("/")[0], b"ab\n")[1])

    def test_encode_bad_utf16(self):
        # lone surrogates: the message, position and exit code of glibc's own
        # UTF-16 reader, what comes before written; -c drops the unit
        far = ("abc\u3042\u4e00" * 5000).encode("utf-16-le")  # beyond the buffers
        cases = {  # name: (UTF-16LE after the mark, offset of the bad unit or None)
            "lone low surrogate first": (b"\x00\xdca\x00", 0),
            "high surrogate before a letter": (b"a\x00\x00\xd8\x4b\x30", 2),
            "lone low surrogate far in": (far + b"\x00\xdcb\x00\x4b\x30", len(far)),
            "after a letter": (b"\x4b\x30\x00\xdc\x9a\x30", 2),
            "high surrogate at the end": (b"a\x00\x00\xd8", None),
            "odd byte at the end": (b"\x4b\x30a", None),
            "high surrogate after a letter": (b"\x4b\x30\x00\xd8", None),
        }
        for name, (body, offset) in cases.items():
            data = b"\xff\xfe" + body
            with self.subTest(case=name):
                rc, out, err = iconv("UTF-16", "SHIFT_JIS-2004", data)
                self.assertEqual((rc, err), iconv("UTF-16", "SHIFT_JISX0213", data)[::2])
                self.assertEqual(rc, 1)
                end = offset if offset is not None else len(body) - len(body) % 2 - 2 * (
                    body[-2:] == b"\x00\xd8")
                self.assertEqual(out, codec_sjis(body[:end].decode("utf-16-le")))
            if offset is None:
                continue
            # what is dropped parts a letter from a mark after it, as in the
            # module's own dropping; a mark alone, without a code, is dropped too
            expected = codec_sjis(body[:offset].decode("utf-16-le")) + codec_sjis(
                body[offset + 2:].decode("utf-16-le"), "ignore")
            with self.subTest(case=name, option="-c"):
                rc, out, err = iconv("UTF-16", "SHIFT_JIS-2004", data, "-c")
                self.assertEqual((rc, err),
                                 (iconv("UTF-16", "SHIFT_JISX0213", data, "-c")[0], ""))
                self.assertEqual(out, expected)
                for inchunk, outchunk in ((0, 0), (3, 2), (4096, 5)):
                    out, line = chunks("UTF-16", "SHIFT_JIS-2004//IGNORE", data, inchunk,
                                       outchunk)
                    self.assertEqual(out, expected)
                    self.assertRegex(line, r"^result=ok .* eilseq_seen=1$")

    def test_encode_pairs_at_buffer_boundaries(self):
        # A letter and its mark at every offset around the end of iconv(1)'s
        # 32768-byte output buffer and of glibc's intermediate buffer of 8160
        # code points (where a call of the INTERNAL step ends), last in the
        # input and inside it: the letter that waits at the end of a call
        # meets its mark in the next, or is written by the flush at the end.
        offsets = list(range(32768 - 5, 32768 + 2)) + list(range(8160 - 3, 8160 + 3))
        with tempfile.TemporaryDirectory() as tmp:
            out_file = os.path.join(tmp, "out")
            for k, pair in enumerate(PAIRS):
                for n in offsets:
                    for tail in ("", "b", pair[0]):
                        text = "a" * n + pair + tail
                        expected = codec_sjis(text)
                        # the variants in turn, each at every offset across the pairs
                        variant = (k + n) % 4
                        for frm, codec, bad in (("UTF-8", "utf-8", b"\xff"),
                                                ("UTF-16", "utf-16", b"\x00\xdc")):
                            data = text.encode(codec)
                            options, to = (), "SHIFT_JIS-2004"
                            if variant == 1:
                                options = ("-o", out_file)
                            elif variant == 2:  # a unit to drop, then the text
                                options = ("-c",)
                                data = data[:2] + bad + data[2:] if frm == "UTF-16" else (
                                    bad + data)
                            elif variant == 3:
                                to += "//IGNORE"
                            with self.subTest(pair=pair, n=n, tail=tail, frm=frm,
                                              options=options, to=to):
                                rc, out, err = iconv(frm, to, data, *options)
                                if options[:1] == ("-o",):
                                    with open(out_file, "rb") as f:
                                        out = f.read()
                                self.assertEqual((rc, err), (0, ""))
                                self.assertEqual(len(out), len(expected))
                                self.assertEqual(out, expected)

    def test_unknown_pointer_mangling_is_refused_at_open(self):
        # a bridge built to read a wrong pointer guard cannot check glibc's
        # mangling at load: it says so, and the conversion is not offered
        env = dict(ENV, GCONV_PATH=os.environ["QOR_TEST_WRONG_GUARD_GCONV"])
        for to in ("UTF-8", "UTF-16", "GB18030"):
            with self.subTest(to=to):
                rc, out, err = run(["iconv", "-f", "SHIFT_JIS-2004", "-t", to], b"A", env)
                self.assertEqual((rc, out), (1, b""))
                self.assertIn("qor-sjis2004: this glibc mangles function pointers", err)
                self.assertIn("conversion from `SHIFT_JIS-2004' is not supported", err)

    def test_relocated(self):
        # lib/gconv finds its converter in lib/qor-iconv wherever lib is;
        # without it, the conversion is refused at open
        utf8 = qoriconv_utf16(SAMPLE_BYTES).decode("utf-16").encode("utf-8")
        with tempfile.TemporaryDirectory() as tmp:
            lib = os.path.join(tmp, "prefix", "lib")
            shutil.copytree(GCONV_DIR, os.path.join(lib, "gconv"))
            for gconv_path, cwd in ((os.path.join(lib, "gconv"), None), ("gconv", lib)):
                with self.subTest(gconv_path=gconv_path):
                    p = subprocess.run(["iconv", "-f", "SHIFT_JIS-2004", "-t", "UTF-8"],
                                       input=SAMPLE_BYTES, capture_output=True, cwd=cwd,
                                       env=dict(ENV, GCONV_PATH=gconv_path), timeout=TIMEOUT)
                    self.assertEqual(p.returncode, 1)
                    self.assertIn(b"not supported", p.stderr)
                    # and the bridge says where it looked
                    self.assertIn(("qor-sjis2004: cannot load the converter module " +
                                   os.path.realpath(os.path.join(lib, "gconv")) +
                                   "/../qor-iconv/").encode(), p.stderr)
            shutil.copytree(os.path.join(GCONV_DIR, "..", "qor-iconv"),
                            os.path.join(lib, "qor-iconv"))
            for gconv_path, cwd in ((os.path.join(lib, "gconv"), None), ("gconv", lib)):
                with self.subTest(gconv_path=gconv_path):
                    p = subprocess.run(["iconv", "-f", "SHIFT_JIS-2004", "-t", "UTF-8"],
                                       input=SAMPLE_BYTES, capture_output=True, cwd=cwd,
                                       env=dict(ENV, GCONV_PATH=gconv_path), timeout=TIMEOUT)
                    self.assertEqual((p.returncode, p.stdout, p.stderr), (0, utf8, b""))


if __name__ == "__main__":
    name = sys.argv[5]
    suite = unittest.TestSuite([Gconv(name)])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
