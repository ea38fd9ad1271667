#!/usr/bin/env python3
"""Generate the constant Shift_JIS-2004 to Unicode tables of the converter.

The JIS X 0213:2004 mapping is taken from what Python's built-in
shift_jis_2004 codec reads, pinned in jisx0213/x0213_source.txt (see
tools/x0213_source.py; the interpreter's own codecs are never asked): every
lead/trail byte pair is decoded, and a pair the codec rejects is a position
without a character. The converter's own values then replace the
codec's at the positions listed in DEVIATIONS. The single-byte tables follow
their rules (Roman entry b is b, kana entry i is U+FF61 + i).

Every property the converter relies on is checked before anything is
written; a failed check ends the run with a non-zero exit and a message.

The reverse index of the way back (code point to Shift_JIS-2004 bytes) is
made from the same tables and written to a file of its own with --reverse;
the flat tables of the encoders' fast path, made from it, with --flat-sjis and
--flat-euc.

Every generated file is made by one command, the build's target:
    cmake --build build --target regenerate

Usage:
    gen_x0213_tables.py --output FILE   write the C++ source to FILE
    gen_x0213_tables.py --check FILE    exit non-zero when FILE is not what
                                        this script generates
    ... --reverse FILE                  also write (or check) the reverse index
    ... --flat-sjis FILE, --flat-euc FILE
                                        with --reverse, also the flat tables of
                                        the encoders' fast path
    ... --pair-units FILE               also the Shift_JIS-2004 kernels' table of
                                        double-byte codes by their two bytes
    ... --euc-pair-units FILE           also the EUC-JIS-2004 kernel's table of
                                        plane-1 pairs by index
    ... --marks FILE                    with --reverse, also the header of the
                                        mark that follows kana base letters
    ... --facts FILE, --facts-py FILE   with --reverse, also the C header and
                                        the Python module of the marks, byte
                                        ranges and deviations
    gen_x0213_tables.py --output-structure FILE / --check-structure FILE
                                        the same for the header of the
                                        Shift_JIS code structure (byte ranges,
                                        row pairs, plane-2 rows) as constexpr
                                        data
    gen_x0213_tables.py --output-forms FILE / --check-forms FILE
                                        the same for the header of the EUC and
                                        ISO-2022-JP code structure (byte ranges,
                                        designations, the JIS X 0208 positions)
"""

import argparse
import difflib
import sys

import x0213_source

# The answers of the codecs, from the pinned table (main sets it).
SOURCE = None
# How each generated file says to remake it: one target remakes them all.
REGENERATE = "//   cmake --build build --target regenerate"

CODEC = "shift_jis_2004"
EUC_CODEC = "euc_jis_2004"

NO_CHARACTER = 0xFFFD
COMPOSED = 0xFFFF
ROWS = 94
CELLS = 94
PLANE_SIZE = ROWS * CELLS

# Row pairs (odd row, even row) of the lead bytes.
ROWS_P1B1 = list(range(1, 63))  # leads 0x81-0x9F
ROWS_P1B2 = list(range(63, 95))  # leads 0xE0-0xEF
ROWS_P2 = [1, 8, 3, 4, 5, 12, 13, 14, 15, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91,
           92, 93, 94]  # leads 0xF0-0xFC

PLANE1_LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xF0))
PLANE2_LEADS = list(range(0xF0, 0xFD))
TRAILS = [t for t in range(0x40, 0xFD) if t != 0x7F]

# (lead, trail) -> (converter's code point, the codec's code point).
DEVIATIONS = {
    (0x81, 0x5F): (0xFF3C, 0x005C),
    (0x81, 0xAD): (0x0027, 0xFF07),
    (0x81, 0xAE): (0x0022, 0xFF02),
    (0x81, 0xAF): (0x002D, 0xFF0D),
    (0x81, 0xB0): (0xFF5E, 0x007E),
    (0x81, 0xD4): (0xFF5F, 0x2985),
    (0x81, 0xD5): (0xFF60, 0x2986),
    (0xEC, 0x88): (0x729E, 0x729B),
    (0xF2, 0x8F): (0x5AFE, 0x5AEE),
    (0xF5, 0x8C): (0x7016, 0x7106),
    (0xF6, 0xE1): (0x695B, 0x795B),
    (0xF7, 0x7C): (0x25CB4, 0x25C4B),
    (0xF8, 0x51): (0x90A4, 0x80A4),
    (0xFC, 0x5A): (0x9B1D, 0x9B1C),
}

# Double-byte codes that the codec decodes to ASCII characters.
ASCII_PAIRS = {(0x81, 0x5F), (0x81, 0xB0)}

# Single bytes whose codec value is the JIS X 0201 one, not the table's.
SINGLE_BYTE_DEVIATIONS = {0x5C: 0x00A5, 0x7E: 0x203E}

PLANE2_REACHED_ROWS = sorted(set(ROWS_P2))

# Positions without a character: (plane, row, first cell, last cell).
EMPTY_RANGES = [
    (1, 4, 92, 94), (1, 8, 63, 70), (1, 8, 93, 94), (1, 12, 84, 92), (1, 13, 56, 62),
    (1, 13, 80, 82), (1, 13, 84, 87), (1, 13, 90, 92), (2, 94, 87, 94),
]

# Characters of the 2004 edition: (plane, row, cell, code point).
EDITION_2004 = [
    (1, 14, 1, 0x4FF1), (1, 15, 94, 0x525D), (1, 47, 52, 0x20B9F), (1, 47, 94, 0x541E),
    (1, 84, 7, 0x5653), (1, 94, 90, 0x59F8), (1, 94, 91, 0x5C5B), (1, 94, 92, 0x5E77),
    (1, 94, 93, 0x7626), (1, 94, 94, 0x7E6B),
]

# Supplementary records that must stand at a known place: (index, e16, ucs4).
NONBMP_ROWS = [(0, 0xAEA2, 0x2000B), (1, 0xA121, 0x20089), (-1, 0xFE76, 0x2A6B2)]
NONBMP_DEVIATION = (0xF35D, 0x25CB4)

# Expected contents: (BMP, supplementary, composition, no character).
COUNTS = {
    "plane 1": (8746, 26, 25, 39),
    "plane 2, reached rows": (2159, 277, 0, 8),
    "plane 2, other rows": (0, 0, 0, 6392),
}
NONBMP_COUNT = 303
COMPOSE_COUNT = 25


class CheckFailed(Exception):
    pass


def require(cond, message):
    if not cond:
        raise CheckFailed(message)


def position(lead, trail):
    """(plane, row, cell) of a double-byte code, from the row pairs."""
    if lead <= 0x9F:
        plane, pair = 1, ROWS_P1B1[(lead - 0x81) * 2:(lead - 0x81) * 2 + 2]
    elif lead <= 0xEF:
        plane, pair = 1, ROWS_P1B2[(lead - 0xE0) * 2:(lead - 0xE0) * 2 + 2]
    else:
        plane, pair = 2, ROWS_P2[(lead - 0xF0) * 2:(lead - 0xF0) * 2 + 2]
    if trail >= 0x9F:
        return plane, pair[1], trail - 0x9E
    if trail <= 0x7E:
        return plane, pair[0], trail - 0x3F
    return plane, pair[0], trail - 0x40


def e16_code(plane, row, cell):
    return ((row + 0xA0) << 8) | (cell + (0xA0 if plane == 1 else 0x20))


def index(row, cell):
    return (row - 1) * CELLS + (cell - 1)


def high_surrogate(cp):
    return 0xD800 + ((cp - 0x10000) >> 10)


def show(cps):
    return "no character" if cps is None else " ".join("U+%04X" % c for c in cps)


def codec_decode(data):
    text = SOURCE.decode_sjis(data)
    return None if text is None else tuple(ord(c) for c in text)


def euc_position(cps):
    """(plane, row, cell) at which the EUC form of the codec places cps."""
    b = SOURCE.encode_euc("".join(chr(c) for c in cps))
    if len(b) == 1:
        return None  # an ASCII character, which the EUC form writes as one byte
    if len(b) == 2:
        return 1, b[0] - 0xA0, b[1] - 0xA0
    require(len(b) == 3 and b[0] == 0x8F, "unexpected EUC form %s of %s" % (b.hex(), cps))
    return 2, b[1] - 0xA0, b[2] - 0xA0


