#!/usr/bin/env python3
"""Digest of the documents the module writes: a guard for changes that must not alter output.

Compresses every sample of the routing corpus (tests/data/routing/**), every examples/*.txt and
the four generated benchmark inputs at 1M, and prints one line per input: the sha256 of its
document (the metadata's processing_time_ms set to 0, the only member that varies from run to
run) and the sha256 of what decompress gives back. Save the output of an unchanged tree, then
compare after each change:

    taskset -c 6 bench/doc_digest.py > /tmp/ref.txt
    taskset -c 6 bench/doc_digest.py --compare /tmp/ref.txt

Run it pinned to one processor (as above) for the one-processor road; the module is imported
from the normal import path (PYTHONPATH=build/python for the freshly built tree).
"""

from __future__ import annotations

import argparse
import hashlib
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
import generate  # noqa: E402

TIME_FIELD = re.compile(r'"processing_time_ms":\d+')


def inputs(data_dir: Path) -> list[Path]:
    files = sorted(p for p in (ROOT / "tests/data/routing").rglob("*")
                   if p.is_file() and p.name != "manifest.toml")
    files += sorted((ROOT / "examples").glob("*.txt"))
    size = generate.parse_size("1M")
    for kind in ("build_log", "access_log", "json_log", "git_log"):
        files.append(Path(generate.ensure(data_dir, kind, size)))
    return files


def digest(vantrel, path: Path) -> str:
    text = path.read_bytes().decode("utf-8", errors="surrogateescape")
    try:
        doc = vantrel.compress(text)
    except (UnicodeEncodeError, RuntimeError) as exc:  # a sample the module refuses
        return f"error:{type(exc).__name__} -"
    doc = TIME_FIELD.sub('"processing_time_ms":0', doc)
    restored = vantrel.decompress(doc)
    h_doc = hashlib.sha256(doc.encode("utf-8", errors="surrogatepass")).hexdigest()[:24]
    h_out = hashlib.sha256(restored.encode("utf-8", errors="surrogatepass")).hexdigest()[:24]
    return f"{h_doc} {h_out}"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data-dir", default=str(ROOT / "build/bench-data"))
    ap.add_argument("--compare", help="reference output of an earlier run")
    args = ap.parse_args()
    import vantrel

    lines = []
    for path in inputs(Path(args.data_dir)):
        try:
            name = str(path.relative_to(ROOT))
        except ValueError:
            name = path.name
        lines.append(f"{digest(vantrel, path)} {name}")
    if not args.compare:
        print("\n".join(lines))
        return 0
    ref = {ln.rsplit(" ", 1)[-1]: ln for ln in Path(args.compare).read_text().splitlines()}
    bad = [ln for ln in lines if ref.get(ln.rsplit(" ", 1)[-1]) != ln]
    missing = set(ref) - {ln.rsplit(" ", 1)[-1] for ln in lines}
    for ln in bad:
        print("CHANGED", ln)
    for name in sorted(missing):
        print("MISSING", name)
    print(f"{len(lines)} inputs, {len(bad)} changed, {len(missing)} missing")
    return 1 if bad or missing else 0


if __name__ == "__main__":
    sys.exit(main())
