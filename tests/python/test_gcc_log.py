"""The C/C++ build-log plugin through the module: build output inside ordinary text."""

import json
from pathlib import Path

import pytest

import vantrel

DATA = Path(__file__).resolve().parent.parent / "data" / "gcc_log"

PROSE_BEFORE = "\n".join(
    f"Release checklist item {i}: confirm the owner signed off on section {i}." for i in range(1, 9)
)
PROSE_AFTER = "\n".join(f"Follow-up {i}: the team meets again on day {i + 3} of the sprint." for i in range(1, 9))


def compressed_text(doc):
    parts = []
    for token in doc["tokens"]:
        (kind, value), = token.items()
        parts.append(value if kind == "Text" else f"<{kind}>")
    return "".join(parts)


def test_build_log_between_ordinary_paragraphs():
    log = (DATA / "make_build.log").read_text(encoding="utf-8")
    text = f"{PROSE_BEFORE}\n\n{log}\n{PROSE_AFTER}\n"
    assert len(text.encode()) > 2048  # the slicing road, not the small-document one

    doc = json.loads(vantrel.compress(text))
    out = vantrel.decompress(json.dumps(doc))

    # The ordinary paragraphs come back exactly and in place.
    assert out.startswith(PROSE_BEFORE + "\n\n")
    assert out.endswith(PROSE_AFTER + "\n")

    # The build log becomes its summary: records with their paths readable again, source
    # excerpts counted instead of shown, and every error line still there.
    body = out[len(PROSE_BEFORE) + 2 : len(out) - len(PROSE_AFTER) - 1]
    lines = body.splitlines()
    assert "$GCC src/broken.cpp:6:21 error ‘undeclared_thing’ was not declared in this scope" in lines
    assert "$LD main.cpp .text+0x22 undef missing_function(int)" in lines
    assert "make[1] $MAKE 1 Entering /work/demo" in lines
    assert any(line.startswith("[DIAG] ") for line in lines)
    errors_in = sum("error" in line for line in log.splitlines())
    errors_out = sum("error" in line for line in lines if not line.startswith("[SUMMARY]"))
    assert errors_out == errors_in
    assert any(line.startswith("[SUMMARY] ") and "errors" in line for line in lines)
    assert len(compressed_text(doc)) < len(text)


def test_cmake_and_ninja_output_alone():
    log = (DATA / "cmake_ninja_build.log").read_text(encoding="utf-8")
    # The summary ($CMAKE, $NINJA and $GCC records, a count line) costs the reader more tokens
    # than this short log, which therefore comes back as it came.
    doc = json.loads(vantrel.compress(log))
    assert vantrel.decompress(json.dumps(doc)) == log


def test_legend_references_resolve_to_their_own_paths():
    # Archive lines share a prefix, so the summary carries a "paths: " legend. Its references
    # must mean the same path to the decompressor as to the legend, even though other paths of
    # the run were numbered first. Each command has its own include folder, so that no run of
    # options is shared and the paths stay in the summary's own words.
    lines = []
    for i in range(6):
        lines.append(f"g++ -O2 -I/home/builder/workspace/project/include{i} -c src/mod{i}.cpp -o build/obj/mod{i}.o")
        lines.append(f"src/mod{i}.cpp:{10 + i}:5: warning: unused variable 'v{i}' [-Wunused-variable]")
        lines.append(f"   {10 + i} |   int v{i} = compute_something_long({i});")
        lines.append("      |       ^~")
    for name in ("alpha", "beta", "gamma"):
        lines.append(f"ar rcs build/release/lib/lib{name}.a build/obj/{name}.o")
    log = "\n".join(lines) + "\n"

    doc = json.loads(vantrel.compress(log))
    summary = compressed_text(doc)
    legend = [line for line in summary.splitlines() if line.startswith("paths: ")]
    assert legend, summary
    out = vantrel.decompress(json.dumps(doc)).splitlines()
    for name in ("alpha", "beta", "gamma"):
        assert f"ar rcs build/release/lib/lib{name}.a build/obj/{name}.o" in out


def numbered_build_log(i):
    """The make log with its files renamed for block `i`, so that no line repeats another block's."""
    log = (DATA / "make_build.log").read_text(encoding="utf-8")
    for name in ("main", "util", "broken", "warn", "app"):
        log = log.replace(f"{name}.", f"{name}{i}.").replace(f"src/{name}{i}.", f"src/{name}{i}.")
    return log


@pytest.mark.parametrize(
    "size",
    [
        100_000,  # sliced on one thread
        1_100_000,  # sliced in chunks on worker threads
    ],
)
def test_a_sliced_build_log_has_one_summary_that_counts_each_failure_once(size):
    blocks = []
    while sum(len(b) for b in blocks) < size:
        blocks.append(numbered_build_log(len(blocks)))
    log = "".join(blocks)
    text = f"{PROSE_BEFORE}\n\n{log}\n{PROSE_AFTER}\n"

    out = vantrel.decompress(vantrel.compress(text))
    summaries = [i for i, line in enumerate(out.splitlines()) if line.startswith("[SUMMARY]")]
    # Each block: an undefined reference and two compile errors (collect2's and make's lines
    # report them), seven warnings.
    assert len(summaries) == 1
    assert out.splitlines()[summaries[0]] == f"[SUMMARY] {3 * len(blocks)} errors, {7 * len(blocks)} warnings"
    # It closes the log, after the log's last line; the prose around comes back as written.
    lines = out.splitlines()
    assert lines[summaries[0] - 1] == "make: Leaving directory '/work/demo/sub'"
    assert out.endswith(lines[summaries[0]] + "\n\n" + PROSE_AFTER + "\n")
    assert out.startswith(PROSE_BEFORE + "\n\n")


def test_a_log_holding_a_summary_line_of_its_own_keeps_it():
    log = "".join(numbered_build_log(i) for i in range(8))
    text = f"[SUMMARY] 0 errors\n{log}"
    out = vantrel.decompress(vantrel.compress(text))
    assert out.splitlines()[0] == "[SUMMARY] 0 errors"
