"""Compresses the samples in this folder, one or more per kind of input, and prints for each the
plugin that won it, the sizes and the estimated tokens before and after.

The output document does not name the plugins that produced it; the routing probe, a small
program built beside the module (`make demo` builds it), reports them. Set VANTREL_ROUTE_PROBE to
its path; without it the plugin column shows "?".
"""
import json
import os
import pathlib
import subprocess

import vantrel

PASSTHROUGH = "dispatcher_passthrough"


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
    won = [name for _, name in sorted((-n, name) for name, n in won_bytes.items() if name != PASSTHROUGH and n > 0)]
    if not won:
        return "(none)"
    return ",".join(won[:2]) + (f" +{len(won) - 2}" if len(won) > 2 else "")


def main() -> None:
    probe = os.environ.get("VANTREL_ROUTE_PROBE")
    print(f"{'sample':28} {'plugin':26} {'bytes':>17}  {'estimated tokens':>16}  {'saved':>6}")
    totals = [0, 0, 0, 0]
    for path in sorted(pathlib.Path(__file__).parent.glob("*.txt")):
        text = path.read_text(encoding="utf-8")
        meta = json.loads(vantrel.compress(text))["metadata"]
        sizes = [meta["original_size"], meta["compressed_size"], meta["original_tokens"], meta["compressed_tokens"]]
        totals = [t + s for t, s in zip(totals, sizes)]
        print(f"{path.stem:28} {winners(probe, path):26} {sizes[0]:>7} -> {sizes[1]:>6}  "
              f"{sizes[2]:>6} -> {sizes[3]:>6}  "
              f"{100.0 * meta['token_savings'] / max(sizes[2], 1):>5.1f}%")
    saved = 100.0 * (totals[2] - totals[3]) / max(totals[2], 1)
    print(f"{'total':28} {'':26} {totals[0]:>7} -> {totals[1]:>6}  {totals[2]:>6} -> {totals[3]:>6}  {saved:>5.1f}%")


if __name__ == "__main__":
    main()
