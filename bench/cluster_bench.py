"""Files per second and MB/s of qoriconv.batch.convert_files on the local
cores and on a LocalCluster, against one qoriconv run over the folder
(--output-dir): python3 bench/cluster_bench.py BUILD_DIR [WORK_DIR]."""

import os
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(build, "python"))
from qoriconv import batch  # noqa: E402

LINE = "漢字とかな、カタカナ、𠀋 and ASCII text of a line.\n".encode("shift_jis_2004")


def corpus(folder, count, size):
    os.makedirs(folder, exist_ok=True)
    data = LINE * (size // len(LINE))
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"{i:05}.sjis")
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def figure(what, paths, seconds):
    total = sum(os.path.getsize(p) for p in paths)
    print(f"{what}: {len(paths)} files, {total / 1e6:.0f} MB in {seconds:.2f} s: "
          f"{len(paths) / seconds:.0f} files/s, {total / 1e6 / seconds:.0f} MB/s")


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp()
    sets = {"small": corpus(os.path.join(work, "small"), 2000, 4 << 10),
            "large": corpus(os.path.join(work, "large"), 16, 32 << 20)}
    qoriconv = os.path.join(build, "bin", "qoriconv")
    import distributed
    cluster = distributed.LocalCluster(n_workers=15, threads_per_worker=1, host="127.0.0.1",
                                       dashboard_address="127.0.0.1:0")
    client = distributed.Client(cluster)
    for name, paths in sets.items():
        out = os.path.join(work, "out-" + name)
        figure(f"{name}, qoriconv --output-dir", paths, timed(lambda: subprocess.run(
            [qoriconv, "-f", "SHIFT_JIS-2004", "-t", "UTF-8", "--output-dir", out + "-cli",
             *paths], check=True, cwd=os.path.dirname(paths[0]))))
        figure(f"{name}, convert_files on 15 local processes", paths, timed(
            lambda: batch.convert_files(paths, "SHIFT_JIS-2004", "UTF-8", out + "-local",
                                        workers=15)))
        figure(f"{name}, convert_files on a LocalCluster of 15 workers", paths, timed(
            lambda: batch.convert_files(paths, "SHIFT_JIS-2004", "UTF-8", out + "-dask",
                                        client=client)))
    client.close()
    cluster.close()


if __name__ == "__main__":
    main()