def read_codec():
    """{(lead, trail): code point tuple or None} and {(plane, row, cell): (lead, trail)}."""
    decoded = {}
    where = {}
    ascii_pairs = set()
    for lead in PLANE1_LEADS + PLANE2_LEADS:
        for trail in TRAILS:
            pos = position(lead, trail)
            plane, row, cell = pos
            require(1 <= row <= ROWS and 1 <= cell <= CELLS,
                    "0x%02X 0x%02X gives position %s" % (lead, trail, pos))
            require(pos not in where, "0x%02X 0x%02X and 0x%02X 0x%02X share position %s" %
                    (lead, trail, *where.get(pos, (0, 0)), pos))
            where[pos] = (lead, trail)
            cps = codec_decode(bytes([lead, trail]))
            if cps is not None:
                require(len(cps) in (1, 2), "0x%02X 0x%02X decodes to %d code points" %
                        (lead, trail, len(cps)))
                # The codec's EUC form places each character independently
                # of the Shift_JIS row arithmetic above.
                euc = euc_position(cps)
                if euc is None:
                    ascii_pairs.add((lead, trail))
                else:
                    require(euc == pos, "0x%02X 0x%02X: EUC position %s, row pairs %s" %
                            (lead, trail, euc, pos))
            decoded[(lead, trail)] = cps
    require(len(where) == len(PLANE1_LEADS + PLANE2_LEADS) * len(TRAILS),
            "double-byte codes do not reach distinct positions")
    require(ascii_pairs == ASCII_PAIRS, "codec decodes %s to ASCII" %
            sorted("0x%02X 0x%02X" % k for k in ascii_pairs))
    return decoded, where


def build():
    decoded, where = read_codec()

    mapping = dict(decoded)
    for key, (ours, common) in DEVIATIONS.items():
        require(decoded.get(key) == (common,), "0x%02X 0x%02X: codec gives %s, expected U+%04X" %
                (key[0], key[1], show(decoded.get(key)), common))
        mapping[key] = (ours,)

    planes = {1: [NO_CHARACTER] * PLANE_SIZE, 2: [NO_CHARACTER] * PLANE_SIZE}
    nonbmp = []
    compose = []
    for (lead, trail), cps in mapping.items():
        if cps is None:
            continue
        plane, row, cell = position(lead, trail)
        e16 = e16_code(plane, row, cell)
        i = index(row, cell)
        if len(cps) == 2:
            require(plane == 1, "composed pair in plane 2 at 0x%02X 0x%02X" % (lead, trail))
            planes[plane][i] = COMPOSED
            compose.append((e16, cps[0], cps[1]))
        elif cps[0] > 0xFFFF:
            planes[plane][i] = high_surrogate(cps[0])
            nonbmp.append((e16, cps[0], high_surrogate(cps[0])))
        else:
            planes[plane][i] = cps[0]
    nonbmp.sort(key=lambda r: r[1])
    compose.sort(key=lambda r: r[0])

    tables = {
        "p1b1": ROWS_P1B1,
        "p1b2": ROWS_P1B2,
        "p2": ROWS_P2,
        "plane1": planes[1],
        "plane2": planes[2],
        "roman": list(range(128)),
        "kana": [0xFF61 + i for i in range(63)],
        "nonbmp": nonbmp + [(0, 0, 0)],
        "compose": compose + [(0, 0, 0)],
    }
    verify(tables, decoded, where)
    return tables


def decode_with_tables(t, lead, trail):
    """What the converter's lookup gives for a double-byte code, from the tables."""
    plane, row, cell = position(lead, trail)
    e16 = e16_code(plane, row, cell)
    v = t["plane1" if plane == 1 else "plane2"][index(row, cell)]
    if 0xD800 <= v <= 0xDBFF:
        hits = [r[1] for r in t["nonbmp"][:-1] if r[0] == e16 and r[2] == v]
        require(len(hits) == 1, "marker 0x%04X at e16 0x%04X has %d records" % (v, e16, len(hits)))
        return (hits[0],)
    if v == COMPOSED and plane == 1:
        hits = [r[1:] for r in t["compose"][:-1] if r[0] == e16]
        require(len(hits) == 1, "composition at e16 0x%04X has %d records" % (e16, len(hits)))
        return hits[0]
    return None if v == NO_CHARACTER else (v,)


