#!/usr/bin/env python3
"""Pathological inputs: memory and time of vantrel.compress / decompress on hostile text.

What a user may paste: a progress bar that wrote one line a million times, a minified path,
a runaway stack, a crafted document. Each input below is a pure function of its size. For
every input and size a fresh Python subprocess (pinned to a few processors) loads the text,
warms the module up on a small unrelated log, then measures

- compress: peak resident memory (VmHWM, reset just before the first call) above the
  interpreter with its input loaded, and the shortest wall time of --runs calls;
- decompress: the same, with the compressed document as the input (the original text is
  dropped first and the allocator trimmed, so the baseline is the document alone);
- whether decompress gave the input back exactly ("exact") or a summary ("summary").

The table prints memory above the baseline and its ratio to the input size, the limit
(4 x input + 64 MiB) and, where a size and four times that size were both measured, the time
ratio t(4n) / t(n) for compress and decompress (linear: close to 4; the target is under 5). A peak
above 80% of the limit is marked NEAR, one above it OVER; the closing lines name both.

Ratios of calls shorter than 20 ms are not shown: timer and scheduling noise decide them. On a
machine shared with other work the ratios still vary from run to run; more --runs help. The last
row is the same ratio for 47 plain memchr passes over n and 4n bytes (the module makes about one
pass per plugin): where a text outgrows the processor's caches a linear pass alone can exceed 4.

Usage: bench/pathological.py [--sizes 16M,64M] [--quick] [--only NAME,...] [--cpus 2]
                             [--mem-cap 8G] [--runs 2]
"""

from __future__ import annotations

import argparse
import gc
import hashlib
import json
import os
import resource
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import generate  # noqa: E402

MIB = 1024 * 1024
DEFAULT_SIZES = ("16M", "64M")
QUICK_SIZES = ("1M", "4M")
DEFAULT_CPUS = 2
DEFAULT_RUNS = 2
# A peak above this share of the memory limit is flagged: the input has little margin left.
NEAR_LIMIT = 0.8
# Below this a call is too short for its time ratio to mean anything.
MIN_RATIO_SECONDS = 0.02
DEFAULT_MEM_CAP = "8G"  # address-space cap per worker: a runaway input fails instead of the host
# Bump when an input's text changes so that cached files are made again.
INPUTS_VERSION = 1


# ---------------------------------------------------------------------------------------------
# Inputs. Each builder takes a size in bytes and returns text of about that size (record floods
# end at a whole record). Builders are cheap: string repetition over a varied block.

def _repeat_to(block: str, size: int, tail: str = "") -> str:
    """`block` repeated to `size` bytes, cut at the last line end that fits, then `tail`."""
    reps = size // max(1, len(block)) + 1
    text = block * reps
    text = text[: max(0, size - len(tail))]
    cut = text.rfind("\n")
    if cut >= 0:
        text = text[: cut + 1]
    return text + tail


def _varied(fmt, count: int) -> str:
    return "".join(fmt(i) for i in range(count))


def _fill_lines(fmt, size: int, head: str = "", period: int = 4096) -> str:
    """`head`, then records fmt(0), fmt(1), ... to about `size` bytes. Records vary with their
    number over a period of `period` (so the block is built once and repeated)."""
    return head + _repeat_to(_varied(fmt, period), size - len(head))


def repeated_line(size: int) -> str:
    return _repeat_to("progress 10%\n", size)


