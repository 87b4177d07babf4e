#!/usr/bin/env python3
"""Benchmark of vantrel.compress / vantrel.decompress on generated machine output.

For each input (four kinds from bench/generate.py at each selected size) a fresh Python
subprocess loads the text, measures compress and decompress wall time over several runs
(best and median throughput in MB/s, 1 MB = 10^6 bytes of input text), the token estimates
from the document's metadata beside the real o200k_base tokens of the text and of the document
as the model reads it (bench/realtokens.py; when bpe-openai is installed), the peak resident set size around the first compress call
(VmHWM, reset just before the call where the kernel allows it) and whether decompress gave
the input back exactly. Each process first compresses a 64 KiB prefix of its input untimed,
so that the one-time building of the module's process-wide tables is not counted as
throughput. `zstd -3` runs on the same files as a speed reference (its own in-memory
benchmark mode, one thread). Finally the largest build log is compressed once
pinned to one processor and once with all of them, which shows the parallel road's speed-up,
and 1, 2 and 4 Python threads compress a 256 KiB input each at once, which shows what the
calls gain from running side by side (`--threads-only`: that table alone).

Usage: bench/run.py [--sizes 64K,1M,16M,64M] [--quick] [--data-dir build/bench-data]
The module is imported from the normal import path; `make bench` points PYTHONPATH at the
freshly built tree.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import re
import resource
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import generate  # noqa: E402

MB = 1_000_000
MIB = 1024 * 1024

# Timed runs per direction (compress, decompress) by input size, and the time after which
# no further run is started, so that a slow build still finishes in reasonable time.
FULL_RUNS = ((64 * 1024, 20), (1 * MIB, 8), (16 * MIB, 3), (None, 2))
QUICK_RUNS = ((64 * 1024, 3), (1 * MIB, 2), (None, 1))
FULL_BUDGET_S = 10.0
QUICK_BUDGET_S = 2.0
QUICK_SIZES = ("64K", "1M")

# Targets the module is measured against (reported, never enforced).
TARGET_COMPRESS_PER_CORE = 100.0  # MB/s, largest build log, one processor
TARGET_COMPRESS_ONE_PROCESSOR = 60.0  # MB/s, every input at the largest size, one processor
TARGET_SPEEDUP_PER_PROCESSOR = 0.7  # the parallel road's speed-up over the number of processors
TARGET_DECOMPRESS = 300.0  # MB/s


def runs_for(size: int, quick: bool) -> int:
    for limit, runs in QUICK_RUNS if quick else FULL_RUNS:
        if limit is None or size <= limit:
            return runs
    raise AssertionError("unreachable")


# ---------------------------------------------------------------------------------------------
# Worker: runs in a fresh interpreter per input so that its memory high-water mark is its own.

def _status_kib(field: str) -> int | None:
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def _reset_hwm() -> bool:
    """Resets VmHWM to the current RSS (Linux >= 4.0); False where that is not allowed."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def _peak_kib() -> int:
    hwm = _status_kib("VmHWM")
    if hwm is not None:
        return hwm
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB on Linux


def _metadata(doc: str) -> dict:
    """The "metadata" member of an output document, read from its tail ("metadata" is last)."""
    at = doc.rfind('"metadata":')
    if at >= 0:
        try:
            return json.loads(doc[at + len('"metadata":'): -1])
        except ValueError:
            pass
    return json.loads(doc).get("metadata", {})


def _timed(fn, arg, runs: int, budget: float):
    """First result, list of wall times, CPU seconds of the first call."""
    r0 = resource.getrusage(resource.RUSAGE_SELF)
    t0 = time.perf_counter()
    first = fn(arg)
    times = [time.perf_counter() - t0]
    r1 = resource.getrusage(resource.RUSAGE_SELF)
    cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
    while len(times) < runs and sum(times) < budget:
        t0 = time.perf_counter()
        fn(arg)
        times.append(time.perf_counter() - t0)
    return first, times, cpu


