"""The incremental decoder, the stream reader and open() going on from chunk
to chunk in the state the last one left: against the whole input decoded at
once, against Python's iso2022_jp_2004 and euc_jis_2004, and through
io.TextIOWrapper's tell() and seek()."""

import codecs
import faulthandler
import io
import random

import pytest
from hypothesis import given
from hypothesis import strategies as st

ISO = "qor-iso2022_jp_2004"
EUC = "qor-euc_jis_2004"
SJIS = "qor-shift_jis_2004"
ESC = b"\x1b"


def recording(exc):
    return f"<{exc.object[exc.start:exc.end].hex()}:{exc.reason[:3]}>", exc.end


codecs.register_error("qor-test-mark", recording)

# Every policy decode supports, a handler of Python's own and one of ours.
ERRORS = ["strict", "replace", "ignore", "qor-hex", "backslashreplace", "surrogateescape",
          "qor-test-mark"]

# Inputs with designations, bytes that are illegal in the set in force,
# escape sequences the history knows (a hex text after them begins with
# theirs) and characters cut where a chunk may end.
FIXTURES = [
    (ISO, b"ab\x1b$B0!0!\x1b$(P!!\x80\x1b(Bxy\x1b(J\\~\x1b(B\\~"),
    (ISO, b"\x1b$B\x80\x1b$@-!\x1b(I\x80"),  # ESC $ B 80; a pair JIS X 0208 lacks
    (ISO, b"\x1b$(Q0!\x1b$(D\x80\x1b$(P-!\x1b(B\x80"),  # unknown designation; empty row
    (ISO, b"\x1b$B0\n0!\r\n\x1b\x1b$B\x1f0!\x1b(\x1b(B."),  # stray bytes, ESC ESC
    (ISO, b"\x1b$(O\x7e\x7e\x2d\x21\x1b$(Q\x24\x77\x1b&@\x1b$B\x80\x1b(B"),
    (EUC, b"a\xa4\xa2\x8e\xb6\x8f\xa1\xa1\xa4\x41\x80\x8f\xa2\xa1\xa4"),
    (SJIS, b"a\x82\xf5\x82\xa0\x80\xf0\x40\x82 \x82\xfa\xe0"),
]


def outcome(call):
    """The text, or the failure as (absolute start, end, reason)."""
    try:
        return call()
    except UnicodeDecodeError as e:
        return (e.start, e.end, e.reason)


def whole(codec, data, errors):
    return outcome(lambda: data.decode(codec, errors))


def in_chunks(codec, chunks, errors, decoder=None):
    """The text of the chunks through one incremental decoder; a failure's
    offsets are made absolute from those into the data of that call (what
    waited and the chunk), as Python's decoders give them."""
    decoder = decoder or codecs.getincrementaldecoder(codec)(errors)
    out, passed = [], 0
    try:
        for i, chunk in enumerate(chunks):
            waiting = len(decoder.getstate()[0])
            out.append(decoder.decode(chunk, final=i == len(chunks) - 1))
            passed += len(chunk)
    except UnicodeDecodeError as e:
        base = passed - waiting
        return (base + e.start, base + e.end, e.reason)
    return "".join(out)


def cuts(data, points):
    bounds = [0, *sorted(points), len(data)]
    return [data[a:b] for a, b in zip(bounds, bounds[1:])]


@pytest.mark.parametrize("codec,data", FIXTURES)
def test_every_split_point_gives_the_whole_text(codec, data):
    for errors in ERRORS:
        expected = whole(codec, data, errors)
        assert in_chunks(codec, [data[i:i + 1] for i in range(len(data))] + [b""],
                         errors) == expected, errors
        for i in range(len(data) + 1):
            assert in_chunks(codec, cuts(data, [i]), errors) == expected, (errors, i)
            # From the state at the split, on a decoder of its own.
            first = codecs.getincrementaldecoder(codec)(errors)
            head = outcome(lambda: first.decode(data[:i]))
            if isinstance(head, str):
                second = codecs.getincrementaldecoder(codec)(errors)
                second.setstate(first.getstate())
                tail = outcome(lambda: second.decode(data[i:], final=True))
                if isinstance(expected, str):
                    assert head + tail == expected, (errors, i)


