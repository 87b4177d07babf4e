"""`python -m vantrel` as a shell runs it: a real process with pipes, its exit status and what it
writes to standard output and standard error."""

import hashlib
import json
import os
import signal
import subprocess
import sys

import pytest

import vantrel

SAMPLE = ("$ make -j4\n"
          + "".join(f"g++ -std=c++20 -O2 -Wall -Wextra -Iinclude -Ithird_party/fmt/include -c src/m{i}.cpp\n"
                    for i in range(12))
          + "src/io.cpp:88:5: error: 'fsync' was not declared in this scope\n"
          + "make: *** [Makefile:12: all] Error 2\n")
# Restored byte for byte (the build log above is summarised): a long line repeated among others.
LOSSLESS = "".join(f"step {i}: copying build/lib/vantrel/data/catalog_messages_en.json to staging\n"
                   f"step {i}: done\n" for i in range(30))


def run(*args, stdin=b"", **kwargs):
    return subprocess.run([sys.executable, "-m", "vantrel", *args], input=stdin, capture_output=True,
                          timeout=600, **kwargs)


def assert_one_line_message(result, *words):
    assert result.stdout == b""
    err = result.stderr.decode()
    assert err.endswith("\n") and err.count("\n") == 1, err
    assert err.startswith("vantrel: "), err
    assert "Traceback" not in err
    for word in words:
        assert word in err, err


@pytest.mark.parametrize("args", [
    ["--no-such-option"],
    ["--json", "-d"],
    ["a.txt", "b.txt"],
    ["-x"],
])
def test_usage_error_is_status_2_and_one_line(args):
    result = run(*args, stdin=SAMPLE.encode())
    assert result.returncode == 2
    assert_one_line_message(result, "--help")


def test_help_goes_to_standard_output():
    result = run("--help")
    assert result.returncode == 0 and result.stderr == b""
    for option in (b"--json", b"-d", b"--stats", b"FILE"):
        assert option in result.stdout


@pytest.mark.parametrize("make_input, args, words", [
    (lambda tmp: None, ["missing.log"], ["missing.log", "No such file"]),
    (lambda tmp: (tmp / "folder").mkdir(), ["folder"], ["folder", "directory"]),
    (lambda tmp: (tmp / "bin.dat").write_bytes(b"ok\n\xff\xfe\x00"), ["bin.dat"], ["bin.dat", "UTF-8", "offset 3"]),
    (lambda tmp: (tmp / "text.log").write_text(SAMPLE), ["-d", "text.log"], ["text.log", "Deserialize error: "]),
])
def test_input_error_names_the_input_and_is_status_1(tmp_path, make_input, args, words):
    make_input(tmp_path)
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 1
    assert_one_line_message(result, *words)


@pytest.mark.parametrize("stdin, args, words", [
    (b"\xc3(", [], ["standard input", "UTF-8"]),
    (b"not a document", ["-d"], ["standard input", "Deserialize error: "]),
])
def test_standard_input_error_is_status_1(stdin, args, words):
    result = run(*args, stdin=stdin)
    assert result.returncode == 1
    assert_one_line_message(result, *words)


def test_writes_the_rendered_text_from_standard_input_or_a_file(tmp_path):
    expected = vantrel.render(vantrel.compress(SAMPLE)).encode()
    assert b"\n\n$" in expected  # the sample's compile commands make a dictionary entry
    (tmp_path / "build.log").write_text(SAMPLE)
    for args, stdin in (([], SAMPLE.encode()), (["-"], SAMPLE.encode()), (["build.log"], b"")):
        result = run(*args, stdin=stdin, cwd=tmp_path)
        assert (result.returncode, result.stdout, result.stderr) == (0, expected, b""), args


def test_json_writes_the_document_and_a_line_end():
    result = run("--json", stdin=SAMPLE.encode())
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.endswith(b"}\n") and result.stdout.count(b"\n") == 1
    assert comparable(result.stdout, ["--json"]) == comparable(vantrel.compress(SAMPLE), ["--json"])


def comparable(stdout, args):
    """The output, the document's processing time aside."""
    if "--json" not in args:
        return stdout
    doc = json.loads(stdout)
    del doc["metadata"]["processing_time_ms"]
    return doc


@pytest.mark.parametrize("text", [
    LOSSLESS,
    "",
    "no line end at the end",
    "crlf line\r\nanother\r\n\r\n",
    "\ufeffbom, caf\u00e9, \u4e2d\u6587, \U0001F600 and a tab\there\n",
    "price $M1 and $P2/x.c stay as written\n" * 40,
])
def test_d_restores_what_json_wrote_byte_for_byte(text):
    document = run("--json", stdin=text.encode())
    assert document.returncode == 0
    restored = run("-d", stdin=document.stdout)
    assert (restored.returncode, restored.stderr) == (0, b"")
    assert restored.stdout == text.encode()


