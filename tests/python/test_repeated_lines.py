"""A line repeated back to back reads as the line once, in the dictionary, and one reference with
its count ("$M1×1000"); every road restores it exactly."""
import json
import re
import subprocess

import pytest

import vantrel

MIB = 1024 * 1024
SIGN = "\u00d7"
LINE = "WARN cache miss for key session:7 on shard 3, falling back to the store\n"


def filler(n, start=0):
    return "".join(f"request {i:07d} served in {i % 97} ms\n" for i in range(start, start + n))


def counted(doc):
    """The counted elements of a document as (value, count). A run that text follows starts with a
    reference to its line without its line end, its other lines counted with the line end put
    first ("$M2$M3×49" before "end"): that pair reads as the run of the line."""
    macros = doc["dictionary"]["macros"]
    out = []
    before = None
    for token in doc["tokens"]:
        ref = token.get("DictRef", "")
        if SIGN in ref:
            name, count = ref.split(SIGN)
            value, count = macros[name], int(count)
            if before is not None and value == "\n" + before:
                value, count = before + "\n", count + 1
            out.append((value, count))
        before = macros.get(ref)
    return out


# (name, text, expected restore, the run's line, its count in the document)
CASES = [
    ("sequential", filler(60) + LINE * 1000 + filler(60, 60), None, LINE, 1000),
    ("run first", LINE * 500 + filler(80), None, LINE, 500),
    # The line is read once, then its reference alone on each of its two lines: fewer real tokens
    # than the line written twice, or a count kept at a line end before the next line.
    ("run of two", filler(80) + LINE * 2 + filler(5, 80), None, LINE, None),
    # The last line has no line end, so it is not the run's line; the run before it still is.
    ("last line without a line end", filler(80) + LINE * 300 + LINE[:-1], None, LINE, 300),
    # CRLF text comes back as written; the run's line keeps its "\r".
    ("crlf", (filler(80) + LINE * 400 + filler(3, 80)).replace("\n", "\r\n"), None, LINE.replace("\n", "\r\n"), 400),
    # Text that already holds the count form, and the references the run would use, comes back
    # as written: the run takes a reference the input does not hold.
    ("count form in the input", filler(80) + f"$M1{SIGN}5\n$M2{SIGN}3 $M1\n" + LINE * 50 + f"$M1{SIGN}5\n",
     None, LINE, 50),
    # Large input goes in chunks on worker threads; a run this long crosses chunk borders.
    ("parallel, across chunks", filler(20000) + LINE * 40000 + filler(20000, 20000), None, LINE, 40000),
    ("parallel, run to the end without a line end", filler(30000) + LINE * 30000 + LINE[:-1], None, LINE, 30000),
]


@pytest.mark.parametrize("name, text, expected, line, count", CASES, ids=[c[0] for c in CASES])
def test_run_is_one_counted_reference_and_restores(name, text, expected, line, count):
    document = vantrel.compress(text)
    doc = json.loads(document)
    assert vantrel.decompress(document) == (text if expected is None else expected)
    if count is None:
        assert line[:-1] in doc["dictionary"]["macros"].values()
    else:
        assert (line, count) in counted(doc)
    # The run's line is written once: in the dictionary, not in the text tokens as well.
    body = "".join(t.get("Text", "") for t in doc["tokens"])
    assert body.count(line) == 0


def test_runs_of_many_lines_restore_in_order():
    text = "".join(f"status line {i % 3000} of the job, still waiting\n" * (1 + i % 4) for i in range(60000))
    assert len(text) > MIB
    document = vantrel.compress(text)
    assert vantrel.decompress(document) == text
    assert len(document) < len(text) // 2


@pytest.mark.parametrize("count, value_size", [(4294967295, 100), (3_000_000, 100)])
def test_counted_reference_beyond_what_a_document_may_restore_is_an_error(count, value_size):
    doc = json.loads(vantrel.compress(""))
    doc["tokens"] = [{"DictRef": f"$M1{SIGN}{count}"}]
    doc["dictionary"]["macros"] = {"$M1": "x" * value_size}
    with pytest.raises(RuntimeError, match="Decompression error"):
        vantrel.decompress(json.dumps(doc))
    # Within the limit the same form restores.
    doc["tokens"] = [{"DictRef": f"$M1{SIGN}1000"}, {"Text": "end\n"}]
    assert vantrel.decompress(json.dumps(doc)) == "x" * value_size * 1000 + "end\n"