def test_history_cases_across_chunks():
    """The hex text of a byte right after an escape sequence begins with
    that sequence's, wherever the input is cut; ESC $ B then 80 is 24 units."""
    cases = [
        (b"\x1b$B", b"\x80", "IL--1BIL--24IL--42IL--80"),
        (b"\x1b$", b"B\x80", "IL--1BIL--24IL--42IL--80"),
        (b"\x1b$B0!", b"\x80", "亜IL--80"),
        (b"\x1b(I", b"\x80", "IL--1B(IIL--1BIL--28IL--49IL--80"),
        (b"\x1b$(Q", b"\x2d\x7f", "IL--1BIL--24IL--28IL--51IL--2DIL--7F"),
    ]
    for first, second, expected in cases:
        assert (first + second).decode(ISO, "qor-hex") == expected
        assert in_chunks(ISO, [first, second], "qor-hex") == expected


def test_handler_keeps_the_set_in_force_as_pythons_codec_does():
    data = b"\x1b$B0!\x800!\x1b(B"
    for errors in ("backslashreplace", "surrogateescape", "replace", "ignore"):
        assert data.decode(ISO, errors) == data.decode("iso2022_jp_2004", errors)
        assert in_chunks(ISO, [data[:5], data[5:]], errors) == data.decode(ISO, errors)


# Input of the pieces ISO-2022-JP-2004 is made of, good and bad.
iso_pieces = st.one_of(
    st.sampled_from([b"\x1b(B", b"\x1b(J", b"\x1b$B", b"\x1b$@", b"\x1b$(Q", b"\x1b$(O",
                     b"\x1b$(P", b"\x1b(I", b"\x1b$(D", b"\x1b", b"\x1b$"]),
    st.sampled_from([b"0!", b"$\"", b"-!", b"!!", b"~~", b"\r\n", b"\x80", b"\x7f", b" "]),
    st.binary(max_size=3),
)
iso_input = st.lists(iso_pieces, max_size=30).map(b"".join)


@given(iso_input, st.lists(st.integers(min_value=0, max_value=80), max_size=8),
       st.sampled_from(ERRORS))
def test_random_chunks_give_the_whole_text(data, points, errors):
    chunks = cuts(data, [min(p, len(data)) for p in points])
    assert in_chunks(ISO, chunks, errors) == whole(ISO, data, errors)


def _agreeing_characters(python_codec, candidates):
    return [c for c in candidates
            if c.encode(python_codec).decode(ISO if "iso" in python_codec else EUC) == c]


CANDIDATES = list("abcxyz 019\n!?今日は良い天気ですカタカナ亜唖娃阿哀愛挨姶逢葵") + \
    ["\U00020089", "\U0002000b", "\u4ff1", "\u3402", "ｶﾀ", "ＡＢ", "\u2460"]


@pytest.mark.parametrize("codec,python_codec", [(ISO, "iso2022_jp_2004"),
                                                (EUC, "euc_jis_2004")])
@given(data=st.data())
def test_random_chunks_agree_with_pythons_codec(codec, python_codec, data):
    chars = _agreeing_characters(python_codec, [c for c in CANDIDATES
                                                if not (c == "ｶﾀ" and "iso" in python_codec)])
    text = "".join(data.draw(st.lists(st.sampled_from(chars), max_size=60)))
    encoded = text.encode(python_codec)
    points = data.draw(st.lists(st.integers(min_value=0, max_value=len(encoded)), max_size=8))
    chunks = cuts(encoded, points)
    theirs = codecs.getincrementaldecoder(python_codec)()
    assert "".join(theirs.decode(c) for c in chunks) + theirs.decode(b"", True) == text
    assert in_chunks(codec, chunks + [b""], "strict") == text


def test_each_chunk_is_decoded_as_it_comes():
    text = "今日は良い天気です。𠂉 abc\n" * 400
    data = text.encode("iso2022_jp_2004")
    decoder = codecs.getincrementaldecoder(ISO)()
    out = [decoder.decode(data[i:i + 1000]) for i in range(0, len(data), 1000)]
    assert all(out) and "".join(out) + decoder.decode(b"", True) == text


@pytest.mark.parametrize("codec", [ISO, EUC, SJIS])
def test_reset_and_the_empty_state_are_the_start(codec):
    decoder = codecs.getincrementaldecoder(codec)()
    assert decoder.getstate() == (b"", 0)
    start = b"\x1b$B" if codec == ISO else b""
    decoder.decode(start + b"0!\x1b$")
    decoder.reset()
    assert decoder.getstate() == (b"", 0)
    assert decoder.decode(b"0!") == "0!"
    decoder.decode(start)
    decoder.setstate((b"", 0))
    assert decoder.decode(b"0!") == "0!"


# Words no getstate() gives: negative, too large, a history of 7 bytes, a
# set beyond those designated (ISO-2022-JP-2004 has five), an ESC among the
# bytes after the newest ESC; Shift_JIS-2004 and EUC-JIS-2004 have one set.
REFUSED_WORDS = [(ISO, w) for w in (-1, 1 << 40, 1 << 70, 0x70, *range(5, 16),
                                    3 << 4 | 0x1B << 7, 4 << 4 | 0x24 << 7 | 0x1B << 14)] + \
    [(c, w) for c in (SJIS, EUC) for w in range(1, 16)]


