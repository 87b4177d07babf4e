"""Compresses the samples in this folder and prints sizes and token savings."""
import pathlib
import vantrel


def main() -> None:
    if not hasattr(vantrel, "compress"):
        print("vantrel is installed; compress() arrives with the pipeline, nothing to show yet.")
        return
    import json

    for path in sorted(pathlib.Path(__file__).parent.glob("*.txt")):
        text = path.read_text(encoding="utf-8")
        meta = json.loads(vantrel.compress(text))["metadata"]
        print(f"{path.name:24} {meta['original_size']:>9} -> {meta['compressed_size']:>9} bytes  "
              f"{meta['original_tokens']:>7} -> {meta['compressed_tokens']:>7} tokens")


if __name__ == "__main__":
    main()
