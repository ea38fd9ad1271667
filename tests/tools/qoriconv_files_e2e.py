"""End-to-end tests of qoriconv's files and streams: the output file is
touched only when the conversion can start and is written whole or not at
all; a read cut anywhere never stops the conversion early; counts do not
depend on the buffer size; every byte string makes the hex round trip.

Run as: qoriconv_files_e2e.py QORICONV TEST_NAME
"""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

from hypothesis import given, settings, strategies as st

from e2e_support import run

QORICONV = sys.argv[1]
TO_SJIS = ["-f", "utf-8", "-t", "sjis-2004"]
BIG = "--buffer-size=1073741824"  # the whole input in one call


def qoriconv(args, stdin=b""):
    return run(QORICONV, args, stdin)


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="qor-files-")
        self.addCleanup(self.dir.cleanup)

    def path(self, name, content=None, mode=None):
        p = os.path.join(self.dir.name, name)
        if content is not None:
            with open(p, "wb") as f:
                f.write(content)
        if mode is not None:
            os.chmod(p, mode)
        return p

    def read(self, p):
        with open(p, "rb") as f:
            return f.read()

    def test_output_file_written_whole_or_not_at_all(self):
        src = self.path("in.txt", "あa\n".encode())
        out = self.path("out.sjis", b"good", 0o640)
        # A missing input, a bad option value, an unknown pair: the output
        # stays as it was.
        for args in ([self.path("missing")], ["--illegal=maybe", src], ["-t", "UTF-32", src]):
            with self.subTest(args=args):
                result = qoriconv(TO_SJIS + ["-o", out] + args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(self.read(out), b"good")
        # A conversion that fails half way leaves it as it was too.
        bad = self.path("bad.txt", b"abc\xff")
        self.assertEqual(qoriconv(TO_SJIS + ["-o", out, bad]).returncode, 1)
        self.assertEqual(self.read(out), b"good")
        # A good one replaces it, keeping its mode; no temporary file stays.
        self.assertEqual(qoriconv(TO_SJIS + ["-o", out, src]).returncode, 0)
        self.assertEqual(self.read(out), b"\x82\xa0a\n")
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640)
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["bad.txt", "in.txt", "out.sjis"])
        # A new file takes the mode the umask leaves; a link keeps pointing
        # at the file it names; -o - is standard output.
        new = os.path.join(self.dir.name, "new.sjis")
        self.assertEqual(qoriconv(TO_SJIS + ["-o", new, src]).returncode, 0)
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(stat.S_IMODE(os.stat(new).st_mode), 0o666 & ~umask)
        link = os.path.join(self.dir.name, "link")
        os.symlink(out, link)
        self.assertEqual(qoriconv(TO_SJIS + ["-o", link], "い".encode()).returncode, 0)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read(out), b"\x82\xa2")
        result = qoriconv(TO_SJIS + ["-o", "-", src])
        self.assertEqual((result.returncode, result.stdout), (0, b"\x82\xa0a\n"))

    def test_no_false_stop_at_any_buffer_size(self):
        """Reads cut right after an ill-formed unit whose end only the next
        unit shows: the output is that of one call, at every buffer size."""
        cases = [
            (TO_SJIS + ["-c"], b"\xf0\x9f\x98" * 300 + b"z"),
            (TO_SJIS + ["-c"], b"AAAAAA\xd1\xe2\x82\xacBBBB\n"),
            (TO_SJIS + ["--illegal=discard"], b"x\xe3\x81\xe3\x81\x82\xf4\x90\x80\x80y\xc3"),
            (TO_SJIS + ["--illegal=hex"], b"AAAAAA\xd1\xe2\x82\xacB\xed\xa0\x80\xf0\x9f\x98"),
            (TO_SJIS + ["--illegal=replace"], b"\xe3\x81\xe3\x81\x82\xe3" * 20),
            (["-f", "utf-16", "-t", "sjis-2004", "-c"],
             b"\xff\xfe" + b"\x3d\xd8\x41\x00\x00\xdc" * 40 + b"\x3d"),
            (["-f", "utf-16", "-t", "euc-jis-2004", "--illegal=hex"],
             b"\x3d\xd8\x41\x00\x00\xdc" * 40 + b"\x3d\xd8"),
            (["-f", "euc-jis-2004", "-t", "utf-8", "--illegal=replace"],
             b"\xa4\xa2\x8f\xa1\xa4\xa2\xa4" * 30),
            (["-f", "iso-2022-jp-2004", "-t", "utf-16", "--illegal=hex"],
             b"\x1b$(Q$|" + b"\x80" * 58 + b"0!\x1b(B\x1b$"),
        ]
        for args, data in cases:
            one = qoriconv(args + [BIG], data)
            self.assertLessEqual(one.returncode, 1, one.stderr)
            for size in [*range(1, 65), None]:
                with self.subTest(args=args, buffer_size=size):
                    option = [] if size is None else [f"--buffer-size={size}"]
                    result = qoriconv(args + option, data)
                    self.assertEqual(result.stdout, one.stdout)
                    self.assertEqual((result.returncode, result.stderr),
                                     (one.returncode, one.stderr))

    def test_counts_do_not_depend_on_the_buffer_size(self):
        lone = b"\x00\xdc" * 524288  # 1 MB of lone low surrogates
        for size in ("7", "65536"):
            result = qoriconv(["-f", "utf-16", "-t", "sjis-2004", "--illegal=replace", "-v",
                               f"--buffer-size={size}"], lone)
            self.assertEqual(result.stdout, b"?" * 524288)
            self.assertEqual(result.stderr, b"qoriconv: illegal sequences: 524288 replaced; "
                             b"characters without a code: none\n")
        # A large buffer is not filled before the read.
        four = self.path("four", b"abcd")
        result = qoriconv(TO_SJIS + ["--buffer-size=1073741824", four])
        self.assertEqual((result.returncode, result.stdout), (0, b"abcd"))


    def test_in_place_and_output_dir(self):
        """Each file on its own: a file that fails is reported and left as it
        was, the others are converted; mode and times are kept in place."""
        good = self.path("good.txt", "あ\n".encode(), 0o640)
        os.utime(good, (1577836800, 1577836800))
        os.mkdir(os.path.join(self.dir.name, "sub"))
        other = self.path("sub/other.txt", "い".encode())
        bad = self.path("bad.txt", b"x\xff\n")
        result = qoriconv(TO_SJIS + ["--in-place", good, bad, other])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), f"qoriconv: {bad}: illegal input at byte 1 "
                         "(line 1): FF\n")
        self.assertEqual((self.read(good), self.read(bad), self.read(other)),
                         (b"\x82\xa0\n", b"x\xff\n", b"\x82\xa2"))
        self.assertEqual(stat.S_IMODE(os.stat(good).st_mode), 0o640)
        self.assertEqual(os.stat(good).st_mtime, 1577836800)
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["bad.txt", "good.txt", "sub"])
        # Relative paths kept under the folder, which is made as needed.
        result = subprocess.run([QORICONV, "-f", "sjis-2004", "-t", "utf-8", "--output-dir=out",
                                 "good.txt", "sub/other.txt"], cwd=self.dir.name,
                                capture_output=True)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(self.read(os.path.join(self.dir.name, "out/sub/other.txt")),
                         "い".encode())
        self.assertEqual(self.read(os.path.join(self.dir.name, "out/good.txt")), "あ\n".encode())
        # -r: the files below a folder, in name order, never the output
        # folder; --dry-run lists and writes nothing; ".." cannot lead out.
        listing = subprocess.run([QORICONV, "-f", "sjis-2004", "-t", "utf-8", "-r", "--dry-run",
                                  "--output-dir=out", "sub", "good.txt"], cwd=self.dir.name,
                                 capture_output=True)
        self.assertEqual(listing.stdout, b"sub/other.txt -> out/sub/other.txt\n"
                         b"good.txt -> out/good.txt\n")
        result = subprocess.run([QORICONV, "-f", "sjis-2004", "-t", "utf-8", "-r",
                                 "--output-dir=sub/out", "sub"], cwd=self.dir.name,
                                capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir.name, "sub/out/sub"))),
                         ["other.txt"])
        result = subprocess.run([QORICONV, "-f", "sjis-2004", "-t", "utf-8", "--output-dir=out",
                                 "sub/../../x.txt"], cwd=self.dir.name, capture_output=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"a path that leads out of out", result.stderr)
        for args in (["--in-place"], ["--in-place", "-"], ["--in-place", "-o", "x", good],
                     ["--in-place", "--output-dir=d", good]):
            with self.subTest(args=args):
                self.assertEqual(qoriconv(TO_SJIS + args).returncode, 2)

    def test_progress_line_only_for_long_work(self):
        # Short work shows no progress line, even when asked for one; the
        # line goes to stderr only, never into the output.
        for option in ("--progress", "--no-progress"):
            result = qoriconv(TO_SJIS + [option], "あ".encode() * 1000)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertEqual(result.stdout, b"\x82\xa0" * 1000)


