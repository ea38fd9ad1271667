"""qoriconv under bad conditions: no memory for a conversion, inputs and
outputs it cannot use, a full disk, a closed standard output. Each must end
with exit status 2 and one line on standard error, and leave existing files
as they were.

Run as: qoriconv_bad_input.py QORICONV SAMPLE NOMEM_MODULE_DIR TEST_NAME

Files that must be unreadable or unwritable are made so by permissions;
as root, which permissions do not stop, qoriconv then runs as user nobody.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

QORICONV, SAMPLE, NOMEM_DIR = sys.argv[1:4]
PAIR = ["-f", "Shift_JIS-2004", "-t", "UTF-16"]
AS_ROOT = os.geteuid() == 0
NOBODY = 65534


def run(args, env=None, stdout=subprocess.PIPE, unprivileged=False, **kw):
    extra = {"user": NOBODY, "group": NOBODY, "extra_groups": []} if unprivileged and AS_ROOT else {}
    try:
        return subprocess.run([QORICONV, *args], stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, env=env, timeout=120, **extra, **kw)
    except PermissionError as e:
        if extra:
            raise unittest.SkipTest(f"user nobody cannot run {QORICONV}: {e}")
        raise


class BadInput(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qor-robust-")
        os.chmod(self.dir, 0o755)  # reachable by nobody
        self.addCleanup(shutil.rmtree, self.dir, True)
        with open(SAMPLE, "rb") as f:
            self.sample = f.read()

    def path(self, name, content=None, mode=None):
        p = os.path.join(self.dir, name)
        if content is not None:
            with open(p, "wb") as f:
                f.write(content)
        if mode is not None:
            os.chmod(p, mode)
        return p

    def assert_fails(self, result, text, one_line=True):
        message = result.stderr.decode(errors="replace")
        self.assertEqual(result.returncode, 2, message)
        if one_line:
            self.assertEqual(message.count("\n"), 1, message)
        self.assertTrue(message.startswith("qoriconv: "), message)
        self.assertIn(text, message)

    def assert_content(self, path, content):
        with open(path, "rb") as f:
            self.assertEqual(f.read(), content)

    def test_no_memory(self):
        env = dict(os.environ, QOR_ICONV_PATH=NOMEM_DIR, QOR_TEST_MALLOC_FAILS="1")
        out = self.path("out", b"kept")
        for args in ([SAMPLE], ["-o", out, SAMPLE]):
            with self.subTest(args=args):
                result = run(PAIR + args, env=env)
                self.assert_fails(result, "Cannot allocate memory")
                self.assertEqual(result.stdout, b"")
        self.assert_content(out, b"kept")
        # The same module converts once memory is back.
        del env["QOR_TEST_MALLOC_FAILS"]
        result = subprocess.run([QORICONV, *PAIR], input=b"a", capture_output=True, env=env,
                                timeout=60)
        self.assertEqual((result.returncode, result.stdout), (0, b"\xff\xfea\x00"))

    def test_unreadable_input(self):
        unreadable = self.path("secret.sjis", self.sample, 0o600 if AS_ROOT else 0o000)
        result = run(PAIR + [unreadable], unprivileged=True)
        self.assert_fails(result, "secret.sjis: cannot open: Permission denied")
        self.assertEqual(result.stdout, b"")

    def test_unwritable_output(self):
        existing = self.path("readonly.utf16", b"kept", 0o644 if AS_ROOT else 0o444)
        cases = [
            (os.path.join(self.dir, "missing", "out"), "No such file or directory", False),
            (self.dir, "Is a directory", False),
            (existing, "Permission denied", True),
        ]
        for target, text, unprivileged in cases:
            with self.subTest(target=target):
                result = run(PAIR + ["-o", target, SAMPLE], unprivileged=unprivileged)
                self.assert_fails(result, target + ": cannot open: " + text)
                self.assertEqual(result.stdout, b"")
        self.assert_content(existing, b"kept")

    def full_disk_runs(self):
        """qoriconv writing many buffers to a full disk, to a file and to
        standard output: the disk is found full on the first flush, long
        before the end."""
        big = self.path("big.sjis", self.sample * 2000)
        with open("/dev/full", "wb") as full:
            for args, stdout in ((["-o", "/dev/full"], subprocess.PIPE), ([], full)):
                yield args, run(PAIR + ["--buffer-size=4096"] + args + [big], stdout=stdout)

    def test_full_disk_in_the_middle(self):
        for args, result in self.full_disk_runs():
            with self.subTest(args=args):
                self.assert_fails(result, "write error: No space left on device", one_line=False)

    def test_full_disk_reported_once(self):
        for args, result in self.full_disk_runs():
            with self.subTest(args=args):
                self.assert_fails(result, "write error: No space left on device")

    def test_closed_standard_output(self):
        result = run(PAIR + [SAMPLE], stdout=None, pass_fds=(), preexec_fn=lambda: os.close(1))
        self.assert_fails(result, "(standard output): write error: Bad file descriptor")

    def test_output_file_is_an_input(self):
        # Opening the output first would empty the input before it is read:
        # the run must fail before that, or convert the whole input.
        expected = run(PAIR + [SAMPLE]).stdout
        same = self.path("same.sjis", self.sample)
        result = run(PAIR + ["-o", same, same])
        if result.returncode == 0:
            self.assert_content(same, expected)
        else:
            self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
            self.assert_content(same, self.sample)
        # Appending to an input through standard output would read the
        # output back as input.
        with open(same, "wb") as f:
            f.write(self.sample)
        with open(same, "ab") as f:
            result = run(PAIR + [same], stdout=f)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, b"qoriconv: (standard output): the output is also an input\n")
        self.assert_content(same, self.sample)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "BadInput." + sys.argv[4]], verbosity=2)
