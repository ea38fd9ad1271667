"""End-to-end tests of qoriconv's --newline, UTF-16LE, UTF-16BE and
UTF-8-BOM, and --in-place --backup.

Run as: qoriconv_forms_e2e.py QORICONV TEST_NAME

Expected output comes from a plain replacement of the line ends in the
text, encoded by Python's codecs, and from glibc's iconv(1) and nkf where
they write the same form.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from e2e_support import check_at_every_buffer_size, run

QORICONV = sys.argv[1]
ENDS = {"lf": "\n", "crlf": "\r\n", "cr": "\r", "keep": None}
# Characters that Python's codecs write as the modules do, and every kind
# of line end: at the start, doubled, CR LF, lone CR and LF, CR then LF cut
# apart by other text, and a CR last.
TEXT = "\r\nあい\r\n\r\nka\rな\n\n漢字\r\r\nｱ\n\rx\r"
# ISO-2022-JP-2004 has no half-width katakana.
ISO_TEXT = TEXT.replace("ｱ", "ア")
BYTE_FORMS = {"sjis-2004": "shift_jis_2004", "euc-jis-2004": "euc_jis_2004"}


def replaced(text, ends):
    return text if ENDS[ends] is None else re.sub(r"\r\n|\r|\n", ENDS[ends], text)


def tool(*args, stdin=b""):
    return subprocess.run(list(args), input=stdin, stdout=subprocess.PIPE, check=True).stdout


class Newline(unittest.TestCase):
    def test_line_ends_at_every_buffer_size(self):
        # Both ways, through every Unicode form; a CR LF cut by a read is one
        # line end, and a two-byte code is never split.
        for ends in ENDS:
            want = replaced(TEXT, ends)
            for name, codec in BYTE_FORMS.items():
                data = TEXT.encode(codec)
                for to, unicode_codec in (("utf-8", "utf-8"), ("utf-16", "utf-16-le"),
                                          ("utf-16be", "utf-16-be")):
                    mark = b"\xff\xfe" if to == "utf-16" else b""
                    check_at_every_buffer_size(self, QORICONV,
                                               ["-f", name, "-t", to, f"--newline={ends}"], data,
                                               mark + want.encode(unicode_codec))
                check_at_every_buffer_size(self, QORICONV,
                                           ["-f", "utf-16le", "-t", name, f"--newline={ends}"],
                                           TEXT.encode("utf-16-le"), want.encode(codec))
                check_at_every_buffer_size(self, QORICONV,
                                           ["-f", "utf-8", "-t", name, f"--newline={ends}"],
                                           TEXT.encode("utf-8"), want.encode(codec))

    def test_iso2022jp_line_ends_as_a_replacement_in_the_text(self):
        # The escape sequences are the module's own: the output with --newline
        # is that of the text with its line ends replaced.
        for ends in ENDS:
            want = run(QORICONV, ["-f", "utf-8", "-t", "iso-2022-jp-2004"],
                       replaced(ISO_TEXT, ends).encode()).stdout
            check_at_every_buffer_size(self, QORICONV,
                                       ["-f", "utf-8", "-t", "iso-2022-jp-2004",
                                        f"--newline={ends}"], ISO_TEXT.encode(), want)
            check_at_every_buffer_size(self, QORICONV,
                                       ["-f", "iso-2022-jp-2004", "-t", "utf-8",
                                        f"--newline={ends}"], ISO_TEXT.encode("iso2022_jp_2004"),
                                       replaced(ISO_TEXT, ends).encode())

    @unittest.skipUnless(shutil.which("nkf"), "nkf is not installed")
    def test_as_nkf_writes_them(self):
        # -x: nkf keeps half-width katakana as they are.
        data = TEXT.encode("shift_jis_2004")
        for ends, flag in (("lf", "-Lu"), ("crlf", "-Lw")):
            with self.subTest(ends=ends):
                self.assertEqual(
                    run(QORICONV, ["-f", "sjis-2004", "-t", "utf-8", f"--newline={ends}"],
                        data).stdout, tool("nkf", "-x", "-S", "-w", flag, stdin=data))
                self.assertEqual(
                    run(QORICONV, ["-f", "sjis-2004", "-t", "utf-16le", f"--newline={ends}"],
                        data).stdout, tool("nkf", "-x", "-S", "-w16L0", flag, stdin=data))
                self.assertEqual(
                    run(QORICONV, ["-f", "utf-8", "-t", "euc-jis-2004", f"--newline={ends}"],
                        TEXT.encode()).stdout, tool("nkf", "-x", "-W", "-e", flag, stdin=TEXT.encode()))
        self.assertEqual(run(QORICONV, ["-f", "sjis-2004", "-t", "utf-8-bom"], data).stdout,
                         tool("nkf", "-x", "-S", "-w8", stdin=data))

    def test_error_positions_are_in_the_input(self):
        # An illegal byte after CR LF lines: the same message and the same
        # output before it as the line ends become LF.
        data = "あ\r\nい\r\n".encode("shift_jis_2004") + b"\x80z"
        for ends in ENDS:
            with self.subTest(ends=ends):
                result = run(QORICONV, ["-f", "sjis-2004", "-t", "utf-8", f"--newline={ends}"],
                             data)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(),
                                 "qoriconv: (standard input): illegal input at byte 8 (line 3): 80\n")
                self.assertEqual(result.stdout, replaced("あ\r\nい\r\n", ends).encode())


class Forms(unittest.TestCase):
    def test_utf16_without_a_mark_as_iconv_has_it(self):
        text = "あ\u6f3e\U00020089z\n"
        data = text.encode("shift_jis_2004")
        for name in ("UTF-16LE", "UTF-16BE", "utf_16be"):
            with self.subTest(name=name):
                units = tool("iconv", "-f", "UTF-8", "-t", name.replace("_", "-"),
                             stdin=text.encode())
                check_at_every_buffer_size(self, QORICONV, ["-f", "sjis-2004", "-t", name], data,
                                           units)
                check_at_every_buffer_size(self, QORICONV, ["-f", name, "-t", "sjis-2004"], units,
                                           data)
                # A U+FEFF first is a character, as iconv reads it: it has no code.
                mark = tool("iconv", "-f", "UTF-8", "-t", name.replace("_", "-"),
                            stdin="\ufeffa".encode())
                result = run(QORICONV, ["-f", name, "-t", "sjis-2004"], mark)
                self.assertEqual(result.returncode, 1)
                self.assertIn("character without a code at byte 0", result.stderr.decode())
        # Errors name bytes of the input as it is.
        result = run(QORICONV, ["-f", "UTF-16BE", "-t", "sjis-2004"], b"\x00a\xd8\x00\x00b")
        self.assertEqual(result.stdout, b"a")
        self.assertIn("at byte 2 (line 1): D8 00", result.stderr.decode())

    def test_utf8_with_a_mark(self):
        data = "あ\n".encode("shift_jis_2004")
        want = "あ\n".encode("utf-8-sig")
        check_at_every_buffer_size(self, QORICONV, ["-f", "sjis-2004", "-t", "UTF-8-BOM"], data,
                                   want)
        check_at_every_buffer_size(self, QORICONV, ["-f", "utf-8-bom", "-t", "sjis-2004"], want,
                                   data)
        self.assertEqual(run(QORICONV, ["-f", "sjis-2004", "-t", "utf-8-bom"]).stdout, b"")

    def test_restored_bytes_and_unit_filters_refused(self):
        for args in (["-t", "utf-16be"], ["-t", "utf-16", "--newline=lf"]):
            result = run(QORICONV, ["-f", "sjis-2004", "--restore-hex=NI", *args], b"a")
            self.assertEqual(result.returncode, 2)
            self.assertEqual(result.stdout, b"")


class Backup(unittest.TestCase):
    def test_in_place_keeps_the_old_file(self):
        with tempfile.TemporaryDirectory() as folder:
            good = os.path.join(folder, "good.txt")
            bad = os.path.join(folder, "bad.txt")
            old = "あ\n".encode("shift_jis_2004")
            for path, data in ((good, old), (bad, b"\x80"), (good + ".bak", b"older")):
                with open(path, "wb") as f:
                    f.write(data)
            os.chmod(good, 0o640)
            result = run(QORICONV, ["-f", "sjis-2004", "-t", "utf-8", "--in-place",
                                    "--backup=.bak", good, bad])
            self.assertEqual(result.returncode, 1)
            with open(good, "rb") as f:
                self.assertEqual(f.read(), "あ\n".encode())
            with open(good + ".bak", "rb") as f:
                self.assertEqual(f.read(), old)
            self.assertEqual(os.stat(good + ".bak").st_mode & 0o777, 0o640)
            self.assertEqual(sorted(os.listdir(folder)), ["bad.txt", "good.txt", "good.txt.bak"])
            for args in (["--backup=.bak"], ["--in-place", "--backup=a/b", good],
                         ["--in-place", "--backup=", good]):
                self.assertEqual(run(QORICONV, ["-f", "sjis-2004", "-t", "utf-8", *args])
                                 .returncode, 2)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], sys.argv[2]])