@pytest.mark.parametrize("args", [[], ["--json"]])
def test_stats_go_to_standard_error_only(args):
    plain = run(*args, stdin=SAMPLE.encode())
    with_stats = run("--stats", *args, stdin=SAMPLE.encode())
    assert with_stats.returncode == 0
    assert comparable(with_stats.stdout, args) == comparable(plain.stdout, args)
    err = with_stats.stderr.decode()
    assert "Traceback" not in err
    assert all(line.startswith("vantrel: ") for line in err.splitlines()), err
    assert "estimate" in err
    meta = vantrel.compress(SAMPLE)
    assert f" {len(SAMPLE.encode())} bytes" in err
    assert f" {len(vantrel.render(meta).encode())} bytes" in err


def test_stats_of_a_restore():
    document = run("--json", stdin=LOSSLESS.encode()).stdout
    result = run("-d", "--stats", stdin=document)
    assert result.returncode == 0 and result.stdout == LOSSLESS.encode()
    err = result.stderr.decode()
    assert f" {len(document)} bytes" in err and f" {len(LOSSLESS.encode())} bytes" in err


@pytest.mark.parametrize("stdout, words", [
    ("/dev/full", ["write error", "No space left"]),
    (None, ["standard output is not open"]),
])
def test_output_error_is_status_1_and_one_line(stdout, words):
    # None: the program starts without a standard output (`>&-`).
    opened = open(stdout, "wb") if stdout else None
    try:
        result = subprocess.run([sys.executable, "-m", "vantrel"], input=SAMPLE.encode(), stderr=subprocess.PIPE,
                                stdout=opened, timeout=600, close_fds=True,
                                preexec_fn=None if opened else lambda: os.close(1))
    finally:
        if opened:
            opened.close()
    assert result.returncode == 1
    err = result.stderr.decode()
    assert err.count("\n") == 1 and "Traceback" not in err, err
    assert all(word in err for word in words), err


def test_a_reader_that_closes_the_pipe_ends_it_quietly(tmp_path):
    # `python -m vantrel big.log | head -1`: the program ends as a Unix tool does when its reader
    # goes (SIGPIPE), with nothing on standard error.
    path = tmp_path / "big.log"
    path.write_text("".join(f"line {i} of a log that a reader stops reading early\n" for i in range(200_000)))
    proc = subprocess.Popen([sys.executable, "-m", "vantrel", str(path)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    first = proc.stdout.readline()
    proc.stdout.close()
    err = proc.stderr.read()
    proc.wait(timeout=600)
    # What the model reads first: the line itself, or the head of a block of lines folded by
    # their shape.
    assert first.endswith(b"\n") and len(first) > 1
    assert proc.returncode == -signal.SIGPIPE
    assert err == b""


def test_ctrl_c_ends_it_quietly():
    # Started as a shell starts a program in the foreground: with Ctrl-C's default action, whatever
    # the test runner's own (a runner started in the background ignores SIGINT, and the program
    # rightly keeps a SIGINT ignored).
    proc = subprocess.Popen([sys.executable, "-m", "vantrel"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    # A pipe holds 64 KiB: once this much is written, the program is reading its input.
    proc.stdin.write(b"waiting for the rest of the input\n" * 40_000)
    proc.stdin.flush()
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=600)
    assert proc.returncode == -signal.SIGINT
    assert err == b""


def digest(data):
    return hashlib.sha256(data).hexdigest()


def test_100_mb_input(tmp_path):
    line = "2026-12-13 10:{m:02d}:{s:02d} INFO worker-{w} request {i} served /api/v1/items/{k} in {ms} ms\n"
    unit = "".join(line.format(m=i % 60, s=i % 59, w=i % 7, i=i, k=i * 7919 % 100_000, ms=i % 250)
                   for i in range(20_000)).encode()
    big = tmp_path / "big.log"
    with open(big, "wb") as f:
        for _ in range(100_000_000 // len(unit) + 1):
            f.write(unit)
    size = big.stat().st_size
    assert size >= 100_000_000
    document = tmp_path / "big.json"
    with open(document, "wb") as out:
        result = subprocess.run([sys.executable, "-m", "vantrel", "--json", "--stats", str(big)], stdout=out,
                                stderr=subprocess.PIPE, timeout=600)
    assert result.returncode == 0, result.stderr
    assert f" {size} bytes" in result.stderr.decode()
    restored = run("-d", str(document))
    assert restored.returncode == 0, restored.stderr
    assert len(restored.stdout) == size
    assert digest(restored.stdout) == digest(big.read_bytes())
    del restored
    rendered = run(str(big))
    assert rendered.returncode == 0 and rendered.stderr == b""
    assert len(rendered.stdout) < size
