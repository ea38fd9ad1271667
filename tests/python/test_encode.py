"""str.encode, the incremental encoder and open() for writing through the
module UTF-16 -> Shift_JIS-2004, and the round trips with decoding. Skipped
when that module is not in the module directory."""

import codecs
import io
import re
import unicodedata

import pytest
from hypothesis import assume, given
from hypothesis import strategies as st

from conftest import (BUILTIN_HANDLERS, CODEC, DEVIATIONS, FORMS, MAPPED_CODES, needs_encoder,
                      outcome)

pytestmark = needs_encoder

ILLEGAL_RESTORE_HEX, NON_IDENTICAL_RESTORE_HEX = 0x0400, 0x2000
# Bytes that decode to what other bytes decode to, and come back as those.
NOT_BACK = {b"\x81\xad", b"\x81\xae", b"\x81\xaf"}
HEX_FORM = re.compile(rb"(IL|NI)--[0-9A-F]{2}")

mapped_text = st.lists(st.sampled_from(MAPPED_CODES), max_size=100).map(
    lambda codes: b"".join(codes).decode("shift_jis_2004"))
# Characters without a code: emoji, Hangul, a lone surrogate of either kind.
unmappable = st.sampled_from(["\U0001f600", "\uac00", "\ud800", "\udc00", "\u0e01"])
text_with_gaps = st.lists(st.one_of(mapped_text, unmappable), max_size=12).map("".join)


@given(st.lists(st.sampled_from(MAPPED_CODES), max_size=200).map(b"".join))
def test_mapped_text_comes_back_as_its_bytes(data):
    text = data.decode(CODEC)
    assert text.encode(CODEC) == data
    assert text.encode(CODEC) == text.encode("shift_jis_2004")


@pytest.mark.parametrize("pair,text", sorted(DEVIATIONS.items()))
def test_deviations(pair, text):
    assert text.encode(CODEC) == (pair if pair not in NOT_BACK else text.encode("ascii"))


@given(text_with_gaps, st.sampled_from(["ignore", "replace", "backslashreplace",
                                        "xmlcharrefreplace", "namereplace"]))
def test_handlers_are_pythons(text, errors):
    # Python's codec writes the backslash of a replacement as 81 5F, which
    # is U+FF3C here.
    expected = text.encode("shift_jis_2004", errors).replace(b"\x81\x5f", b"\\")
    assert text.encode(CODEC, errors) == expected


# Text of each form with characters without a code at any place, escaped
# bytes (U+DC80-U+DCFF) and surrogates that are no escaped byte among them.
FORM_TEXT = {"shift_jis_2004": ["あ", "亜", "𠀋", "か゚", "ｶ", "a"],
             "euc_jis_2004": ["あ", "亜", "𠀋", "か゚", "ｶ", "~", "a"],
             "iso2022_jp_2004": ["あ", "亜", "𠀋", "a"]}
GAPS = ["\U0001f600", "\uac00", "\u309a", "\ud800", "\udc7f", "\udc80", "\udcff", "\ue000"]


def form_text(python_codec):
    return st.lists(st.sampled_from(FORM_TEXT[python_codec] + GAPS), max_size=16).map("".join)


@pytest.mark.parametrize("codec,python_codec", FORMS)
@given(data=st.data())
def test_builtin_handlers_are_what_their_protocol_gives(codec, python_codec, data):
    """Each of the interpreter's handlers, applied by the codec, and the same
    handler called through the protocol: the same bytes or exception."""
    text = data.draw(form_text(python_codec))
    for name in BUILTIN_HANDLERS:
        ours = outcome(lambda: text.encode(codec, name))
        protocol = outcome(lambda: text.encode(codec, "qor-test-wrapped-" + name))
        assert same_text(python_codec, name, ours, protocol), name


@pytest.mark.parametrize("codec,python_codec", FORMS)
@given(data=st.data())
def test_builtin_handlers_of_every_form_are_pythons(codec, python_codec, data):
    # (Python's Shift_JIS-2004 codec writes the backslash as 81 5F.)
    text = data.draw(form_text(python_codec))
    for name in BUILTIN_HANDLERS:
        pythons = outcome(lambda: text.encode(python_codec, name), reasons=False)
        if isinstance(pythons, bytes) and python_codec == "shift_jis_2004":
            pythons = pythons.replace(b"\x81\x5f", b"\\")
        ours = outcome(lambda: text.encode(codec, name), reasons=False)
        assert same_text(python_codec, name, ours, pythons, exact=False), name