def worker(path: str, runs: int, budget: float, compress_only: bool) -> dict:
    import gc

    import vantrel

    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    nbytes = os.path.getsize(path)
    # Warm-up on a prefix: the module builds its process-wide tables (patterns, classifier
    # model, catalogs) on first use, a one-time cost that is not throughput.
    cut = text.rfind("\n", 0, 64 * 1024)
    vantrel.compress(text[: cut + 1] if cut >= 0 else text[: 64 * 1024])
    gc.collect()

    reset = _reset_hwm()
    base_kib = _status_kib("VmRSS") or 0
    # The first compress call is both a timed run and the one whose memory peak is taken.
    r0 = resource.getrusage(resource.RUSAGE_SELF)
    t0 = time.perf_counter()
    doc = vantrel.compress(text)
    c_times = [time.perf_counter() - t0]
    r1 = resource.getrusage(resource.RUSAGE_SELF)
    peak_c = _peak_kib()
    c_cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
    while len(c_times) < runs and sum(c_times) < budget:
        t0 = time.perf_counter()
        vantrel.compress(text)
        c_times.append(time.perf_counter() - t0)

    result = {
        "bytes": nbytes,
        "compress_s": c_times,
        "compress_cpu_s": c_cpu,
        "peak_kib": peak_c,
        "base_kib": base_kib,
        "hwm_reset": reset,
        "doc_bytes": len(doc.encode("utf-8")),
        "metadata": _metadata(doc),
        "cpus": len(os.sched_getaffinity(0)),
    }
    if not compress_only:
        _reset_hwm()
        restored, d_times, _ = _timed(vantrel.decompress, doc, runs, budget)
        result["decompress_s"] = d_times
        result["decompress_peak_kib"] = _peak_kib()
        result["exact"] = restored == text
        # The reader's real tokens (o200k_base, bench/realtokens.py) beside the estimate, when
        # the measuring tool is installed; counted after every timing.
        sys.path.insert(0, str(Path(__file__).resolve().parent))
        import realtokens

        if realtokens.available():
            result["real_tokens"] = [realtokens.real_tokens(text), realtokens.document_cost(doc)]
    return result


def worker_main(args) -> int:
    if args.pin is not None:
        os.sched_setaffinity(0, {args.pin})
    out = worker(args.worker, args.runs, args.budget, args.compress_only)
    sys.stdout.write("\n" + json.dumps(out) + "\n")
    return 0


THREAD_COUNTS = (1, 2, 4)
THREAD_INPUT_SIZE = 256 * 1024  # under the parallel road's threshold: one call, one thread of work


def threads_worker(path: str, seconds: float) -> dict:
    """Aggregate compress throughput of 1, 2 and 4 Python threads calling compress at once."""
    import threading

    import vantrel

    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    vantrel.compress(text)  # process-wide tables built before any timing
    t0 = time.perf_counter()
    vantrel.compress(text)
    one = max(time.perf_counter() - t0, 1e-6)
    calls = max(4, int(seconds / one))
    out = {}
    for n in THREAD_COUNTS:
        def work():
            for _ in range(calls):
                vantrel.compress(text)
        threads = [threading.Thread(target=work) for _ in range(n)]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        out[str(n)] = {"seconds": time.perf_counter() - t0, "calls": n * calls}
    return out


def threads_section(data_dir: Path, seed: int, seconds: float) -> list[str]:
    """Prints the Python-threads table; returns the failures."""
    failures = []
    print(f"\nPython threads: each compresses its own copy of the input over and over "
          f"({generate.size_label(THREAD_INPUT_SIZE)}, one thread of work per call)", flush=True)
    rows = []
    for kind in generate.KINDS:
        path = generate.ensure(data_dir, kind, THREAD_INPUT_SIZE, seed)
        cmd = [sys.executable, str(Path(__file__).resolve()), "--threads-worker", str(path),
               "--budget", str(seconds)]
        proc = subprocess.run(cmd, capture_output=True, text=True)
        lines = [ln for ln in proc.stdout.splitlines() if ln.startswith("{")]
        if proc.returncode != 0 or not lines:
            failures.append(f"threads, {kind}: exit code {proc.returncode}: {proc.stderr.strip()[-400:]}")
            continue
        res = json.loads(lines[-1])
        rates = {n: mbps(THREAD_INPUT_SIZE * res[str(n)]["calls"], res[str(n)]["seconds"]) for n in THREAD_COUNTS}
        rows.append([kind] + [f"{rates[n]:.1f} ({rates[n] / rates[1]:.2f}x)" for n in THREAD_COUNTS])
    print_table(["input"] + [f"{n} thread{'s' if n > 1 else ''} MB/s" for n in THREAD_COUNTS], rows)
    return failures


# ---------------------------------------------------------------------------------------------
# Parent

