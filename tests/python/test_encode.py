"""str.encode, the incremental encoder and open() for writing through the
module UTF-16 -> Shift_JIS-2004, and the round trips with decoding. Skipped
when that module is not in the module directory."""

import codecs
import re

import pytest
from hypothesis import assume, given
from hypothesis import strategies as st

from conftest import CODEC, DEVIATIONS, MAPPED_CODES, needs_encoder

pytestmark = needs_encoder

NON_IDENTICAL_RESTORE_HEX = 0x2000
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
    assert text.encode(CODEC, errors) == text.encode("shift_jis_2004", errors)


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
    assume("IL--" not in text and "NI--" not in text)
    data = text.encode(CODEC, "qor-hex")
    out, _, error, _ = capi.convert("UTF-16", "Shift_JIS-2004", data, NON_IDENTICAL_RESTORE_HEX)
    assert error == 0
    assert out.decode("utf-16", "surrogatepass") == text


@given(st.one_of(text_with_gaps, st.binary(max_size=100).map(
           lambda b: b.decode("shift_jis_2004", "qor-hex"))),
       st.lists(st.integers(min_value=0, max_value=40), max_size=10),
       st.sampled_from(["strict", "replace", "qor-hex", "backslashreplace"]))
def test_incremental_encoding_does_not_depend_on_chunks(text, cuts, errors):
    bounds = sorted({min(c, len(text)) for c in cuts} | {0, len(text)})
    try:
        whole = text.encode(CODEC, errors)
    except UnicodeEncodeError:
        whole = None
    encoder = codecs.getincrementalencoder(CODEC)(errors)
    try:
        pieces = b"".join(encoder.encode(text[a:b]) for a, b in zip(bounds, bounds[1:]))
        pieces += encoder.encode("", final=True)
    except UnicodeEncodeError:
        pieces = None
    assert pieces == whole


def test_letter_and_mark_in_two_chunks_are_one_code():
    encoder = codecs.getincrementalencoder(CODEC)()
    assert encoder.encode("a\u304b") == b"a"
    assert encoder.encode("\u309a") == b""
    assert encoder.encode("", final=True) == b"\x82\xf5"


def test_open_for_writing(tmp_path):
    text = "今日は良い天気です。\U0001f600 か゚ ｶﾀｶﾅ\n" * 2000
    path = tmp_path / "out.sjis"
    with open(path, "w", encoding=CODEC, errors="qor-hex") as f:
        for line in text.splitlines(keepends=True):
            f.write(line)
    data = path.read_bytes()
    assert data == text.encode(CODEC, "qor-hex")
    assert b"NI--3DNI--D8NI--00NI--DE" in data