# Where backslashreplace and xmlcharrefreplace take the module's hex text
# in one call and put their own in its place: a letter held for a mark
# before the gap, a set in force there, a text that holds a hex text of its
# own or one that only looks like it, a character written as a substitute
# (U+2014) among the gaps, gaps next to each other and far into the text.
HEX_ROUTE_TEXTS = ["か\uac00", "か\u309a\uac00", "\u02e9\U0001f600\u02e5", "漢\U0001f600a",
                   "ｶ\uac00ｶ", "𠀋\uac00𠀋", "NI--00NI--AC\uac00", "NI--\uac00", "I--\uac00",
                   "\uac00\u2014\U0001f600", "\u2014\uac00", "\ufeff\uac00\ufeff",
                   "\uac00\uac01\U0001f600\U0001f601", "亜" * 5000 + "\uac00" + "亜" * 5000]


@pytest.mark.parametrize("codec,python_codec", FORMS)
@pytest.mark.parametrize("name", ["backslashreplace", "xmlcharrefreplace"])
def test_replacements_through_hex_text_are_what_the_protocol_gives(codec, python_codec, name):
    for text in HEX_ROUTE_TEXTS:
        ours = outcome(lambda: text.encode(codec, name))
        assert ours == outcome(lambda: text.encode(codec, "qor-test-wrapped-" + name)), text


def same_text(python_codec, name, ours, theirs, exact=True):
    """The same outcome. ISO-2022-JP-2004 text may come out in other sets
    than Python's codec chooses, and the module's own ignore and replace
    keep the set in force over a span where a handler's replacement starts
    from ASCII (replace writes "?" in JIS X 0201 Roman): there, the same
    text."""
    if python_codec == "iso2022_jp_2004" and isinstance(ours, bytes) and \
            isinstance(theirs, bytes) and (not exact or name in ("ignore", "replace")):
        return ours.decode("qor-iso2022_jp_2004", "surrogateescape") == \
            theirs.decode("qor-iso2022_jp_2004", "surrogateescape")
    return ours == theirs


@pytest.mark.parametrize("codec,python_codec", FORMS)
def test_gaps_far_apart_in_long_text(codec, python_codec):
    """Long clean stretches before and between characters without a code:
    the text up to the first converts in one call, the rest piece by piece."""
    text = "今日は良い天気です。abc\n" * 20000
    for at in (150000, 70001, 3):
        text = text[:at] + "\uac00\U0001f600" + text[at:]
    for errors in ("backslashreplace", "xmlcharrefreplace", "namereplace"):
        assert text.encode(codec, errors).decode(codec) == \
            text.encode(python_codec, errors).decode(python_codec), errors


# A mark without a code after a letter it does not join is a span of its
# own; after a letter it joins, one character; tone letters join each other.
MARK_SPANS = ["A\u309a", "\u304b\u309a", "\u30ab\u309a\u309a", "x\u0300\u0301", "\u00e6\u0300",
              "\u02e5\u02e9\u02e9\u02e5", "\uac00\u309a", "\U0001f600\u309a", "\u3099"]


@pytest.mark.parametrize("text", MARK_SPANS)
@pytest.mark.parametrize("errors", ["xmlcharrefreplace", "backslashreplace", "replace"])
def test_spans_around_marks_are_pythons(text, errors):
    # (Python's codec writes the backslash as 81 5F, U+FF3C here.)
    assert text.encode(CODEC, errors) == \
        text.encode("shift_jis_2004", errors).replace(b"\x81\x5f", b"\\")


