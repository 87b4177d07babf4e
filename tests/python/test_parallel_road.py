"""Input of 1 MiB or more is compressed in chunks on worker threads."""
import json
import os

import pytest

import vantrel
from line_references import references

MIB = 1024 * 1024


def compress(text):
    return json.loads(vantrel.compress(text))


def round_trip(text):
    return vantrel.decompress(vantrel.compress(text))


def grow(make_block, size):
    """Blocks from make_block(0), make_block(1), ... joined until the text has `size` bytes."""
    blocks, total, i = [], 0, 0
    while total < size:
        block = make_block(i)
        blocks.append(block)
        total += len(block.encode())
        i += 1
    return "".join(blocks)


def paragraph(i):
    # Plain words pass through the text plugins unchanged; paragraphs of 1 to 5 lines.
    lines = [f"paragraph {i:06d} line {k} holds some words" for k in range(1 + i % 5)]
    return "\n".join(lines) + "\n"


def with_blank_runs(i):
    return paragraph(i) + "\n" * (1 + i % 3)


def with_white_space_blanks(i):
    return paragraph(i) + ("   \n" if i % 4 == 0 else "\n")


def with_repeats(i):
    # A line shared by many paragraphs, met inside a paragraph while the lines before it are
    # still waiting to be sliced, and again at a paragraph's start.
    head = "=== shared header line of every block ===\n" if i % 3 == 0 else ""
    return head + f"block {i} starts here\n=== shared header line of every block ===\nblock {i} ends here\n\n"


def compiler_errors(i):
    return (f"src/module_{i % 500}/file_{i}.c:{i % 900}:7: error: expected ';' before '}}' token\n"
            f"make[1]: *** [Makefile:{i % 300}] Error 1\n\n")


def lines_of_every_length(i):
    # The chunks' lines are found 64 bytes at a time: line ends at every offset within those
    # blocks, lines longer than one or many blocks, and each line again further on, where only
    # its exact key finds the earlier one.
    size = (i * 37) % 211 if i % 61 else 3000 + i % 7
    return f"line of {size} bytes " + "y" * size + "\n"


CASES = [
    ("paragraphs", grow(lambda i: paragraph(i) + "\n", 3 * MIB)),
    ("runs of blank lines", grow(with_blank_runs, 2 * MIB)),
    ("white-space blank lines", grow(with_white_space_blanks, 2 * MIB)),
    ("leading blank lines", "\n\n\n" + grow(lambda i: paragraph(i) + "\n", 2 * MIB)),
    ("no final line end", grow(lambda i: paragraph(i) + "\n", 2 * MIB) + "the last line has no line end"),
    ("repeated lines", grow(with_repeats, 3 * MIB)),
    ("lines with keywords", grow(compiler_errors, 2 * MIB)),
    ("one paragraph", grow(lambda i: f"line {i:07d} of one long paragraph\n", 2 * MIB)),
    ("lines of every length", grow(lines_of_every_length, 2 * MIB) + "line of 70 bytes " + "y" * 70),
]


@pytest.mark.parametrize("name, text", CASES, ids=[c[0] for c in CASES])
def test_round_trip_keeps_every_line(name, text):
    doc = compress(text)
    assert doc["metadata"]["slice_count"] == 0  # the parallel road
    assert doc["metadata"]["original_size"] == len(text.encode())
    restored = vantrel.decompress(json.dumps(doc))
    assert restored.count("\n") == text.count("\n")
    assert restored == text


def test_crlf_line_ends_stay():
    text = grow(lambda i: paragraph(i).replace("\n", "\r\n") + "\r\n", 2 * MIB)
    assert round_trip(text) == text


def test_road_threshold():
    filler = "abcdefghij klmnopqrst uvwxyz ABCDEFGHIJ KLMNOPQRST UVWXYZ"[:54]
    exact = "".join(f"{i:08d} {filler}\n" for i in range(MIB // 64))
    assert len(exact.encode()) == MIB
    assert compress(exact)["metadata"]["slice_count"] == 0
    below = exact[:-64]
    assert compress(below)["metadata"]["slice_count"] == below.count("\n")
    assert round_trip(exact) == exact


def test_line_repeated_across_chunks_is_one_macro():
    repeated = "this line repeats in every part of the input"
    text = grow(lambda i: paragraph(i) + (repeated + "\n" if i % 50 == 0 else "") + "\n", 3 * MIB)
    occurrences = text.count(repeated + "\n")
    doc = compress(text)
    refs = references(doc)
    macros = [k for k, v in doc["dictionary"]["macros"].items() if v == repeated + "\n"]
    assert len(macros) == 1
    # Whichever chunk met it first dispatched it; every other occurrence is the reference.
    assert refs.count(macros[0]) == occurrences - 1
    assert vantrel.decompress(json.dumps(doc)) == text


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork()")
def test_child_process_compresses_after_the_parent_used_the_pool():
    text = grow(lambda i: paragraph(i) + "\n", 2 * MIB)
    assert round_trip(text) == text  # the parent's pool has run
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            child_text = grow(lambda i: paragraph(i + 7) + "\n", 2 * MIB)
            doc = compress(child_text)
            if doc["metadata"]["slice_count"] == 0 and vantrel.decompress(json.dumps(doc)) == child_text:
                code = 0
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    assert round_trip(text) == text  # and the parent's pool still works