@pytest.mark.parametrize("tokens, macros, want", [
    # Written before a repeated line's reference could end without its line end: the value holds
    # it, and the next line follows the reference directly.
    ([{"Text": "a\n"}, {"DictRef": "$M1"}, {"Text": "2026-12-13 b\n"}], {"$M1": "the repeated line\n"},
     "a\nthe repeated line\n2026-12-13 b\n"),
    ([{"DictRef": f"$M1{SIGN}3"}, {"Text": "12:00\n"}], {"$M1": "the repeated line\n"},
     "the repeated line\n" * 3 + "12:00\n"),
    # Written now: the line end follows the reference as text.
    ([{"Text": "a\n"}, {"DictRef": "$M1"}, {"Text": "\n2026-12-13 b\n"}], {"$M1": "the repeated line"},
     "a\nthe repeated line\n2026-12-13 b\n"),
])
def test_documents_of_either_form_restore(tokens, macros, want):
    doc = json.loads(vantrel.compress(""))
    doc["tokens"] = tokens
    doc["dictionary"]["macros"] = macros
    assert vantrel.decompress(json.dumps(doc)) == want

# The plain-text fallback, forced on a log it does not know: each line keeps its leading clock
# time, zone included (the reader orders the log by it), and only lines equal to the byte, time
# and all, fold into one with their count.
@pytest.mark.parametrize("stamp", [
    lambda i: f"10:00:{i:02d} ",
    lambda i: f"10:00:{i:02d}.{i:09d}Z ",
    lambda i: f"2026-12-13T10:00:{i:02d}+02:00 ",
    lambda i: f"10:00:{i:02d},5 UTC ",
])
def test_plain_lines_keep_their_times(stamp, route_probe, tmp_path):
    from failure_lines import lost_failure_lines

    lines = ["retrying the upload of part 7"] * 4 + ["ERROR upload failed: connection refused by 10.0.0.7:5432"]
    lines += ["retrying the upload of part 7"] * 3
    text = "".join(stamp(i) + line + "\n" for i, line in enumerate(lines))
    # The same line at the same time, twice: one line and its count.
    text += stamp(7) + lines[-1] + "\n"
    path = tmp_path / "plain.log"
    path.write_text(text, encoding="utf-8")
    record = json.loads(subprocess.run([route_probe, "--force", "generic_text", str(path)], check=True,
                                       capture_output=True, text=True).stdout)
    assert record["ok"]
    out = "".join(t.get("Text", "") for t in record["tokens"])
    written = text.splitlines(keepends=True)
    assert out == "".join(written[:7]) + written[7].rstrip("\n") + f" {SIGN}2\n"
    assert lost_failure_lines(text, out)[1] == []


def shaped(n, start=0):
    """Lines of one shape, enough of them to fold into a block."""
    return "".join(f"worker-{i % 7} handled request id={1000 + i * 37} in {i * 3 + 1}ms\n" for i in range(start, start + n))


def json_records(n):
    return "".join(f'{{"level": "info", "msg": "request handled", "id": {i}, "ms": {i * 3}}}\n' for i in range(n))


# A count stands for whole lines: what the reader sees after it is a line end (or nothing), never
# the next line's text run into it ("$M1×50end").
@pytest.mark.parametrize("text", [
    LINE * 50 + "end\n",
    filler(80) + LINE * 50 + "request 9 done\n",
    filler(80) + LINE * 50 + "12:00 done\n",
    filler(80) + LINE * 50 + "[done]\n",
    filler(80) + LINE * 50 + "\n\nnext paragraph\n",
    filler(80) + LINE * 50,
    "header\n" + LINE * 40 + "footer\n" + LINE * 30 + "tail\n",
    shaped(40) + LINE * 30 + "end\n",
    shaped(20) + LINE * 30 + shaped(20, 20),
    json_records(40) + '{"level": "warn", "msg": "slow"}\n' * 30 + json_records(10),
], ids=["before text", "before a word", "before digits", "before punctuation", "before a blank line",
        "at the end", "in the middle of a slice", "after a folded block", "between folded blocks",
        "inside json lines"])
def test_a_count_stands_at_a_line_end(text):
    document = vantrel.compress(text)
    assert vantrel.decompress(document) == text
    body = vantrel.render(document).split("\n\n$M")[0]
    assert re.search(SIGN + r"\d+", body)
    assert re.findall(SIGN + r"\d+[^\d\n]", body) == []
