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

A second table does the same, file by file, for the real-log set of bench/logs/ (application
and system logs written on one machine by real programs and logging libraries in their default
formats; bench/logs/manifest.toml names the command that made each) and tells whether
vantrel's restore gives the file back byte for byte.

Usage: bench/savings.py [--size 1M] [--no-generated] [--no-logs] [--logs-only]
"""

from __future__ import annotations

import argparse
import sys
import tomllib
from collections import defaultdict
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
import generate  # noqa: E402
import realtokens  # noqa: E402
from realtokens import corpus_samples, document_text  # noqa: E402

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


def measure(text: str):
    return measure_with_restore(text)[:3]


def measure_with_restore(text: str):
    """Tokens of the text, of vantrel's document and of Drain3's encoding; whether the document
    restores the text byte for byte."""
    import vantrel

    packed = vantrel.compress(text)
    count = realtokens.real_tokens
    exact = vantrel.decompress(packed) == text
    return count(text), count(document_text(packed)), count(drain3_lossless(text)), exact


LOGS = HERE / "logs"


def real_logs(directory: Path = LOGS):
    """(file name, what made it, path) of each file the real-log manifest lists, in its order."""
    manifest = tomllib.loads((directory / "manifest.toml").read_text(encoding="utf-8"))
    return [(entry["file"], entry["made_by"], directory / entry["file"]) for entry in manifest["file"]]


def report_real_logs(directory: Path = LOGS) -> None:
    print("Real o200k_base tokens per real log (vantrel: tokens + dictionary; Drain3: templates + parameters)")
    print(f"{'file':30} {'lines':>6} {'tokens':>9} {'vantrel':>9} {'saved':>7} {'drain3':>9} {'saved':>7}  "
          f"ahead  restore")
    total = [0, 0, 0, 0]
    ahead = exact_files = 0
    entries = real_logs(directory)
    for name, _made_by, path in entries:
        text = path.read_bytes().decode("utf-8", errors="replace")
        t, v, d, exact = measure_with_restore(text)
        total = [total[0] + text.count("\n"), total[1] + t, total[2] + v, total[3] + d]
        ahead += v <= d
        exact_files += exact
        print(f"{name[:30]:30} {text.count(chr(10)):>6} {t:>9} {v:>9} {pct(t, v)} {d:>9} {pct(t, d)}  "
              f"{'yes' if v <= d else 'no':5}  {'exact' if exact else 'differs'}")
    lines, t, v, d = total
    print(f"{'total':30} {lines:>6} {t:>9} {v:>9} {pct(t, v)} {d:>9} {pct(t, d)}  "
          f"{ahead}/{len(entries)} ahead, {exact_files}/{len(entries)} restored exactly")


def pct(before: int, after: int) -> str:
    return f"{100.0 * (before - after) / max(before, 1):6.1f}%"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--size", default="1M", help="size of the generated bench inputs")
    ap.add_argument("--no-generated", action="store_true", help="only the corpus samples")
    ap.add_argument("--data-dir", default=str(ROOT / "build" / "bench-data"))
    ap.add_argument("--per-sample", action="store_true", help="one row per sample as well")
    ap.add_argument("--no-logs", action="store_true", help="leave out the real-log set of bench/logs/")
    ap.add_argument("--logs-only", action="store_true", help="only the real-log set of bench/logs/")
    args = ap.parse_args(argv)
    try:
        realtokens.encoding()
        import drain3  # noqa: F401
    except ImportError as e:
        print(f"savings: {e.name} is not installed (scripts/python-requirements.txt); skipped")
        return 0
    if args.logs_only:
        report_real_logs()
        return 0

    families = defaultdict(lambda: [0, 0, 0, 0])
    rows = []
    for family, path in corpus_samples():
        text = path.read_text(encoding="utf-8", errors="replace")
        m = measure(text)
        rows.append((family, path.name, *m))
        f = families[family]
        f[0] += 1
        for i in range(3):
            f[i + 1] += m[i]
    if not args.no_generated:
        out = Path(args.data_dir)
        for kind in generate.KINDS:
            path = generate.ensure(out, kind, generate.parse_size(args.size))
            m = measure(path.read_text(encoding="utf-8"))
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
    if not args.no_logs:
        print()
        report_real_logs()
    return 0


if __name__ == "__main__":
    sys.exit(main())
