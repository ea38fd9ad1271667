"""python -m qoriconv against the qoriconv program: the same output, exit
status and messages for the same options, and input streamed."""

import os
import subprocess
import sys
import threading

import pytest

from conftest import needs_encoder

QORICONV = os.environ["QOR_QORICONV"]
SAMPLE = open(os.environ["QOR_SAMPLE"], "rb").read()
PAIR = ["-f", "Shift_JIS-2004", "-t", "UTF-16"]

CASES = [
    ("sample", [], SAMPLE),
    ("illegal byte mid-text", [], SAMPLE + b"ab\x80cd\n" + SAMPLE),
    ("lead byte cut by the end", [], b"abc\x82"),
    ("illegal as hex", ["--illegal=hex"], b"a\x80\x82 b"),
    ("illegal replaced", ["--illegal=replace"], b"a\x80\x82 b\x82"),
    ("illegal dropped", ["--illegal=discard"], b"a\x80\x82 b"),
    ("unmapped as hex", ["--unmapped=hex"], b"a\x82\xfab"),
    ("unmapped dropped", ["--unmapped=discard"], b"a\x82\xfab"),
    ("both dropped", ["-c"], b"a\x80\x82\xfab"),
    ("hex restored", ["--restore-hex=IL,NI"], b"aIL--41NI--42 IL--4"),
    ("counted", ["-v", "--unmapped=hex"], b"\x82\xfa\x82\xfb"),
]


def run(command, args, data, cwd):
    return subprocess.run(command + args, input=data, capture_output=True, cwd=cwd, timeout=60)


@pytest.mark.parametrize("args,data", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_same_as_qoriconv(args, data, tmp_path):
    ours = run([sys.executable, "-m", "qoriconv"], PAIR + args, data, tmp_path)
    theirs = run([QORICONV], PAIR + args, data, tmp_path)
    assert (ours.returncode, ours.stdout, ours.stderr) == \
        (theirs.returncode, theirs.stdout, theirs.stderr)


# a, ka, U+1F600, "IL--80", a lone high surrogate cut by the end
UTF16_INPUT = b"a\x00\x4b\x30\x3d\xd8\x00\xdeI\x00L\x00-\x00-\x008\x000\x00\x00\xd8"
BACK = ["-f", "UTF-16", "-t", "Shift_JIS-2004"]


@needs_encoder
@pytest.mark.parametrize("args", [[], ["--unmapped=hex"], ["-c"], ["--restore-hex=IL,NI"],
                                  ["--illegal=replace"]])
def test_the_way_back_is_qoriconvs(args, tmp_path):
    ours = run([sys.executable, "-m", "qoriconv"], BACK + args, UTF16_INPUT, tmp_path)
    theirs = run([QORICONV], BACK + args, UTF16_INPUT, tmp_path)
    assert (ours.returncode, ours.stdout, ours.stderr) == \
        (theirs.returncode, theirs.stdout, theirs.stderr)


def peak_memory(chunk, count):
    """Streams chunk count times through python -m qoriconv: its peak
    resident memory in KiB."""
    child = subprocess.Popen([sys.executable, "-m", "qoriconv", *PAIR], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE)

    def feed():
        for _ in range(count):
            child.stdin.write(chunk)
        child.stdin.close()
    feeder = threading.Thread(target=feed)
    feeder.start()
    received = 0
    while piece := child.stdout.read(1 << 20):
        received += len(piece)
    feeder.join()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    assert child.returncode == 0 and received == 2 * len(chunk) * count + 2
    return usage.ru_maxrss


def test_input_is_streamed():
    """256 MB through pipes in little more memory than 1 MB takes."""
    chunk = b"abc\n" * (1 << 18)
    assert peak_memory(chunk, 256) < peak_memory(chunk, 1) + 32 * 1024


def test_files_output_and_list(tmp_path):
    first, second = tmp_path / "a.sjis", tmp_path / "b.sjis"
    first.write_bytes(SAMPLE)
    second.write_bytes(b"\x82\xa0")
    outputs = []
    for command in ([sys.executable, "-m", "qoriconv"], [QORICONV]):
        out = tmp_path / "out.utf16"
        r = run(command, PAIR + ["-o", str(out), str(first), str(second)], b"", tmp_path)
        assert r.returncode == 0, r.stderr
        outputs.append(out.read_bytes())
    assert outputs[0] == outputs[1]
    listed = [run(c, ["-l"], b"", tmp_path).stdout
              for c in ([sys.executable, "-m", "qoriconv"], [QORICONV])]
    assert listed[0] == listed[1] and b"Shift_JIS-2004 -> UTF-16" in listed[0]


def test_usage_errors():
    for args in (["-t", "UTF-16"], ["-f", "Shift_JIS-2004"], PAIR + ["--illegal=maybe"]):
        r = subprocess.run([sys.executable, "-m", "qoriconv", *args], capture_output=True,
                           timeout=60)
        assert r.returncode == 2 and r.stderr.startswith(b"qoriconv: ")
    r = subprocess.run([sys.executable, "-m", "qoriconv", "-f", "No-Such", "-t", "UTF-16"],
                       input=b"", capture_output=True, timeout=60)
    assert r.returncode == 2 and b"No-Such" in r.stderr
