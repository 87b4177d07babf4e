import json
import os
import re
import subprocess
import sys

import pytest

import vantrel
from line_references import references

EMPTY_DICTIONARY = {
    "paths": {},
    "packages": {},
    "macros": {},
    "files": {},
    "directories": {},
    "flags": {},
    "custom": {},
    "aliases": {},
}


def compress(text):
    return json.loads(vantrel.compress(text))


def round_trip(text):
    return vantrel.decompress(vantrel.compress(text))


def distinct_lines(count, width=40):
    """Lines that differ from each other and need no plugin to stay as they are."""
    return [f"entry {i:05d} " + "x" * (width - 12) for i in range(count)]


def test_module_definition():
    assert vantrel.__name__ == "vantrel"
    assert vantrel.__doc__ == "注册 Python 绑定模块：导出 `compress`/`decompress` 函数。"
    assert vantrel.compress.__text_signature__ == "(text)"
    assert vantrel.decompress.__text_signature__ == "(output_json)"
    assert vantrel.compress.__doc__.startswith("Python 绑定 `compress`")
    assert vantrel.decompress.__doc__.startswith("Python 绑定 `decompress`")


def test_empty_input_document():
    doc = compress("")
    assert doc["tokens"] == []
    assert doc["dictionary"] == EMPTY_DICTIONARY
    meta = doc["metadata"]
    for key in ("original_size", "compressed_size", "original_tokens", "compressed_tokens", "token_savings",
                "slice_count"):
        assert meta[key] == 0, key
    assert meta["compression_ratio"] == 1.0
    assert meta["token_ratio"] == 1.0
    assert meta["order_info"] is None
    assert meta["base_timestamp"] is None
    assert "source_encoding" not in meta
    assert round_trip("") == ""


def test_small_input_document():
    doc = compress("hello world")
    assert doc["tokens"] == [{"Text": "hello world"}]
    meta = doc["metadata"]
    assert meta["original_size"] == 11
    assert meta["compressed_size"] == 11
    assert meta["original_tokens"] == 2
    assert meta["slice_count"] == 1
    assert list(meta) == ["original_size", "compressed_size", "original_tokens", "compressed_tokens",
                          "token_savings", "compression_ratio", "token_ratio", "slice_count",
                          "processing_time_ms", "order_info", "base_timestamp"]
    # Compact form: no blanks between JSON tokens.
    assert vantrel.compress("hello world").startswith('{"tokens":[{"Text":"hello world"}],"dictionary":')


@pytest.mark.parametrize("call, parameter", [
    (lambda: vantrel.compress(1), "text"),
    (lambda: vantrel.compress(), "text"),
    (lambda: vantrel.compress("a", "b"), None),
    (lambda: vantrel.compress("a", text="b"), "text"),
    (lambda: vantrel.compress(txt="a"), "txt"),
    (lambda: vantrel.compress(b"bytes"), "text"),
    (lambda: vantrel.decompress(None), "output_json"),
    (lambda: vantrel.decompress(), "output_json"),
    (lambda: vantrel.decompress(text="{}"), "text"),
])
def test_argument_errors_are_type_errors(call, parameter):
    with pytest.raises(TypeError) as info:
        call()
    if parameter is not None:
        assert f"'{parameter}'" in str(info.value)


def test_argument_error_messages():
    with pytest.raises(TypeError, match=r"^compress\(\) missing required argument 'text' \(pos 1\)$"):
        vantrel.compress()
    with pytest.raises(TypeError, match=r"^compress\(\) argument 'text' must be str, not int$"):
        vantrel.compress(1)
    with pytest.raises(TypeError, match=r"^decompress\(\) argument 'output_json' must be str, not NoneType$"):
        vantrel.decompress(None)


def test_keyword_arguments_are_accepted():
    assert json.loads(vantrel.compress(text="abc"))["tokens"] == [{"Text": "abc"}]
    assert vantrel.decompress(output_json=vantrel.compress("abc")) == "abc"


@pytest.mark.parametrize("text", ["{}", "", "not json", "[]", '{"tokens":[]}', '{"tokens":[{"Bad":"x"}]}'])
def test_reader_errors_through_decompress(text):
    with pytest.raises(ValueError) as info:
        vantrel.decompress(text)
    assert str(info.value).startswith("Deserialize error: ")


def test_lone_surrogates_raise_instead_of_crashing():
    with pytest.raises(UnicodeEncodeError):
        vantrel.compress("abc\udc80def")
    with pytest.raises(UnicodeEncodeError):
        vantrel.decompress("\ud800")


