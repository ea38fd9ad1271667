"""End-to-end tests of qoriconv -j: the output, the messages, the exit status
and the counts of -j 8 are those of -j 1, for a large file cut in pieces and
for several files at once.

Run as: qoriconv_jobs_e2e.py QORICONV TEST_NAME

A file is cut in pieces of about 4 MiB, after a line end; the faults of the
inputs lie in the lines around every multiple of 4 MiB, so that some are
just before a cut and some just after it, and the first of them stops a
strict run.
"""

import os
import subprocess
import sys
import tempfile
import unittest

QORICONV = sys.argv[1]
MIB = 1 << 20
POLICIES = ["fail", "discard", "replace", "hex"]
# (ISO-2022-JP-2004 has no half-width katakana.)
LINES = ["あい漢字ka\n", "ア\U00020089か\u309a\r\n", "abc 0123456789\n", "\u6f3e\n"]
# Per input form: its codec, a fault to put at a line's start and one
# before its line end (an illegal byte, a character cut by the line end, a
# character without a code), and whether the form is cut.
FORMS = {
    "Shift_JIS-2004": ("shift_jis_2004", b"\x80", b"\x81"),
    "EUC-JIS-2004": ("euc_jis_2004", b"\xff", b"\xa1"),
    "UTF-8": ("utf-8", b"\xff", "\U0001F600".encode() + b"\xe3\x81"),
    "ISO-2022-JP-2004": ("iso2022_jp_2004", b"\x1b(B\x80", b"\x1b$B\x7f"),
    "UTF-16": ("utf-16-le", "\ud800".encode("utf-16-le", "surrogatepass"), "\U0001F600".encode("utf-16-le")),
}
TARGETS = {"Shift_JIS-2004": ["UTF-8", "UTF-16"], "EUC-JIS-2004": ["UTF-8", "UTF-16"],
           "ISO-2022-JP-2004": ["UTF-8", "UTF-16"],
           "UTF-8": ["Shift_JIS-2004", "EUC-JIS-2004", "ISO-2022-JP-2004"],
           "UTF-16": ["Shift_JIS-2004", "EUC-JIS-2004", "ISO-2022-JP-2004"]}


def text_of(form, faults):
    """About 9 MiB of lines in the form; with faults, bad lines near every
    multiple of 4 MiB."""
    codec, first, last = FORMS[form]
    # Not every version of Python's ISO-2022-JP-2004 codec writes a letter
    # with its mark.
    lines = [(line.replace("\u309a", "") if form == "ISO-2022-JP-2004" else line).encode(codec)
             for line in LINES]
    out = bytearray()
    i = 0
    while len(out) < 9 * MIB:
        line = lines[i % len(lines)]
        i += 1
        near = min(len(out) % (4 * MIB), 4 * MIB - len(out) % (4 * MIB)) < 300
        if faults and near and len(out) > MIB:
            lf = b"\n\x00" if form == "UTF-16" else b"\n"
            line = first + line[:-len(lf)] + last + lf
        out += line
    return bytes(out)


def run(args, path):
    return subprocess.run([QORICONV, *args, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=300)


class Jobs(unittest.TestCase):
    def compare(self, args, path):
        one = run(["-j", "1", *args], path)
        eight = run(["-j", "8", *args], path)
        self.assertEqual(eight.stderr.decode(), one.stderr.decode())
        self.assertEqual(eight.returncode, one.returncode)
        self.assertTrue(eight.stdout == one.stdout, "the outputs differ")
        return one

    def test_a_large_file_in_pieces_as_in_one_run(self):
        with tempfile.TemporaryDirectory() as folder:
            for form, targets in TARGETS.items():
                for faults in (False, True):
                    path = os.path.join(folder, "in")
                    with open(path, "wb") as f:
                        f.write(text_of(form, faults))
                    for to in targets:
                        for policy in POLICIES if faults else ["fail"]:
                            with self.subTest(form=form, to=to, policy=policy):
                                args = ["-f", form, "-t", to, f"--illegal={policy}",
                                        f"--unmapped={policy}", "-v"]
                                one = self.compare(args, path)
                                self.assertEqual(one.returncode,
                                                 0 if not faults or policy == "hex" else 1)
                                if faults and policy == "fail":
                                    self.assertRegex(one.stderr.decode(), r"at byte [4-9]\d{6} ")
                    with self.subTest(form=form, newline="crlf"):
                        self.compare(["-f", form, "-t", targets[0], "--newline=crlf"], path)

    def test_several_files_at_once_as_one_after_another(self):
        with tempfile.TemporaryDirectory() as folder:
            names = []
            for i in range(40):
                name = os.path.join(folder, "in", f"f{i:02}.txt")
                os.makedirs(os.path.dirname(name), exist_ok=True)
                with open(name, "wb") as f:
                    f.write("あ\n".encode("shift_jis_2004") * (i + 1) + (b"\x80" if i % 7 == 3 else b""))
                names.append(name)
            outputs = []
            for jobs in ("1", "8"):
                out = os.path.join(folder, "out" + jobs)
                result = subprocess.run([QORICONV, "-j", jobs, "-f", "sjis-2004", "-t", "utf-8",
                                         "--illegal=fail", f"--output-dir=out{jobs}", "-r", "in"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        cwd=folder, timeout=120)
                files = {}
                for root, _, found in os.walk(out):
                    for name in found:
                        with open(os.path.join(root, name), "rb") as f:
                            files[os.path.relpath(os.path.join(root, name), out)] = f.read()
                outputs.append((result.returncode, result.stderr.decode(), files))
            self.assertEqual(outputs[1], outputs[0])
            self.assertEqual(outputs[0][0], 1)
            self.assertEqual(len(outputs[0][2]), 40 - 6)
            self.assertEqual(outputs[0][1].count("illegal input"), 6)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], sys.argv[2]])
