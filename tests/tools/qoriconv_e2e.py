"""End-to-end tests of the qoriconv program.

Run as: qoriconv_e2e.py QORICONV SAMPLE MODULE VERSION TEST_NAME

Expected output comes from Python's shift_jis_2004 codec, which agrees with
the module on every character used here.
"""

import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

from e2e_support import check_counts_at_every_buffer_size

QORICONV, SAMPLE, MODULE, VERSION = sys.argv[1:5]
BOM = b"\xff\xfe"
PAIR = ["-f", "Shift_JIS-2004", "-t", "UTF-16"]

# Byte pairs where the module's mapping is not the codec's: kept out of the
# generated input.
DEVIATIONS = {bytes.fromhex(h) for h in (
    "815f 81ad 81ae 81af 81b0 81d4 81d5 ec88 f28f f58c f6e1 f77c f851 fc5a"
).split()}


def expected_utf16(sjis: bytes) -> bytes:
    """The module's output for valid input without a deviating character
    (nor the single bytes 0x5C and 0x7E)."""
    return sjis.decode("shift_jis_2004").encode("utf-16-le")


def mixed_input() -> bytes:
    """Valid text of 1- and 2-byte characters in random order: ASCII,
    half-width katakana, both planes, trail bytes at the edges of their
    ranges and in the lead-byte range, characters above U+FFFF and composed
    pairs."""
    units = [b"a", b"Z", b"0", b" ", b"\n", b"\xb1", b"\xdf", b"\xa1",
             b"\x82\xf5", b"\x82\xf9", b"\xf0\x40", b"\x87\xa0", b"\xfc\xf4"]
    for lead in (0x81, 0x82, 0x88, 0x95, 0x9f, 0xe0, 0xea, 0xef, 0xf0, 0xf5, 0xfc):
        for trail in (0x40, 0x41, 0x7e, 0x80, 0x81, 0x9e, 0x9f, 0xa0, 0xe0, 0xfc):
            pair = bytes([lead, trail])
            if pair in DEVIATIONS:
                continue
            try:
                pair.decode("shift_jis_2004")
            except UnicodeDecodeError:
                continue  # no character there
            units.append(pair)
    rng = random.Random(2004)
    return b"".join(rng.choice(units) for _ in range(1500))


def run(args, stdin=b"", env=None, stdout=subprocess.PIPE):
    return subprocess.run([QORICONV, *args], input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, env=env, timeout=60)


