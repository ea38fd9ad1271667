"""python -m qoriconv: the command-line converter's main options."""

import argparse
import errno
import os
import sys

from . import _native

ILLEGAL = {
    "fail": 0,
    "discard": _native.FLAG_ILLEGAL_DISCARD,
    "replace": _native.FLAG_REPLACE_INVALID,
    "hex": _native.FLAG_ILLEGAL_REPLACE_HEX,
}
UNMAPPED = {
    "replace": 0,
    "discard": _native.FLAG_NON_IDENTICAL_DISCARD,
    "hex": _native.FLAG_NON_IDENTICAL_REPLACE_HEX,
}
RESTORE = {
    "IL": _native.FLAG_ILLEGAL_RESTORE_HEX,
    "NI": _native.FLAG_NON_IDENTICAL_RESTORE_HEX,
    "IL,NI": _native.FLAG_ILLEGAL_RESTORE_HEX | _native.FLAG_NON_IDENTICAL_RESTORE_HEX,
    "NI,IL": _native.FLAG_ILLEGAL_RESTORE_HEX | _native.FLAG_NON_IDENTICAL_RESTORE_HEX,
}
EXIT_OK, EXIT_CONVERSION_ERROR, EXIT_FAILURE = 0, 1, 2


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write(f"qoriconv: {message} (see python -m qoriconv --help)\n")
        sys.exit(EXIT_FAILURE)


def _parser():
    p = _Parser(
        prog="python -m qoriconv",
        description="Converts the FILEs (standard input when none is given, or for '-') "
                    "from the encoding FROM to the encoding TO, as one text.")
    p.add_argument("-f", "--from-code", metavar="FROM", help="encoding of the input")
    p.add_argument("-t", "--to-code", metavar="TO", help="encoding of the output")
    p.add_argument("-o", "--output", metavar="OUTPUT",
                   help="write to OUTPUT instead of standard output")
    p.add_argument("-l", "--list", action="store_true", help="list the conversions available")
    p.add_argument("--illegal", choices=list(ILLEGAL), default="fail",
                   help="illegal bytes: stop, drop, U+FFFD, IL--XX")
    p.add_argument("--unmapped", choices=list(UNMAPPED), default="replace",
                   help="unmapped characters: U+FFFD, drop, NI--XX")
    p.add_argument("--restore-hex", choices=list(RESTORE),
                   help="turn IL--XX / NI--XX in the input into byte XX")
    p.add_argument("-c", action="store_true", help="drop illegal bytes and unmapped characters")
    p.add_argument("-v", action="store_true",
                   help="report on stderr how many conversions were not identical")
    p.add_argument("files", nargs="*", metavar="FILE")
    return p


def _read(path):
    if path == "-":
        return sys.stdin.buffer.read(), "(standard input)"
    with open(path, "rb") as f:
        return f.read(), path


def _report(name, error, data, at):
    line = data.count(b"\n", 0, at) + 1
    what = {errno.EILSEQ: "illegal input",
            errno.EINVAL: "incomplete character at end of input"}.get(error, "conversion failed")
    shown = data[at:at + 1].hex().upper() or os.strerror(error)
    sys.stderr.write(f"qoriconv: {name}: {what} at byte {at} (line {line}): {shown}\n")


def main(argv=None):
    args = _parser().parse_args(argv)
    if args.list:
        pairs = _native.pairs()
        if not pairs:
            sys.stderr.write(f"qoriconv: no module found in {_native.module_dir()}\n")
            return EXIT_FAILURE
        for source, target in pairs:
            also = [f"{way} {', '.join(names)}"
                    for way, names in (("from", _native.aliases(source)),
                                       ("to", _native.aliases(target))) if names]
            print(f"{source} -> {target}" + (f" (also {'; '.join(also)})" if also else ""))
        return EXIT_OK
    if not args.from_code:
        _parser().error("no input encoding given (-f)")
    if not args.to_code:
        _parser().error("no output encoding given (-t)")
    flags = ILLEGAL[args.illegal] | UNMAPPED[args.unmapped] | RESTORE.get(args.restore_hex, 0)
    if args.c:
        flags |= _native.FLAG_ILLEGAL_DISCARD | _native.FLAG_NON_IDENTICAL_DISCARD
    try:
        converter = _native.Converter(args.to_code, args.from_code, flags)
    except (LookupError, OSError) as e:
        sys.stderr.write(f"qoriconv: {e}\n")
        return EXIT_FAILURE
    pieces = []
    status = EXIT_OK
    count = 0
    try:
        for path in args.files or ["-"]:
            data, name = _read(path)
            out, consumed, error, count = converter.convert(data)
            pieces.append(out)
            if error:
                _report(name, error, data, consumed)
                status = EXIT_CONVERSION_ERROR
                break
        else:
            pieces.append(converter.flush())
    except OSError as e:
        sys.stderr.write(f"qoriconv: {e.filename or ''}: {e.strerror}\n")
        return EXIT_FAILURE
    try:
        if args.output:
            with open(args.output, "wb") as f:
                f.writelines(pieces)
        else:
            sys.stdout.buffer.writelines(pieces)
            sys.stdout.buffer.flush()
    except OSError as e:
        sys.stderr.write(f"qoriconv: {args.output or '(standard output)'}: write error: "
                         f"{e.strerror}\n")
        return EXIT_FAILURE
    if args.v:
        sys.stderr.write(f"qoriconv: {count} conversions were not identical\n")
    return status
