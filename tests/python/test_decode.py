"""bytes.decode, the incremental decoder and open() with the codec, against
Python's shift_jis_2004 codec, the C interface, a decoder that steps through
the C interface one character at a time, and the qoriconv program."""

import codecs
import os
import random
import re
import subprocess

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from conftest import (BUILTIN_HANDLERS, CODEC, DEVIATIONS, EILSEQ, EINVAL, FORMS, MAPPED_CODES,
                      outcome)

ILLEGAL_DISCARD, NON_IDENTICAL_DISCARD = 0x0100, 0x0800
REPLACE_INVALID = 0x0002
ILLEGAL_HEX, NON_IDENTICAL_HEX = 0x0200, 0x1000

def _unmapped_codes():
    """Positions without a character: codes Python's codec refuses."""
    found = []
    for lead in (0x82, 0x84, 0x86, 0x87, 0xfc):
        for trail in range(0x40, 0xfd):
            pair = bytes([lead, trail])
            if trail == 0x7f or pair in DEVIATIONS:
                continue
            try:
                pair.decode("shift_jis_2004")
            except UnicodeDecodeError:
                found.append(pair)
    return found


UNMAPPED = _unmapped_codes()

# Input built to reach every kind of bad span often: mapped characters,
# positions without a character, illegal single bytes, lead bytes alone or
# with a byte that cannot follow them, and arbitrary bytes.
pieces = st.one_of(
    st.sampled_from(MAPPED_CODES),
    st.sampled_from(UNMAPPED),
    st.sampled_from([b"\x80", b"\xa0", b"\xfd", b"\xfe", b"\xff"]),
    st.sampled_from([b"\x82", b"\xf0", b"\x82 ", b"\xe0\x7f", b"\xfc\xfd"]),
    st.sampled_from(list(DEVIATIONS)),
    st.binary(max_size=4),
)
sjis_input = st.lists(pieces, max_size=40).map(b"".join)


def reference_decode(capi, data, handler):
    """A second decoder: steps through the C interface one character at a
    time (one byte, or two when one is not a character) and calls handler
    like Python's protocol, at each illegal byte, position without a
    character and character cut by the end."""
    out, p = [], 0
    while p < len(data):
        span = None
        for width in (1, 2):
            text, consumed, error, count = capi.decode(data[p:p + width])
            if error == EINVAL and p + width < len(data):
                continue
            if error == EINVAL:
                span = (p, len(data), "incomplete character at end of input")
            elif error == EILSEQ:
                span = (p, p + 1, "illegal input")
            elif count:
                span = (p, p + width, "character without an identical mapping")
            else:
                out.append(text)
                p += width
            break
        if span:
            exc = UnicodeDecodeError(CODEC, data, *span)
            replacement, p = handler(exc)
            if p < 0:
                p += len(data)
            out.append(replacement)
    return "".join(out)


def recording(log):
    def handler(exc):
        log.append((exc.start, exc.end, exc.reason, exc.object[exc.start:exc.end]))
        return f"<{exc.start}:{exc.end}>", exc.end
    return handler


def skipping(exc):
    # Goes on two bytes further than the span, or back to its end when the
    # input ends first: positions other than the end are kept.
    return "#", min(exc.end + 2, len(exc.object))


def strict_error(data):
    try:
        data.decode(CODEC)
    except UnicodeDecodeError as e:
        return e
    return None


HANDLERS = {
    "ignore": lambda e: ("", e.end),
    "replace": lambda e: ("\ufffd", e.end),
    "qor-hex": lambda e: ("".join(
        ("IL--%02X" if e.reason != "character without an identical mapping" else "NI--%02X") % b
        for b in e.object[e.start:e.end]), e.end),
    "backslashreplace": codecs.lookup_error("backslashreplace"),
    "surrogateescape": codecs.lookup_error("surrogateescape"),
}


@given(st.lists(st.sampled_from(MAPPED_CODES), max_size=200).map(b"".join))
def test_mapped_text_is_pythons_text(data):
    assert data.decode(CODEC) == data.decode("shift_jis_2004")


