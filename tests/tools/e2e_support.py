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


def check_counts_at_every_buffer_size(test, qoriconv, args, data, expected, status):
    """As check_at_every_buffer_size, for a policy that may drop or replace:
    the line of counts on stderr (none when status is 0) is the same at
    every buffer size."""
    first = None
    for size in SIZES:
        with test.subTest(args=args, buffer_size=size):
            option = [] if size is None else [f"--buffer-size={size}"]
            result = run(qoriconv, args + option, data)
            test.assertEqual(result.stdout, expected)
            test.assertEqual(result.returncode, status, result.stderr)
            message = result.stderr.decode()
            if status == 0:
                test.assertEqual(message, "")
            else:
                test.assertRegex(message, r"^qoriconv: illegal sequences: [^\n]*\n\Z")
            first = message if first is None else first
            test.assertEqual(message, first)
