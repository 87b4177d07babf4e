"""Compresses the samples in this folder, one or more per kind of input, and prints for each the
plugin that won it, the sizes, the estimated tokens before and after (the document's metadata:
bytes / 4) and, beside them, the real tokens of the model's tokenizer (o200k_base, counted with
PyPI bpe-openai by bench/realtokens.py: the text, against the document as the model reads it,
`vantrel.render`, its dictionary included).

The output document does not name the plugins that produced it; the routing probe, a small
program built beside the module (`make demo` builds it), reports them. Set VANTREL_ROUTE_PROBE to
its path; without it the plugin column shows "?".
"""
import json
import os
import pathlib
import subprocess
import sys

import vantrel

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "bench"))
import realtokens  # noqa: E402

PASSTHROUGH = "dispatcher_passthrough"
# Lines that repeat an earlier line: the probe counts them apart, they went to no plugin.
REPEATED = "repeated"


def winners(probe, path):
    """The plugins that won the most bytes of the sample (two at most), with the number of others
    that won some."""
    if not probe:
        return "?"
    try:
        out = subprocess.run([probe, str(path)], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return "?"
    won_bytes = json.loads(out)["bytes"]
    won = [name for _, name in sorted((-n, name) for name, n in won_bytes.items() if name not in (PASSTHROUGH, REPEATED) and n > 0)]
    if not won:
        return "(none)"
    return ",".join(won[:2]) + (f" +{len(won) - 2}" if len(won) > 2 else "")


def main() -> None:
    probe = os.environ.get("VANTREL_ROUTE_PROBE")
    real = realtokens.available()
    print(f"{'sample':28} {'plugin':26} {'bytes':>17}  {'estimated tokens':>16}  {'saved':>6}"
          + (f"  {'real tokens':>15}  {'saved':>6}" if real else ""))
    totals = [0, 0, 0, 0, 0, 0]
    for path in sorted(pathlib.Path(__file__).parent.glob("*.txt")):
        text = path.read_text(encoding="utf-8")
        packed = vantrel.compress(text)
        doc = json.loads(packed)
        meta = doc["metadata"]
        sizes = [meta["original_size"], meta["compressed_size"], meta["original_tokens"], meta["compressed_tokens"]]
        sizes += [realtokens.real_tokens(text), realtokens.document_cost(packed)] if real else [0, 0]
        totals = [t + s for t, s in zip(totals, sizes)]
        line = (f"{path.stem:28} {winners(probe, path):26} {sizes[0]:>7} -> {sizes[1]:>6}  "
                f"{sizes[2]:>6} -> {sizes[3]:>6}  "
                f"{100.0 * meta['token_savings'] / max(sizes[2], 1):>5.1f}%")
        if real:
            line += f"  {sizes[4]:>6} -> {sizes[5]:>6}  {100.0 * (sizes[4] - sizes[5]) / max(sizes[4], 1):>5.1f}%"
        print(line)
    saved = 100.0 * (totals[2] - totals[3]) / max(totals[2], 1)
    line = f"{'total':28} {'':26} {totals[0]:>7} -> {totals[1]:>6}  {totals[2]:>6} -> {totals[3]:>6}  {saved:>5.1f}%"
    if real:
        line += f"  {totals[4]:>6} -> {totals[5]:>6}  {100.0 * (totals[4] - totals[5]) / max(totals[4], 1):>5.1f}%"
    print(line)
    if not real:
        print("(real tokens: install bpe-openai, scripts/python-requirements.txt)")


if __name__ == "__main__":
    main()