@pytest.mark.parametrize("name", ["qor-shift_jis_2004", "QOR-Shift_JIS-2004", "qor-sjis-2004",
                                  "qor_sjis_2004", "qor-shiftjis2004"])
def test_codec_names(name):
    assert codecs.lookup(name).name == CODEC
    assert b"\x82\xa0".decode(name) == "\u3042"


def test_unknown_names_are_not_ours():
    for name in ("qor-no-such-encoding", "shift_jis_2004x", "qor-"):
        with pytest.raises(LookupError):
            codecs.lookup(name)


@pytest.mark.parametrize("pair,text", sorted(DEVIATIONS.items()))
def test_deviations_are_the_modules(pair, text):
    assert pair.decode(CODEC) == text
    assert (b"a" + pair + b"\\~").decode(CODEC) == "a" + text + "\\~"


@given(sjis_input)
@example(b"a\x82 \x82\xfa\x80\xf0")
@example(b"\xef")
def test_every_error_policy_is_the_stepping_decoders(capi, data):
    for name, handler in HANDLERS.items():
        assert data.decode(CODEC, name) == reference_decode(capi, data, handler), name
    assert data.decode(CODEC, "qor-test-record") == reference_decode(capi, data, recording([]))
    assert data.decode(CODEC, "qor-test-skip") == reference_decode(capi, data, skipping)


@given(sjis_input)
def test_strict_raises_at_the_first_span(capi, data):
    spans = []
    expected = reference_decode(capi, data, recording(spans))
    error = strict_error(data)
    if not spans:
        assert error is None
        assert data.decode(CODEC) == expected
        return
    start, end, reason, bad = spans[0]
    assert (error.start, error.end, error.reason) == (start, end, reason)
    assert error.object == data and error.encoding == CODEC


@given(sjis_input)
def test_policies_are_the_c_interfaces(capi, data):
    """ignore, replace and qor-hex are the module's flags; only a character
    cut by the end of the input, which the module leaves, is the package's."""
    cases = [("ignore", ILLEGAL_DISCARD | NON_IDENTICAL_DISCARD, lambda rest: ""),
             ("replace", REPLACE_INVALID, None),
             ("qor-hex", ILLEGAL_HEX | NON_IDENTICAL_HEX,
              lambda rest: "".join("IL--%02X" % b for b in rest))]
    for errors, flags, tail in cases:
        text, consumed, error, _ = capi.decode(data, flags)
        if error:
            assert error == EINVAL
            text += tail(data[consumed:])
        assert data.decode(CODEC, errors) == text, errors


@given(sjis_input, st.lists(st.integers(min_value=0, max_value=64), max_size=12),
       st.sampled_from(["strict", "replace", "qor-hex", "surrogateescape", "ignore"]))
def test_incremental_decoding_does_not_depend_on_chunks(data, cuts, errors):
    bounds = sorted({min(c, len(data)) for c in cuts} | {0, len(data)})
    chunks = [data[a:b] for a, b in zip(bounds, bounds[1:])]
    try:
        whole = data.decode(CODEC, errors)
    except UnicodeDecodeError:
        whole = None
    decoder = codecs.getincrementaldecoder(CODEC)(errors)
    try:
        pieces = "".join(decoder.decode(c) for c in chunks) + decoder.decode(b"", final=True)
    except UnicodeDecodeError:
        pieces = None
    assert pieces == whole


def test_character_cut_by_a_chunk_boundary_is_completed_by_the_next():
    decoder = codecs.getincrementaldecoder(CODEC)()
    assert decoder.decode(b"a\x82") == "a"
    assert decoder.decode(b"\xf5") == "\u304b\u309a"  # two code points
    assert decoder.decode(b"\xf0") == ""
    assert decoder.decode(b"\x40\x82", final=False) == "\U00020089"
    with pytest.raises(UnicodeDecodeError) as error:
        decoder.decode(b"", final=True)
    assert (error.value.start, error.value.end) == (0, 1)
    # (iterdecode leaves out the empty text of the first chunk)
    assert list(codecs.iterdecode([b"\x82", b"\xa0\x82", b"\xf5"], CODEC)) == ["\u3042",
                                                                               "\u304b\u309a"]


