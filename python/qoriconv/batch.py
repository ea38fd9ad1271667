"""Converting many files at once, on the local cores or on a Dask cluster.

    from qoriconv.batch import convert_files
    reports = convert_files(paths, "SHIFT_JIS-2004", "UTF-8", "out/")

Every file is one task (a large one several tasks, one a piece, joined in
order). Each task runs qoriconv itself (``python -m qoriconv``, which the
installed package provides), so that output, counts and error positions are
qoriconv's. Each output is written under a temporary name in its folder and
renamed when whole: a task cut short or run twice leaves the whole output or
none, and what a task killed on the way leaves under a temporary name is
removed before convert_files returns.
"""

import concurrent.futures
import mmap
import os
import re
import shutil
import subprocess
import sys
import tempfile

__all__ = ["convert_files", "POLICIES", "PIECE_SIZE"]

# errors= as Python's codecs name the policies, and qoriconv's own words.
POLICIES = {
    "strict": "fail",
    "ignore": "discard",
    "replace": "replace",
    "qor-hex": "hex",
    "fail": "fail",
    "discard": "discard",
    "hex": "hex",
}

# Files larger than this are converted in pieces of about this size.
PIECE_SIZE = 64 << 20

TEMP_SUFFIX = ".qor-partial"

_COUNTS = re.compile(
    r"^qoriconv: illegal sequences:(?P<illegal>[^;]*); "
    r"(?:codes without a character|characters without a code):(?P<unmapped>.*)$")
_ERROR = re.compile(
    r"^qoriconv: (?P<name>.*): (?P<what>[^:]*) at byte (?P<offset>\d+) "
    r"\(line (?P<line>\d+)\): (?P<bytes>.*)$")
_PARTS = {
    "dropped": "dropped",
    "replaced": "replaced",
    "written as hex text": "hex",
    "written as a code of the same meaning": "substituted",
}
COUNT_NAMES = ("illegal_dropped", "illegal_replaced", "illegal_hex", "unmapped_dropped",
               "unmapped_replaced", "unmapped_hex", "substituted")


def _key(name):
    return "".join(c for c in name.lower() if c not in "-_. ")


def _form(encoding):
    """The byte form an encoding name stands for, as far as cutting goes:
    sjis, euc, utf8, iso2022jp, or None (never cut: UTF-16 and the rest)."""
    key = _key(encoding)
    if key in ("utf8",):
        return "utf8"
    if "2022" in key:
        return "iso2022jp"
    if key.startswith("euc"):
        return "euc"
    if key.startswith(("shiftjis", "sjis")):
        return "sjis"
    return None


def parse_report(stderr):
    """qoriconv's -v report on stderr as a dict: counts (the seven numbers
    of its count line, 0 when absent), error (None, or offset, line, what,
    bytes and the message line of the first stop) and messages (every
    line)."""
    lines = stderr.decode("utf-8", "replace").splitlines()
    counts = dict.fromkeys(COUNT_NAMES, 0)
    error = None
    for line in lines:
        m = _COUNTS.match(line)
        if m:
            for side in ("illegal", "unmapped"):
                for part in m.group(side).split(","):
                    number, _, done = part.strip().partition(" ")
                    if number.isdigit() and done in _PARTS:
                        name = _PARTS[done]
                        counts[name if name == "substituted" else f"{side}_{name}"] += int(number)
            continue
        m = _ERROR.match(line)
        if m and error is None:
            error = {"offset": int(m.group("offset")), "line": int(m.group("line")),
                     "what": m.group("what"), "bytes": m.group("bytes"), "message": line}
    return {"counts": counts, "error": error, "messages": lines}


def _policy_args(errors):
    if isinstance(errors, str):
        illegal = unmapped = errors
    else:
        illegal, unmapped = errors
    try:
        return [f"--illegal={POLICIES[illegal]}", f"--unmapped={POLICIES[unmapped]}"]
    except KeyError as e:
        raise ValueError(f"not an error policy: {e.args[0]!r} "
                         f"(one of {', '.join(POLICIES)})") from None


