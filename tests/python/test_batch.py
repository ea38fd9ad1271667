"""qoriconv.batch: many files converted on the local cores and on a Dask
cluster, checked against qoriconv run on each whole file (its output, its
-v counts and its stop message)."""

import os
import subprocess
import threading
import time

import pytest

from qoriconv import batch

QORICONV = os.environ["QOR_QORICONV"]
distributed = pytest.importorskip(
    "distributed", reason="python3-distributed is not installed: the cluster tests are skipped")

# (name, from, to, bytes): a file of every form, one broken.
TEXT = "漢字とかな、カタカナ、𠀋 and ASCII.\n" * 40
LINE_BYTES = len(TEXT.splitlines(keepends=True)[0].encode("shift_jis_2004"))
BROKEN_AT = 20 * LINE_BYTES


def _files():
    sjis = TEXT.encode("shift_jis_2004")
    assert sjis[BROKEN_AT - 1:BROKEN_AT] == b"\n"
    return [
        ("a.sjis", "SHIFT_JIS-2004", "UTF-8", sjis),
        ("b.euc", "EUC-JIS-2004", "UTF-8", TEXT.encode("euc_jis_2004")),
        ("c.jis", "ISO-2022-JP-2004", "UTF-8", TEXT.encode("iso2022_jp_2004")),
        ("d.utf8", "UTF-8", "SHIFT_JIS-2004", TEXT.encode("utf-8")),
        ("e.utf16", "UTF-16", "EUC-JIS-2004", TEXT.encode("utf-16")),
        # Broken: a lead byte before a line feed, on line 21.
        ("f.sjis", "SHIFT_JIS-2004", "UTF-8", sjis[:BROKEN_AT] + b"ab\x82\n" + sjis[BROKEN_AT:]),
    ]


def qoriconv_run(path, from_, to, errors="fail"):
    """qoriconv itself on the whole file: (status, output, parsed report)."""
    pol = batch.POLICIES[errors]
    done = subprocess.run([QORICONV, "-v", "-f", from_, "-t", to, f"--illegal={pol}",
                           f"--unmapped={pol}", "-o", "-", path], capture_output=True)
    return done.returncode, done.stdout, batch.parse_report(done.stderr)


def check_against_qoriconv(reports, jobs, errors="fail"):
    for report, (path, from_, to) in zip(reports, jobs):
        status, out, expected = qoriconv_run(path, from_, to, errors)
        assert report["status"] == status, path
        assert report["counts"] == expected["counts"], path
        assert report["error"] == expected["error"], path
        assert report["bytes_in"] == os.path.getsize(path)
        if expected["error"] is None:
            with open(report["output"], "rb") as f:
                assert f.read() == out, path
            assert report["bytes_out"] == len(out)
        else:
            assert report["output"] is None


def no_partial(out_dir):
    for folder, _, names in os.walk(out_dir):
        assert not [n for n in names if n.endswith(batch.TEMP_SUFFIX)], folder


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


@pytest.mark.parametrize("errors", ["fail", "discard", "replace", "hex"])
def test_local_pieces_equal_one_run(tmp_path, errors):
    """Large files in pieces, on the local cores: output, counts and stop
    position as one qoriconv run, for every form that is cut, with faults
    on both sides of cuts."""
    src = tmp_path / "in"
    src.mkdir()
    line = "漢字かな𠀋\n"
    jobs = []
    for name, from_, to, codec in [("s", "SHIFT_JIS-2004", "UTF-8", "shift_jis_2004"),
                                   ("e", "EUC-JIS-2004", "UTF-8", "euc_jis_2004"),
                                   ("j", "ISO-2022-JP-2004", "UTF-8", "iso2022_jp_2004"),
                                   ("u", "UTF-8", "ISO-2022-JP-2004", "utf-8")]:
        good = (line * 300).encode(codec)
        # A byte illegal in every form, just before and after a line end.
        bad = good[:1000] + b"\xff" + good[1000:2500] + b"\n\xff" + good[2500:]
        jobs.append((write(src, name, bad), from_, to))
    for path, from_, to in jobs:
        reports = batch.convert_files([path], from_, to, tmp_path / "out", errors=errors,
                                      piece_size=512, workers=4)
        check_against_qoriconv(reports, [(path, from_, to)], errors)
    no_partial(tmp_path / "out")


def test_cut_points_after_line_feeds():
    assert batch.cut_points(b"a\nb\nc", "sjis", 1) == [2, 4]
    assert batch.cut_points(b"abc\nd\ne\n", "euc", 3) == [4]
    assert batch.cut_points(b"a\nb\n", None, 1) == []


def test_output_stays_inside_out_dir(tmp_path):
    path = write(tmp_path, "x.sjis", b"abc\n")
    with pytest.raises(ValueError, match="leave"):
        batch.convert_files([path], "SHIFT_JIS-2004", "UTF-8", tmp_path / "out",
                            root=tmp_path / "sub")


@pytest.fixture(scope="module")
def cluster():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=2, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0")
    client = distributed.Client(cluster)
    yield cluster, client
    client.close()
    cluster.close()


