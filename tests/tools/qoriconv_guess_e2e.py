"""End-to-end tests of qoriconv's guessing (--guess, -f auto) on text that
Python's codecs write, as users' files would be written by other programs.

Usage: qoriconv_guess_e2e.py QORICONV TEST [CORPORA_DIR]
With a folder of the benchmark corpora (bench/make_corpora.sh), the corpus
test guesses each of them too."""

import os
import re
import sys
import tempfile
import unittest

from e2e_support import run

QORICONV = sys.argv[1]
CORPORA = sys.argv[3] if len(sys.argv) > 3 else os.environ.get("QORICONV_CORPORA", "")

PROSE = ("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"
         "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。\n") * 3
ONE_LINE = ["日本語のテキストです。\n", "カタカナとひらがな、漢字を含む一行。\n", "あ\n",
            "東京〜大阪　‖　−５\n", "ｶﾀｶﾅ\n", "ファイル\n"]

# Python's codec -> what the guess must name.
WRITERS = {
    "shift_jis": "Shift_JIS-2004",
    "cp932": "Shift_JIS-2004",  # without NEC or IBM characters it is the same text
    "euc_jp": "EUC-JIS-2004",
    "iso2022_jp": "ISO-2022-JP-2004",
    "utf-8": "UTF-8",
    "utf-8-sig": "UTF-8",
    "utf-16": "UTF-16",
    "utf-16-le": "UTF-16",
}

LINE = re.compile(r"^(?P<name>.*): (?P<enc>\S+) \((?P<how>sure|likely|uncertain)(: (?P<why>.*))?\)$")


class Guess(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def guess(self, data):
        """(encoding, certainty, why) for one file, and the exit status."""
        path = self.write("input", data)
        result = run(QORICONV, ["--guess", path])
        self.assertEqual(result.stderr, b"")
        match = LINE.match(result.stdout.decode().rstrip("\n"))
        self.assertIsNotNone(match, result.stdout)
        self.assertEqual(match["name"], path)
        status = 1 if match["how"] == "uncertain" else 0
        self.assertEqual(result.returncode, status)
        return match["enc"], match["how"], match["why"] or ""

    def test_peer_written_text_is_guessed_right(self):
        for codec, expected in WRITERS.items():
            with self.subTest(codec=codec):
                enc, how, why = self.guess(PROSE.encode(codec))
                self.assertEqual(enc, expected, why)
                self.assertIn(how, ("sure", "likely"))
        # Without Japanese the text is ASCII, the same in every form.
        self.assertEqual(self.guess(b"plain ASCII\n")[:2], ("UTF-8", "sure"))

    def test_one_line_is_right_or_uncertain(self):
        for text in ONE_LINE:
            for codec, expected in WRITERS.items():
                try:
                    data = text.encode(codec)
                except UnicodeEncodeError:
                    continue  # halfwidth katakana in ISO-2022-JP
                with self.subTest(text=text, codec=codec):
                    enc, how, why = self.guess(data)
                    if how != "uncertain":
                        self.assertEqual(enc, expected, why)

    def test_windows_file_is_cp932_and_not_converted(self):
        # 髙﨑: IBM extensions that Shift_JIS-2004 reads as other characters.
        for text in ["髙﨑\n", "髙﨑さんの①と㈱、ⅰⅱ\n" * 20]:
            with self.subTest(text=text):
                data = text.encode("cp932")
                enc, how, why = self.guess(data)
                self.assertEqual((enc, how), ("CP932", "sure"))
                self.assertIn("EE E0", why)
                out = os.path.join(self.dir.name, "out")
                result = run(QORICONV, ["-f", "auto", "-t", "utf-8", "-o", out,
                                        self.write("in", data)])
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"-f auto does not convert a text guessed as CP932",
                              result.stderr)
                self.assertFalse(os.path.exists(out))
        # The same characters at other code points (81 60 and the like) are
        # not a reason to refuse: Shift_JIS-2004, with the difference named.
        enc, how, why = self.guess(("〜‖−" * 10 + "\n").encode("cp932"))
        self.assertEqual((enc, how), ("Shift_JIS-2004", "likely"))
        self.assertIn("81 60", why)

    def test_auto_converts_with_the_guess(self):
        for codec, form in WRITERS.items():
            with self.subTest(codec=codec):
                path = self.write("in", PROSE.encode(codec))
                unicode = form.startswith("UTF")
                to, back = ("euc-jis-2004", "euc_jp") if unicode else ("utf-8", "utf-8")
                result = run(QORICONV, ["-f", "auto", "-t", to, path])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode(back), PROSE)
        # From a pipe as well.
        result = run(QORICONV, ["-f", "auto", "-t", "utf-8"], PROSE.encode("euc_jp"))
        self.assertEqual((result.returncode, result.stdout.decode()), (0, PROSE))
        # Inputs guessed differently are not one text.
        a = self.write("a", PROSE.encode("euc_jp"))
        b = self.write("b", PROSE.encode("shift_jis"))
        result = run(QORICONV, ["-f", "auto", "-t", "utf-8", a, b])
        self.assertEqual((result.returncode, result.stdout), (2, b""))
        self.assertIn(b"convert them one at a time", result.stderr)

    def test_what_fits_nothing_is_uncertain(self):
        enc, how, why = self.guess("café au lait, naïve façade\n".encode("latin-1"))
        self.assertEqual((enc, how), ("unknown", "uncertain"))
        self.assertIn("not valid as UTF-8 (byte 3)", why)
        # Cyrillic in KOI8-R is valid Shift_JIS-2004, as halfwidth katakana;
        # Latin-1 letters before ASCII ones make two-byte codes.
        for text, codec in [("Привет, как дела? Это проверка.\n", "koi8-r"),
                            ("élan naïve\n", "latin-1")]:
            with self.subTest(codec=codec):
                self.assertNotEqual(self.guess(text.encode(codec))[1], "sure")
        # Two bytes valid as UTF-8 (U+0335) and as EUC-JIS-2004 (無).
        self.assertEqual(self.guess("無\n".encode("euc_jp"))[1], "uncertain")
        enc, how, why = self.guess(b"\xef\xbb\xbfA\xff\n")
        self.assertEqual(how, "uncertain")
        self.assertIn("byte-order mark", why)

    def test_corpora(self):
        if not CORPORA or not os.path.isdir(CORPORA):
            self.skipTest("no corpora folder (bench/make_corpora.sh makes one)")
        forms = {"sjis": "Shift_JIS-2004", "euc": "EUC-JIS-2004",
                 "iso2022jp": "ISO-2022-JP-2004"}
        for name in sorted(os.listdir(CORPORA)):
            stem, _, ext = name.rpartition(".")
            if ext not in forms:
                continue
            with self.subTest(corpus=name):
                result = run(QORICONV, ["--guess", os.path.join(CORPORA, name)])
                match = LINE.match(result.stdout.decode().rstrip("\n"))
                expected = "UTF-8" if stem == "ascii" else forms[ext]
                self.assertEqual((match["enc"], match["how"]), (expected, "sure"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "Guess." + sys.argv[2]], verbosity=2)