def _run_qoriconv(args):
    """qoriconv with these arguments, from the installed package, in a
    process of its own: (exit status, standard output, standard error)."""
    done = subprocess.run([sys.executable, "-m", "qoriconv", *args], stdin=subprocess.DEVNULL,
                          capture_output=True, env=_child_env(), check=False)
    return done.returncode, done.stdout, done.stderr


def _child_env():
    """The environment of a qoriconv process: this one's, with this package
    found first."""
    env = dict(os.environ)
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_parent, env.get("PYTHONPATH")]))
    return env


# Set in the processes of the local pool, which run one task at a time.
_ONE_TASK_AT_A_TIME = False


def _alone():
    """Whether this process runs no other task while this one runs, so that
    qoriconv may run inside it on its standard streams: a process of the
    local pool, or a Dask worker of one thread."""
    if _ONE_TASK_AT_A_TIME:
        return True
    try:
        from distributed import get_worker
        return get_worker().state.nthreads == 1
    except (ImportError, ValueError, AttributeError):
        return False


def _run_qoriconv_here(args, out_fd):
    """qoriconv run inside this process, its standard output on out_fd:
    (exit status, standard error). Saves the startup of a process for each
    file; the process's own streams are put back after."""
    from . import _native
    sys.stdout.flush()
    sys.stderr.flush()
    saved = os.dup(1), os.dup(2)
    with tempfile.TemporaryFile() as err:
        try:
            os.dup2(out_fd, 1)
            os.dup2(err.fileno(), 2)
            status = _native.main(args)
        finally:
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
            os.close(saved[0])
            os.close(saved[1])
        err.seek(0)
        text = err.read()
    # What other threads of the process wrote meanwhile goes where it was
    # meant to go.
    others = [line for line in text.splitlines(keepends=True)
              if not line.startswith(b"qoriconv: ")]
    if others:
        os.write(2, b"".join(others))
    return status, text


def cut_points(data, form, size):
    """Offsets at which data may be cut into pieces of about size bytes with
    no character, escape sequence or line end straddling a cut: after a line
    feed; for ISO-2022-JP-2004 only after one that the last escape sequence
    before it left in ASCII (ESC ( B), so that each piece starts in the set
    in force at its start in the whole. Empty when the form is never cut."""
    if form is None or size <= 0:
        return []
    cuts = []
    # From floor on, what is in force is known to be ASCII (a cut, or
    # ESC ( B): each byte is looked at a bounded number of times.
    floor = 0
    at = size
    while at < len(data):
        lf = data.find(b"\n", at - 1)
        if lf < 0 or lf + 1 >= len(data):
            break
        if form == "iso2022jp":
            escape = data.rfind(b"\x1b", floor, lf)
            if escape >= 0 and data[escape:escape + 3] != b"\x1b(B":
                floor = data.find(b"\x1b(B", lf)
                if floor < 0:
                    break
                at = floor + 3
                continue
        cuts.append(lf + 1)
        floor = lf + 1
        at = lf + 1 + size
    return cuts


def _temp_in(folder, final):
    """An open temporary file beside final, named after it."""
    fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(final) + ".",
                                suffix=TEMP_SUFFIX, dir=folder)
    return fd, temp


def _write_atomically(final, chunks):
    folder = os.path.dirname(final) or "."
    os.makedirs(folder, exist_ok=True)
    fd, temp = _temp_in(folder, final)
    try:
        with os.fdopen(fd, "wb") as out:
            for chunk in chunks:
                out.write(chunk)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temp, final)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise
    return sum(len(chunk) for chunk in chunks)


def _convert_whole(path, output, from_, to, errors):
    """One file by one qoriconv run; the output is kept when qoriconv
    converted the file to its end."""
    args = ["-v", "-f", from_, "-t", to, *_policy_args(errors), "-o", "-", "--", path]
    if not _alone():
        status, out, err = _run_qoriconv(args)
        report = _report(path, output, status, err)
        if report["error"] is None and status in (0, 1):
            report["bytes_out"] = _write_atomically(output, [out])
        else:
            report["output"] = None
        return report
    folder = os.path.dirname(output)
    os.makedirs(folder, exist_ok=True)
    fd, temp = _temp_in(folder, output)
    try:
        status, err = _run_qoriconv_here(args, fd)
        report = _report(path, output, status, err)
        if report["error"] is None and status in (0, 1):
            os.fsync(fd)
            report["bytes_out"] = os.fstat(fd).st_size
            os.replace(temp, output)
        else:
            report["output"] = None
    finally:
        os.close(fd)
        if os.path.exists(temp):
            os.unlink(temp)
    return report