# The same spans in every storage of a str: ASCII, Latin-1, two and four
# bytes a character, lone surrogates among characters above U+FFFF.
STORAGE_CASES = ["abc\uac00xyz", "caf\u00e9\u00a0\uac00", "\u4e9c\uac00\u4e9c",
                 "\U00020089\uac00\U00020089", "\U0001f600\U00020089\U0001f600",
                 "\U00020089\ud800x\udc00\U00020089\ud83d\ude00", "\ud800\udc00\U00020089",
                 # a piece after a span may begin with what reads as a byte-order mark
                 "\ufeff\uac00\ufffe", "\uac00\ufeffx\uac00\ufffe\u4e9c"]


@pytest.mark.parametrize("text", STORAGE_CASES)
def test_every_storage_of_a_string_gives_pythons_spans(text):
    for errors in ("backslashreplace", "xmlcharrefreplace"):
        assert text.encode(CODEC, errors) == \
            text.encode("shift_jis_2004", errors).replace(b"\x81\x5f", b"\\")
    with pytest.raises(UnicodeEncodeError) as ours:
        text.encode(CODEC)
    with pytest.raises(UnicodeEncodeError) as pythons:
        text.encode("shift_jis_2004")
    assert (ours.value.start, ours.value.end) == (pythons.value.start, pythons.value.end)


codecs.register_error("qor-test-mark-span", lambda e: ("<%d:%d>" % (e.start, e.end), e.end))
codecs.register_error("qor-test-skip-on", lambda e: ("#", min(e.end + 1, len(e.object))))


def back_once(e, seen):
    """Goes back to half the span's start, once for each span."""
    if e.start in seen:
        return "<%d:%d>" % (e.start, e.end), e.end
    seen.add(e.start)
    return "<%d>" % e.start, e.start // 2


@pytest.mark.parametrize("text", STORAGE_CASES + ["\U00020089\uac00\u3042" * 50 + "\U0001f600"])
@pytest.mark.parametrize("errors", ["qor-test-mark-span", "qor-test-skip-on", "qor-test-back-once"])
def test_handlers_that_go_on_elsewhere_are_pythons(text, errors):
    """Positions between the module's offsets and the code points of every
    storage, also where a handler goes on past the span's end or back."""
    def encoded(codec):
        seen = set()
        codecs.register_error("qor-test-back-once", lambda e: back_once(e, seen))
        return outcome(lambda: text.encode(codec, errors))
    assert encoded(CODEC) == encoded("shift_jis_2004")


@given(text_with_gaps)
def test_strict_raises_at_the_first_character_without_a_code(text):
    try:
        text.encode("shift_jis_2004")
        expected = None
    except UnicodeEncodeError as e:
        expected = (e.start, e.end)
    try:
        text.encode(CODEC)
        got = None
    except UnicodeEncodeError as e:
        got = (e.start, e.end)
        assert e.object == text and e.encoding == CODEC
    assert got == expected


@given(st.binary(max_size=200))
def test_bytes_come_back_through_hex_text(data):
    assume(not HEX_FORM.search(data) and not any(p in data for p in NOT_BACK))
    text = data.decode(CODEC, "qor-hex")
    assert text.encode(CODEC, "qor-hex") == data


@given(text_with_gaps)
def test_text_comes_back_through_hex_text(capi, text):
    """Characters without a code as NI--XX, lone surrogates as IL--XX: both
    restored by the decoder give the text back."""
    assume("IL--" not in text and "NI--" not in text)
    # (Two lone surrogates in a row are one character in UTF-16.)
    assume(not re.search("[\ud800-\udbff][\udc00-\udfff]", text))
    data = text.encode(CODEC, "qor-hex")
    # The decoder writes its byte-order mark before the first character it
    # converts, after any restored bytes: a caller that restores starts with
    # a character of its own, here "A", so that the mark comes first.
    out, _, error, _ = capi.convert("UTF-16", "Shift_JIS-2004", b"A" + data,
                                    NON_IDENTICAL_RESTORE_HEX | ILLEGAL_RESTORE_HEX)
    assert error == 0
    assert out.decode("utf-16", "surrogatepass") == "A" + text


@given(st.one_of(text_with_gaps, st.binary(max_size=100).map(
           lambda b: b.decode(CODEC, "qor-hex")),
           st.lists(st.sampled_from(["\u304b", "\u309a", "\u02e5", "\u02e9", "\u00e6", "\u0300",
                                     "a", "IL--", "8", "2"]), max_size=12).map("".join)),
       st.lists(st.integers(min_value=0, max_value=40), max_size=10),
       st.sampled_from(["strict", "replace", "qor-hex", "backslashreplace"]))