def run_worker(path: Path, runs: int, budget: float, compress_only=False, pin: int | None = None):
    cmd = [sys.executable, str(Path(__file__).resolve()), "--worker", str(path),
           "--runs", str(runs), "--budget", str(budget)]
    if compress_only:
        cmd.append("--compress-only")
    if pin is not None:
        if shutil.which("taskset"):
            cmd = ["taskset", "-c", str(pin)] + cmd
        else:
            cmd += ["--pin", str(pin)]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    lines = [ln for ln in proc.stdout.splitlines() if ln.startswith("{")]
    if proc.returncode != 0 or not lines:
        tail = "\n".join((proc.stderr or proc.stdout).strip().splitlines()[-8:])
        how = f"exit code {proc.returncode}" if proc.returncode >= 0 else f"signal {-proc.returncode}"
        return None, f"{how}: {tail}" if tail else how
    return json.loads(lines[-1]), None


_ZSTD_LINE = re.compile(r"([\d.]+)\s*MB/s\s+([\d.]+)\s*MB/s")


def zstd_speeds(path: Path):
    """(compress MB/s, decompress MB/s) of `zstd -3` on one thread, or None."""
    exe = shutil.which("zstd")
    if not exe:
        return None
    proc = subprocess.run([exe, "-b3", "-i1", "-T1", "-q", str(path)], capture_output=True, text=True)
    m = _ZSTD_LINE.search(proc.stdout + proc.stderr)
    if proc.returncode != 0 or not m:
        return None
    return float(m.group(1)), float(m.group(2))


def mbps(nbytes: int, seconds: float) -> float:
    return nbytes / seconds / MB if seconds > 0 else float("inf")


def fmt_rate(x: float | None) -> str:
    if x is None:
        return "-"
    return f"{x:.1f}" if x < 100 else f"{x:.0f}"


def fmt_ratio(ours: float | None, ref: float | None) -> str:
    if not ours or not ref:
        return "-"
    return f"{ours / ref:.2f}x"


def print_table(header: list[str], rows: list[list[str]], right_from: int = 1) -> None:
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]

    def line(cells):
        out = []
        for i, (c, w) in enumerate(zip(cells, widths)):
            out.append(c.ljust(w) if i < right_from else c.rjust(w))
        return "  ".join(out).rstrip()

    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))


def git_describe() -> str:
    try:
        rev = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                             cwd=HERE).stdout.strip()
        dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, cwd=HERE).stdout.strip()
        return rev + ("+dirty" if dirty else "") if rev else "unknown"
    except OSError:
        return "unknown"


def build_type(module_file: str | None) -> str:
    if not module_file:
        return "unknown"
    # build/python/vantrel/__init__.py of a build tree
    parents = Path(module_file).resolve().parents
    if len(parents) < 3:
        return "unknown"
    cache = parents[2] / "CMakeCache.txt"
    try:
        for line in cache.read_text().splitlines():
            if line.startswith("CMAKE_BUILD_TYPE:"):
                return line.split("=", 1)[1] or "(none)"
    except OSError:
        pass
    return "unknown"


