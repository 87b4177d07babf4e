"""Compresses the samples in this folder and prints sizes and estimated tokens."""
import json
import pathlib

import vantrel


def main() -> None:
    print(f"{'sample':24} {'bytes':>21}  {'estimated tokens':>18}  {'saved':>6}")
    for path in sorted(pathlib.Path(__file__).parent.glob("*.txt")):
        text = path.read_text(encoding="utf-8")
        meta = json.loads(vantrel.compress(text))["metadata"]
        print(f"{path.name:24} {meta['original_size']:>9} -> {meta['compressed_size']:>9}  "
              f"{meta['original_tokens']:>7} -> {meta['compressed_tokens']:>7}  "
              f"{100.0 * meta['token_savings'] / max(meta['original_tokens'], 1):>5.1f}%")


if __name__ == "__main__":
    main()
