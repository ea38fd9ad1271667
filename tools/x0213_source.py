"""The source data of the JIS X 0213:2004 tables: what Python's codecs read
and write at every position, pinned in the tree as a plain table.

The table generator asks its questions of a source: `Pinned` answers them
from the table (jisx0213/x0213_source.txt), so that the tables do not change
with the interpreter that runs the generator; `Live` answers them from the
interpreter's codecs. `write_table` makes the table from `Live`, and
`differences` says where the interpreter's codecs no longer give what the
table holds.

    x0213_source.py --pin [FILE]    write the table from this interpreter
    x0213_source.py --diff [FILE]   list where this interpreter differs;
                                    exit 1 when it does

The table, one line a position (plane-row-cell) at which some codec has a
character, then one line per single byte:

    1-04-87 82F5 304B+309A = = = -
    pos     sjis chars     euc-written euc-read iso-read jisx0208 [iso-jisx0208]

chars: what shift_jis_2004 reads from the Shift_JIS-2004 bytes; euc-written:
the bytes euc_jis_2004 writes for those chars; euc-read: what euc_jis_2004
reads from the position's EUC code; iso-read: what iso2022_jp_2004 reads
from the position after ESC $ ( Q (plane 1) or ESC $ ( P (plane 2); and, in
plane 1, jisx0208: what iso2022_jp reads after ESC $ B, and iso-jisx0208:
what iso2022_jp_2004 reads after ESC $ B. "=" stands for the position's own
code (euc-written) or for chars (the others), "-" for no character.
A single byte: "byte XX chars euc-kana", euc-kana what euc_jis_2004 reads
from 8E XX (the kana bytes only). Last, for each code point the generator
writes as another's code (its SUBSTITUTES): "writes XXXX bytes", the bytes
shift_jis_2004 writes for it.
"""

import argparse
import codecs
import os
import sys

SJIS_CODEC = "shift_jis_2004"
EUC_CODEC = "euc_jis_2004"
ISO_CODEC = "iso2022_jp_2004"
JISX0208_CODEC = "iso2022_jp"
CODECS = (SJIS_CODEC, EUC_CODEC, ISO_CODEC, JISX0208_CODEC)

TABLE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                     "jisx0213", "x0213_source.txt"))
HEADER = """\
# The source data of the JIS X 0213:2004 tables: what Python's codecs read and
# write at each position (columns: tools/x0213_source.py). The generator reads
# this file, never the interpreter's codecs. Made with Python {version} by
#   python3 tools/x0213_source.py --pin
# and compared with the interpreter's codecs by the test tables.source_vs_codecs.
"""

ROWS = CELLS = 94
SINGLE_BYTES = list(range(0x80)) + list(range(0xA1, 0xE0))
KANA = range(0xA1, 0xE0)


def substitutes():
    """The code points the generator writes as another's code."""
    import gen_x0213_tables as gen
    return sorted(gen.SUBSTITUTES)


def sjis_codes():
    """{(plane, row, cell): Shift_JIS-2004 bytes}, by the generator's row pairs."""
    import gen_x0213_tables as gen
    return {gen.position(lead, trail): bytes([lead, trail])
            for lead in gen.PLANE1_LEADS + gen.PLANE2_LEADS for trail in gen.TRAILS}


def euc_bytes(plane, row, cell):
    return (b"\x8f" if plane == 2 else b"") + bytes([row + 0xA0, cell + 0xA0])


def iso_bytes(plane, row, cell):
    return (b"\x1b$(P" if plane == 2 else b"\x1b$(Q") + bytes([row + 0x20, cell + 0x20])


def jisx0208_bytes(row, cell):
    return b"\x1b$B" + bytes([row + 0x20, cell + 0x20])


def _decode(data, codec):
    try:
        return data.decode(codec)
    except UnicodeDecodeError:
        return None


class Live:
    """The interpreter's codecs."""

    def __init__(self):
        for codec in CODECS:
            codecs.lookup(codec)  # LookupError when the interpreter lacks one

    def decode_sjis(self, data):
        return _decode(data, SJIS_CODEC)

    def encode_sjis(self, text):
        try:
            return text.encode(SJIS_CODEC)
        except UnicodeEncodeError:
            return None

    def encode_euc(self, text):
        return text.encode(EUC_CODEC)

    def decode_euc(self, data):
        return _decode(data, EUC_CODEC)

    def decode_iso(self, data):
        return _decode(data, ISO_CODEC)

    def decode_jisx0208(self, data):
        return _decode(data, JISX0208_CODEC)


def _chars(field, same):
    if field == "=":
        return same
    if field == "-":
        return None
    return "".join(chr(int(c, 16)) for c in field.split("+"))


def _field(text, same=None):
    if text is None:
        return "-"
    if same is not None and text == same:
        return "="
    return "+".join("%04X" % ord(c) for c in text)