def cpu_model() -> str:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description="Benchmark vantrel.compress / decompress.")
    ap.add_argument("--sizes", default="", help="comma-separated sizes, e.g. 64K,1M (default: all four, "
                    "or 64K,1M with --quick)")
    ap.add_argument("--quick", action="store_true", help="few runs, small sizes: a smoke run")
    ap.add_argument("--data-dir", default=str(HERE.parent / "build" / "bench-data"))
    ap.add_argument("--seed", type=int, default=generate.DEFAULT_SEED)
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    ap.add_argument("--runs", type=int, default=1, help=argparse.SUPPRESS)
    ap.add_argument("--budget", type=float, default=FULL_BUDGET_S, help=argparse.SUPPRESS)
    ap.add_argument("--compress-only", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--pin", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--threads-worker", help=argparse.SUPPRESS)
    ap.add_argument("--threads-only", action="store_true",
                    help="only the table of Python threads compressing at once")
    args = ap.parse_args(argv)
    if args.worker:
        return worker_main(args)
    if args.threads_worker:
        sys.stdout.write("\n" + json.dumps(threads_worker(args.threads_worker, args.budget)) + "\n")
        return 0
    if args.threads_only:
        failures = threads_section(Path(args.data_dir), args.seed, 1.0 if args.quick else 3.0)
        for f in failures:
            print(f"  {f}", file=sys.stderr)
        return 1 if failures else 0

    try:
        import vantrel
    except ImportError as e:
        print(f"bench: cannot import vantrel ({e}); build it first (make bench does).", file=sys.stderr)
        return 1
    if not (callable(getattr(vantrel, "compress", None)) and callable(getattr(vantrel, "decompress", None))):
        print(f"bench: the vantrel module at {getattr(vantrel, '__file__', '?')} has no compress/decompress "
              "functions yet; nothing to measure. (The generator works: python3 bench/generate.py.)")
        return 0

    size_text = args.sizes or ",".join(QUICK_SIZES if args.quick else generate.DEFAULT_SIZES)
    try:
        sizes = sorted({generate.parse_size(s) for s in size_text.split(",") if s.strip()})
    except ValueError as e:
        ap.error(str(e))
    if not sizes:
        ap.error("no sizes given")
    budget = QUICK_BUDGET_S if args.quick else FULL_BUDGET_S
    ncpu = len(os.sched_getaffinity(0))

    print("vantrel benchmark")
    print(f"  module   {vantrel.__file__} (build type: {build_type(getattr(vantrel, '__file__', None))}, "
          f"commit {git_describe()})")
    print(f"  machine  {cpu_model()}, {ncpu} processor(s) available, Python {platform.python_version()}")
    zv = subprocess.run(["zstd", "-V"], capture_output=True, text=True).stdout.strip() if shutil.which("zstd") else ""
    print(f"  ref      {zv.split(',')[0].strip('* ') if zv else 'zstd not found (apt-get install zstd): no reference'}")
    print(f"  sizes    {', '.join(generate.size_label(s) for s in sizes)}; seed {args.seed}"
          f"{'; quick run' if args.quick else ''}")
    print("  MB/s = 10^6 bytes of input text per second (decompress too); x zstd = our best / zstd -3")
    print("  base/peak MiB = process RSS before / at most during the first compress call (interpreter and")
    print("  input string included); limit = 4 x input + 64 MiB", flush=True)

    data_dir = Path(args.data_dir)
    t_start = time.monotonic()
    files = {}
    for kind in generate.KINDS:
        for size in sizes:
            path = generate.cached_path(data_dir, kind, size, args.seed)
            if not (path.is_file() and path.stat().st_size == size):
                print(f"  generating {path.name} ...", file=sys.stderr, flush=True)
            files[kind, size] = generate.ensure(data_dir, kind, size, args.seed)

    header = ["input", "size", "runs", "comp best", "comp med", "zstd c", "x zstd", "dec best", "dec med",
              "zstd d", "x zstd", "tok before", "tok after", "tok %", "real before", "real after", "real %",
              "base MiB", "peak MiB", "limit MiB", "mem", "round trip"]
    rows, failures, results = [], [], {}
    for size in sizes:
        for kind in generate.KINDS:
            path = files[kind, size]
            print(f"  measuring {kind} {generate.size_label(size)} ...", file=sys.stderr, flush=True)
            res, err = run_worker(path, runs_for(size, args.quick), budget)
            z = zstd_speeds(path)
            label = generate.size_label(size)
            if res is None:
                failures.append(f"{kind} {label}: {err}")
                rows.append([kind, label, "-", "FAILED"] + ["-"] * (len(header) - 4))
                continue
            results[kind, size] = res
            c = [mbps(size, t) for t in res["compress_s"]]
            d = [mbps(size, t) for t in res["decompress_s"]]
            meta = res["metadata"]
            before, after = meta.get("original_tokens"), meta.get("compressed_tokens")
            tok_pct = f"{100.0 * after / before:.1f}" if before and after is not None else "-"
            real = res.get("real_tokens")
            real_cells = [str(real[0]), str(real[1]), f"{100.0 * real[1] / max(real[0], 1):.1f}"] if real else ["-"] * 3
            peak = res["peak_kib"] / 1024
            limit = 4 * size / MIB + 64
            rows.append([
                kind, label, str(len(c)),
                fmt_rate(max(c)), fmt_rate(statistics.median(c)), fmt_rate(z and z[0]), fmt_ratio(max(c), z and z[0]),
                fmt_rate(max(d)), fmt_rate(statistics.median(d)), fmt_rate(z and z[1]), fmt_ratio(max(d), z and z[1]),
                str(before if before is not None else "-"), str(after if after is not None else "-"), tok_pct,
                *real_cells,
                f"{res['base_kib'] / 1024:.1f}", f"{peak:.1f}", f"{limit:.0f}", "ok" if peak <= limit else "OVER",
                "exact" if res["exact"] else "differs",
            ])
    print()
    print_table(header, rows)
    if results and not next(iter(results.values()))["hwm_reset"]:
        print("  note: VmHWM could not be reset here; peak memory includes loading the input.")

    # The parallel road: the largest build log, pinned to one processor and with all of them.
    big = sizes[-1]
    path = files["build_log", big]
    runs = runs_for(big, args.quick)
    print(f"\nParallel road: build_log {generate.size_label(big)}, compress, best of up to {runs} run(s)",
          flush=True)
    print(f"  measuring build_log {generate.size_label(big)} on 1 and on {ncpu} processor(s) ...",
          file=sys.stderr, flush=True)
    cpu0 = min(os.sched_getaffinity(0))
    one, err1 = run_worker(path, runs, budget, compress_only=True, pin=cpu0)
    allp, err2 = run_worker(path, runs, budget, compress_only=True)
    prow = []
    for name, res, err in ((f"1 processor (taskset -c {cpu0})", one, err1), (f"all {ncpu} processors", allp, err2)):
        if res is None:
            failures.append(f"parallel road, {name}: {err}")
            prow.append([name, "FAILED", "-", "-"])
            continue
        best = mbps(big, min(res["compress_s"]))
        first_wall = res["compress_s"][0]
        prow.append([name, fmt_rate(best), f"{res['compress_cpu_s'] / first_wall:.2f}" if first_wall else "-",
                     f"{res['peak_kib'] / 1024:.1f}"])
    print_table(["processors", "comp MB/s", "cpu/wall", "peak MiB"], prow)
    speedup = None
    if one and allp:
        speedup = min(one["compress_s"]) / min(allp["compress_s"])
        print(f"  speed-up with {ncpu} processors: {speedup:.2f}x")

    failures += threads_section(Path(args.data_dir), args.seed, 1.0 if args.quick else 3.0)

    # Every other input of the largest size on one processor too, for the per-input target.
    single = {"build_log": one}
    for kind in generate.KINDS:
        if kind == "build_log":
            continue
        res, err = run_worker(files[kind, big], runs, budget, compress_only=True, pin=cpu0)
        if res is None:
            failures.append(f"{kind} {generate.size_label(big)} on one processor: {err}")
        single[kind] = res

    # Targets: measured and reported, never enforced.
    print("\nTargets")
    label = generate.size_label(big)
    rates = {k: mbps(big, min(r["compress_s"])) for k, r in single.items() if r}
    if rates:
        low = min(rates.values())
        mark = "met" if low >= TARGET_COMPRESS_ONE_PROCESSOR else "MISSED"
        print(f"  compress >= {TARGET_COMPRESS_ONE_PROCESSOR:.0f} MB/s on every input, {label}, one processor: "
              + ", ".join(f"{k} {v:.1f}" for k, v in rates.items()) + f"  {mark}")
    if speedup is not None:
        want = TARGET_SPEEDUP_PER_PROCESSOR * ncpu
        print(f"  parallel speed-up >= {want:.1f}x ({TARGET_SPEEDUP_PER_PROCESSOR} x {ncpu} processors), "
              f"build_log {label}: {speedup:.2f}x  {'met' if speedup >= want else 'MISSED'}")
    if one:
        per_core = mbps(big, min(one["compress_s"]))
        mark = "met" if per_core >= TARGET_COMPRESS_PER_CORE else "MISSED"
        note = "" if big == 64 * MIB else f" (measured on {label}; the target names 64M)"
        print(f"  compress >= {TARGET_COMPRESS_PER_CORE:.0f} MB/s per core, build_log {label}, one processor: "
              f"{per_core:.1f} MB/s  {mark}{note}")
    if ("build_log", big) in results:
        dec = mbps(big, min(results["build_log", big]["decompress_s"]))
        mark = "met" if dec >= TARGET_DECOMPRESS else "MISSED"
        print(f"  decompress >= {TARGET_DECOMPRESS:.0f} MB/s, build_log {label}: {dec:.1f} MB/s  {mark}")
        slow = [(mbps(s, min(r["decompress_s"])), k, s) for (k, s), r in results.items()]
        worst = min(slow)
        mark = "met" if worst[0] >= TARGET_DECOMPRESS else "MISSED"
        print(f"    slowest decompress of all inputs: {worst[0]:.1f} MB/s ({worst[1]} {generate.size_label(worst[2])})"
              f"  {mark}")
    over = [f"{k} {generate.size_label(s)}" for (k, s), r in results.items()
            if r["peak_kib"] / 1024 > 4 * s / MIB + 64]
    print(f"  peak memory during compress <= 4 x input + 64 MiB: "
          f"{'met on every measured input' if not over else 'MISSED on ' + ', '.join(over)}")
    print(f"\nTotal time {time.monotonic() - t_start:.0f} s")

    if failures:
        print("\nFailures:", file=sys.stderr)
        for f in failures:
            print(f"  {f}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