def verify(t, decoded, where):
    p1, p2 = t["plane1"], t["plane2"]
    nonbmp, compose = t["nonbmp"], t["compose"]

    require(len(p1) == PLANE_SIZE and len(p2) == PLANE_SIZE, "plane tables are not 94x94")
    require(len(t["p1b1"]) == 62 and len(t["p1b2"]) == 32 and len(t["p2"]) == 26,
            "row tables have the wrong sizes")

    # Counts of each kind of entry.
    def kinds(values):
        bmp = sum(1 for v in values if v not in (NO_CHARACTER, COMPOSED) and
                  not 0xD800 <= v <= 0xDBFF)
        supp = sum(1 for v in values if 0xD800 <= v <= 0xDBFF)
        comp = sum(1 for v in values if v == COMPOSED)
        none = sum(1 for v in values if v == NO_CHARACTER)
        return bmp, supp, comp, none

    reached = [v for r in PLANE2_REACHED_ROWS for v in p2[index(r, 1):index(r, 1) + CELLS]]
    others = [v for r in range(1, ROWS + 1) if r not in PLANE2_REACHED_ROWS
              for v in p2[index(r, 1):index(r, 1) + CELLS]]
    for name, values in (("plane 1", p1), ("plane 2, reached rows", reached),
                         ("plane 2, other rows", others)):
        require(kinds(values) == COUNTS[name], "%s holds (BMP, supplementary, composed, none) "
                "%s, expected %s" % (name, kinds(values), COUNTS[name]))

    # No entry that the converter would write as a wrong character.
    for name, values in (("plane 1", p1), ("plane 2", p2)):
        for i, v in enumerate(values):
            where_txt = "%s row %d cell %d" % (name, i // CELLS + 1, i % CELLS + 1)
            require(v != 0, "%s is 0x0000" % where_txt)
            require(not 0xDC00 <= v <= 0xDFFF, "%s is a low surrogate" % where_txt)
            require(not 0xE000 <= v <= 0xF8FF, "%s is private use" % where_txt)
    require(COMPOSED not in p2, "plane 2 holds the composition marker")

    # Positions without a character.
    expected_empty = {(p, r, c) for p, r, c1, c2 in EMPTY_RANGES for c in range(c1, c2 + 1)}
    actual_empty = {(p, r, c) for p, table in ((1, p1), (2, p2)) for r in range(1, ROWS + 1)
                    for c in range(1, CELLS + 1) if table[index(r, c)] == NO_CHARACTER and
                    (p == 1 or r in PLANE2_REACHED_ROWS)}
    require(actual_empty == expected_empty, "positions without a character differ: extra %s, "
            "missing %s" % (sorted(actual_empty - expected_empty),
                            sorted(expected_empty - actual_empty)))

    # Supplementary table.
    require(len(nonbmp) == NONBMP_COUNT + 1, "%d supplementary records, expected %d" %
            (len(nonbmp) - 1, NONBMP_COUNT))
    require(nonbmp[-1] == (0, 0, 0), "supplementary table lacks its terminator")
    recs = nonbmp[:-1]
    require(all(r[0] != 0 for r in recs), "supplementary record with e16 0")
    require(all(a[1] < b[1] for a, b in zip(recs, recs[1:])),
            "supplementary table not strictly ascending by code point")
    require(all(a[2] <= b[2] for a, b in zip(recs, recs[1:])),
            "supplementary table not ascending by high surrogate")
    require(len({r[0] for r in recs}) == len(recs), "supplementary e16 codes not unique")
    for e16, cp, hs in recs:
        require(cp > 0xFFFF and hs == high_surrogate(cp),
                "record 0x%04X: U+%X with high surrogate 0x%04X" % (e16, cp, hs))
    require(recs[0][1] == 0x2000B and recs[-1][1] == 0x2A6B2,
            "supplementary code points do not run from U+2000B to U+2A6B2")
    require(recs[0][2] == 0xD840 and recs[-1][2] == 0xD869,
            "high surrogates do not run from 0xD840 to 0xD869")
    for i, e16, cp in NONBMP_ROWS:
        require(recs[i][:2] == (e16, cp), "supplementary record %d is %s, expected 0x%04X U+%X"
                % (i, recs[i], e16, cp))
    require((NONBMP_DEVIATION[0], NONBMP_DEVIATION[1], high_surrogate(NONBMP_DEVIATION[1]))
            in recs, "supplementary record of 2-83-61 is not U+25CB4")
    plane_of = {e16_code(*pos): pos[0] for pos in where}
    require(sum(1 for r in recs if plane_of[r[0]] == 1) == 26 and
            sum(1 for r in recs if plane_of[r[0]] == 2) == 277,
            "supplementary records are not 26 of plane 1 and 277 of plane 2")

    # Composition table.
    require(len(compose) == COMPOSE_COUNT + 1, "%d composition records, expected %d" %
            (len(compose) - 1, COMPOSE_COUNT))
    require(compose[-1] == (0, 0, 0), "composition table lacks its terminator")
    crecs = compose[:-1]
    require(all(a[0] < b[0] for a, b in zip(crecs, crecs[1:])),
            "composition table not strictly ascending by e16")
    require(all(r[0] != 0 and r[1] != 0 and r[2] != 0 for r in crecs),
            "composition record with a zero field")

    # Every marker has exactly its record, and every record its marker.
    for e16, cp, hs in recs:
        plane = plane_of[e16]
        row, cell = (e16 >> 8) - 0xA0, (e16 & 0xFF) - (0xA0 if plane == 1 else 0x20)
        require((p1 if plane == 1 else p2)[index(row, cell)] == hs,
                "record 0x%04X has no marker in the plane table" % e16)
    for e16, _, _ in crecs:
        require(p1[index((e16 >> 8) - 0xA0, (e16 & 0xFF) - 0xA0)] == COMPOSED,
                "composition record 0x%04X has no marker" % e16)

    # The tables give the codec's mapping except at the deviations.
    differing = set()
    for (lead, trail), cps in decoded.items():
        if decode_with_tables(t, lead, trail) != cps:
            differing.add((lead, trail))
    require(differing == set(DEVIATIONS), "tables differ from the codec at %s" %
            sorted("0x%02X 0x%02X" % k for k in differing ^ set(DEVIATIONS)))
    for key, (ours, _) in DEVIATIONS.items():
        require(decode_with_tables(t, *key) == (ours,), "deviation 0x%02X 0x%02X not applied" % key)

    # 2004-edition characters.
    for plane, row, cell, cp in EDITION_2004:
        lead, trail = where[(plane, row, cell)]
        require(decode_with_tables(t, lead, trail) == (cp,),
                "%d-%d-%d is not U+%04X" % (plane, row, cell, cp))

    # Single bytes: only 0x5C and 0x7E differ from the codec.
    require(t["roman"] == list(range(128)) and t["kana"] == [0xFF61 + i for i in range(63)],
            "single-byte tables do not follow their rules")
    for b in range(128):
        expected = (SINGLE_BYTE_DEVIATIONS.get(b, b),)
        require(codec_decode(bytes([b])) == expected, "codec gives %s for 0x%02X" %
                (show(codec_decode(bytes([b]))), b))
    for i in range(63):
        require(codec_decode(bytes([0xA1 + i])) == (0xFF61 + i,), "codec disagrees at kana 0x%02X"
                % (0xA1 + i))


# ---- The reverse index: code point to Shift_JIS-2004 bytes ----------------

# Characters without a code of their own that are written, when no
# non-identical policy is asked for, as a code that the decoder reads as
# another character, counted as not identical: code point -> (bytes, what
# those bytes decode to). First those of the same meaning whose usual codes
# are single bytes that are ASCII here (the codec writes 0x5C and 0x7E) or
# that the codec does not write at all.
SAME_MEANING = {
    0x2014: ((0x81, 0x5C), 0x2015),  # EM DASH as HORIZONTAL BAR
    0x00A5: ((0x81, 0x8F), 0xFFE5),  # YEN SIGN as FULLWIDTH YEN SIGN
    0x203E: ((0x81, 0x50), 0xFFE3),  # OVERLINE as FULLWIDTH MACRON
}
# Then the codec's character at each deviating position (other than ASCII,
# which has its own byte), written as the code the codec gives it, so that
# text which other converters write and read back keeps that code: the
# fullwidth quotes and hyphen, the white parentheses, the six kanji.
SUBSTITUTES = {
    **SAME_MEANING,
    **{common: (key, ours) for key, (ours, common) in DEVIATIONS.items() if common >= 0x80},
}

REV_BLOCK_BITS = 6
REV_BLOCK = 1 << REV_BLOCK_BITS
REV_BASE_FIRST = 0x100  # index value of base letter k: REV_BASE_FIRST + k


def build_reverse(t, where):
    """The reverse index, from the decoding tables: every code point (and
    composed pair) with a code, to its bytes."""
    code_of = {}  # code point tuple -> (lead, trail) or (byte,)
    for (plane, row, cell), (lead, trail) in sorted(where.items(), key=lambda kv: kv[1]):
        cps = decode_with_tables(t, lead, trail)
        if cps is None:
            continue
        require(cps not in code_of or (len(cps) == 1 and cps[0] < 0x80),
                "%s has two double-byte codes" % show(cps))
        code_of.setdefault(cps, (lead, trail))
    # A single byte wins over a double-byte code of the same character.
    for b in range(0x80):
        code_of[(t["roman"][b],)] = (b,)
    for i, cp in enumerate(t["kana"]):
        code_of[(cp,)] = (0xA1 + i,)

    pairs = sorted((cps[0], cps[1], code) for cps, code in code_of.items() if len(cps) == 2)
    bases = sorted({p[0] for p in pairs})
    singles = {cps[0]: code for cps, code in code_of.items() if len(cps) == 1}

    def value(code):
        return code[0] if len(code) == 1 else (code[0] << 8) | code[1]

    bmp = [0] * 0x10000
    for cp, code in singles.items():
        if 0x80 <= cp <= 0xFFFF:
            bmp[cp] = value(code)
    base_rows = []
    for k, base in enumerate(bases):
        first = next(i for i, p in enumerate(pairs) if p[0] == base)
        count = sum(1 for p in pairs if p[0] == base)
        base_rows.append((base, value(singles[base]) if base in singles else 0, first, count))
        bmp[base] = REV_BASE_FIRST + k

    blocks = [[0] * REV_BLOCK]  # block 0: no character
    top = []
    for start in range(0, 0x10000, REV_BLOCK):
        chunk = bmp[start:start + REV_BLOCK]
        if any(chunk):
            top.append(len(blocks))
            blocks.append(chunk)
        else:
            top.append(0)

    rev = {
        "top": top,
        "blocks": blocks,
        "bases": base_rows,
        "pairs": [(a, b, value(code)) for a, b, code in pairs],
        "nonbmp": sorted((cp, value(code)) for cp, code in singles.items() if cp > 0xFFFF),
        "substitutes": sorted((cp, (b[0] << 8) | b[1]) for cp, (b, _) in SUBSTITUTES.items()),
    }
    verify_reverse(t, rev, code_of)
    return rev


def reverse_lookup(rev, cp):
    """What the encoder's index gives for a BMP code point from 0x80 on."""
    return rev["blocks"][rev["top"][cp >> REV_BLOCK_BITS]][cp & (REV_BLOCK - 1)]


def verify_reverse(t, rev, code_of):
    """Every code the index gives decodes to its code point: the way back
    and the way there are one mapping."""
    require(len(rev["bases"]) < 0x100, "too many base letters")
    require(len(rev["blocks"]) <= 0x10000, "too many index blocks")
    for cp in range(0x80, 0x10000):
        v = reverse_lookup(rev, cp)
        if v == 0:
            require((cp,) not in code_of or cp in {b[0] for b in rev["bases"]},
                    "U+%04X has a code but no index entry" % cp)
            continue
        if REV_BASE_FIRST <= v < REV_BASE_FIRST + len(rev["bases"]):
            base, own, _, _ = rev["bases"][v - REV_BASE_FIRST]
            require(base == cp, "base entry of U+%04X names U+%04X" % (cp, base))
            v = own
            if v == 0:
                continue
        if v < 0x100:
            require(0xA1 <= v <= 0xDF and t["kana"][v - 0xA1] == cp,
                    "U+%04X gives the byte 0x%02X" % (cp, v))
        else:
            require(decode_with_tables(t, v >> 8, v & 0xFF) == (cp,),
                    "U+%04X gives 0x%04X, which decodes to %s" %
                    (cp, v, show(decode_with_tables(t, v >> 8, v & 0xFF))))
    for cp, v in rev["nonbmp"]:
        require(decode_with_tables(t, v >> 8, v & 0xFF) == (cp,), "U+%X gives 0x%04X" % (cp, v))
    require(len(rev["nonbmp"]) == NONBMP_COUNT, "%d supplementary codes" % len(rev["nonbmp"]))
    require(len(rev["pairs"]) == COMPOSE_COUNT, "%d composed pairs" % len(rev["pairs"]))
    for a, b, v in rev["pairs"]:
        require(decode_with_tables(t, v >> 8, v & 0xFF) == (a, b),
                "U+%04X U+%04X gives 0x%04X" % (a, b, v))
    require([cp for cp, _ in rev["substitutes"]] == sorted(SUBSTITUTES),
            "substitutes not in ascending order")
    for cp, v in rev["substitutes"]:
        require((cp,) not in code_of, "substitute U+%04X has a code of its own" % cp)
        require(cp in SAME_MEANING or SOURCE.encode_sjis(chr(cp)) == bytes((v >> 8, v & 0xFF)),
                "the codec does not write U+%04X as 0x%04X" % (cp, v))
        require(decode_with_tables(t, v >> 8, v & 0xFF) == (SUBSTITUTES[cp][1],),
                "substitute of U+%04X, 0x%04X, decodes to %s" %
                (cp, v, show(decode_with_tables(t, v >> 8, v & 0xFF))))
    # The three code points with two codes take the ASCII byte.
    for cp in (0x22, 0x27, 0x2D):
        require(code_of[(cp,)] == (cp,), "U+%04X is not written as its ASCII byte" % cp)


def render_two_levels(index, blocks_name, empty, comment):
    """The rest of a two-level index after the opening line of its top
    table: the top table's entries, the comment, then the blocks as the
    array blocks_name, each marked with its first code point (block 0 with
    empty)."""
    out = [*fmt_list(index["top"], "%d", 16), "};", "", *comment]
    out.append("const uint16_t %s[%d][X0213_REV_BLOCK] = {" % (blocks_name, len(index["blocks"])))
    for i, block in enumerate(index["blocks"]):
        first = index["top"].index(i) * REV_BLOCK if i else 0
        out.append("    {  // %s" % (empty if i == 0 else "U+%04X" % first))
        out.extend(fmt_list(block, "0x%04X", 8, "        "))
        out.append("    },")
    out.extend(["};", ""])
    return out


def render_reverse(rev):
    out = [
        "// Unicode to Shift_JIS-2004: the reverse index of the mapping tables.",
        "//",
        "// Generated by tools/gen_x0213_tables.py from the same data as",
        "// x0213_tables.cpp; do not edit. Regenerate with",
        REGENERATE,
        '#include "x0213_reverse.h"',
        "",
        "// clang-format off",
        "",
        "// Block of each run of %d BMP code points; block 0 holds no character." % REV_BLOCK,
        "const uint16_t _qor_x0213_rev_top[X0213_REV_TOP_SIZE] = {",
    ]
    out.extend(render_two_levels(
        rev, "_qor_x0213_rev_blocks", "no character",
        ["// Index values: 0 no code, 0xA1-0xDF a single byte, 0x0100 + k base letter k,",
         "// from 0x8140 a lead byte (high) and trail byte (low)."]))
    out.append("// Base letters {code point, own code or 0, first pair, pairs}, ascending.")
    out.append("const x0213_rev_base _qor_x0213_rev_bases[X0213_REV_BASE_COUNT] = {")
    for base, own, first, count in rev["bases"]:
        out.append("    {0x%04X, 0x%04X, %d, %d}," % (base, own, first, count))
    out.append("};")
    out.append("")
    out.append("// Composed pairs {base letter, mark, code}, ascending.")
    out.append("const x0213_rev_pair _qor_x0213_rev_pairs[X0213_COMPOSE_COUNT] = {")
    for a, b, v in rev["pairs"]:
        out.append("    {0x%04X, 0x%04X, 0x%04X}," % (a, b, v))
    out.append("};")
    out.append("")
    out.append("// Characters above U+FFFF {code point, code}, ascending.")
    out.append("const x0213_rev_nonbmp _qor_x0213_rev_nonbmp[X0213_NONBMP_COUNT] = {")
    for cp, v in rev["nonbmp"]:
        out.append("    {0x%05X, 0x%04X}," % (cp, v))
    out.append("};")
    out.append("")
    out.append("// Codes written for characters without one {code point, code}, ascending.")
    out.append("static_assert(X0213_REV_SUBSTITUTE_COUNT == %d);" % len(rev["substitutes"]))
    out.append("const x0213_rev_substitute _qor_x0213_rev_substitutes[X0213_REV_SUBSTITUTE_COUNT] = {")
    for cp, v in rev["substitutes"]:
        out.append("    {0x%04X, 0x%04X}," % (cp, v))
    out.append("};")
    out.append("")
    out.append("// clang-format on")
    return "\n".join(out) + "\n"


# ---- The flat tables of the encoders' fast path --------------------------

# One 16-bit entry per code point of U+0000-U+9FFF and U+F900-U+FFFF (every
# character with a code of its own lies there), then the one entry of every
# code point between (FLAT_GAP) and padding, so that a four-byte read of the
# last entry stays inside.
FLAT_LOW_END = 0xA000
FLAT_HIGH_FIRST = 0xF900
FLAT_GAP = FLAT_LOW_END + (0x10000 - FLAT_HIGH_FIRST)
FLAT_SIZE = FLAT_GAP + 16
FLAT_SPECIAL = 0xFFFF


def flat_index(cp):
    if cp < FLAT_LOW_END:
        return cp
    return cp - (FLAT_HIGH_FIRST - FLAT_LOW_END) if cp >= FLAT_HIGH_FIRST else FLAT_GAP


def build_flat(rev, where):
    """The flat tables of Shift_JIS-2004 and EUC-JIS-2004: for each code point
    the bytes of its code, first byte high (never 0 for two bytes), one byte
    below 0x100; FLAT_SPECIAL for what the fast path's step must look at
    itself. Special: no code of its own (surrogates, characters without a
    code, every substitute, which is not identical), every mark that may
    follow a base letter (whatever its own code), every base letter but a
    kana one (its mark is the kana mark, which the step tests for) with a
    code of its own, and in EUC-JIS-2004 plane 2 (three bytes). A kana base
    letter carries its own code: a round that holds no mark writes it."""
    mark = kana_mark(rev)
    special = set(combining_marks(rev)) | {cp for cp, _ in rev["substitutes"]}
    for k, (base, own, first, count) in enumerate(rev["bases"]):
        if own == 0 or {p[1] for p in rev["pairs"][first:first + count]} != {mark}:
            special.add(base)

    def sjis_entry(cp):
        if cp < 0x80:
            return cp
        v = reverse_lookup(rev, cp)
        if REV_BASE_FIRST <= v < REV_BASE_FIRST + len(rev["bases"]):
            v = rev["bases"][v - REV_BASE_FIRST][1]
        return FLAT_SPECIAL if v == 0 or cp in special else v

    def euc_entry(v):
        if v < 0x80 or v == FLAT_SPECIAL:
            return v
        if v < 0x100:
            return 0x8E00 | v
        plane, row, cell = position(v >> 8, v & 0xFF)
        return ((row + 0xA0) << 8) | (cell + 0xA0) if plane == 1 else FLAT_SPECIAL

    sjis = [FLAT_SPECIAL] * FLAT_SIZE
    for cp in range(0x10000):
        e = sjis_entry(cp)
        i = flat_index(cp)
        if i == FLAT_GAP:
            require(e == FLAT_SPECIAL, "U+%04X has a code outside the flat tables" % cp)
            continue
        sjis[i] = e
    euc = [euc_entry(v) for v in sjis]
    # The entries are the codes that the reverse index gives, and decode to
    # their code points; no two-byte entry has a first byte 0.
    for cp in range(0x10000):
        e, x = sjis[flat_index(cp)], euc[flat_index(cp)]
        if e == FLAT_SPECIAL:
            require(cp in special or cp >= 0x80 and reverse_lookup(rev, cp) in (0,) +
                    tuple(range(REV_BASE_FIRST, REV_BASE_FIRST + len(rev["bases"]))),
                    "U+%04X is special" % cp)
            continue
        require(e < 0x80 and e == cp or 0xA1 <= e <= 0xDF or e >= 0x8140,
                "U+%04X gives 0x%04X" % (cp, e))
        if x == FLAT_SPECIAL:
            require(position(e >> 8, e & 0xFF)[0] == 2, "U+%04X has no EUC entry" % cp)
        elif x >= 0x100 and x >> 8 != 0x8E:
            code = where[(1, (x >> 8) - 0xA0, (x & 0xFF) - 0xA0)]
            require((code[0] << 8) | code[1] == e, "U+%04X gives EUC 0x%04X" % (cp, x))
    for cp in special:
        require(cp > 0xFFFF or sjis[flat_index(cp)] == FLAT_SPECIAL, "U+%04X is not special" % cp)
    return {"sjis": sjis, "euc": euc}


def render_flat(entries, form, name):
    out = [
        "// The flat table of the %s encoders' fast path: one entry per" % form,
        "// code point (see x0213_flat.h).",
        "//",
        "// Generated by tools/gen_x0213_tables.py from the same data as",
        "// x0213_reverse.cpp; do not edit. Regenerate with",
        REGENERATE,
        '#include "x0213_flat.h"',
        "",
        "// clang-format off",
        "",
        "alignas(64) const uint16_t %s[X0213_FLAT_SIZE] = {" % name,
    ]
    for start in range(0, FLAT_SIZE, 8):
        first = start if start < FLAT_LOW_END else start + (FLAT_HIGH_FIRST - FLAT_LOW_END)
        label = "U+%04X" % first if start < FLAT_GAP else "the rest"
        line = " ".join("0x%04X," % v for v in entries[start:start + 8])
        out.append("    %s  // %s" % (line, label) if start % 64 == 0 else "    " + line)
    out.extend(["};", "", "// clang-format on"])
    return "\n".join(out) + "\n"


# ---- The marks: what may follow a base letter to form one code ----------

def kana_mark(rev):
    """The mark that follows the kana among the base letters: the one mark
    from U+0800 on (the others follow Latin letters)."""
    marks = sorted({mark for _, mark, _ in rev["pairs"]})
    high = [m for m in marks if m >= 0x800]
    require(len(high) == 1 and high[0] <= 0xFFFF and not 0xD800 <= high[0] <= 0xDFFF,
            "marks %s" % marks)
    return high[0]


def render_marks(rev):
    """The header of the kana mark, for the encoders' test of the character
    after a kana base letter that the flat tables hold."""
    mark = kana_mark(rev)
    kana_bases = sorted({base for base, m, _ in rev["pairs"] if m == mark})
    out = [
        "// The mark that may follow a kana base letter to form one code of JIS X",
        "// 0213 (the other marks follow Latin letters), for the encoders' test of",
        "// the character after a kana base letter of the flat tables (x0213_flat.h).",
        "//",
        "// Generated by tools/gen_x0213_tables.py from the same data as",
        "// x0213_reverse.cpp; do not edit. Regenerate with",
        REGENERATE,
        "#ifndef QOR_X0213_MARKS_H",
        "#define QOR_X0213_MARKS_H",
        "",
        "#include <cstdint>",
        "",
        "constexpr uint32_t X0213_KANA_MARK = 0x%04X;" % kana_mark(rev),
        "",
        "// The first and the last base letter that the kana mark follows: no",
        "// character outside them needs a look at the character after it.",
        "constexpr uint32_t X0213_KANA_BASE_FIRST = 0x%04X;" % kana_bases[0],
        "constexpr uint32_t X0213_KANA_BASE_LAST = 0x%04X;" % kana_bases[-1],
        "",
        "#endif",
    ]
    return "\n".join(out) + "\n"


# The Shift_JIS-2004 kernels' table of double-byte codes by their two bytes
# side by side, (lead & 0x3F) << 8 | trail: the one unit a code writes, or
# PAIR_SENTINEL for every code that is not one plain unit (two units, no
# character, no trail byte, no lead byte). PAIR_PADDING entries after it keep
# a four-byte read of the last entry within the table.
PAIR_SENTINEL = 0xFFFF
PAIR_ROWS = 64
PAIR_PADDING = 8
# Codes the kernels convert in registers: (first code, count, first unit);
# the kana after 0x7F (no trail byte) one unit lower.
PAIR_LINEAR = [(0x829F, 0xF4 - 0x9F + 1, 0x3041), (0x8340, 0x96 - 0x40 + 1, 0x30A1)]


def pair_units(t):
    units = [PAIR_SENTINEL] * (PAIR_ROWS * 256)
    for lead in PLANE1_LEADS + PLANE2_LEADS:
        for trail in TRAILS:
            plane, row, cell = position(lead, trail)
            v = t["plane1" if plane == 1 else "plane2"][index(row, cell)]
            i = (lead & 0x3F) << 8 | trail
            require(units[i] == PAIR_SENTINEL, "0x%02X 0x%02X shares an index" % (lead, trail))
            if not (0xD800 <= v <= 0xDBFF or v >= NO_CHARACTER):
                require(decode_with_tables(t, lead, trail) == (v,),
                        "0x%02X 0x%02X is not the one unit U+%04X" % (lead, trail, v))
                units[i] = v
    for first, count, unit in PAIR_LINEAR:
        for c in range(count):
            code = first + c
            if code & 0xFF == 0x7F:
                continue
            expect = unit + c - (1 if (code & 0xFF) > 0x7F and first & 0xFF < 0x7F else 0)
            require(units[(code >> 8 & 0x3F) << 8 | code & 0xFF] == expect,
                    "0x%04X is not U+%04X, the kernels' kana would differ" % (code, expect))
    return units


def render_pair_units(t):
    units = pair_units(t) + [PAIR_SENTINEL] * PAIR_PADDING
    out = [
        "// The Shift_JIS-2004 kernels' table of double-byte codes, indexed by the",
        "// two bytes side by side: (lead & 0x3F) << 8 | trail. Each entry is the one",
        "// UTF-16 unit of the code, or 0x%04X for every code that the plain loop" % PAIR_SENTINEL,
        "// must look at (two units, no character, no trail byte, no lead byte).",
        "//",
        "// Generated by tools/gen_x0213_tables.py from the plane tables; do not edit.",
        "// Regenerate with",
        "//   cmake --build build --target regenerate",
        '#include "tables.h"',
        "",
        "// clang-format off",
        "",
        "namespace qor_sjis_kernels {",
        "",
        "alignas(64) const uint16_t k_pair_units[PAIR_UNITS_SIZE] = {",
    ]
    for row in range(PAIR_ROWS):
        block = units[row * 256:(row + 1) * 256]
        if all(u == PAIR_SENTINEL for u in block):
            out.append("    // 0x%02X: no lead byte" % row)
        else:
            leads = [b for b in PLANE1_LEADS + PLANE2_LEADS if b & 0x3F == row]
            out.append("    // lead byte 0x%02X" % leads[0])
        out.extend(fmt_list(block, "0x%04X", 12))
    out.append("    // padding")
    out.extend(fmt_list(units[PAIR_ROWS * 256:], "0x%04X", 12))
    out += ["};", "", "}  // namespace qor_sjis_kernels", "", "// clang-format on"]
    return "\n".join(out) + "\n"


# The EUC-JIS-2004 AVX2 kernel's table of the plane-1 pairs by index, (row -
# 1) * 94 + cell - 1: the one unit of the pair, or PAIR_SENTINEL for every
# value that is not one unit (two units, no character), so that a round tests
# what it reads with one compare. The kana the kernel converts in registers
# (rows 4 and 5, cells 1-86, from U+3041 and U+30A1 on) are checked here.
EUC_PAIR_LINEAR = [(4, 86, 0x3041), (5, 86, 0x30A1)]


def euc_pair_units(t):
    units = [PAIR_SENTINEL if 0xD800 <= v <= 0xDBFF or v >= NO_CHARACTER else v
             for v in t["plane1"]]
    require(len(units) == ROWS * CELLS, "plane 1 has %d entries" % len(units))
    for row, count, unit in EUC_PAIR_LINEAR:
        for c in range(count):
            require(units[index(row, c + 1)] == unit + c,
                    "row %d cell %d is not U+%04X, the kernel's kana would differ"
                    % (row, c + 1, unit + c))
    return units


def render_euc_pair_units(t):
    units = euc_pair_units(t)
    out = [
        "// The EUC-JIS-2004 AVX2 kernel's table of plane-1 pairs by index,",
        "// (row - 1) * 94 + cell - 1. Each entry is the one UTF-16 unit of the pair,",
        "// or 0x%04X for every pair that the kernel must look at on its own (two" % PAIR_SENTINEL,
        "// units, no character).",
        "//",
        "// Generated by tools/gen_x0213_tables.py from the plane tables; do not edit.",
        "// Regenerate with",
        "//   cmake --build build --target regenerate",
        '#include "pair_units.h"',
        "",
        "// clang-format off",
        "",
        "namespace qor_euc_kernels {",
        "",
        "alignas(64) const uint16_t k_pair_units[X0213_PLANE_SIZE] = {",
    ]
    for row in range(1, ROWS + 1):
        out.append("    // row %d (0x%02X)" % (row, row + 0xA0))
        out.extend(fmt_list(units[index(row, 1):index(row, CELLS) + 1], "0x%04X", 12))
    out += ["};", "", "}  // namespace qor_euc_kernels", "", "// clang-format on"]
    return "\n".join(out) + "\n"


# ---- Facts for code that holds no tables: C headers, tests, oracles -----

def combining_marks(rev):
    """The marks that form one code with the base letter before them."""
    return sorted({mark for _, mark, _ in rev["pairs"]})


def ranges_of(values):
    """[(first, last)] of the runs of consecutive values."""
    runs = []
    for v in sorted(values):
        if runs and runs[-1][1] == v - 1:
            runs[-1][1] = v
        else:
            runs.append([v, v])
    return [tuple(r) for r in runs]


def render_facts_c(rev):
    """The C header (C and C++) of the marks and the deviations."""
    marks = combining_marks(rev)
    out = [
        "/* Facts of the JIS X 0213:2004 mapping for code that holds no tables (the",
        " * gconv bridge, the tests): the marks that form one code with the base letter",
        " * before them, and the byte pairs whose character here is not the one of the",
        " * common mapping (Python's shift_jis_2004 codec, from which the tables are",
        " * made). C and C++.",
        " *",
        " * Generated by tools/gen_x0213_tables.py from the same data as",
        " * x0213_tables.cpp and x0213_reverse.cpp; do not edit. Regenerate with",
        " *" + REGENERATE[2:] + " */",
        "#ifndef QOR_X0213_FACTS_H",
        "#define QOR_X0213_FACTS_H",
        "",
        "#include <stdint.h>",
        "",
        "/* clang-format off */",
        "",
        "#define X0213_MARK_COUNT %d" % len(marks),
        "static const uint32_t x0213_marks[X0213_MARK_COUNT] = {",
        "    " + ", ".join("0x%04X" % m for m in marks) + ",",
        "};",
        "",
        "/* A Shift_JIS-2004 pair, the code point it has here and the common one. */",
        "struct x0213_deviation {",
        "    uint8_t lead, trail;",
        "    uint32_t ours, common;",
        "};",
        "#define X0213_DEVIATION_COUNT %d" % len(DEVIATIONS),
        "static const struct x0213_deviation x0213_deviations[X0213_DEVIATION_COUNT] = {",
    ]
    for (lead, trail), (ours, common) in sorted(DEVIATIONS.items()):
        out.append("    {0x%02X, 0x%02X, 0x%04X, 0x%04X}," % (lead, trail, ours, common))
    out += [
        "};",
        "",
        "/* clang-format on */",
        "",
        "#endif",
    ]
    return "\n".join(out) + "\n"


def render_facts_py(rev):
    """The Python module of the same facts and the byte ranges, for the
    Python tests and oracles."""
    def ranges(values):
        return " + ".join("tuple(range(0x%02X, 0x%02X))" % (a, b + 1) for a, b in ranges_of(values))

    out = [
        '"""Facts of the JIS X 0213:2004 mapping and of the Shift_JIS-2004 code',
        "structure, for the Python tests and oracles.",
        "",
        "Generated by tools/gen_x0213_tables.py from the same data as",
        "x0213_tables.cpp and x0213_reverse.cpp; do not edit. Regenerate with",
        REGENERATE[3:],
        '"""',
        "",
        "# Lead bytes of plane 1 and of plane 2, and every lead byte.",
        "PLANE1_LEADS = " + ranges(PLANE1_LEADS),
        "PLANE2_LEADS = " + ranges(PLANE2_LEADS),
        "LEADS = PLANE1_LEADS + PLANE2_LEADS",
        "# Trail bytes.",
        "TRAILS = " + ranges(TRAILS),
        "# Single bytes of JIS X 0201 katakana.",
        "KANA = " + ranges(range(0xA1, 0xE0)),
        "",
        "# The marks that form one code with the base letter before them.",
        "MARKS = (" + ", ".join("0x%04X" % m for m in combining_marks(rev)) + ")",
        "",
        "# (bytes, the code point here, the common mapping's code point): the pairs",
        "# whose character here is not the one of Python's shift_jis_2004 codec.",
        "DEVIATIONS = (",
    ]
    for (lead, trail), (ours, common) in sorted(DEVIATIONS.items()):
        out.append('    (b"\\x%02x\\x%02x", 0x%04X, 0x%04X),' % (lead, trail, ours, common))
    out += [
        ")",
        "",
        "# Single bytes that are ASCII here: the byte and the codec's code point.",
        "ASCII_HERE = {",
    ]
    for b, cp in sorted(SINGLE_BYTE_DEVIATIONS.items()):
        out.append("    0x%02X: 0x%04X," % (b, cp))
    out.append("}")
    return "\n".join(out) + "\n"


def check_file(path, text):
    """0 when path holds text; otherwise prints a diff and returns 1."""
    try:
        with open(path, encoding="ascii", newline="") as f:
            current = f.read()
    except (OSError, UnicodeDecodeError) as e:
        print("gen_x0213_tables: cannot read %s: %s" % (path, e), file=sys.stderr)
        return 1
    if current == text:
        return 0
    diff = list(difflib.unified_diff(current.splitlines(), text.splitlines(), path,
                                     "regenerated", lineterm="", n=0))
    changed = sum(1 for line in diff if line[:1] in "+-" and line[:3] not in ("+++", "---"))
    print("gen_x0213_tables: %s differs from the generated tables (%d changed lines):" %
          (path, changed), file=sys.stderr)
    for line in diff[:40]:
        print(line, file=sys.stderr)
    if len(diff) > 40:
        print("... (%d more diff lines)" % (len(diff) - 40), file=sys.stderr)
    return 1


def fmt_list(values, fmt, per_line, indent="    "):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(indent + " ".join((fmt % v) + "," for v in values[i:i + per_line]))
    return lines


def render(t):
    out = [
        "// Shift_JIS-2004 to Unicode mapping tables.",
        "//",
        "// Generated by tools/gen_x0213_tables.py from Python's shift_jis_2004 codec",
        "// (pinned in x0213_source.txt); do not edit. Regenerate with",
        REGENERATE,
        '#include "x0213_tables.h"',
        "",
        "// clang-format off",
        "",
        "// Row pairs (odd row, even row) of the lead bytes.",
    ]
    for name, key, first in (("sj1torow_x0213_p1b1", "p1b1", 0x81),
                             ("sj1torow_x0213_p1b2", "p1b2", 0xE0),
                             ("sj1torow_x0213_p2", "p2", 0xF0)):
        rows = t[key]
        out.append("const uint8_t %s[%d] = {" % (name, len(rows)))
        for i in range(0, len(rows), 16):
            chunk = rows[i:i + 16]
            out.append("    " + " ".join("%d," % r for r in chunk) +
                       "  // 0x%02X-0x%02X" % (first + i // 2, first + (i + len(chunk)) // 2 - 1))
        out.append("};")
        out.append("")

    for name, key, desc in (("_qor_tbl_jisx0208_to_ucs2", "plane1", "JIS X 0213 plane 1"),
                            ("_qor_tbl_jisx0213p2_to_ucs2", "plane2", "JIS X 0213 plane 2")):
        out.append("// %s, index (row - 1) * 94 + (cell - 1)." % desc)
        out.append("const uint16_t %s[X0213_PLANE_SIZE] = {" % name)
        values = t[key]
        for r in range(1, ROWS + 1):
            out.append("    // row %d" % r)
            out.extend(fmt_list(values[index(r, 1):index(r, 1) + CELLS], "0x%04X", 12))
        out.append("};")
        out.append("")

    out.append("// JIS X 0201 Roman, by the byte.")
    out.append("const uint16_t _qor_tbl_jisx0201roman_to_ucs2[128] = {")
    out.extend(fmt_list(t["roman"], "0x%04X", 8))
    out.append("};")
    out.append("")
    out.append("// JIS X 0201 katakana, by byte - 0xA1.")
    out.append("const uint16_t _qor_tbl_jisx0201kana_to_ucs2[63] = {")
    out.extend(fmt_list(t["kana"], "0x%04X", 8))
    out.append("};")
    out.append("")

    out.append("// Characters above U+FFFF: {e16, code point, high surrogate}, ascending by")
    out.append("// code point.")
    out.append("const x0213_nonbmp_entry _qor_x0213_nonbmp_tbl[X0213_NONBMP_COUNT + 1] = {")
    for e16, cp, hs in t["nonbmp"]:
        out.append("    {0x%04X, 0x%05X, 0x%04X}," % (e16, cp, hs))
    out.append("};")
    out.append("")
    out.append("// Characters written as two code points: {e16, first, second}, ascending by")
    out.append("// e16.")
    out.append("const x0213_compose_entry _qor_x0213_compose_tbl[X0213_COMPOSE_COUNT + 1] = {")
    for e16, a, b in t["compose"]:
        out.append("    {0x%04X, 0x%04X, 0x%04X}," % (e16, a, b))
    out.append("};")
    out.append("")
    out.append("// clang-format on")
    return "\n".join(out) + "\n"


STRUCTURE_RANGES = [
    # (name, first, last, what)
    ("ROMAN", 0x00, 0x7F, "single bytes of JIS X 0201 Roman"),
    ("KANA", 0xA1, 0xDF, "single bytes of JIS X 0201 katakana"),
    ("PLANE1_LEAD_LOW", PLANE1_LEADS[0], 0x9F, "lead bytes of plane 1, rows 1-62"),
    ("PLANE1_LEAD_HIGH", 0xE0, PLANE1_LEADS[-1], "lead bytes of plane 1, rows 63-94"),
    ("PLANE2_LEAD", PLANE2_LEADS[0], PLANE2_LEADS[-1], "lead bytes of plane 2"),
    ("TRAIL_LOW", TRAILS[0], 0x7E, "trail bytes below 0x7F (odd row, cells 1-63)"),
    ("TRAIL_HIGH", 0x80, TRAILS[-1], "trail bytes above 0x7F"),
    ("TRAIL_EVEN_ROW", 0x9F, TRAILS[-1], "trail bytes of the even row of a pair (cells 1-94)"),
]


def check_structure():
    """The ranges above describe the lead and trail lists the tables are built from."""
    def expand(*names):
        return sorted(b for n, lo, hi, _ in STRUCTURE_RANGES if n in names
                      for b in range(lo, hi + 1))
    require(expand("PLANE1_LEAD_LOW", "PLANE1_LEAD_HIGH") == PLANE1_LEADS,
            "plane-1 lead ranges do not match the lead list")
    require(expand("PLANE2_LEAD") == PLANE2_LEADS, "plane-2 lead range does not match")
    require(expand("TRAIL_LOW", "TRAIL_HIGH") == TRAILS, "trail ranges do not match")
    for lead in PLANE1_LEADS + PLANE2_LEADS:
        odd = position(lead, 0x40)
        even = position(lead, 0x9F)
        require(odd[1] != even[1] and position(lead, 0x9E)[1] == odd[1],
                "0x9F does not start the even row of 0x%02X" % lead)
    singles = set(expand("ROMAN", "KANA"))
    require(not singles & set(PLANE1_LEADS + PLANE2_LEADS), "single bytes overlap lead bytes")


def render_structure():
    check_structure()
    out = [
        "// The code structure of Shift_JIS-2004: which bytes are single characters,",
        "// lead bytes and trail bytes, and which JIS X 0213 rows the lead bytes reach.",
        "//",
        "// Generated by tools/gen_x0213_tables.py; do not edit. Regenerate with",
        REGENERATE,
        "#ifndef QOR_SJIS_CODE_STRUCTURE_H",
        "#define QOR_SJIS_CODE_STRUCTURE_H",
        "",
        "#include <cstdint>",
        "",
        "// clang-format off",
        "",
        "namespace qor_sjis {",
        "",
    ]
    for name, lo, hi, what in STRUCTURE_RANGES:
        out.append("// %s" % what[0].upper() + what[1:] + ".")
        out.append("constexpr unsigned %s_FIRST = 0x%02X;" % (name, lo))
        out.append("constexpr unsigned %s_LAST = 0x%02X;" % (name, hi))
    out.append("")
    out.append("// Row pairs (odd row, even row) of the lead bytes, from the first of each range.")
    for name, rows, first in (("ROWS_PLANE1_LOW", ROWS_P1B1, 0x81),
                              ("ROWS_PLANE1_HIGH", ROWS_P1B2, 0xE0),
                              ("ROWS_PLANE2", ROWS_P2, 0xF0)):
        out.append("constexpr uint8_t %s[%d] = {" % (name, len(rows)))
        for i in range(0, len(rows), 16):
            chunk = rows[i:i + 16]
            out.append("    " + " ".join("%d," % r for r in chunk) +
                       "  // 0x%02X-0x%02X" % (first + i // 2, first + (i + len(chunk)) // 2 - 1))
        out.append("};")
    out.append("")
    out.append("// The plane-2 rows that lead bytes reach; every other plane-2 row is empty.")
    out.append("constexpr uint8_t PLANE2_ROWS[%d] = {" % len(PLANE2_REACHED_ROWS))
    out.append("    " + " ".join("%d," % r for r in PLANE2_REACHED_ROWS))
    out.append("};")
    out.append("")
    out.append("// clang-format on")
    out.append("")
    out.extend([
        "constexpr bool in_range(unsigned b, unsigned first, unsigned last) {",
        "    return b >= first && b <= last;",
        "}",
        "constexpr bool is_plane1_lead(unsigned b) {",
        "    return in_range(b, PLANE1_LEAD_LOW_FIRST, PLANE1_LEAD_LOW_LAST) ||",
        "           in_range(b, PLANE1_LEAD_HIGH_FIRST, PLANE1_LEAD_HIGH_LAST);",
        "}",
        "constexpr bool is_plane2_lead(unsigned b) {",
        "    return in_range(b, PLANE2_LEAD_FIRST, PLANE2_LEAD_LAST);",
        "}",
        "constexpr bool is_lead(unsigned b) {",
        "    return is_plane1_lead(b) || is_plane2_lead(b);",
        "}",
        "constexpr bool is_trail(unsigned b) {",
        "    return in_range(b, TRAIL_LOW_FIRST, TRAIL_LOW_LAST) ||",
        "           in_range(b, TRAIL_HIGH_FIRST, TRAIL_HIGH_LAST);",
        "}",
        "constexpr bool is_single(unsigned b) {",
        "    return in_range(b, ROMAN_FIRST, ROMAN_LAST) || in_range(b, KANA_FIRST, KANA_LAST);",
        "}",
        "// Bytes that cannot start a character: 0x80, 0xA0 and 0xFD-0xFF.",
        "constexpr bool is_illegal_first(unsigned b) {",
        "    return !is_single(b) && !is_lead(b);",
        "}",
        "// Length of the character that byte b starts (1 for bytes that start none).",
        "constexpr unsigned char_length(unsigned b) {",
        "    return is_lead(b) ? 2 : 1;",
        "}",
        "",
        "// The JIS X 0213 row (1-94) of a lead byte and a valid trail byte.",
        "constexpr unsigned row_of(unsigned lead, unsigned trail) {",
        "    const unsigned even = trail >= TRAIL_EVEN_ROW_FIRST ? 1 : 0;",
        "    if (lead <= PLANE1_LEAD_LOW_LAST) {",
        "        return ROWS_PLANE1_LOW[2 * (lead - PLANE1_LEAD_LOW_FIRST) + even];",
        "    }",
        "    if (lead <= PLANE1_LEAD_HIGH_LAST) {",
        "        return ROWS_PLANE1_HIGH[2 * (lead - PLANE1_LEAD_HIGH_FIRST) + even];",
        "    }",
        "    return ROWS_PLANE2[2 * (lead - PLANE2_LEAD_FIRST) + even];",
        "}",
        "",
        "// The cell (1-94) of a valid trail byte; 0x7F, no trail byte, is skipped.",
        "constexpr unsigned cell_of(unsigned trail) {",
        "    return trail >= TRAIL_EVEN_ROW_FIRST ? trail - (TRAIL_EVEN_ROW_FIRST - 1)",
        "           : trail <= TRAIL_LOW_LAST     ? trail - (TRAIL_LOW_FIRST - 1)",
        "                                         : trail - TRAIL_LOW_FIRST;",
        "}",
        "",
        "}  // namespace qor_sjis",
        "",
        "#endif",
    ])
    return "\n".join(out) + "\n"


# The EUC and ISO-2022-JP forms of the same character set.
ISO_CODEC = "iso2022_jp_2004"
JISX0208_CODEC = "iso2022_jp"
JISX0208_COUNT = 6879
# Designations after ESC: (bytes, set, what). Sets: 0 ASCII, 1 JIS X 0201
# Roman, 2 the JIS X 0208 positions of plane 1, 3 plane 1, 4 plane 2.
ISO_SETS = ["ASCII", "ROMAN", "JISX0208", "PLANE1", "PLANE2"]
ISO_DESIGNATIONS = [
    (b"(B", 0, "ESC ( B: ASCII"),
    (b"(J", 1, "ESC ( J: JIS X 0201 Roman"),
    (b"$@", 2, "ESC $ @: JIS X 0208 (1978)"),
    (b"$B", 2, "ESC $ B: JIS X 0208"),
    (b"$(O", 3, "ESC $ ( O: JIS X 0213 plane 1 (2000)"),
    (b"$(Q", 3, "ESC $ ( Q: JIS X 0213 plane 1 (2004)"),
    (b"$(P", 4, "ESC $ ( P: JIS X 0213 plane 2"),
]


def iso_decode(data):
    return SOURCE.decode_iso(data)


def jisx0208_positions():
    """{(row, cell)} of plane 1 that JIS X 0208 has, from the codec of that set."""
    found = set()
    for row in range(1, ROWS + 1):
        for cell in range(1, CELLS + 1):
            pair = bytes([row + 0x20, cell + 0x20])
            text = SOURCE.decode_jisx0208(b"\x1b$B" + pair)
            if text is None:
                continue
            # The same character as plane 1 of the 2004 form has there.
            require(iso_decode(b"\x1b$(Q" + pair) == text,
                    "JIS X 0208 row %d cell %d differs from plane 1" % (row, cell))
            require(iso_decode(b"\x1b$B" + pair) == text,
                    "ESC $ B row %d cell %d differs from JIS X 0208" % (row, cell))
            found.add((row, cell))
    require(len(found) == JISX0208_COUNT, "JIS X 0208 has %d positions" % len(found))
    return found


def check_forms():
    """The EUC and ISO-2022-JP arithmetic places characters where the codecs do."""
    for plane, row, cell in ((1, 1, 1), (1, 4, 2), (1, 94, 94), (2, 1, 1), (2, 94, 86)):
        e = bytes([row + 0xA0, cell + 0xA0])
        j = bytes([row + 0x20, cell + 0x20])
        euc = (b"\x8f" if plane == 2 else b"") + e
        iso = (b"\x1b$(P" if plane == 2 else b"\x1b$(Q") + j
        require(SOURCE.decode_euc(euc) == iso_decode(iso) is not None,
                "plane %d row %d cell %d: EUC and ISO-2022-JP forms differ" % (plane, row, cell))
    require(SOURCE.decode_euc(b"\x8e\xa1") == "\uff61" and
            SOURCE.decode_euc(b"\x8e\xdf") == "\uff9f", "EUC kana bytes")
    for row in range(1, ROWS + 1):
        has = iso_decode(b"\x1b$(P" + bytes([row + 0x20, 0x21])) is not None or any(
            iso_decode(b"\x1b$(P" + bytes([row + 0x20, c + 0x20])) is not None
            for c in range(2, CELLS + 1))
        require(has == (row in PLANE2_REACHED_ROWS), "plane 2 row %d" % row)


def render_forms():
    check_forms()
    x0208 = jisx0208_positions()
    out = [
        "// The code structure of EUC-JIS-2004 and ISO-2022-JP-2004: byte ranges,",
        "// designations, the JIS X 0213 rows of plane 2 and the positions of plane 1",
        "// that JIS X 0208 has.",
        "//",
        "// Generated by tools/gen_x0213_tables.py; do not edit. Regenerate with",
        REGENERATE,
        "#ifndef QOR_EUC_ISO2022JP_STRUCTURE_H",
        "#define QOR_EUC_ISO2022JP_STRUCTURE_H",
        "",
        "#include <cstdint>",
        "",
        "// clang-format off",
        "",
        "namespace qor_jis {",
        "",
        "// Plane-2 rows of JIS X 0213, bit (row - 1) of the two words.",
    ]
    mask = sum(1 << (r - 1) for r in PLANE2_REACHED_ROWS)
    out.append("constexpr uint64_t PLANE2_ROW_MASK[2] = {0x%016XULL, 0x%016XULL};" %
               (mask & (2**64 - 1), mask >> 64))
    out.append("")
    out.append("// Plane-1 positions of JIS X 0208: bit (cell - 1) of the two words of row")
    out.append("// (row - 1).")
    out.append("constexpr uint64_t JISX0208_CELLS[%d][2] = {" % ROWS)
    for row in range(1, ROWS + 1):
        m = sum(1 << (c - 1) for c in range(1, CELLS + 1) if (row, c) in x0208)
        out.append("    {0x%016XULL, 0x%016XULL},  // row %d" % (m & (2**64 - 1), m >> 64, row))
    out.append("};")
    out.extend([
        "",
        "// clang-format on",
        "",
        "constexpr bool bit_of(const uint64_t (&words)[2], unsigned i) {",
        "    return ((words[i / 64] >> (i % 64)) & 1) != 0;",
        "}",
        "// Whether plane 2 has the row (1-94).",
        "constexpr bool plane2_has_row(unsigned row) {",
        "    return row >= 1 && row <= %d && bit_of(PLANE2_ROW_MASK, row - 1);" % ROWS,
        "}",
        "// Whether JIS X 0208 has the plane-1 position (row, cell: 1-94).",
        "constexpr bool jisx0208_has(unsigned row, unsigned cell) {",
        "    return bit_of(JISX0208_CELLS[row - 1], cell - 1);",
        "}",
        "",
        "}  // namespace qor_jis",
        "",
        "namespace qor_euc {",
        "",
        "constexpr unsigned ASCII_LAST = 0x7F;",
        "// Single shift 2: one halfwidth katakana byte follows.",
        "constexpr unsigned SS2 = 0x8E;",
        "// Single shift 3: a pair of plane 2 follows.",
        "constexpr unsigned SS3 = 0x8F;",
        "// Bytes after SS2: JIS X 0201 katakana.",
        "constexpr unsigned KANA_FIRST = 0xA1;",
        "constexpr unsigned KANA_LAST = 0xDF;",
        "// Bytes of a pair: row or cell + 0x%02X." % 0xA0,
        "constexpr unsigned PAIR_FIRST = 0xA1;",
        "constexpr unsigned PAIR_LAST = 0xFE;",
        "",
        "constexpr bool is_pair_byte(unsigned b) {",
        "    return b >= PAIR_FIRST && b <= PAIR_LAST;",
        "}",
        "",
        "}  // namespace qor_euc",
        "",
        "namespace qor_iso2022jp {",
        "",
        "constexpr unsigned ESC = 0x1B;",
        "constexpr unsigned LF = 0x0A;",
        "constexpr unsigned CR = 0x0D;",
        "// The two bytes of JIS X 0201 Roman that are not ASCII, and their characters.",
    ] + ["constexpr unsigned ROMAN_%s_BYTE = 0x%02X;\nconstexpr uint32_t ROMAN_%s = 0x%04X;" %
         (name, b, name, SINGLE_BYTE_DEVIATIONS[b]) for name, b in (("YEN", 0x5C), ("OVERLINE", 0x7E))
    ] + [
        "// Bytes of a pair in a two-byte set: row or cell + 0x20.",
        "constexpr unsigned PAIR_FIRST = 0x21;",
        "constexpr unsigned PAIR_LAST = 0x7E;",
        "",
        "// The sets a designation puts in force.",
    ])
    for i, name in enumerate(ISO_SETS):
        out.append("constexpr uint32_t SET_%s = %d;" % (name, i))
    longest = max(len(d) for d, _, _ in ISO_DESIGNATIONS)
    out.extend([
        "",
        "struct designation {",
        "    unsigned char bytes[%d];  // after ESC" % longest,
        "    unsigned char length;",
        "    uint32_t set;",
        "};",
        "",
        "// The designations read, by their bytes after ESC.",
        "// clang-format off",
        "constexpr designation DESIGNATIONS[%d] = {" % len(ISO_DESIGNATIONS),
    ])
    for d, setno, what in ISO_DESIGNATIONS:
        out.append("    {{%s}, %d, SET_%s},  // %s" % (", ".join("0x%02X" % b for b in d), len(d),
                                                     ISO_SETS[setno], what))
    out.extend([
        "};",
        "// clang-format on",
        "// The longest designation, ESC included.",
        "constexpr unsigned DESIGNATION_MAX = %d;" % (longest + 1),
        "",
        "constexpr bool is_pair_byte(unsigned b) {",
        "    return b >= PAIR_FIRST && b <= PAIR_LAST;",
        "}",
        "constexpr bool is_double_byte_set(uint32_t set) {",
        "    return set >= SET_JISX0208;",
        "}",
        "",
        "}  // namespace qor_iso2022jp",
        "",
        "#endif",
    ])
    return "\n".join(out) + "\n"


def structure_main(output, check, render=None):
    try:
        text = (render or render_structure)()
    except CheckFailed as e:
        print("gen_x0213_tables: check failed: %s" % e, file=sys.stderr)
        return 1
    if output:
        with open(output, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        return 0
    try:
        with open(check, encoding="ascii", newline="") as f:
            current = f.read()
    except (OSError, UnicodeDecodeError) as e:
        print("gen_x0213_tables: cannot read %s: %s" % (check, e), file=sys.stderr)
        return 1
    if current != text:
        print("gen_x0213_tables: %s differs from the generated header" % check, file=sys.stderr)
        for line in list(difflib.unified_diff(current.splitlines(), text.splitlines(), check,
                                              "regenerated", lineterm="", n=0))[:40]:
            print(line, file=sys.stderr)
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--output", metavar="FILE", help="write the C++ source to FILE")
    group.add_argument("--check", metavar="FILE", help="fail when FILE differs from the output")
    group.add_argument("--output-structure", metavar="FILE",
                       help="write the code-structure header to FILE")
    group.add_argument("--check-structure", metavar="FILE",
                       help="fail when FILE differs from the code-structure header")
    group.add_argument("--output-forms", metavar="FILE",
                       help="write the EUC and ISO-2022-JP code-structure header to FILE")
    group.add_argument("--check-forms", metavar="FILE",
                       help="fail when FILE differs from the EUC and ISO-2022-JP header")
    parser.add_argument("--reverse", metavar="FILE",
                        help="also write, or check, the reverse index in FILE")
    parser.add_argument("--flat-sjis", metavar="FILE",
                        help="with --reverse, also the Shift_JIS-2004 flat table in FILE")
    parser.add_argument("--flat-euc", metavar="FILE",
                        help="with --reverse, also the EUC-JIS-2004 flat table in FILE")
    parser.add_argument("--pair-units", metavar="FILE",
                        help="also the Shift_JIS-2004 kernels' table of double-byte codes")
    parser.add_argument("--euc-pair-units", metavar="FILE",
                        help="also the EUC-JIS-2004 kernel's table of plane-1 pairs by index")
    parser.add_argument("--marks", metavar="FILE",
                        help="with --reverse, also the header of the kana mark in FILE")
    parser.add_argument("--source", metavar="FILE", default=x0213_source.TABLE,
                        help="the pinned codec answers (default: %(default)s)")
    parser.add_argument("--facts", metavar="FILE",
                        help="with --reverse, also the C header of the marks and deviations")
    parser.add_argument("--facts-py", metavar="FILE",
                        help="with --reverse, also the Python module of the same facts")
    args = parser.parse_args()
    global SOURCE
    try:
        SOURCE = x0213_source.Pinned(args.source)
    except (OSError, LookupError) as e:
        print("gen_x0213_tables: cannot read the source data: %s" % e, file=sys.stderr)
        return 1
    if args.output_structure or args.check_structure:
        return structure_main(args.output_structure, args.check_structure)
    if args.output_forms or args.check_forms:
        return structure_main(args.output_forms, args.check_forms, render_forms)

    try:
        tables = build()
        files = [(args.output or args.check, render(tables))]
        if args.pair_units:
            files.append((args.pair_units, render_pair_units(tables)))
        if args.euc_pair_units:
            files.append((args.euc_pair_units, render_euc_pair_units(tables)))
        if args.reverse:
            where = read_codec()[1]
            rev = build_reverse(tables, where)
            files.append((args.reverse, render_reverse(rev)))
            if args.flat_sjis or args.flat_euc:
                flat = build_flat(rev, where)
                if args.flat_sjis:
                    files.append((args.flat_sjis, render_flat(flat["sjis"], "Shift_JIS-2004",
                                                              "_qor_x0213_flat_sjis")))
                if args.flat_euc:
                    files.append((args.flat_euc, render_flat(flat["euc"], "EUC-JIS-2004",
                                                             "_qor_x0213_flat_euc")))
            if args.marks:
                files.append((args.marks, render_marks(rev)))
            if args.facts:
                files.append((args.facts, render_facts_c(rev)))
            if args.facts_py:
                files.append((args.facts_py, render_facts_py(rev)))
    except (CheckFailed, LookupError) as e:
        print("gen_x0213_tables: check failed: %s" % e, file=sys.stderr)
        return 1

    if args.output:
        for path, text in files:
            with open(path, "w", encoding="ascii", newline="\n") as f:
                f.write(text)
        return 0
    return max(check_file(path, text) for path, text in files)


if __name__ == "__main__":
    sys.exit(main())