class Pinned:
    """The answers the table holds; a question it has no answer to is a
    LookupError (the table was made for other questions)."""

    def __init__(self, path=TABLE):
        self.path = path
        self.sjis, self.euc_written, self.euc, self.iso, self.x0208 = {}, {}, {}, {}, {}
        self.sjis_written = {}
        with open(path, encoding="ascii") as f:
            for number, line in enumerate(f, 1):
                if line.startswith("#") or not line.strip():
                    continue
                try:
                    self._read(line.split())
                except (ValueError, IndexError) as e:
                    raise LookupError("%s:%d: %s" % (path, number, e)) from None

    def _read(self, fields):
        if fields[0] == "writes":
            self.sjis_written[chr(int(fields[1], 16))] = (None if fields[2] == "-" else
                                                          bytes.fromhex(fields[2]))
            return
        if fields[0] == "byte":
            b = bytes([int(fields[1], 16)])
            chars = _chars(fields[2], None)
            self.sjis[b] = chars
            if len(fields) > 3:
                self.euc[b"\x8e" + b] = _chars(fields[3], chars)
            return
        plane, row, cell = (int(x) for x in fields[0].split("-"))
        chars = _chars(fields[2], None)
        if fields[1] != "-":
            self.sjis[bytes.fromhex(fields[1])] = chars
        if chars is not None:
            own = euc_bytes(plane, row, cell)
            self.euc_written[chars] = own if fields[3] == "=" else bytes.fromhex(fields[3])
        self.euc[euc_bytes(plane, row, cell)] = _chars(fields[4], chars)
        self.iso[iso_bytes(plane, row, cell)] = _chars(fields[5], chars)
        if plane == 1:
            self.x0208[jisx0208_bytes(row, cell)] = _chars(fields[6], chars)
            self.iso[jisx0208_bytes(row, cell)] = _chars(fields[7], chars)

    def _answer(self, table, key, what):
        try:
            return table[key]
        except KeyError:
            raise LookupError("%s holds no %s of %r" % (self.path, what, key)) from None

    def decode_sjis(self, data):
        return self.sjis.get(data) if len(data) == 2 else self._answer(self.sjis, data, "byte")

    def encode_sjis(self, text):
        return self._answer(self.sjis_written, text, "Shift_JIS-2004 code")

    def encode_euc(self, text):
        if len(text) == 1 and ord(text) < 0x80:
            return text.encode("ascii")
        return self._answer(self.euc_written, text, "EUC code")

    def decode_euc(self, data):
        return self.euc.get(data)

    def decode_iso(self, data):
        return self.iso.get(data)

    def decode_jisx0208(self, data):
        return self.x0208.get(data)


def positions():
    for plane in (1, 2):
        for row in range(1, ROWS + 1):
            for cell in range(1, CELLS + 1):
                yield plane, row, cell


def table_lines(source):
    """The table's lines, as `source` answers."""
    lines = []
    sjis = sjis_codes()
    for plane, row, cell in positions():
        sj = sjis.get((plane, row, cell))
        chars = None if sj is None else source.decode_sjis(sj)
        written = "-"
        if chars is not None:
            try:
                out = source.encode_euc(chars)
                written = "=" if out == euc_bytes(plane, row, cell) else out.hex().upper()
            except (UnicodeEncodeError, LookupError):
                written = "-"
        fields = [_field(source.decode_euc(euc_bytes(plane, row, cell)), chars),
                  _field(source.decode_iso(iso_bytes(plane, row, cell)), chars)]
        if plane == 1:
            fields += [_field(source.decode_jisx0208(jisx0208_bytes(row, cell)), chars),
                       _field(source.decode_iso(jisx0208_bytes(row, cell)), chars)]
        if chars is None and all(f == "-" for f in fields):
            continue
        lines.append(" ".join(["%d-%02d-%02d" % (plane, row, cell),
                               "-" if sj is None else sj.hex().upper(),
                               _field(chars), written] + fields))
    for b in SINGLE_BYTES:
        chars = source.decode_sjis(bytes([b]))
        line = ["byte", "%02X" % b, _field(chars)]
        if b in KANA:
            line.append(_field(source.decode_euc(b"\x8e" + bytes([b])), chars))
        lines.append(" ".join(line))
    for cp in substitutes():
        try:
            out = source.encode_sjis(chr(cp))
        except LookupError:
            out = None
        lines.append("writes %04X %s" % (cp, "-" if out is None else out.hex().upper()))
    return lines


def write_table(path=TABLE):
    text = HEADER.format(version=sys.version.split()[0]) + "\n".join(table_lines(Live())) + "\n"
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def differences(path=TABLE):
    """Lines of the pinned table that the interpreter's codecs would change."""
    import difflib
    pinned = table_lines(Pinned(path))
    live = table_lines(Live())
    return [line for line in difflib.unified_diff(pinned, live, "pinned", "this interpreter",
                                                   lineterm="", n=0)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--pin", nargs="?", const=TABLE, metavar="FILE")
    group.add_argument("--diff", nargs="?", const=TABLE, metavar="FILE")
    args = parser.parse_args()
    if args.pin:
        write_table(args.pin)
        return 0
    diff = differences(args.diff)
    if diff:
        print("Python %s's codecs differ from %s:" % (sys.version.split()[0], args.diff))
        print("\n".join(diff))
        return 1
    print("Python %s's codecs give what %s holds" % (sys.version.split()[0], args.diff))
    return 0


if __name__ == "__main__":
    sys.exit(main())