def with_tokens(tokens):
    doc = compress("")
    doc["tokens"] = tokens
    return json.dumps(doc, ensure_ascii=False)


def test_unknown_reference_stays_in_the_text():
    assert vantrel.decompress(with_tokens([{"Text": "cost "}, {"DictRef": "$P99"}])) == "cost $P99"


def test_marker_contributes_its_value():
    doc = with_tokens([{"Text": "a "}, {"Marker": {"kind": "StackFrame", "value": "at x"}}])
    assert vantrel.decompress(doc) == "a at x"


# Text is decoded straight into the joined text while the document is read: a marker's value
# that comes before its kind, the array form, escapes, and a record that turns out broken after
# its value was read (the whole document is refused, nothing half-joined comes back).
@pytest.mark.parametrize("tokens, expected", [
    ([{"Marker": {"value": "v\u00e9\n", "kind": "LogLine"}}, {"Text": "\"q\"\t"}], 'v\u00e9\n"q"\t'),
    ([{"Marker": ["CodeBlock", "arr"]}, {"DictRef": "$P99"}, {"Text": "\U0001F600"}], "arr$P99\U0001F600"),
    ([{"Marker": {"value": "x", "kind": "LogLine", "extra": 1}}], "x"),
    ([{"Marker": {"value": "x", "kind": "Nope"}}], "unknown variant `Nope`"),
    ([{"Text": "a"}, {"Marker": {"value": "x"}}], "missing field `kind`"),
    ([{"Text": "ok"}, {"DictRef": 5}], "invalid type: integer `5`, expected a string"),
])
def test_tokens_join_as_they_are_read(tokens, expected):
    doc = with_tokens(tokens)
    if "`" not in expected:
        assert vantrel.decompress(doc) == expected
        return
    with pytest.raises(ValueError, match="^Deserialize error: " + re.escape(expected)):
        vantrel.decompress(doc)
    twice = doc.replace('"value": "x"', '"value": "x", "value": "y"', 1)
    if twice != doc:
        with pytest.raises(ValueError, match="^Deserialize error: duplicate field `value`"):
            vantrel.decompress(twice)


def test_pipeline_tag_is_restored_only_where_the_converter_writes_it():
    doc = with_tokens([{"Text": "$PL build\n[T+15ms] $PL stage\n[T+-3ms] $PL\n$PL"}])
    assert vantrel.decompress(doc) == "[Pipeline] build\n[T+15ms] [Pipeline] stage\n[T+-3ms] [Pipeline]\n[Pipeline]"
    user_text = "export $PLATFORM=linux\n$PLAN is set\necho $PL done\n[T+1ms] $PLATFORM\n"
    assert vantrel.decompress(with_tokens([{"Text": user_text}])) == user_text
    assert round_trip("see $PLATFORM and $PLAN") == "see $PLATFORM and $PLAN"


def test_road_thresholds():
    line = "y" * 63 + "\n"
    text_2047 = line * 31 + "z" * 63
    assert len(text_2047.encode()) == 2047
    assert compress(text_2047)["metadata"]["slice_count"] == 1

    lines = distinct_lines(51, width=39)
    text_2048 = "\n".join(lines) + "\n" + "w" * (2048 - len("\n".join(lines)) - 1)
    assert len(text_2048.encode()) == 2048
    assert compress(text_2048)["metadata"]["slice_count"] == text_2048.count("\n") + 1


def large_with_repeats(repeated, newline="\n"):
    filler = distinct_lines(60)
    return newline.join(filler[:20] + [repeated] + filler[20:40] + [repeated] + filler[40:] + [repeated]) + newline


LONG_LINE = "worker pool drained: 12 jobs moved to the retry queue after the upstream reset"