def _report(path, output, status, err):
    parsed = parse_report(err)
    try:
        size = os.path.getsize(path)
    except OSError:
        size = None  # qoriconv's message says why
    return {"path": path, "output": output, "bytes_in": size,
            "bytes_out": 0, "status": status, **parsed}


def _convert_piece(path, output, start, end, from_, to, errors):
    """One piece of a file, its output in a temporary file beside output:
    (exit status, that file's name, stderr, line feeds in the piece). Only
    the piece's input is held in memory; the output goes to the file."""
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read(end - start)
    folder = os.path.dirname(output)
    os.makedirs(folder, exist_ok=True)
    fd, temp = _temp_in(folder, output)
    with os.fdopen(fd, "wb") as out:
        done = subprocess.run(
            [sys.executable, "-m", "qoriconv", "-v", "-f", from_, "-t", to,
             *_policy_args(errors), "-"],
            input=data, stdout=out, stderr=subprocess.PIPE, env=_child_env(), check=False)
    return done.returncode, temp, done.stderr, data.count(b"\n")


def _join_pieces(path, output, starts, results):
    """The pieces of one file joined in order, as one qoriconv run on the
    whole file would have reported and written it: the counts summed up to
    the first piece that stopped, its stop placed in the whole file. The
    pieces' files go only once the output is in place: a join run again
    after that finds one missing and the output whole."""
    report = _report(path, output, 0, b"")
    before = 0  # line feeds before the piece
    for start, (status, _, err, line_feeds) in zip(starts, results):
        parsed = parse_report(err)
        for name, n in parsed["counts"].items():
            report["counts"][name] += n
        report["status"] = max(report["status"], status)
        error = parsed["error"]
        if error is not None:
            error["offset"] += start
            error["line"] += before
            error["message"] = (f"qoriconv: {path}: {error['what']} at byte {error['offset']} "
                                f"(line {error['line']}): {error['bytes']}")
            report["error"] = error
            report["messages"].append(error["message"])
        elif status not in (0, 1):
            report["messages"].extend(parsed["messages"])
        if error is not None or status not in (0, 1):
            report["output"] = None
            _remove(r[1] for r in results)
            return report
        before += line_feeds
    pieces = [r[1] for r in results]
    if all(os.path.exists(p) for p in pieces):
        folder = os.path.dirname(output)
        fd, temp = _temp_in(folder, output)
        try:
            with os.fdopen(fd, "wb") as out:
                for piece in pieces:
                    with open(piece, "rb") as f:
                        shutil.copyfileobj(f, out, 1 << 20)
                out.flush()
                os.fsync(out.fileno())
            os.replace(temp, output)
        except BaseException:
            _remove([temp])
            raise
    _remove(pieces)
    report["bytes_out"] = os.path.getsize(output)
    return report


def _remove(paths):
    for path in paths:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass


def _output_path(path, root, out_dir):
    """Where the output of path goes: its path relative to root, under
    out_dir; never outside out_dir."""
    relative = os.path.relpath(os.path.abspath(path), root)
    final = os.path.normpath(os.path.join(out_dir, relative))
    if relative.startswith(os.pardir) or os.path.isabs(relative) or \
            os.path.commonpath([out_dir, final]) != out_dir:
        raise ValueError(f"{path}: not under {root}: its output would leave {out_dir}")
    return final


def _sweep(outputs):
    """Removes what tasks killed on the way left under temporary names."""
    for final in outputs:
        folder = os.path.dirname(final)
        temp = re.compile(re.escape("." + os.path.basename(final) + ".") + r"[a-z0-9_]{8}" +
                          re.escape(TEMP_SUFFIX))
        try:
            names = os.listdir(folder)
        except FileNotFoundError:
            continue
        for name in names:
            if temp.fullmatch(name):
                try:
                    os.unlink(os.path.join(folder, name))
                except FileNotFoundError:
                    pass


def _one_at_a_time():
    global _ONE_TASK_AT_A_TIME
    _ONE_TASK_AT_A_TIME = True