@settings(max_examples=60)
@given(data=sjis_input)
def test_strict_positions_are_qoriconvs(data, tmp_path_factory):
    error = strict_error(data)
    path = tmp_path_factory.mktemp("in") / "input.sjis"
    path.write_bytes(data)
    run = subprocess.run([os.environ["QOR_QORICONV"], "-f", "Shift_JIS-2004", "-t", "UTF-16",
                          str(path)], capture_output=True, env=dict(os.environ), timeout=60)
    if error is None:
        assert run.returncode == 0, run.stderr
        return
    # qoriconv is strict too, also at a code without a character.
    assert run.returncode == 1, run.stderr
    assert int(re.search(rb"at byte (\d+)", run.stderr).group(1)) == error.start
    assert run.stdout.decode("utf-16") == data[:error.start].decode(CODEC, "replace")


def test_open_reads_through_a_bad_byte_in_mid_file(tmp_path):
    line = "今日は良い天気です。ｶﾀｶﾅ 𠀋 か゚\n".encode("shift_jis_2004")
    data = line * 3000 + b"bad \x80 byte\n" + line * 3000  # the bad byte after 8 KiB chunks
    path = tmp_path / "text.sjis"
    path.write_bytes(data)
    expected = data.decode(CODEC, "qor-hex")
    assert "IL--80" in expected
    with open(path, encoding=CODEC, errors="qor-hex") as f:
        assert f.read() == expected
    with open(path, encoding=CODEC, errors="surrogateescape", newline="") as f:
        lines = list(f)
    assert len(lines) == 6001 and lines[3000] == "bad \udc80 byte\n"
    with codecs.open(path, encoding=CODEC, errors="qor-hex") as f:
        assert f.read() == expected
    with open(path, encoding=CODEC) as f:
        with pytest.raises(UnicodeDecodeError) as error:
            f.read()
    assert error.value.object[error.value.start:error.value.end] == b"\x80"


def test_handler_errors_are_reported():
    with pytest.raises(LookupError):
        b"\x80".decode(CODEC, "no-such-handler")
    with pytest.raises(TypeError):
        b"\x80".decode(CODEC, "qor-test-bad-answer")
    with pytest.raises(IndexError):
        b"\x80".decode(CODEC, "qor-test-far")
    assert b"a\x80bc".decode(CODEC, "qor-test-back") == "a?bc"  # -2 from the end


@pytest.mark.parametrize("codec", [CODEC, "qor-euc_jis_2004", "qor-iso_2022_jp_2004"])
def test_an_unknown_handler_is_looked_up_only_when_needed(codec):
    # As Python's own codecs: clean input never looks the name up.
    for data in (b"abc", "亜".encode(codec), b"a" * 70000):
        assert data.decode(codec, "no-such-handler") == data.decode(codec)
        assert codecs.getincrementaldecoder(codec)("no-such-handler").decode(data) == \
            data.decode(codec)
    assert "abc 亜".encode(codec, "no-such-handler") == "abc 亜".encode(codec)
    with pytest.raises(LookupError):
        "\U0001f600".encode(codec, "no-such-handler")
    with pytest.raises(LookupError):
        b"a\x80".decode(codec, "no-such-handler")


@pytest.fixture(autouse=True, scope="session")
def _handlers():
    log = []
    codecs.register_error("qor-test-record", recording(log))
    codecs.register_error("qor-test-skip", skipping)
    codecs.register_error("qor-test-bad-answer", lambda e: ("x",))
    codecs.register_error("qor-test-far", lambda e: ("x", len(e.object) + 1))
    codecs.register_error("qor-test-back", lambda e: ("?", -2))


@settings(max_examples=10)
@given(st.lists(st.tuples(st.integers(min_value=0, max_value=20000), pieces), max_size=12),
       st.integers(min_value=0))
