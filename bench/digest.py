#!/usr/bin/env python3
"""One digest of every document the module writes for a fixed set of inputs.

The inputs: every sample of the routing corpus (tests/data/routing/*/), examples/*.txt and the
bench inputs of bench/generate.py at the chosen sizes (1M by default). Each is compressed and
its document hashed with the metadata's processing time set to 0, the one field that changes
from run to run. The process first pins itself to the processors given with --cpus (default
"5", one processor), so that the worker pool is sized to them.

Prints one line per input (its digest and name) and the digest of all of them last. With
--save FILE the lines are written to FILE as well; with --compare FILE the inputs whose
document differs from that earlier list are named, and the exit status is 1 if any does.

    PYTHONPATH=build/python python3 bench/digest.py --save /tmp/before.txt
    ... change the code, rebuild ...
    PYTHONPATH=build/python python3 bench/digest.py --compare /tmp/before.txt
"""

from __future__ import annotations

import argparse
import hashlib
import os
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))

_TIME = re.compile(rb'"processing_time_ms":\s*[0-9]+')


def document_digest(document: str) -> str:
    """The SHA-256 of a document with its processing time zeroed."""
    data = _TIME.sub(b'"processing_time_ms":0', document.encode("utf-8", "surrogatepass"))
    return hashlib.sha256(data).hexdigest()


def inputs(sizes: list[str], data_dir: Path) -> list[tuple[str, Path]]:
    import generate  # bench/generate.py

    found: list[tuple[str, Path]] = []
    for path in sorted((ROOT / "tests" / "data" / "routing").glob("*/*")):
        if path.is_file() and path.name != "manifest.toml":
            found.append((str(path.relative_to(ROOT)), path))
    for path in sorted((ROOT / "examples").glob("*.txt")):
        found.append((str(path.relative_to(ROOT)), path))
    for size in sizes:
        n = generate.parse_size(size)
        for kind in generate.KINDS:
            path = generate.ensure(data_dir, kind, n)
            found.append((f"bench:{kind}-{generate.size_label(n)}", path))
    return found


def parse_cpus(text: str) -> set[int]:
    cpus: set[int] = set()
    for part in text.split(","):
        if "-" in part:
            lo, hi = part.split("-")
            cpus.update(range(int(lo), int(hi) + 1))
        elif part:
            cpus.add(int(part))
    return cpus


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cpus", default="5", help='processors to pin to, e.g. "5" or "0-7"; "" leaves them')
    ap.add_argument("--sizes", default="1M", help="bench input sizes, comma-separated (empty: none)")
    ap.add_argument("--data", default=str(ROOT / "build" / "bench-data"), help="bench input cache")
    ap.add_argument("--save", help="write the per-input lines to this file")
    ap.add_argument("--compare", help="name the inputs whose digest differs from this saved list")
    args = ap.parse_args(argv)

    if args.cpus:
        # Before the module's first call: its worker pool is sized to the affinity mask then.
        os.sched_setaffinity(0, parse_cpus(args.cpus))
    import vantrel

    sizes = [s for s in args.sizes.split(",") if s]
    lines: list[str] = []
    total = hashlib.sha256()
    for name, path in inputs(sizes, Path(args.data)):
        text = path.read_bytes().decode("utf-8", "replace")
        digest = document_digest(vantrel.compress(text))
        lines.append(f"{digest}  {name}")
        total.update(f"{digest}  {name}\n".encode())
    for line in lines:
        print(line)
    print(f"{total.hexdigest()}  ALL ({len(lines)} inputs)")

    if args.save:
        Path(args.save).write_text("\n".join(lines) + "\n")
    if args.compare:
        before = {}
        for line in Path(args.compare).read_text().splitlines():
            digest, _, name = line.partition("  ")
            before[name] = digest
        changed = []
        for line in lines:
            digest, _, name = line.partition("  ")
            if before.get(name) != digest:
                changed.append(name if name in before else f"{name} (new)")
        for name in changed:
            print(f"CHANGED {name}")
        print(f"{len(changed)} of {len(lines)} documents differ")
        return 1 if changed else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