class _LocalRunner:
    """The local cores, as a Dask client would run the tasks."""

    def __init__(self, workers):
        self.pool = concurrent.futures.ProcessPoolExecutor(workers, initializer=_one_at_a_time)

    def submit(self, fn, *args):
        return self.pool.submit(fn, *args)

    def join(self, path, output, starts, futures):
        # Joined once its pieces are done, in gather: submitting goes on.
        return (path, output, starts, futures)

    def gather(self, futures):
        joins = [self.pool.submit(_join_pieces, *[*f[:3], [p.result() for p in f[3]]])
                 if isinstance(f, tuple) else f for f in futures]
        return [f.result() for f in joins]


class _DaskRunner:
    def __init__(self, client):
        self.client = client

    def submit(self, fn, *args):
        return self.client.submit(fn, *args, pure=False, retries=2)

    def join(self, path, output, starts, futures):
        return self.client.submit(_join_pieces, path, output, starts, futures, pure=False,
                                  retries=2)

    def gather(self, futures):
        return self.client.gather(futures)


def convert_files(paths, from_, to, out_dir, errors="strict", client=None, root=None,
                  piece_size=PIECE_SIZE, workers=None):
    """Converts every file in paths from from_ to to, into out_dir (each at
    its path relative to root, by default the folder the paths share), and
    returns one report a file, in the order of paths: a dict of path,
    output (None when nothing was written), bytes_in, bytes_out, status
    (qoriconv's exit status), counts, error (None, or offset and line in
    the file's bytes, what, bytes, message) and messages (qoriconv's lines on
    stderr; for a file in pieces only its stop or failure).

    errors is one policy for illegal bytes and unmapped characters alike,
    or a pair (illegal, unmapped): strict/fail, ignore/discard, replace,
    qor-hex/hex. client is a distributed.Client, or None for the local
    cores (workers processes). Files larger than piece_size are converted
    in pieces where the form allows a cut (Shift_JIS-2004, EUC-JIS-2004,
    UTF-8, ISO-2022-JP-2004 where ASCII is in force, and neither side
    UTF-16)."""
    _policy_args(errors)
    paths = [os.fspath(p) for p in paths]
    if not paths:
        return []
    out_dir = os.path.abspath(out_dir)
    if root is None:
        root = os.path.commonpath([os.path.dirname(os.path.abspath(p)) for p in paths])
    root = os.path.abspath(root)
    outputs = [_output_path(p, root, out_dir) for p in paths]
    if len(set(outputs)) != len(outputs):
        raise ValueError("two inputs would be written to one output")
    form = _form(from_) if _form(to) is not None else None
    runner = _DaskRunner(client) if client is not None else _LocalRunner(workers)
    try:
        futures = []
        for path, output in zip(paths, outputs):
            cuts = []
            if form is not None and os.path.isfile(path) and \
                    os.path.getsize(path) > piece_size:
                with open(path, "rb") as f, \
                        mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
                    cuts = cut_points(data, form, piece_size)
            if not cuts:
                futures.append(runner.submit(_convert_whole, path, output, from_, to, errors))
                continue
            bounds = [0, *cuts, os.path.getsize(path)]
            pieces = [runner.submit(_convert_piece, path, output, a, b, from_, to, errors)
                      for a, b in zip(bounds, bounds[1:])]
            futures.append(runner.join(path, output, bounds[:-1], pieces))
        return runner.gather(futures)
    finally:
        if client is None:
            runner.pool.shutdown()
        _sweep(outputs)


try:
    from distributed.diagnostics.plugin import WorkerPlugin as _WorkerPlugin
except ImportError:  # no Dask: the plugin is there to be named, not used
    _WorkerPlugin = object


class CodecsPlugin(_WorkerPlugin):
    """Registers the qor- codecs on every worker of a Dask cluster, those
    that join later too, for tasks that decode in the worker (dask.bag's
    read_text, dask.dataframe's read_csv with encoding='qor-...'):

        client.register_worker_plugin(qoriconv.batch.CodecsPlugin())
    """

    name = "qoriconv-codecs"

    def setup(self, worker=None):
        import qoriconv  # noqa: F401  (importing it registers the codecs)