def test_incremental_encoding_where_the_end_is_said_does_not_depend_on_chunks(text, cuts, errors):
    """A letter and its mark, or a hex form, cut apart come out as in
    str.encode: codecs.iterencode and encode(..., final) hold them back."""
    bounds = sorted({min(c, len(text)) for c in cuts} | {0, len(text)})
    chunks = [text[a:b] for a, b in zip(bounds, bounds[1:])]

    def outcome(call):
        try:
            return call()
        except UnicodeEncodeError as e:
            return type(e)
    whole = outcome(lambda: text.encode(CODEC, errors))
    assert outcome(lambda: b"".join(codecs.iterencode(chunks, CODEC, errors))) == whole
    encoder = codecs.getincrementalencoder(CODEC)(errors)
    assert outcome(lambda: b"".join(encoder.encode(c, final=False) for c in chunks) +
                   encoder.encode("", final=True)) == whole


def test_a_held_letter_is_given_by_final_and_dropped_by_reset():
    encoder = codecs.getincrementalencoder(CODEC)()
    assert encoder.encode("a\u304b", final=False) == b"a"
    state = encoder.getstate()
    assert encoder.encode("", final=True) == b"\x82\xa9"
    encoder.setstate(state)
    assert encoder.encode("\u309a", final=True) == b"\x82\xf5"
    encoder.encode("\u304b", final=False)
    encoder.reset()  # as for every incremental encoder: output discarded
    assert encoder.getstate() == 0 and encoder.encode("", final=True) == b""


def test_open_never_holds_a_letter_back(tmp_path):
    """open() never says that the text has ended, not even at close(): a
    letter at the end of a write() is written at once, so the file's last
    letter is there; a mark that the next write() puts after it then has no
    code by itself, which the error policy reports."""
    path = tmp_path / "out.sjis"
    with open(path, "w", encoding=CODEC) as f:
        f.write("a\u304b")
    assert path.read_bytes() == b"a\x82\xa9"
    with open(path, "w", encoding=CODEC) as f:
        f.write("\u304b")
        with pytest.raises(UnicodeEncodeError):
            f.write("\u309a")
    assert path.read_bytes() == b"\x82\xa9"
    with open(path, "w", encoding=CODEC, errors="qor-hex") as f:
        f.write("\u304b")
        f.write("\u309a")
    assert path.read_bytes() == b"\x82\xa9NI--9ANI--30"


def test_stream_writers_write_a_held_letter_at_the_end(tmp_path):
    stream = io.BytesIO()
    writer = codecs.getwriter(CODEC)(stream)
    writer.write("\u304b")
    writer.write("\u309a\u304b")
    assert stream.getvalue() == b"\x82\xf5"
    writer.flush()
    assert stream.getvalue() == b"\x82\xf5\x82\xa9"
    writer.write("\u30ab")
    writer.reset()
    assert stream.getvalue().endswith(b"\x83\x4a")
    path = tmp_path / "out.sjis"
    with codecs.getwriter(CODEC)(open(path, "wb")) as writer:
        writer.write("a\u304b")
    assert path.read_bytes() == b"a\x82\xa9"
    # codecs.open() closes the file without the writer: nothing waits there.
    with codecs.open(path, "w", encoding=CODEC) as f:
        f.write("a\u304b")
    assert path.read_bytes() == b"a\x82\xa9"
    f = codecs.open(path, "w", encoding=CODEC)
    f.write("\u304b")
    f.close()
    assert path.read_bytes() == b"\x82\xa9"


def test_open_for_writing(tmp_path):
    text = "今日は良い天気です。\U0001f600 か゚ ｶﾀｶﾅ\n" * 2000 + "最後はか"
    path = tmp_path / "out.sjis"
    with open(path, "w", encoding=CODEC, errors="qor-hex") as f:
        for line in text.splitlines(keepends=True):
            f.write(line)
    data = path.read_bytes()
    assert data == text.encode(CODEC, "qor-hex")
    assert b"NI--3DNI--D8NI--00NI--DE" in data