class Qoriconv(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        with open(SAMPLE, "rb") as f:
            self.sample = f.read()

    def tearDown(self):
        self.tmp.cleanup()

    def file(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_ok(self, result, output):
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, output)

    def assert_fails(self, result, status, output, message):
        self.assertEqual(result.returncode, status)
        self.assertEqual(result.stderr.decode(), message + "\n")
        self.assertEqual(result.stdout, output)

    def test_sample(self):
        expected = BOM + expected_utf16(self.sample)
        self.assert_ok(run(PAIR + [SAMPLE]), expected)
        self.assert_ok(run(PAIR, stdin=self.sample), expected)
        self.assert_ok(run(PAIR + ["-"], stdin=self.sample), expected)
        out = os.path.join(self.dir, "out.utf16")
        self.assert_ok(run(PAIR + ["-o", out, SAMPLE]), b"")
        with open(out, "rb") as f:
            self.assertEqual(f.read(), expected)

    def test_illegal_input(self):
        path = self.file("bad.txt", b"abc\nd\x82\x20e\n")
        self.assert_fails(run(PAIR + [path]), 1, BOM + expected_utf16(b"abc\nd"),
                          f"qoriconv: {path}: illegal input at byte 5 (line 2): 82")
        self.assert_fails(run(PAIR, stdin=b"\n\n\xa0x"), 1, BOM + expected_utf16(b"\n\n"),
                          "qoriconv: (standard input): illegal input at byte 2 (line 3): A0")
        self.assert_fails(run(PAIR, stdin=b"\x82\x0a"), 1, b"",
                          "qoriconv: (standard input): illegal input at byte 0 (line 1): 82")

    def test_code_without_a_character_stops(self):
        self.assert_fails(run(PAIR, stdin=b"x\n\x82\xfay"), 1, BOM + expected_utf16(b"x\n"),
                          "qoriconv: (standard input): code without a character at byte 2 "
                          "(line 2): 82 FA")
        # glibc's suffixes choose as -c and --unmapped=replace do.
        for suffix, output, status in (("//IGNORE", "x\ny", 1), ("//TRANSLIT", "x\n\ufffdy", 1),
                                       ("//translit//ignore", "x\n\ufffdy", 1)):
            with self.subTest(suffix=suffix):
                result = run(["-f", "Shift_JIS-2004", "-t", "UTF-16" + suffix, "-s"],
                             stdin=b"x\n\x82\xfay")
                self.assertEqual((result.returncode, result.stdout),
                                 (status, BOM + output.encode("utf-16-le")))

    def test_truncated_last_character(self):
        path = self.file("cut.txt", b"ab\ncd\x82")
        self.assert_fails(run(PAIR + [path]), 1, BOM + expected_utf16(b"ab\ncd"),
                          f"qoriconv: {path}: incomplete character at end of input "
                          "at byte 5 (line 2): 82")

    def test_output_is_independent_of_buffer_size(self):
        valid = mixed_input()
        lines = valid.count(b"\n") + 1
        n = len(valid)
        cases = [
            (valid, 0, BOM + expected_utf16(valid), ""),
            (valid + b"\x82\x20x", 1, BOM + expected_utf16(valid),
             f"illegal input at byte {n} (line {lines}): 82"),
            (valid + b"\xe0\x7f", 1, BOM + expected_utf16(valid),
             f"illegal input at byte {n} (line {lines}): E0"),
            (valid + b"\xfd", 1, BOM + expected_utf16(valid),
             f"illegal input at byte {n} (line {lines}): FD"),
            (valid + b"\xfc", 1, BOM + expected_utf16(valid),
             f"incomplete character at end of input at byte {n} (line {lines}): FC"),
        ]
        for number, (data, status, output, message) in enumerate(cases):
            path = self.file(f"mixed{number}", data)
            message = f"qoriconv: {path}: {message}" if message else ""
            for size in [*range(1, 17), None]:
                with self.subTest(case=number, buffer_size=size):
                    option = [] if size is None else [f"--buffer-size={size}"]
                    result = run(PAIR + option + [path])
                    self.assertEqual(result.returncode, status)
                    self.assertEqual(result.stderr.decode(), message + "\n" if message else "")
                    self.assertEqual(result.stdout, output)

    def test_policies(self):
        """Each policy option end to end, at every small buffer size: a
        policy must not see a character or a hex form cut by a read."""
        u16 = lambda text: text.encode("utf-16-le")
        restore_text = b"IL--41NI--42IL--4aNIL--43"
        # Under hex restore the mark goes first, also before a restored byte.
        restored = BOM + b"\x41" + u16("NI--42IL--4aN") + b"\x43"
        cases = [
            (["--illegal=discard"], b"a\x80b\x82 c\xff", BOM + u16("ab c"), 1),
            (["--illegal=hex"], b"a\x80\x82\xfdz\xa0", BOM + u16("aIL--80IL--82IL--FDzIL--A0"), 0),
            (["--flags=0x200"], b"a\x80\x82\xfdz", BOM + u16("aIL--80IL--82IL--FDz"), 0),
            (["--illegal=replace"], b"a\x80\x82 z\x82", BOM + u16("a\ufffd\ufffd z\ufffd"), 1),
            (["--illegal=replace", "--unmapped=hex"], b"\x82 \x82\xfa\x82",
             BOM + u16("NI--82 NI--82NI--FANI--82"), 1),
            (["--illegal=replace", "--unmapped=discard"], b"\x82 \x82\xfa\xf0", BOM + u16(" "), 1),
            (["--unmapped=hex"], b"x\xfc\xf5y", BOM + u16("xNI--FCNI--F5y"), 0),
            (["--unmapped=discard"], b"x\x82\xfay", BOM + u16("xy"), 1),
            (["--unmapped=replace"], b"x\x82\xfay", BOM + u16("x\ufffdy"), 1),
            (["-c"], b"a\x80\x82\xfab\x82 ", BOM + u16("ab "), 1),
            (["--restore-hex=IL"], restore_text, restored, 0),
            (["--restore-hex=NI"], b"NI--8AIL--41", BOM + b"\x8a" + u16("IL--41"), 0),
            (["--restore-hex=IL,NI"], b"xNI--8AIL--FFIL--4", BOM + u16("x") + b"\x8a\xff" + u16("IL--4"), 0),
            (["--illegal=hex", "--restore-hex=IL"], b"IL--82\x82 ", BOM + b"\x82" + u16("IL--82 "), 0),
        ]
        for args, data, expected, status in cases:
            check_counts_at_every_buffer_size(self, QORICONV, PAIR + args, data, expected, status)

    def test_other_byte_forms_at_every_buffer_size(self):
        """EUC-JIS-2004 and ISO-2022-JP-2004 input: a character or an escape
        sequence cut by a read waits for the next, under every policy."""
        u16 = lambda text: text.encode("utf-16-le")
        cases = [
            ("EUC-JIS-2004", [], b"a\xa4\xa2\x8e\xb1\x8f\xa1\xa1\xa4\xf7z",
             u16("a\u3042\uff71\U00020089\u304b\u309az")),
            ("EUC-JIS-2004", ["--illegal=hex", "--unmapped=hex"], b"a\x80\xa4\xfc\x8f\xa2\xa1z",
             u16("aIL--80NI--A4NI--FCIL--8FIL--A2IL--A1z")),
            ("EUC-JIS-2004", ["--illegal=replace"], b"\xa4\xa2\xa1A\xa4", u16("\u3042\ufffdA\ufffd")),
            ("EUC-JIS-2004", ["--restore-hex=IL"], b"\xa4\xa2IL--80", u16("\u3042") + b"\x80"),
            ("ISO-2022-JP-2004", [], b"a\x1b$B0!\x1b(J\\\x1b$(P!!\x1b(Bz",
             u16("a\u4e9c\u00a5\U00020089z")),
            ("ISO-2022-JP-2004", ["--illegal=hex"], b"\x1b$B\x80!!\x1b(B",
             u16("IL--1BIL--24IL--42IL--80\u3000")),
            ("ISO-2022-JP-2004", ["--illegal=replace"], b"\x1b$B!!\x1b$", u16("\u3000\ufffd")),
            # No character cut by a read is replaced, whatever the buffer size.
            ("EUC-JIS-2004", ["--illegal=replace"], b"\xa4\xa2\n\x8f\xa1\xa1\xa1A\r\n\xa4",
             u16("\u3042\n\U00020089\ufffdA\r\n\ufffd")),
            ("ISO-2022-JP-2004", ["--illegal=replace"], b"\x1b$B!!\n0!\x1b(B\n\x1b$(P!!\x1b$",
             u16("\u3000\n\u4e9c\n\U00020089\ufffd")),
        ]
        for name, args, data, expected in cases:
            status = 1 if "--illegal=replace" in args else 0
            check_counts_at_every_buffer_size(self, QORICONV, ["-f", name, "-t", "UTF-16"] + args,
                                              data, BOM + expected, status)
        # qoriconv -l lists both pairs with their aliases.
        env = {k: v for k, v in os.environ.items() if k != "QOR_ICONV_PATH"}
        listed = run(["-l"], env=env).stdout
        self.assertIn(b"EUC-JIS-2004 -> UTF-16 (also from EUC_JIS_2004, EUCJIS2004; to UTF16, "
                      b"UTF_16)\n", listed)
        self.assertIn(b"ISO-2022-JP-2004 -> UTF-16 (also from ISO_2022_JP_2004, ISO2022_JP_2004, "
                      b"ISO2022JP2004; to UTF16, UTF_16)\n", listed)
        # The aliases open the modules, in any case.
        for name in ("euc_jis_2004", "ISO2022JP2004"):
            self.assertEqual(run(["-f", name, "-t", "utf16"], stdin=b"a").stdout, BOM + b"a\x00")
        # A character cut by the end of the input is reported there.
        result = run(["-f", "EUC-JIS-2004", "-t", "UTF-16", "--buffer-size=1",
                      self.file("cut", b"ab\xa4")])
        self.assertEqual(result.returncode, 1)
        self.assertIn("incomplete character at end of input at byte 2", result.stderr.decode())

    def test_verbose_counts_non_identical_conversions(self):
        """-v counts illegal sequences and codes without a character apart,
        for every policy; the exit status says whether anything was lost."""
        u16 = lambda text: text.encode("utf-16-le")
        bad = b"x\x80\x82\xfa\xfc\xf5y\x82 "
        none = "illegal sequences: none; codes without a character: none"
        cases = [
            ([], b"xy", u16("xy"), 0, none),
            (["-c"], bad, u16("xy "), 1,
             "illegal sequences: 2 dropped; codes without a character: 2 dropped"),
            (["--illegal=discard", "--unmapped=hex"], bad, u16("xNI--82NI--FANI--FCNI--F5y "), 1,
             "illegal sequences: 2 dropped; codes without a character: 2 written as hex text"),
            (["--illegal=hex", "--unmapped=hex"], bad,
             u16("xIL--80NI--82NI--FANI--FCNI--F5yIL--82 "), 0,
             "illegal sequences: 2 written as hex text; "
             "codes without a character: 2 written as hex text"),
            (["--illegal=replace", "--unmapped=replace"], bad, u16("x\ufffd\ufffd\ufffdy\ufffd "), 1,
             "illegal sequences: 2 replaced; codes without a character: 2 replaced"),
        ]
        for args, data, expected, status, report in cases:
            with self.subTest(args=args):
                result = run(PAIR + ["-v"] + args + [self.file("counts", data)])
                self.assertEqual(result.stdout, BOM + expected)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stderr.decode(), f"qoriconv: {report}\n")
        # Without -v the counts are printed when something was lost, unless -s.
        result = run(PAIR + ["-c"], stdin=bad)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"2 dropped", result.stderr)
        result = run(PAIR + ["-c", "-s"], stdin=bad)
        self.assertEqual((result.returncode, result.stderr), (1, b""))

    def test_several_files_make_one_text(self):
        empty = self.file("empty", b"")
        second = self.file("second", b"xyz\n")
        expected = BOM + expected_utf16(self.sample + b"xyz\n" + self.sample)
        self.assert_ok(run(PAIR + [empty, SAMPLE, empty, second, "-"], stdin=self.sample),
                       expected)
        # Offsets and lines count within each file; each file ends where it
        # ends, even when the next one could complete its last character.
        bad = self.file("bad", b"a\nb\x80")
        self.assert_fails(run(PAIR + [second, bad]), 1, BOM + expected_utf16(b"xyz\na\nb"),
                          f"qoriconv: {bad}: illegal input at byte 3 (line 2): 80")
        cut = self.file("cut", b"a\x82")
        tail = self.file("tail", b"\xa0")
        self.assert_fails(run(PAIR + [cut, tail]), 1, BOM + expected_utf16(b"a"),
                          f"qoriconv: {cut}: incomplete character at end of input "
                          "at byte 1 (line 1): 82")

    def test_list(self):
        env = {k: v for k, v in os.environ.items() if k != "QOR_ICONV_PATH"}
        result = run(["-l"], env=env)
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, rb"(?m)^Shift_JIS-2004 -> UTF-16 \(")

        for name in ("Shift_JIS-2004_TO_UTF-16.so", "A_TO_B.so", "A_TO_utf8.so", "sjis-2004_TO_C.so"):
            os.symlink(MODULE, os.path.join(self.dir, name))
        self.file("notes.txt", b"")
        env["QOR_ICONV_PATH"] = self.dir
        # Each pair with the other names of its encodings, under whatever
        # name its file gives them.
        self.assert_ok(run(["-l"], env=env), b"A -> B\n"
                       b"A -> utf8 (also to UTF-8, UTF_8)\n"
                       b"Shift_JIS-2004 -> UTF-16 (also from SJIS-2004, Shift_JIS_2004, SJIS_2004; "
                       b"to UTF16, UTF_16)\n"
                       b"sjis-2004 -> C (also from Shift_JIS-2004, Shift_JIS_2004, SJIS_2004)\n")
        # The module folder decides what converts, too.
        self.assert_ok(run(["-f", "A", "-t", "B"], stdin=b"a", env=env), BOM + b"a\x00")
        self.assert_ok(run(["-f", "a", "-t", "UTF8"], stdin=b"a", env=env), BOM + b"a\x00")
        self.assert_ok(run(["-f", "SHIFT_JIS_2004", "-t", "c"], stdin=b"a", env=env), BOM + b"a\x00")

        env["QOR_ICONV_PATH"] = os.path.join(self.dir, "missing")
        result = run(["-l"], env=env)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.count(b"\n"), 1)
        self.assertIn(b"missing", result.stderr)
        # So does a conversion: the message says why there is none.
        result = run(PAIR, stdin=b"a", env=env)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read the module directory " + env["QOR_ICONV_PATH"],
                      result.stderr.decode())

        # A folder without modules is an error, not an empty list.
        empty = os.path.join(self.dir, "empty")
        os.mkdir(empty)
        env["QOR_ICONV_PATH"] = empty
        self.assert_fails(run(["-l"], env=env), 2, b"",
                          f"qoriconv: no module found in {empty}")

    def test_full_disk(self):
        for args, stdout in ((["-o", "/dev/full"], subprocess.PIPE),
                             ([], open("/dev/full", "wb"))):
            with self.subTest(args=args):
                result = run(PAIR + args + [SAMPLE], stdout=stdout)
                self.assertEqual(result.returncode, 2)
                message = result.stderr.decode()
                self.assertEqual(message.count("\n"), 1, message)
                self.assertIn("write error: No space left on device", message)
        result = run(["--version"], stdout=open("/dev/full", "wb"))
        self.assertNotEqual(result.returncode, 0)

    def test_other_errors(self):
        missing = os.path.join(self.dir, "missing.txt")
        cases = [
            (PAIR + [missing], f"qoriconv: {missing}: cannot open: No such file or directory"),
            (PAIR + [self.dir], f"qoriconv: {self.dir}: read error: Is a directory"),
            (["-f", "Shift_JIS-2004", "-t", "UTF-32"], "no conversion from Shift_JIS-2004 to UTF-32"),
            (["-f", "sjis-2040", "-t", "utf-61"],
             "no conversion from sjis-2040 (did you mean SJIS-2004?) to utf-61 (did you mean UTF-16?)"),
            (["-f", "euc-jp", "-t", "UTF-16"], "no conversion from euc-jp to UTF-16; "),
            (PAIR + ["--illegal", "-f", "x"], "'--illegal' needs a value after '='"),
            (PAIR + ["--unmapped", "hex"], "'--unmapped' needs a value after '='"),
            (PAIR + ["--restore-hex"], "'--restore-hex' needs a value after '='"),
            (PAIR + ["--flags", "0x200"], "'--flags' needs a value after '='"),
            (["-f", "../x", "-t", "UTF-16"], "invalid encoding name"),
            (["-t", "UTF-16"], "-f"),
            (PAIR + ["--bogus"], "--bogus"),
            (PAIR + ["--buffer-size=0"], "buffer size"),
            (PAIR + ["-o"], "-o"),
            (PAIR + ["--illegal=maybe"], "--illegal"),
            (PAIR + ["--unmapped=maybe"], "--unmapped"),
            (PAIR + ["-t", "UTF-16//BOGUS"], "//BOGUS"),
            (PAIR + ["--restore-hex=XX"], "--restore-hex"),
            (PAIR + ["--flags=12q"], "flag word"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                result = run(args, stdin=b"a")
                self.assertEqual(result.returncode, 2)
                message = result.stderr.decode()
                self.assertEqual(message.count("\n"), 1, message)
                self.assertTrue(message.startswith("qoriconv: "), message)
                self.assertIn(text, message)
                self.assertEqual(result.stdout, b"")
        # Every input is opened before anything is converted.
        result = run(PAIR + [SAMPLE, missing])
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, b"")

    def test_help_and_version(self):
        for option in ("--version", "-V"):
            self.assert_ok(run([option]), f"qoriconv {VERSION}\n".encode())
        result = run(["--help"])
        self.assertEqual(result.returncode, 0)
        for option in (b"-f", b"-t", b"-o", b"-l", b"--buffer-size", b"--illegal=",
                       b"--unmapped=", b"--restore-hex=", b"-c ", b"--flags=", b"-v ",
                       b"-s, --silent", b"NI--FF", b"GCONV_PATH"):
            self.assertIn(option, result.stdout)
        for option in ("-h", "-?"):
            self.assert_ok(run([option]), result.stdout)
        # Every option the help names is in the manual page too.
        manual = os.path.join(os.path.dirname(SAMPLE), "..", "tools", "qoriconv.1")
        with open(manual, encoding="utf-8") as f:
            page = f.read().replace("\\-", "-")
        for option in sorted(set(re.findall(r"(?<![\w-])--?[\w?][\w-]*", result.stdout.decode()))):
            self.assertIn(option, page)
        # -s is accepted as iconv(1) accepts it; errors are still reported.
        self.assert_ok(run(PAIR + ["-s"], stdin=b"a"), BOM + b"a\x00")
        self.assert_fails(run(PAIR + ["--silent"], stdin=b"a\x80"), 1, BOM + b"a\x00",
                          "qoriconv: (standard input): illegal input at byte 1 (line 1): 80")

    def test_names_in_any_case_and_aliases(self):
        """Every spelling converts as the canonical names do; the quick start
        of the README converts as it says."""
        expected = BOM + expected_utf16(self.sample)
        for from_code in ("Shift_JIS-2004", "SHIFT_JIS-2004", "shift_jis-2004", "SJIS-2004",
                          "sjis-2004", "Shift_JIS_2004", "sjis_2004"):
            for to_code in ("UTF-16", "utf-16", "UTF16", "utf16", "utf_16"):
                with self.subTest(from_code=from_code, to_code=to_code):
                    self.assert_ok(run(["-f", from_code, "-t", to_code, SAMPLE]), expected)
        with open(os.path.join(os.path.dirname(SAMPLE), "..", "README.md"), encoding="utf-8") as f:
            readme = f.read()
        quick_start = readme[readme.index("## Quick start"):]
        command = re.search(r"build/bin/qoriconv ([^&\n]*)", quick_start).group(1).split()
        command = [SAMPLE if arg == "examples/sample.sjis" else arg for arg in command]
        self.assert_ok(run(command), self.sample.decode("shift_jis_2004").encode("utf-8"))

    def test_missing_conversion_names_what_there_is(self):
        """The message names the pairs from the input or to the output encoding
        that there are, not every pair, and glibc's iconv with the bridge where
        the bridge beside the library reaches the output."""
        module_dir = os.path.dirname(os.path.realpath(MODULE))
        pairs = "; qoriconv -l lists all "
        gconv_dir = os.path.join(os.path.dirname(module_dir), "gconv")
        bridge = os.path.exists(os.path.join(gconv_dir, "gconv-modules.d", "qor-iconv.conf"))
        cases = [
            ("Shift_JIS-2004", "UTF-32", [pairs, "Shift_JIS-2004 -> UTF-16"],
             [f"GCONV_PATH={gconv_dir} iconv -f Shift_JIS-2004 -t UTF-32"] if bridge else []),
            ("sjis-2004", "utf32", [pairs, "Shift_JIS-2004 -> UTF-16"],
             ["iconv -f sjis-2004 -t utf32"] if bridge else []),
            ("SJIS-2004", "EUC-JP", [pairs, "Shift_JIS-2004 -> UTF-16"],
             ["iconv -f SJIS-2004 -t EUC-JP"] if bridge else []),
            ("Shift_JIS-2004", "NO-SUCH-CODE", [pairs, "Shift_JIS-2004 -> UTF-16"], []),
            ("no-such-code", "EUC-JIS-2004", [pairs, f" in {module_dir}", "UTF-8 -> EUC-JIS-2004"], []),
        ]
        for from_code, to_code, parts, bridge_parts in cases:
            with self.subTest(from_code=from_code, to_code=to_code):
                result = run(["-f", from_code, "-t", to_code], stdin=b"a")
                self.assertEqual(result.returncode, 2)
                message = result.stderr.decode()
                self.assertEqual(message.count("\n"), 1, message)
                self.assertTrue(message.startswith(
                    f"qoriconv: no conversion from {from_code} to {to_code}; "), message)
                for part in parts + bridge_parts:
                    self.assertIn(part, message)
                # Only the pairs that share an encoding with the ones asked for.
                self.assertNotIn("ISO-2022-JP-2004 -> UTF-8", message)
                if not bridge_parts:
                    self.assertNotIn("GCONV_PATH", message)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "Qoriconv." + sys.argv[5]], verbosity=2)
