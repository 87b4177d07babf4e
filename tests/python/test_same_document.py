"""The same input gives the same document, whatever the processors or the run."""
import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest


ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import generate  # noqa: E402  (bench/generate.py)

MIB = 1024 * 1024

# Runs in a fresh interpreter pinned to the processors given: the module's worker pool is sized
# to them on its first call. Prints, per input file, the digests of each run's document (its
# processing time zeroed) and of the text each document restores.
CHILD = textwrap.dedent(
    """
    import hashlib, json, os, re, sys
    os.sched_setaffinity(0, set(json.loads(sys.argv[1])))
    import vantrel
    out = {}
    for path in sys.argv[3:]:
        text = open(path, encoding="utf-8").read()
        runs = []
        for _ in range(int(sys.argv[2])):
            doc = vantrel.compress(text)
            same = re.sub(r'"processing_time_ms":[0-9]+', '"processing_time_ms":0', doc)
            runs.append([hashlib.sha256(same.encode()).hexdigest(),
                         hashlib.sha256(vantrel.decompress(doc).encode()).hexdigest()])
        out[path] = runs
    print(json.dumps(out))
    """
)


def documents_on(cpus, paths, runs):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(sorted(cpus)), str(runs), *map(str, paths)],
                          capture_output=True, text=True, env=env, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("same-document")
    paths = []
    # Sizes that are no multiple of the chunk size, so that cuts fall inside lines everywhere.
    # And one MiB, the least input the parallel road takes, which it cuts into its smallest chunks.
    for kind, size in [("build_log", 3 * MIB + 4321), ("access_log", 3 * MIB), ("json_log", 2 * MIB + 77),
                       ("git_log", 3 * MIB + 999), ("git_log", MIB)]:
        path = folder / f"{kind}-{size}.log"
        path.write_bytes(generate.generate(kind, size))
        paths.append(path)
    # Latin-1 letters on every line: the text and its document, converted in parts on several
    # threads, have parts that start inside a two-byte character.
    lines = [f"{i:06d} Grüße aus Köln: façade, naïve, señor, ½ × {i % 97} ¿qué? ßüñç" for i in range(30000)]
    path = folder / "latin1.log"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    paths.append(path)
    # Literal references ("$M12", "$P3") in long runs of text, on lines of every length: the
    # passes over the whole document read the text in parts on several threads, cut between lines.
    lines = [f"step {i}: echo $M{i % 700 + 1} $P{i % 31 + 1}/out $PK{i % 5 + 1} $HOME " + "x" * (i % 113)
             for i in range(40000)]
    path = folder / "literal_references.log"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    paths.append(path)
    # Repeated lines, many in runs of the same line, across the chunks' borders: which ones become
    # references, and where a run counts its lines, is settled in input order. Among them lines
    # that keep their repeats (access records) and lines holding a secret (never a reference).
    # All lines are 128 bytes long, so that the chunks end where planned: runs of an access record
    # met nowhere else begin two lines and one line before a border.
    def sized(line):
        return (line + " " + "." * 128)[:127]

    def access(k, path_bytes):
        return f'10.0.{k}.9 - - [10/Oct/2023:13:55:{k % 60:02d} +0000] "GET /{"p" * path_bytes} HTTP/1.1" 200 {k}'

    vocabulary = [sized(f"worker {k % 7}: task {k} finished in {k * 37 % 1000} ms") for k in range(150)]
    vocabulary += [access(k, 127 - len(access(k, 0))) for k in range(10, 30)]
    vocabulary += [sized("aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
                   sized("push https://ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@github.com/o/r")]
    assert all(len(line) == 127 for line in vocabulary)
    lines, k = [], 0
    while len(lines) < 3 * MIB // 128 + 100:
        line = vocabulary[k * 7919 % len(vocabulary)] if k % 5 else sized(f"unique line {k}")
        lines += [line] * (1 + k % 5)
        k += 1
    # The parallel road's chunks: an eighth of the input, within 256 KiB and 1 MiB, each cut just
    # after the line end that the size reaches.
    chunk = min(max(128 * len(lines) // 8, 256 * 1024), MIB)
    border = -(-chunk // 128)
    lines[border - 2:border + 2] = [access(40, 127 - len(access(40, 0)))] * 4
    lines[2 * border - 1:2 * border + 3] = [access(41, 127 - len(access(41, 0)))] * 4
    path = folder / "repeated_runs.log"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    paths.append(path)
    # Chunks of compile commands met once each, whose paths and common opening become references
    # in their text, then chunks of short lines that repeat: on one processor the first chunks
    # are joined before any chunk is known to hold a reference token (what their texts name is
    # read again after the chunks), and the joined list outgrows the room that the first chunks'
    # tokens per byte foretold.
    lines = [f"gcc -O2 -I/srv/app/include/common -I/srv/app/include/net{i % 30} -c /srv/app/src/net{i % 30}/unit_{i}.c"
             f" -o /srv/app/build/obj/net{i % 30}/unit_{i}.o" for i in range(1536 * 1024 // 120)]
    short = [f"poll {k}: idle" for k in range(23)]
    lines += [short[k * 7 % 23 if k % 4 else k % 3] for k in range(1536 * 1024 // 14)]
    path = folder / "references_late.log"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    paths.append(path)
    # More lines than the duplicate table keeps seen (a million): the leading chunks' first lines
    # are recorded side by side, the later chunks walked line by line. Lines of 16 bytes, so that
    # chunks of 1 MiB hold 65536 each and the side by side part ends after the 15th; access
    # records of 128 bytes (eight short lines' room) make a run across that border, whose later
    # lines count the run from the lines before it.
    record = access(42, 127 - len(access(42, 0)))
    lines = [f"u{k:014d}" for k in range(17 * 65536)]
    border = 15 * 65536
    lines[border - 16:border + 16] = [record] * 4
    path = folder / "over_a_million_lines.log"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    paths.append(path)
    # Over four MiB: one processor looks such an input through a chunk at a time for what the
    # whole of it decides (literal references and record tags, a slow query log's heads, an end
    # tag, a summary's tag, a key block spanning lines), where several look through all of it side
    # by side. Each stands right before and right after a chunk's border, the key block across the
    # last one (its lines come out of the text, and the rest is read again).
    def sixty_three(line):
        return (line + " " * 63)[:63]

    lines = [sixty_three(f"make[2]: Entering directory '/src/build/mod{k % 50}' ({k})")
             for k in range(4 * MIB // 64 + 4321)]
    chunk = min(max(64 * len(lines) // 8, 256 * 1024), MIB)
    border = -(-chunk // 64)
    marks = ["echo $M12 $P3/out", "PG|a row", "x_PG|no row", "# Query_time: 1.5  Lock_time: 0.0",
             "# User@Host: root[root] @ localhost []", "<a>quoted</a>", "[SUMMARY] 3 errors"]
    for k, mark in enumerate(marks):
        at = (k + 1) * border
        lines[at - 1] = lines[at] = sixty_three(mark)
    at = len(marks) * border - 2
    lines[at:at] = ["-----BEGIN RSA PRIVATE KEY-----", "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun",
                    "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK", "-----END RSA PRIVATE KEY-----"]
    path = folder / "whole_input_marks.log"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    paths.append(path)
    # Over four MiB of little but literal references: more than one processor's look through the
    # parts keeps a list of, so it searches the text for them again, whole.
    lines = [f"$M{k % 9000 + 1} $P{k % 700 + 1} $PK{k % 50 + 1}" for k in range(4 * MIB // 16)]
    path = folder / "dense_literal_references.log"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    paths.append(path)
    # Real application logs whose lines fold by their shape across the chunks.
    logs = Path(__file__).resolve().parents[2] / "bench" / "logs"
    path = folder / "app_logs.log"
    blocks = [(logs / name).read_text(encoding="utf-8").replace(" 17:", f" {10 + k}:")
              for k in range(6) for name in ("go_glog.log", "python_logging_django.log", "rust_env_logger.log")]
    path.write_text("".join(blocks), encoding="utf-8")
    paths.append(path)
    return paths


def test_document_depends_on_the_input_alone(inputs):
    available = sorted(os.sched_getaffinity(0))
    settings = {"one processor": available[:1], "two processors": available[:2], "all processors": available}
    seen = {name: documents_on(cpus, inputs, runs=2) for name, cpus in settings.items()}
    for path in map(str, inputs):
        reference = seen["one processor"][path][0]
        for name, results in seen.items():
            for run, digests in enumerate(results[path]):
                assert digests[0] == reference[0], f"{Path(path).name}: {name}, run {run + 1}: another document"
                assert digests[1] == reference[1], f"{Path(path).name}: {name}, run {run + 1}: another restore"