# Bytes without "I" and "N" (no hex form of their own) and without the
# codes that come back as others (81 AD-AF, and the lead bytes 85 and 86 of
# the composed codes), in any order: every string, including one cut inside
# a character, comes back byte for byte through the hex forms.
SJIS_BYTES = st.binary(max_size=300).map(
    lambda b: bytes(x for x in b if x not in (0x49, 0x4E, 0x81, 0x85, 0x86)))
UTF8_BYTES = st.lists(st.one_of(
    st.text(alphabet=st.characters(blacklist_characters="IN", blacklist_categories=("Cs",)),
            max_size=8).map(str.encode),
    st.binary(max_size=4).map(lambda b: bytes(x for x in b if x not in (0x49, 0x4E)))),
    max_size=40).map(b"".join)


class RoundTrip(unittest.TestCase):
    @settings(max_examples=60, deadline=None)
    @given(SJIS_BYTES, st.sampled_from(["utf-8", "utf-16"]), st.sampled_from([3, 64, 65536]))
    def test_sjis_bytes_come_back(self, data, unicode, size):
        there = qoriconv(["-f", "sjis-2004", "-t", unicode, "--illegal=hex", "--unmapped=hex",
                          f"--buffer-size={size}"], data)
        self.assertEqual(there.returncode, 0, there.stderr)
        back = qoriconv(["-f", unicode, "-t", "sjis-2004", "--restore-hex=IL,NI",
                         f"--buffer-size={size}"], there.stdout)
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertEqual(back.stdout, data)

    @settings(max_examples=60, deadline=None)
    @given(UTF8_BYTES, st.sampled_from(["sjis-2004", "euc-jis-2004"]), st.sampled_from([5, 65536]))
    def test_utf8_bytes_come_back(self, data, form, size):
        there = qoriconv(["-f", "utf-8", "-t", form, "--illegal=hex", "--unmapped=hex",
                          f"--buffer-size={size}"], data)
        self.assertEqual(there.returncode, 0, there.stderr)
        back = qoriconv(["-f", form, "-t", "utf-8", "--restore-hex=IL,NI",
                         f"--buffer-size={size}"], there.stdout)
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertEqual(back.stdout, data)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], sys.argv[2]], verbosity=2)