def slash_token(size: int) -> str:
    return "/a" * (max(2, size - 1) // 2) + "\n"


def path_segments(size: int) -> str:
    # One path with distinct segments ("/d0/d1/.../d999999"), about a million at 8 MiB.
    parts, total, i = [], 0, 0
    while total < size - 16:
        seg = f"/d{i}"
        parts.append(seg)
        total += len(seg)
        i += 1
    return "".join(parts) + "/file.txt\n"


def java_frames(size: int) -> str:
    def rec(i):
        s = ""
        if i % 400 == 0:
            s += f'Exception in thread "worker-{i % 9}" java.lang.IllegalStateException: state {i}\n'
        s += f"\tat com.example.service{i % 37}.Handler{i % 211}.process{i % 7}(Handler{i % 211}.java:{i % 997 + 1})\n"
        if i % 400 == 399:
            s += f"Caused by: java.io.IOException: closed {i}\n\tat java.base/java.io.Reader.read(Reader.java:{i % 300})\n"
        return s
    return _fill_lines(rec, size)


def python_frames(size: int) -> str:
    def rec(i):
        s = "Traceback (most recent call last):\n" if i % 300 == 0 else ""
        s += (f'  File "/srv/app/pkg{i % 23}/module{i % 151}.py", line {i % 911 + 1}, in handler_{i % 41}\n'
              f"    result = step_{i % 41}(payload, retries={i % 5})\n")
        if i % 300 == 299:
            s += f"ValueError: invalid payload {i}\n"
        return s
    return _fill_lines(rec, size)


def compiler_errors(size: int) -> str:
    def rec(i):
        col = i % 30 + 5
        return (f"src/mod{i % 17}/unit{i % 233}.c:{i % 1999 + 1}:{col}: error: expected ';' before 'value{i % 97}'\n"
                f" {i % 1999 + 1:5d} |     int value{i % 97} = compute(value{i % 89})\n"
                f"       | {' ' * col}^\n")
    return _fill_lines(rec, size)


def diff_hunks(size: int) -> str:
    def rec(i):
        s = ""
        if i % 50 == 0:
            f = f"src/pkg{i % 13}/file{i % 71}.py"
            s += f"diff --git a/{f} b/{f}\nindex 3f2a1b{i % 10}..9c8d7e{i % 10} 100644\n--- a/{f}\n+++ b/{f}\n"
        n = i % 900 + 1
        s += (f"@@ -{n},4 +{n},4 @@ def handler_{i % 41}(request):\n"
              f"     context = load(request, {i % 7})\n"
              f"-    value = old_compute(context, {i})\n"
              f"+    value = new_compute(context, {i})\n"
              f"     return render(value)\n")
        return s
    return _fill_lines(rec, size)


def quoted_csv(size: int) -> str:
    def rec(i):
        return f'{i},"user {i % 313}","said ""hello, world"" at {i % 60:02d}:{i % 24:02d}",{i * 7 % 10007},"ok"\n'
    return _fill_lines(rec, size, head='id,"name","comment","amount","status"\n')


def echoed_git_log(size: int) -> str:
    def rec(i):
        sha = hashlib.sha1(str(i).encode()).hexdigest()
        return (f"commit {sha}\nAuthor: Dev {i % 29} <dev{i % 29}@example.com>\n"
                f"Date:   Mon Jan {i % 28 + 1} 12:{i % 60:02d}:00 2024 +0000\n\n"
                f"    Fix handler {i % 41} for case {i}\n\n")
    return _fill_lines(rec, size, head="git log\n")


def secret_word_run(size: int) -> str:
    # Every "token" opens a key name that runs on to the end of the line.
    return ("token" * (size // 5 + 1))[: size - 1] + "\n"


def user_option_run(size: int) -> str:
    # Every "-u" opens a user option whose value runs on to the end of the line.
    return ("-ua" * (size // 3 + 1))[: size - 1] + "\n"


def _secret(i: int) -> str:
    # A made-up secret of one of several kinds, its body varied by i (digits and letters, as a
    # drawn token has).
    b = f"{i:08d}Kq{i * 7919 % 99991:05d}Zx"
    kinds = (f"xoxb-{i:010d}-{i * 31:013d}-{b}{b}", f"sk_live_51{b}{b}", f"AIza{b}{b}Q",
             f"npm_{b}{b}Wv", f"SK{i:016x}{i * 40503:016x}", f"hvs.{b}{b}", f"password={b}",
             f"https://ci:{b}@git.example.com/r.git", f"ghp_{b}{b}Lm9Np", f"AccountKey={b}{b}{b}==")
    return kinds[i % len(kinds)]


def secret_flood_line(size: int) -> str:
    # Secrets of every shape side by side on one line: each is a match of its detector.
    out, n, i = [], 0, 0
    while n < size - 1:
        s = _secret(i) + " "
        out.append(s)
        n += len(s)
        i += 1
    return "".join(out)[: size - 1] + "\n"


def secret_flood_lines(size: int) -> str:
    # A log whose every line carries a secret.
    return _fill_lines(lambda i: f"2024-05-02T10:14:{i % 60:02d}Z job {i} using {_secret(i)} ok\n", size)


def identical_python_frames(size: int) -> str:
    # One runaway recursion: a single traceback of one frame repeated, then its error line.
    tail = "RecursionError: maximum recursion depth exceeded\n"
    head = "Traceback (most recent call last):\n"
    return head + _repeat_to('  File "/a/b.py", line 1, in f\n    f()\n', size - len(head) - len(tail), tail)


def no_newline_hunk(size: int) -> str:
    # One unified diff whose hunk repeats a change that each time lacks its final line end.
    head = "diff --git a/x b/x\nindex 1111111..2222222 100644\n--- a/x\n+++ b/x\n@@ -1,1000000 +1,1000000 @@\n"
    return head + _repeat_to("-a\n+b\n\\ No newline at end of file\n", size - len(head))


def repeated_git_log_stat(size: int) -> str:
    # An echoed `git log --stat` of one commit over and over, its message holding "|" and "$P1".
    commit = ("commit 9fceb02d0ae598e95dc970b74767f19372d61af8\nAuthor: Dev <dev@example.com>\n"
              "Date:   Mon Jan 1 12:00:00 2024 +0000\n\n    Route a|b through $P1 again\n\n"
              " src/handler.py | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)\n\n")
    return "git log --stat\n" + _repeat_to(commit, size - 15)


def long_line(size: int) -> str:
    return ("lorem ipsum dolor sit amet consectetur " * (size // 39 + 1))[: size - 1] + "."


def pipe_line(size: int) -> str:
    return "|" * (size - 1) + "\n"


def dollar_line(size: int) -> str:
    return "$" * (size - 1) + "\n"


def reference_line(size: int) -> str:
    # One line of directories that the document writes as references side by side: the restore
    # resolves a line of millions of references.
    block = " ".join(f"/srv/app/module_{i % 40}/component" for i in range(400)) + " "
    return (block * (size // len(block) + 1))[: size - 1] + "\n"


def reference_lines(size: int) -> str:
    # Lines of nothing but what reads as references ("$M12", "$P3"), which the text holds
    # literally: each is kept from being handed out, and none may cost memory on its own.
    return _repeat_to(_varied(lambda i: f"$M{i % 9000 + 1} $P{i % 700 + 1} $PK{i % 50 + 1}\n", 9000), size)


def cr_flood(size: int) -> str:
    # A progress bar redrawn with carriage returns and never a line end.
    return _repeat_to(_varied(lambda i: f"downloading {i % 100:3d}% [{'#' * (i % 20):20s}]\r", 1000),
                      size).replace("\n", "") or "\r"


def cr_line(size: int) -> str:
    # The same progress bar, closed by one line end: a single line full of carriage returns.
    return cr_flood(size - 1) + "\n"


def open_braces(size: int) -> str:
    return "{" * size


def open_brackets(size: int) -> str:
    return "[" * size


def deep_xml(size: int) -> str:
    depth = max(1, (size - 40) // 7)
    return '<?xml version="1.0"?>\n' + "<a>" * depth + "x" + "</a>" * depth + "\n"


def yaml_aliases(size: int) -> str:
    # A small billion-laughs ladder (10^6 if every alias were expanded) and a fan-out of
    # aliases to it.
    head = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n"
    for k in range(1, 7):
        head += f"l{k}: &l{k} [" + ", ".join([f"*l{k - 1}"] * 10) + "]\n"
    head += "items:\n"
    return head + _repeat_to(_varied(lambda i: f"  - {{id: {i}, ref: *l{i % 7}}}\n", 1000), size - len(head))


def _one_record_line(head: str, start: str, filler: str, end: str):
    """A few ordinary records (`head`) and one record line of the rest of the size."""
    def build(size: int) -> str:
        room = max(0, size - len(head) - len(start) - len(end))
        return head + start + (filler * (room // len(filler) + 1))[:room] + end
    return build


_JAVA_HEAD = java_frames(4096)
_PY_HEAD = python_frames(4096)
_GCC_HEAD = compiler_errors(4096)
_DIFF_HEAD = diff_hunks(4096)
_ACCESS_HEAD = "".join(
    f'10.0.{i % 9}.{i % 200} - - [10/Oct/2024:13:55:{i % 60:02d} +0000] "GET /api/items/{i} HTTP/1.1" '
    f'200 {i * 13 % 5000} "-" "curl/8.0"\n' for i in range(40))
_JSON_HEAD = "".join(
    f'{{"ts":"2024-01-01T00:00:{i % 60:02d}Z","level":"info","msg":"request {i}","status":200}}\n'
    for i in range(40))
_SYSLOG_HEAD = "".join(
    f"Jan 12 06:25:{i % 60:02d} host{i % 3} sshd[{1000 + i}]: Accepted publickey for user{i % 5}\n"
    for i in range(40))

INPUTS = {
    # Memory on repetitive text.
    "repeated_line": repeated_line,
    "slash_token": slash_token,
    "java_frames": java_frames,
    "python_frames": python_frames,
    "compiler_errors": compiler_errors,
    "diff_hunks": diff_hunks,
    "quoted_csv": quoted_csv,
    "echoed_git_log": echoed_git_log,
    "identical_python_frames": identical_python_frames,
    "no_newline_hunk": no_newline_hunk,
    "repeated_git_log_stat": repeated_git_log_stat,
    # Time on degenerate text.
    "long_line": long_line,
    "pipe_line": pipe_line,
    "dollar_line": dollar_line,
    "reference_line": reference_line,
    "reference_lines": reference_lines,
    "cr_flood": cr_flood,
    "cr_line": cr_line,
    "open_braces": open_braces,
    "open_brackets": open_brackets,
    "deep_xml": deep_xml,
    "yaml_aliases": yaml_aliases,
    "path_segments": path_segments,
    "secret_word_run": secret_word_run,
    "user_option_run": user_option_run,
    "secret_flood_line": secret_flood_line,
    "secret_flood_lines": secret_flood_lines,
    # One record line of the whole size, after a few ordinary records of its format.
    "java_record_line": _one_record_line(_JAVA_HEAD, "\tat ", "com.example.", "Main.run(Main.java:1)\n"),
    "python_record_line": _one_record_line(_PY_HEAD, '  File "/srv/', "pkg/", 'x.py", line 1, in run\n'),
    "gcc_record_line": _one_record_line(_GCC_HEAD, "src/a.c:1:1: error: expected ", "';' ", "here\n"),
    "diff_record_line": _one_record_line(_DIFF_HEAD, "+", "value = compute(x) ", "\n"),
    "access_record_line": _one_record_line(_ACCESS_HEAD, '10.0.0.1 - - [10/Oct/2024:13:55:36 +0000] "GET /',
                                           "seg/", ' HTTP/1.1" 200 12 "-" "curl/8.0"\n'),
    "json_record_line": _one_record_line(_JSON_HEAD, '{"ts":"2024-01-01T00:00:00Z","level":"info","msg":"',
                                         "word ", '"}\n'),
    "syslog_record_line": _one_record_line(_SYSLOG_HEAD, "Jan 12 06:25:00 host0 sshd[1]: ", "word ", "\n"),
}


def build(name: str, size: int) -> str:
    return INPUTS[name](size)


def cached_path(data_dir: Path, name: str, size: int) -> Path:
    return data_dir / f"patho-{name}-{generate.size_label(size)}-v{INPUTS_VERSION}.txt"


def ensure(data_dir: Path, name: str, size: int) -> Path:
    path = cached_path(data_dir, name, size)
    if not path.is_file():
        data_dir.mkdir(parents=True, exist_ok=True)
        tmp = path.with_suffix(".tmp")
        with open(tmp, "w", encoding="utf-8", newline="") as f:
            f.write(build(name, size))
        os.replace(tmp, path)
    return path


# ---------------------------------------------------------------------------------------------
# Worker: one input, one fresh interpreter.

def _status_kib(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def _reset_hwm() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def _trim() -> None:
    gc.collect()
    try:
        import ctypes
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


def _measured(fn, arg):
    """(result or None, error text or None, seconds, peak KiB above the RSS before the call)."""
    _trim()
    _reset_hwm()
    base = _status_kib("VmRSS")
    t0 = time.perf_counter()
    try:
        out, err = fn(arg), None
    except Exception as e:  # noqa: BLE001 - reported, not raised
        out, err = None, f"{type(e).__name__}: {str(e)[:200]}"
    secs = time.perf_counter() - t0
    return out, err, secs, max(0, _status_kib("VmHWM") - base)


def _best_time(fn, arg, runs: int, first: float) -> float:
    """The shortest of `first` and runs - 1 more timed calls: on a shared machine the least
    disturbed run is the closest to the cost of the call."""
    best = first
    for _ in range(runs - 1):
        t0 = time.perf_counter()
        fn(arg)
        best = min(best, time.perf_counter() - t0)
    return best


def worker(path: str, runs: int) -> dict:
    import vantrel

    vantrel.compress(generate.generate("build_log", 64 * 1024).decode())
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    nbytes = os.path.getsize(path)
    digest = hashlib.sha256(text.encode("utf-8", "surrogatepass")).digest()

    res = {"bytes": nbytes}
    doc, err, secs, peak = _measured(vantrel.compress, text)
    if doc is None:
        res.update(compress_s=secs, compress_kib=peak, compress_error=err)
        return res
    res.update(compress_s=_best_time(vantrel.compress, text, runs, secs), compress_kib=peak, compress_error=err)
    res["doc_bytes"] = len(doc)
    del text
    restored, err, secs, peak = _measured(vantrel.decompress, doc)
    res.update(decompress_s=secs, decompress_kib=peak, decompress_error=err)
    if restored is not None:
        res["exact"] = hashlib.sha256(restored.encode("utf-8", "surrogatepass")).digest() == digest
        del restored
        res["decompress_s"] = _best_time(vantrel.decompress, doc, runs, secs)
    return res


# ---------------------------------------------------------------------------------------------
# Parent

def parse_bytes(text: str) -> int:
    return generate.parse_size(text)


_SCAN_REFERENCE = """
import sys, time
n, passes = int(sys.argv[1]), int(sys.argv[2])
b = b"x" * n
b.find(b"\\n")
best = None
for _ in range(3):
    t0 = time.perf_counter()
    for _ in range(passes):
        b.find(b"\\n")
    dt = time.perf_counter() - t0
    best = dt if best is None else min(best, dt)
print(best)
"""


def scan_reference(size: int, cpus: list[int], passes: int = 47) -> float | None:
    """Seconds for `passes` memchr scans of `size` bytes, pinned like the workers: what a plainly
    linear pass costs at this size on this machine. Once the text no longer fits the processor's
    caches the cost per byte rises, and t(4n)/t(n) of a linear pass exceeds 4 by itself."""
    cmd = [sys.executable, "-c", _SCAN_REFERENCE, str(size), str(passes)]
    if cpus and shutil.which("taskset"):
        cmd = ["taskset", "-c", ",".join(map(str, cpus))] + cmd
    proc = subprocess.run(cmd, capture_output=True, text=True)
    try:
        return float(proc.stdout.strip())
    except ValueError:
        return None


def run_worker(path: Path, cpus: list[int], mem_cap: int, runs: int):
    cmd = [sys.executable, str(Path(__file__).resolve()), "--worker", str(path), "--mem-cap", str(mem_cap),
           "--runs", str(runs)]
    if cpus and shutil.which("taskset"):
        cmd = ["taskset", "-c", ",".join(map(str, cpus))] + cmd
    proc = subprocess.run(cmd, capture_output=True, text=True)
    lines = [ln for ln in proc.stdout.splitlines() if ln.startswith("{")]
    if proc.returncode != 0 or not lines:
        tail = " | ".join((proc.stderr or proc.stdout).strip().splitlines()[-3:])
        how = f"exit code {proc.returncode}" if proc.returncode >= 0 else f"signal {-proc.returncode}"
        return None, f"{how}: {tail}" if tail else how
    return json.loads(lines[-1]), None


def _peak_share(res: dict) -> float:
    """The larger of the compress and decompress peaks as a share of the memory limit."""
    limit_kib = (4 * res["bytes"] + 64 * MIB) / 1024
    return max(res["compress_kib"], res.get("decompress_kib") or 0) / limit_kib


def _mib(kib: float) -> str:
    return f"{kib / 1024:.1f}"


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description="Memory and time of vantrel on pathological inputs.")
    ap.add_argument("--sizes", default="", help=f"comma-separated sizes (default {','.join(DEFAULT_SIZES)}, "
                    f"or {','.join(QUICK_SIZES)} with --quick)")
    ap.add_argument("--quick", action="store_true", help="small sizes: a smoke run")
    ap.add_argument("--only", default="", help="comma-separated input names (default: all)")
    ap.add_argument("--cpus", type=int, default=DEFAULT_CPUS, help="processors each worker is pinned to "
                    "(0: no pinning)")
    ap.add_argument("--mem-cap", default=DEFAULT_MEM_CAP, help="address-space cap per worker, e.g. 8G")
    ap.add_argument("--runs", type=int, default=DEFAULT_RUNS, help="timed calls per direction; the "
                    "shortest counts (the first alone gives the memory figure)")
    ap.add_argument("--data-dir", default=str(HERE.parent / "build" / "bench-data"))
    ap.add_argument("--json", help="also write the raw figures to this file")
    ap.add_argument("--list", action="store_true", help="print the input names and exit")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    if args.list:
        print("\n".join(INPUTS))
        return 0
    mem_cap = parse_bytes(args.mem_cap) if not args.mem_cap.isdigit() else int(args.mem_cap)
    if args.worker:
        if mem_cap > 0:
            resource.setrlimit(resource.RLIMIT_AS, (mem_cap, mem_cap))
        sys.stdout.write("\n" + json.dumps(worker(args.worker, max(1, args.runs))) + "\n")
        return 0

    size_text = args.sizes or ",".join(QUICK_SIZES if args.quick else DEFAULT_SIZES)
    try:
        sizes = sorted({generate.parse_size(s) for s in size_text.split(",") if s.strip()})
    except ValueError as e:
        ap.error(str(e))
    names = [n.strip() for n in args.only.split(",") if n.strip()] or list(INPUTS)
    unknown = [n for n in names if n not in INPUTS]
    if unknown:
        ap.error(f"unknown input(s): {', '.join(unknown)} (see --list)")
    avail = sorted(os.sched_getaffinity(0))
    cpus = avail[: args.cpus] if args.cpus > 0 else []

    print("\nPathological inputs")
    print(f"  sizes {', '.join(generate.size_label(s) for s in sizes)}; each in a fresh interpreter"
          f"{' pinned to processor(s) ' + ','.join(map(str, cpus)) if cpus else ''}; address space capped at "
          f"{args.mem_cap}")
    print("  c/d MiB = peak RSS above the interpreter with its input loaded (compress: the text, decompress:")
    print("  the document); x in = that over the input size; limit = 4 x input + 64 MiB; t(4n)/t(n) under 5",
          flush=True)

    data_dir = Path(args.data_dir)
    results: dict = {}
    rows, failures = [], []
    for name in names:
        for size in sizes:
            label = generate.size_label(size)
            print(f"  measuring {name} {label} ...", file=sys.stderr, flush=True)
            path = ensure(data_dir, name, size)
            res, err = run_worker(path, cpus, mem_cap, max(1, args.runs))
            results[name, size] = res
            if res is None:
                failures.append(f"{name} {label}: {err}")
                rows.append([name, label, "FAILED"] + ["-"] * 10)
                continue
            nb = res["bytes"]
            limit_kib = (4 * nb + 64 * MIB) / 1024
            ck, dk = res["compress_kib"], res.get("decompress_kib")
            worst = max(ck, dk or 0) / limit_kib
            over = worst > 1
            if res.get("compress_error"):
                failures.append(f"{name} {label} compress: {res['compress_error']}")
            if res.get("decompress_error"):
                failures.append(f"{name} {label} decompress: {res['decompress_error']}")
            trip = "error" if res.get("compress_error") or res.get("decompress_error") else (
                "exact" if res.get("exact") else "summary")
            rows.append([
                name, label, f"{res['compress_s']:.2f}", _mib(ck), f"{ck * 1024 / nb:.1f}",
                f"{res['decompress_s']:.2f}" if "decompress_s" in res else "-",
                _mib(dk) if dk is not None else "-", f"{dk * 1024 / nb:.1f}" if dk is not None else "-",
                f"{limit_kib / 1024:.0f}", f"{worst:.0%}", "OVER" if over else "NEAR" if worst > NEAR_LIMIT else "ok",
                f"{res['doc_bytes'] / nb:.2f}" if "doc_bytes" in res else "-", trip,
            ])
            print(f"    {'  '.join(rows[-1])}", file=sys.stderr, flush=True)

    print()
    header = ["input", "size", "comp s", "c MiB", "x in", "dec s", "d MiB", "x in", "limit", "of limit", "mem",
              "doc/in", "round trip"]
    _table(header, rows)

    pairs = [(s, 4 * s) for s in sizes if 4 * s in sizes]
    if pairs:
        print()
        trows = []
        for name in names:
            row = [name]
            for n, n4 in pairs:
                a, b = results.get((name, n)), results.get((name, n4))
                for key in ("compress_s", "decompress_s"):
                    if a and b and key in a and key in b and a[key] >= MIN_RATIO_SECONDS:
                        r = b[key] / a[key]
                        row.append(f"{r:.2f}{'' if r < 5 else ' SLOW'}")
                    elif a and b and key in a and key in b:
                        row.append("(too short)")
                    else:
                        row.append("-")
            trows.append(row)
        ref = ["(linear scan: 47 memchr passes)"]
        for n, n4 in pairs:
            a, b = scan_reference(n, cpus), scan_reference(n4, cpus)
            ref += [f"{b / a:.2f}" if a and b else "-", ""]
        trows.append(ref)
        th = ["input"]
        for n, n4 in pairs:
            th += [f"comp t({generate.size_label(n4)})/t({generate.size_label(n)})",
                   f"dec t({generate.size_label(n4)})/t({generate.size_label(n)})"]
        _table(th, trows)

    over = [f"{n} {generate.size_label(s)}" for (n, s), r in results.items() if r and _peak_share(r) > 1]
    print(f"\n  memory <= 4 x input + 64 MiB: {'met on every input' if not over else 'MISSED on ' + ', '.join(over)}")
    near = [f"{n} {generate.size_label(s)} ({_peak_share(r):.0%})" for (n, s), r in results.items()
            if r and NEAR_LIMIT < _peak_share(r) <= 1]
    print(f"  within {1 - NEAR_LIMIT:.0%} of that limit: {', '.join(near) if near else 'none'}")
    if args.json:
        Path(args.json).write_text(json.dumps(
            {f"{n}@{generate.size_label(s)}": r for (n, s), r in results.items()}, indent=1))
    if failures:
        print("\nFailures:", file=sys.stderr)
        for f in failures:
            print(f"  {f}", file=sys.stderr)
        return 1
    return 0


def _table(header: list[str], rows: list[list[str]]) -> None:
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
    fmt = lambda cells: "  ".join(c.ljust(w) if i == 0 else c.rjust(w)  # noqa: E731
                                  for i, (c, w) in enumerate(zip(cells, widths))).rstrip()
    print(fmt(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(fmt(r))


if __name__ == "__main__":
    sys.exit(main())