def test_spans_far_apart_in_long_text(capi, spans, seed):
    """Long clean stretches between bad spans, each converted in one piece:
    every span is where the stepping decoder finds it."""
    rng = random.Random(seed)
    text = b"".join(rng.choice(MAPPED_CODES) for _ in range(20000))
    for at, piece in sorted(spans, reverse=True):
        text = text[:at] + piece + text[at:]
    assert text.decode(CODEC, "qor-test-record") == reference_decode(capi, text, recording([]))


def test_threads_decode_at_once():
    """Pieces large enough to convert without the interpreter lock, on
    pooled conversions, from eight threads at once."""
    from concurrent.futures import ThreadPoolExecutor
    rng = random.Random(17)
    codes = MAPPED_CODES + [b"\x80", b"\x82\xfa"]
    inputs = [b"".join(rng.choices(codes, k=100000)) for _ in range(8)]
    cases = [(data, errors) for data in inputs
             for errors in ("replace", "qor-hex", "surrogateescape")]
    expected = [data.decode(CODEC, errors) for data, errors in cases]
    with ThreadPoolExecutor(max_workers=8) as pool:
        for _ in range(3):
            assert list(pool.map(lambda c: c[0].decode(CODEC, c[1]), cases)) == expected


# Text of each form with bytes put in at any place: inside characters,
# escape sequences and runs of a set, at the end.
FORM_TEXT = {"shift_jis_2004": ["あ", "ア", "亜", "𠀋", "か゚", "ｶ", "\\", "~", "a", "\n"],
             "euc_jis_2004": ["あ", "ア", "亜", "𠀋", "か゚", "ｶ", "~", "a", "\n"],
             "iso2022_jp_2004": ["あ", "ア", "亜", "𠀋", "a", "\n"]}
FORM_FAULTS = [b"\x80", b"\xff", b"\x82", b"\xa4", b"\x8e", b"\x8f\xa1", b"\x82\xfa", b"\x1b",
               b"\x1b$", b"\x1b$(Q", b"\x1b(B", b"\x0e", b"\x7f"]


def faulty(python_codec):
    return st.tuples(
        st.lists(st.sampled_from(FORM_TEXT[python_codec]), max_size=24).map("".join),
        st.lists(st.tuples(st.integers(min_value=0, max_value=80),
                           st.one_of(st.sampled_from(FORM_FAULTS), st.binary(min_size=1, max_size=3))),
                 max_size=5)).map(lambda t: _insert(t[0].encode(python_codec), t[1]))


def _insert(data, pieces):
    for at, piece in sorted(pieces, reverse=True):
        data = data[:at] + piece + data[at:]
    return data


def _in_two(codec, errors, data, cut):
    decoder = codecs.getincrementaldecoder(codec)(errors)
    return decoder.decode(data[:cut]) + decoder.decode(data[cut:], final=True)


@pytest.mark.parametrize("codec,python_codec", FORMS)
@given(data=st.data())
def test_builtin_handlers_are_what_their_protocol_gives(codec, python_codec, data):
    """Each of the interpreter's handlers, applied by the codec, and the same
    handler called through the protocol: the same text or the same
    exception, whole and in two pieces."""
    raw = data.draw(faulty(python_codec) if codec != CODEC else st.one_of(faulty(python_codec),
                                                                         sjis_input))
    cut = data.draw(st.integers(min_value=0, max_value=len(raw)))
    for name in BUILTIN_HANDLERS:
        wrapped = "qor-test-wrapped-" + name
        assert outcome(lambda: raw.decode(codec, name)) == \
            outcome(lambda: raw.decode(codec, wrapped)), name
        assert outcome(lambda: _in_two(codec, name, raw, cut)) == \
            outcome(lambda: _in_two(codec, wrapped, raw, cut)), name