def test_cluster_survives_a_dead_worker(tmp_path, cluster):
    """Every form, one broken file, one large file in pieces; a worker is
    killed while the tasks run. The job completes, each output is qoriconv's
    byte for byte, the broken file is reported at its byte with its
    neighbours converted, and nothing partial is left."""
    cluster, client = cluster
    src = tmp_path / "in"
    (src / "sub").mkdir(parents=True)
    jobs = [(write(src / "sub" if i % 2 else src, name, data), f, t)
            for i, (name, f, t, data) in enumerate(_files())]
    big = write(src, "g.sjis", TEXT.encode("shift_jis_2004") * 150)  # about 0.9 MB
    jobs.append((big, "SHIFT_JIS-2004", "UTF-8"))
    out = tmp_path / "out"

    killed = []

    def kill_one():
        # The first worker seen running a task of the job.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            busy = {a for a, tasks in client.processing().items() if tasks}
            for nanny in list(cluster.workers.values()):
                if nanny.worker_address in busy:
                    os.kill(nanny.process.process.pid, 9)
                    killed.append(nanny.worker_address)
                    return
            time.sleep(0.01)

    killer = threading.Thread(target=kill_one)
    killer.start()
    groups = {}
    for path, f, t in jobs:
        groups.setdefault((f, t), []).append(path)
    reports = {}
    for (f, t), paths in groups.items():
        for r in batch.convert_files(paths, f, t, out, client=client, root=src,
                                     piece_size=64 << 10):
            reports[r["path"]] = r
    killer.join()
    assert killed, "no worker was killed while the job ran"
    check_against_qoriconv([reports[p] for p, _, _ in jobs], jobs)
    broken = reports[jobs[5][0]]
    assert (broken["error"]["what"], broken["error"]["offset"], broken["error"]["line"]) == \
        ("illegal input", BROKEN_AT + 2, 21)
    assert broken["output"] is None
    assert all(reports[p]["output"] for p, _, _ in jobs if p != jobs[5][0])
    assert not (out / "sub" / "f.sjis").exists()
    no_partial(out)


def test_local_whole_files_equal_qoriconv(tmp_path):
    """Every form, one broken, on the local cores (qoriconv inside the
    pool's processes)."""
    src = tmp_path / "in"
    src.mkdir()
    jobs = [(write(src, name, data), f, t) for name, f, t, data in _files()]
    for path, f, t in jobs:
        check_against_qoriconv(batch.convert_files([path], f, t, tmp_path / "out", workers=2),
                               [(path, f, t)])
    no_partial(tmp_path / "out")


def test_a_file_that_cannot_be_read_is_reported(tmp_path):
    good = write(tmp_path, "good.sjis", b"abc\n")
    missing = str(tmp_path / "missing.sjis")
    reports = batch.convert_files([good, missing], "SHIFT_JIS-2004", "UTF-8", tmp_path / "out",
                                  workers=2)
    assert reports[0]["status"] == 0 and (tmp_path / "out" / "good.sjis").read_bytes() == b"abc\n"
    assert reports[1]["status"] == 2 and reports[1]["output"] is None
    assert any("missing.sjis" in line for line in reports[1]["messages"])
    with pytest.raises(ValueError, match="not an error policy"):
        batch.convert_files([good], "SHIFT_JIS-2004", "UTF-8", tmp_path / "out", errors="lax")


@pytest.mark.parametrize("data, cuts", [
    # Not after the line ends in the two-byte set; after those in ASCII.
    (b"\x1b$B4A\n4A\n\x1b(Bab\ncd\nef\n", [15, 18]),
    (b"\x1b$B4A\n\x1b(B\x1b$B4A\n\x1b(Bx\ny", [20]),
    (b"\x1b$B4A\n4A\n", []),
    (b"ab\ncd\n\x1b$B", [3, 6]),
])
def test_iso2022jp_cut_only_where_ascii_is_in_force(data, cuts):
    assert batch.cut_points(data, "iso2022jp", 1) == cuts


def test_leftovers_of_a_killed_run_are_removed(tmp_path):
    """A temporary output that a killed task left goes; an existing output
    is replaced whole; files not of this job stay."""
    src = tmp_path / "in"
    src.mkdir()
    path = write(src, "a.sjis", b"abc\n")
    out = tmp_path / "out"
    out.mkdir()
    (out / "a.sjis").write_bytes(b"old and longer output")
    leftover = out / (".a.sjis.k3x_9q2z" + batch.TEMP_SUFFIX)
    leftover.write_bytes(b"ab")
    foreign = [out / ".a.sjis.notours", out / (".b.sjis.k3x_9q2z" + batch.TEMP_SUFFIX)]
    for f in foreign:
        f.write_bytes(b"x")
    batch.convert_files([path], "SHIFT_JIS-2004", "UTF-8", out, workers=1)
    assert (out / "a.sjis").read_bytes() == b"abc\n"
    assert not leftover.exists() and all(f.exists() for f in foreign)
