#!/usr/bin/env python3
"""Real-token savings per family: vantrel's document against a generic log-template miner.

For every sample of the routing corpus (tests/data/routing/<family>/, one family a folder; the
demo's samples in examples/ count as their manifest says, or as "examples") and for the bench's
generated inputs, three sizes in real `o200k_base` tokens (PyPI `bpe-openai`, counted offline):

- the text as it came;
- vantrel's document as the model reads it: the tokens joined as written (a reference stays
  "$P3") plus one line per dictionary entry ("$P3 value");
- the Drain3 lossless encoding of the same text (PyPI `drain3`, default settings): its final
  template table (the templates that serve two lines or more), one line per template, plus one
  line per input line holding the line's template number and the parameters that fill the
  template's wildcards; a line of a template of its own, or one the template cannot give back
  exactly (white space other than single spaces), is written as it is.

Usage: bench/savings.py [--size 1M] [--no-generated] [--samples-only]
"""

from __future__ import annotations

import argparse
import json
import sys
import tomllib
from collections import defaultdict
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
import generate  # noqa: E402

# One call of the tokenizer refuses more than 200,000 tokens; a chunk of this many characters,
# cut at a line end, stays well below that even for text of one token per character.
CHUNK_CHARS = 100_000


def encoding():
    import bpe_openai

    return bpe_openai.get_encoding("o200k_base")


def real_tokens(enc, text: str) -> int:
    n = 0
    start = 0
    while start < len(text):
        end = min(len(text), start + CHUNK_CHARS)
        if end < len(text):
            cut = text.rfind("\n", start, end)
            if cut > start:
                end = cut + 1
        n += len(enc.encode(text[start:end]))
        start = end
    return n


def document_text(doc: dict) -> str:
    """What the model reads of a document: the joined tokens and the dictionary entries."""
    parts = []
    for tok in doc["tokens"]:
        if "Text" in tok:
            parts.append(tok["Text"])
        elif "DictRef" in tok:
            parts.append(tok["DictRef"])
        else:
            parts.append(str(tok["Marker"].get("value", "")))
    lines = []
    for kind, entries in doc["dictionary"].items():
        for ref, value in entries.items():
            if isinstance(value, dict):
                for k, v in value.items():
                    lines.append(f"{ref}.{k} {v}")
            else:
                lines.append(f"{ref} {value}")
    return "".join(parts) + ("\n" + "\n".join(lines) + "\n" if lines else "")


def drain3_lossless(text: str) -> str:
    """The Drain3 template table plus one line of parameters per input line."""
    import logging

    from drain3 import TemplateMiner

    logging.getLogger("drain3").setLevel(logging.ERROR)
    miner = TemplateMiner()
    lines = text.split("\n")
    ids = []
    for line in lines:
        ids.append(miner.add_log_message(line)["cluster_id"] if line.strip() else 0)
    templates = {c.cluster_id: c.get_template() for c in miner.drain.clusters}
    uses = defaultdict(int)
    for cid in ids:
        uses[cid] += 1
    # A template that serves one line would only repeat it: such a line is written as it is.
    out = [f"T{cid} {templates[cid]}" for cid in sorted(templates) if uses[cid] > 1]
    for line, cid in zip(lines, ids):
        if cid == 0 or uses[cid] == 1:
            out.append(line)
            continue
        template = templates[cid].split(" ")
        words = line.split(" ")
        if len(template) == len(words) and all(t == "<*>" or t == w for t, w in zip(template, words)):
            params = [w for t, w in zip(template, words) if t == "<*>"]
            out.append(" ".join([str(cid)] + params))
        else:
            out.append(line)
    return "\n".join(out)


def corpus_samples():
    """(family, path) for every sample of the routing corpus and of examples/."""
    seen = set()
    routing = ROOT / "tests" / "data" / "routing"
    for manifest in sorted(routing.rglob("*.toml")):
        data = tomllib.loads(manifest.read_text(encoding="utf-8"))
        default_family = manifest.parent.name if manifest.parent != routing else manifest.stem
        base = manifest.parent / data.get("dir", ".")
        for s in data.get("sample", []):
            path = (base / s["file"]).resolve()
            if path in seen or not path.exists():
                continue
            seen.add(path)
            yield s.get("family", default_family), path
    for path in sorted((ROOT / "examples").glob("*.txt")):
        if path.resolve() not in seen:
            yield "examples", path.resolve()


def measure(enc, text: str):
    import vantrel

    doc = json.loads(vantrel.compress(text))
    return (real_tokens(enc, text), real_tokens(enc, document_text(doc)),
            real_tokens(enc, drain3_lossless(text)))


def pct(before: int, after: int) -> str:
    return f"{100.0 * (before - after) / max(before, 1):6.1f}%"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--size", default="1M", help="size of the generated bench inputs")
    ap.add_argument("--no-generated", action="store_true", help="only the corpus samples")
    ap.add_argument("--data-dir", default=str(ROOT / "build" / "bench-data"))
    ap.add_argument("--per-sample", action="store_true", help="one row per sample as well")
    args = ap.parse_args(argv)
    try:
        enc = encoding()
        import drain3  # noqa: F401
    except ImportError as e:
        print(f"savings: {e.name} is not installed (scripts/python-requirements.txt); skipped")
        return 0

    families = defaultdict(lambda: [0, 0, 0, 0])
    rows = []
    for family, path in corpus_samples():
        text = path.read_text(encoding="utf-8", errors="replace")
        m = measure(enc, text)
        rows.append((family, path.name, *m))
        f = families[family]
        f[0] += 1
        for i in range(3):
            f[i + 1] += m[i]
    if not args.no_generated:
        out = Path(args.data_dir)
        for kind in generate.KINDS:
            path = generate.ensure(out, kind, generate.parse_size(args.size))
            m = measure(enc, path.read_text(encoding="utf-8"))
            rows.append((f"bench:{kind}", path.name, *m))
            f = families[f"bench:{kind} {args.size}"]
            f[0] += 1
            for i in range(3):
                f[i + 1] += m[i]

    if args.per_sample:
        print(f"{'family':16} {'sample':36} {'tokens':>9} {'vantrel':>9} {'drain3':>9}")
        for family, name, t, v, d in rows:
            print(f"{family:16} {name[:36]:36} {t:>9} {v:>9} {d:>9}")
        print()
    print("Real o200k_base tokens per family (vantrel: tokens + dictionary; Drain3: templates + parameters)")
    print(f"{'family':24} {'n':>3} {'tokens':>10} {'vantrel':>10} {'saved':>7} {'drain3':>10} {'saved':>7}  ahead")
    total = [0, 0, 0, 0]
    ahead = 0
    for family in sorted(families):
        n, t, v, d = families[family]
        total = [a + b for a, b in zip(total, families[family])]
        ahead += v <= d
        print(f"{family:24} {n:>3} {t:>10} {v:>10} {pct(t, v)} {d:>10} {pct(t, d)}  {'yes' if v <= d else 'no'}")
    n, t, v, d = total
    print(f"{'total':24} {n:>3} {t:>10} {v:>10} {pct(t, v)} {d:>10} {pct(t, d)}  "
          f"{ahead}/{len(families)} families ahead")
    return 0


if __name__ == "__main__":
    sys.exit(main())