# A repeated line of 12 bytes or more is looked up as a reference; the document keeps the
# reference only where it and its dictionary entry cost the reader fewer tokens than the line
# written out again, which a short line never does.
@pytest.mark.parametrize("repeated, newline, replaced", [
    (LONG_LINE, "\n", True),
    (LONG_LINE, "\r\n", True),      # the entry keeps the "\r"
    ("abcdefghijk", "\n", False),     # 12 bytes with its line feed: the reference costs as much
    ("abcdefghij", "\n", False),      # 11 bytes: never looked up
    ("abcdefghijk", "\r\n", False),
    # A "$" that names no entry is text like any other: the short line costs less written out.
    ('case "$TERM" in', "\n", False),
    ('echo "$HOME"/bin/x', "\n", False),
])
def test_repeated_lines_become_references(repeated, newline, replaced):
    text = large_with_repeats(repeated, newline)
    doc = compress(text)
    refs = references(doc)
    macros = doc["dictionary"]["macros"]
    if replaced:  # the second and third lines
        assert len(refs) == 2 and refs[0] == refs[1]
        # The filler line after each starts with a letter, which would read as more of the
        # reference: the line end follows the reference as text instead of ending its value
        # (a "\r" before it stays in the value).
        assert macros[refs[0]] == repeated + newline[:-1]
        at = [i for i, t in enumerate(doc["tokens"]) if "DictRef" in t]
        assert all(doc["tokens"][i + 1]["Text"].startswith("\n") for i in at)
    else:
        assert refs == []
        assert repeated + newline not in macros.values()
    # The filler lines are the plain-text fallback's, which writes "\n" for the "\r\n" of lines
    # it rewrites; every other line keeps its line end.
    restored = round_trip(text)
    assert restored.replace("\r\n", "\n") == text.replace("\r\n", "\n")


def paragraphs(count, lines_per_paragraph, separator="\n\n"):
    out = []
    for p in range(count):
        out.append("\n".join(f"paragraph {p:03d} line {i} holds some words" for i in range(lines_per_paragraph)))
    return separator.join(out)


ROUND_TRIP_CASES = [
    ("blank-line paragraphs", paragraphs(20, 4) + "\n"),
    ("no final line end", paragraphs(20, 4)),
    ("runs of blank lines", paragraphs(20, 3, "\n\n\n\n") + "\n\n"),
    ("leading blank lines", "\n\n" + paragraphs(15, 5) + "\n"),
    ("white-space blank lines", paragraphs(15, 4, "\n   \n") + "\n  "),
    ("single lines", "\n".join(f"line {i} of a long list of single lines" for i in range(80)) + "\n"),
    ("lines with keywords", "\n\n".join(
        f"src/module_{i}.c:{i}:7: error: expected ';' before '}}' token\nmake[1]: *** [Makefile:{i}] Error 1"
        for i in range(40)) + "\n"),
]


@pytest.mark.parametrize("name, text", ROUND_TRIP_CASES, ids=[c[0] for c in ROUND_TRIP_CASES])
def test_round_trip_keeps_every_line(name, text):
    assert len(text.encode()) >= 2048, name
    assert round_trip(text) == text


def text_of_size(size, ends):
    """Distinct plain lines (no plugin rewrites them) of exactly `size` bytes, the line ends
    taken in turn from `ends`; "" stands for a last line without an end."""
    lines, total, i = [], 0, 0
    while total < size:
        end = ends[i % len(ends)] or "\n"
        line = f"paragraph {i:04d} holds some words" + end
        lines.append(line)
        total += len(line)
        i += 1
    text = "".join(lines)[:size]
    if ends[-1] == "":
        text = text.rstrip("\r\n")
        text += "x" * (size - len(text))
    return text


# Every line end comes back as written, on the small road (under 2048 bytes) and on the line
# by line road above it, the repeated-line table included.
@pytest.mark.parametrize("size", [2014, 2047, 2048, 2056, 4096])
@pytest.mark.parametrize("ends", [
    ["\r\n"],
    ["\r\n", "\n"],
    ["\n", "\r\n", "\r\n", ""],
    ["\r\n", "\r\r\n"],
], ids=["crlf", "crlf and lf", "mixed, no final end", "two carriage returns"])
def test_line_ends_come_back_as_written(size, ends):
    text = text_of_size(size, ends)
    assert len(text.encode()) == size
    assert round_trip(text) == text
    repeated = text + (LONG_LINE + ends[0]) * 3
    assert round_trip(repeated) == repeated


def test_repeated_lines_stay_in_their_place():
    # The shared header line repeats inside every paragraph, between lines that are still
    # buffered by the slicer when the repetition is met.
    blocks = []
    for p in range(30):
        blocks.append("\n".join([
            f"block {p} starts here",
            "=== shared header line ===",
            f"block {p} detail one",
            f"block {p} detail two",
        ]))
    text = "\n\n".join(blocks) + "\n"
    assert len(text) >= 2048
    doc = compress(text)
    assert references(doc)
    assert round_trip(text) == text


def test_adjacent_text_tokens_are_merged():
    text = paragraphs(20, 4) + "\n"
    tokens = compress(text)["tokens"]
    for a, b in zip(tokens, tokens[1:]):
        assert not ("Text" in a and "Text" in b)