# Where surrogateescape and backslashreplace take the module's hex text in
# one call and put their own in its place: input holding a hex text of its
# own (or what only begins like one), an ASCII byte that surrogateescape
# refuses, a code without a character, a lead byte cut by the end, faults
# next to each other and far into the input.
HEX_ROUTE_INPUTS = [b"IL--82\x80", b"NI--FA\x82\xfa", b"xIL--\x80", b"I--\x80", b"\x80IL-",
                    b"-\x80-", b"\x82\xfa\x80", b"a\x80\xff\x80b", b"\x82\xa0\x82",
                    b"\x8e", b"\x8f\xa1", b"\x82\xa0" * 5000 + b"\x80" + b"\x82\xa0" * 5000]


@pytest.mark.parametrize("codec,python_codec", FORMS)
@pytest.mark.parametrize("name", ["surrogateescape", "backslashreplace"])
def test_replacements_through_hex_text_are_what_the_protocol_gives(codec, python_codec, name):
    for raw in HEX_ROUTE_INPUTS:
        assert outcome(lambda: raw.decode(codec, name)) == \
            outcome(lambda: raw.decode(codec, "qor-test-wrapped-" + name)), raw


# Faults that Python's codecs and ours take as the same spans: an illegal
# byte, a lead byte cut by the end, after it a byte that cannot follow, a
# code without a character, a bad escape sequence.
PYTHONS_SPANS = [
    ("shift_jis_2004", b"a\x80b\xffz"), ("shift_jis_2004", b"ab\x82"),
    ("shift_jis_2004", b"!\x82 x"), ("shift_jis_2004", b"\xe0\x7fq\xa0\x82\xa0"),
    ("euc_jis_2004", b"a\x80b\xffz"), ("euc_jis_2004", b"ab\xa4"),
    ("euc_jis_2004", b"\xa4 x\x8e "), ("euc_jis_2004", b"\x8f\xa1"),
    ("iso2022_jp_2004", b"a\x80b\xff"), ("iso2022_jp_2004", b"\x1b$(Q$\"\x1b(Bx\x80"),
]


@pytest.mark.parametrize("python_codec,data", PYTHONS_SPANS)
def test_builtin_handlers_are_pythons(python_codec, data):
    codec = dict((p, q) for q, p in FORMS)[python_codec]
    for name in BUILTIN_HANDLERS:
        assert outcome(lambda: data.decode(codec, name), reasons=False) == \
            outcome(lambda: data.decode(python_codec, name), reasons=False), name


def test_a_handler_registered_again_is_called():
    builtin = codecs.lookup_error("surrogateescape")
    try:
        codecs.register_error("surrogateescape", lambda e: ("<%d>" % e.start, e.end))
        assert b"a\x80b".decode(CODEC, "surrogateescape") == "a<1>b"
    finally:
        codecs.register_error("surrogateescape", builtin)
    assert b"a\x80b".decode(CODEC, "surrogateescape") == "a\udc80b"


@pytest.mark.parametrize("codec,python_codec", [("qor-euc_jis_2004", "euc_jis_2004"),
                                                ("qor-iso2022_jp_2004", "iso2022_jp_2004")])
def test_other_input_forms_in_chunks_and_files(tmp_path, codec, python_codec):
    """The decoders of the other input forms through the codec: by the byte,
    and through open() over a file read in chunks (the set in force of
    ISO-2022-JP-2004 lasts from chunk to chunk)."""
    text = "今日は良い天気です。ｶﾀｶﾅ 𠀋 か゚ abc\n" * 2000
    if python_codec == "iso2022_jp_2004":
        # no halfwidth katakana in that form; the codec cannot encode か゚
        text = text.replace("ｶﾀｶﾅ", "カタカナ").replace("か゚", "か")
    data = text.encode(python_codec)
    assert data.decode(codec) == text
    decoder = codecs.getincrementaldecoder(codec)()
    head = data[:700]
    assert "".join(decoder.decode(head[i:i + 1]) for i in range(len(head))) + \
        decoder.decode(data[700:], final=True) == text
    path = tmp_path / "text"
    path.write_bytes(data)
    with open(path, encoding=codec) as f:
        assert f.read() == text
