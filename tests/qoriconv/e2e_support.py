"""What the end-to-end tests of qoriconv share: running it, and a check of
one conversion at every buffer size."""

import subprocess

SIZES = [*range(1, 17), 31, None]


def run(qoriconv, args, stdin=b""):
    return subprocess.run([qoriconv, *args], input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)


def check_at_every_buffer_size(test, qoriconv, args, data, expected, status=0, message=""):
    """qoriconv with args, at each buffer size of SIZES, gives the expected
    output, exit status and message (one line on stderr, or none)."""
    for size in SIZES:
        with test.subTest(args=args, buffer_size=size):
            option = [] if size is None else [f"--buffer-size={size}"]
            result = run(qoriconv, args + option, data)
            test.assertEqual(result.stderr.decode(), message + "\n" if message else "")
            test.assertEqual(result.returncode, status)
            test.assertEqual(result.stdout, expected)