@pytest.mark.parametrize("codec,word", REFUSED_WORDS)
def test_states_no_decoder_gives_are_refused(codec, word):
    decoder = codecs.getincrementaldecoder(codec)()
    with pytest.raises(ValueError):
        decoder.setstate((b"", word))
    assert decoder.getstate() == (b"", 0)


def test_states_that_are_none_are_refused():
    decoder = codecs.getincrementaldecoder(ISO)()
    for designation in (b"\x1b(B", b"\x1b(J", b"\x1b$B", b"\x1b$(Q", b"\x1b$(P"):
        decoder.decode(designation)
        decoder.setstate(decoder.getstate())
    decoder.decode(b"\x1b$B")
    with_history = decoder.getstate()[1]
    with pytest.raises(ValueError):  # Shift_JIS-2004 keeps no history
        codecs.getincrementaldecoder(SJIS)().setstate((b"", with_history))
    with pytest.raises(TypeError):
        decoder.setstate((b"", "0"))
    assert decoder.getstate() == (b"", with_history)


TELL_TEXT = ("abc 今日は良い天気\n𠂉𠀋 x\r\nＡＢＣ ascii\n" * 30 + "end")


@pytest.mark.parametrize("chunk", [1, 5, 64, 8192])
def test_tell_and_seek_come_back_to_the_same_text(tmp_path, chunk):
    path = tmp_path / "text.jis"
    path.write_bytes(TELL_TEXT.encode("iso2022_jp_2004"))
    rng = random.Random(chunk)
    with open(path, encoding=ISO, newline="") as f:
        f._CHUNK_SIZE = chunk
        marks = []
        while True:
            at = f.tell()
            piece = f.read(rng.randint(1, 9)) if rng.random() < 0.5 else f.readline()
            if not piece:
                break
            marks.append((at, piece))
        assert "".join(p for _, p in marks) == TELL_TEXT
        for at, piece in rng.sample(marks, 40):
            f.seek(at)
            assert f.read(len(piece)) == piece
        for at, _ in marks[::7]:
            f.seek(at)
            rest = f.read()
            assert TELL_TEXT.endswith(rest) and rest


def test_stream_reader_goes_on_from_read_to_read():
    data = TELL_TEXT.encode("iso2022_jp_2004")
    for size in (1, 3, 50):
        reader = codecs.getreader(ISO)(io.BytesIO(data))
        parts = []
        while piece := reader.read(size):
            parts.append(piece)
        assert "".join(parts) == TELL_TEXT
    reader = codecs.getreader(ISO)(io.BytesIO(data))
    reader.read(20)
    reader.seek(0)
    assert reader.read() == TELL_TEXT


# A span without a character, then a run of illegal bytes long enough that
# a search window doubled once per span would overflow, then a character.
RUN_FIXTURES = [
    (SJIS, b"\x82\xfa", b"\x80", b"\x82\xa0", "あ"),
    (EUC, b"\xa4\xfc", b"\xff", b"\xa4\xa2", "あ"),
    (ISO, b"\x1b$(Q\x24\x7c", b"\x80", b"0!", "亜"),
]


@pytest.mark.parametrize("codec,unmapped,illegal,last,char", RUN_FIXTURES)
def test_long_runs_of_bad_spans_end(tmp_path, codec, unmapped, illegal, last, char):
    # A hang would hold the interpreter lock: the watchdog thread fails the
    # run instead of letting it wait for the test's time limit.
    faulthandler.dump_traceback_later(240, exit=True)
    try:
        for n in (57, 58, 59, 64, 65, 200):
            data = unmapped + illegal * n + last
            mark = f"<{unmapped[-2:].hex()}:cha>" + f"<{illegal.hex()}:ill>" * n + char
            assert data.decode(codec, "qor-test-mark") == mark, n
            for errors in ERRORS:
                expected = whole(codec, data, errors)
                assert in_chunks(codec, [data], errors) == expected, (n, errors)
                assert in_chunks(codec, [data[i:i + 1] for i in range(len(data))] + [b""],
                                 errors) == expected, (n, errors)
            path = tmp_path / "run.txt"
            path.write_bytes(data + b"\n")
            with open(path, encoding=codec, errors="replace") as f:
                assert list(f) == [data.decode(codec, "replace") + "\n"]
    finally:
        faulthandler.cancel_dump_traceback_later()