def test_repeated_calls_give_the_same_text():
    text = large_with_repeats("a line that repeats itself")
    first, second = compress(text), compress(text)
    for doc in (first, second):
        doc["metadata"].pop("processing_time_ms")
    assert first["tokens"] == second["tokens"]
    assert first["metadata"] == second["metadata"]
    assert round_trip(text) == round_trip(text) == text


def test_metadata_counts_tokens_after_merging():
    text = large_with_repeats("abcdefghijklmnop")
    doc = compress(text)
    meta = doc["metadata"]
    size = sum(len(t.get("Text", t.get("DictRef", "")).encode()) for t in doc["tokens"])
    estimate = sum(len(t["Text"].encode()) // 4 if "Text" in t else 1 for t in doc["tokens"])
    assert meta["compressed_size"] == size
    assert meta["compressed_tokens"] == estimate
    assert meta["original_tokens"] == len(text.encode()) // 4
    assert meta["token_savings"] == max(0, meta["original_tokens"] - estimate)


@pytest.mark.parametrize("width", [1, 31, 32, 33, 200])
def test_latin1_text_round_trips(width):
    # A str of characters below U+0100 is converted to UTF-8 by the module itself; characters
    # at and around its block boundaries, and documents that are themselves Latin-1 strs.
    lines = [f"{'é' * (i % 3)}{'a' * (width + i % 5)}ÿ{'x' * (i % 7)}\xa0°" for i in range(200)]
    text = "\n".join(lines) + "\n"
    assert max(text) < "\u0100"
    doc = vantrel.compress(text)
    assert vantrel.decompress(doc) == text
    assert json.loads(doc)["metadata"]["original_size"] == len(text.encode())
    latin1_doc = with_tokens([{"Text": text}])
    assert max(latin1_doc) < "\u0100" and not latin1_doc.isascii()
    assert vantrel.decompress(latin1_doc) == text


PIECE = 64 * 1024


def ascii_filler(size):
    words = " ".join(f"w{i}" for i in range(size // 3))
    return (words + "\n")[:size]


@pytest.mark.parametrize(
    "text",
    [
        "déjà vu, reçu ÿ\n" * 12000,
        ascii_filler(3 * PIECE + 5) + "é" * 1000 + "tail\n",
        ascii_filler(PIECE - 1) + "é" * 600 + "\n" + ascii_filler(PIECE),
        "é" * (2 * PIECE) + "\n",
        ascii_filler(3 * PIECE + 5) + "é" * 100 + "tail\n",
        "é" * 600 + ascii_filler(3 * PIECE) + "é" * 100 + "\n",
    ],
    ids=["dense", "ascii-then-dense", "dense-across-piece-edge", "every-character", "few-at-the-end",
         "few-at-both-ends"],
)
def test_latin1_text_with_many_accents_round_trips(text):
    # A Latin-1 str is copied as UTF-8 into room for few characters above ASCII, and sized
    # whole again where they are many: from the first piece on, after pieces of ASCII, across
    # a piece's end. The pieces that the room left holds at twice their length are written
    # without being sized; the last ones are sized first, and fit where the characters above
    # ASCII are few.
    doc = vantrel.compress(text)
    assert json.loads(doc)["metadata"]["original_size"] == len(text.encode())
    assert vantrel.decompress(doc) == text
    assert vantrel.decompress(with_tokens([{"Text": text}])) == text


@pytest.mark.parametrize("extra", ["", " é ÿ", " € ✓", " 😀"])
def test_large_texts_come_back_as_the_same_str(extra):
    # Large texts take the parallel road; a str of characters below U+0100 (and a document
    # holding such text) is converted to UTF-8 by the module itself, any other by the
    # interpreter. Either way the same str comes back.
    line = "build step {:07d}" + extra + " finished in {} ms\n"
    text = "".join(line.format(i, i % 997) for i in range(9 * 1024 * 1024 // len(line)))
    assert len(text.encode()) >= 8 * 1024 * 1024
    doc = vantrel.compress(text)
    back = vantrel.decompress(doc)
    assert back == text, "round trip differs"  # a message of our own: no diff of megabytes
    assert back.isascii() == text.isascii()
    assert max(back) == max(text)
    assert json.loads(doc)["metadata"]["original_size"] == len(text.encode())
    # The document is built as an ASCII str by the module only where it is all ASCII.
    assert doc.isascii() == text.isascii()


@pytest.mark.parametrize("where", ["first", "last"])
def test_large_document_with_one_non_ascii_character(where):
    # A single non-ASCII character at either end of a large document is not lost to a str
    # built for the ASCII case.
    lines = [f"compile unit {i:07d} done in {i % 991} ms\n" for i in range(300_000)]
    if where == "first":
        lines[0] = "é " + lines[0]
    else:
        lines[-1] = lines[-1].rstrip("\n") + " é"
    text = "".join(lines)
    doc = vantrel.compress(text)
    assert not doc.isascii()
    assert json.loads(doc)["metadata"]["original_size"] == len(text.encode())
    assert vantrel.decompress(doc) == text, "round trip differs"


# A large restored text is written into the str directly when all its characters are below
# U+0100; any other text is decoded by the interpreter. Both give the text back as it was.
@pytest.mark.parametrize("unit", ["plain ascii line\n", "Zo\u00eb \u00c5ngstr\u00f6m \u00ff\n",
                                  "price 5\u20ac\n", "smile \U0001F600\n", "\u00e9\u00e8\u00ea\u00eb\n"])
def test_large_restored_texts_come_back_as_str(unit):
    text = unit * ((5 << 20) // len(unit.encode()) + 1)
    restored = vantrel.decompress(with_tokens([{"Text": text}]))
    assert restored == text
    assert restored.isascii() == text.isascii()


# On one processor a large document is copied into its str a piece at a time, handing the
# copied pages back as it goes; a piece must never end inside a two-byte character, and any
# document that is not ASCII or Latin-1 goes to the interpreter's decoder instead.
_ONE_PROCESSOR_CHILD = r"""
import json, os, sys
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import vantrel
unit = sys.argv[1]
# The block tag of the lines folded by their shape keeps every line as written: the document
# stays larger than a piece.
text = "$L|\n" + "".join(f"{unit * (i % 7)} step {i:07d}{unit}\n" for i in range(3 * 1024 * 1024 // 30))
doc = vantrel.compress(text)
assert len(doc) > 1024 * 1024
assert json.loads(doc)["metadata"]["original_size"] == len(text.encode())
assert doc.isascii() == text.isascii()
assert vantrel.decompress(doc) == text, "round trip differs"
"""


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs sched_setaffinity()")
@pytest.mark.parametrize("unit", ["a", "\u00e9\u00e9", "\u00e9\u20ac", "\U0001F600"])
def test_large_document_on_one_processor(unit):
    done = subprocess.run([sys.executable, "-c", _ONE_PROCESSOR_CHILD, unit], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr[-2000:]


# Where every character of a document lies below U+0100 the module writes it straight into the
# str, its length and kind worked out before; any other document is decoded from its UTF-8. Run
# on one processor and on all of them: every document is a well-formed str (ASCII flag, length
# and characters those of its own UTF-8), restores its text, and is the same on both.
_STR_CHILD = r"""
import hashlib, json, os, re, sys
if sys.argv[1] == "one":
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import vantrel
def large(unit, repeats=False):
    lines = [f"step {i:07d} {unit * (i % 5)} done\n" for i in range(3 * 1024 * 1024 // 30)]
    if repeats:  # runs of the same line become counted references, written with a Latin-1 sign
        lines = [lines[i // 6 * 6 % 600] for i in range(len(lines))]
    return "".join(lines)
texts = {
    "empty": "",
    "small ASCII": "hello\nworld\n",
    "small Latin-1": "caf\u00e9 \u00ff\n\u00a0x\n",
    "small above U+00FF": "arrow \u2192 here\n",
    "large ASCII": large("a"),
    "large Latin-1": large("\u00e9\u00c5"),
    "large above U+00FF": large("\u00e9\u20ac"),
    "large four bytes": large("\U0001F600"),
    "large ASCII with repeats": large("a", repeats=True),
}
out = {}
for name, text in texts.items():
    doc = vantrel.compress(text)
    utf8 = doc.encode("utf-8")
    assert doc == utf8.decode("utf-8"), name
    assert doc.isascii() == utf8.isascii(), name
    assert len(doc) == len(utf8.decode("utf-8")), name
    assert vantrel.decompress(doc) == text, name
    out[name] = hashlib.sha256(re.sub(rb'"processing_time_ms":[0-9]+', b"", utf8)).hexdigest()
print(json.dumps(out))
"""


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs sched_setaffinity()")
def test_document_str_is_its_utf8_decoded_on_one_and_all_processors():
    seen = {}
    for processors in ("one", "all"):
        done = subprocess.run([sys.executable, "-c", _STR_CHILD, processors], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr[-2000:]
        seen[processors] = json.loads(done.stdout)
    assert seen["one"] == seen["all"]
