"""The version-control compact mode is off in the module: compress gives every version-control
sample exactly the output recorded before the compact-mode code was part of the plugin (the diff
sample's since the slicer keeps a hunk whole, which hands the diff to its own plugin)."""

import json
import pathlib

import pytest

import vantrel

SAMPLES = pathlib.Path(__file__).parent / "fixtures" / "vcs_samples"
RECORDED = json.loads((pathlib.Path(__file__).parent / "fixtures" / "vcs_compress_off.json").read_text())


def variants(text):
    """The sample as written, with CRLF line ends, and without its final line feed."""
    return {
        "lf": text,
        "crlf": text.replace("\n", "\r\n"),
        "no_final_lf": text.rstrip("\n"),
    }


def stable(output_json):
    """The output without the fields that vary from run to run (timings)."""
    doc = json.loads(output_json)
    meta = {k: v for k, v in doc["metadata"].items() if "time" not in k}
    return {"tokens": doc["tokens"], "dictionary": doc["dictionary"], "metadata": meta}


CASES = [(p.name, kind) for p in sorted(SAMPLES.glob("*.txt")) for kind in ("lf", "crlf", "no_final_lf")]


def test_every_sample_was_recorded():
    assert sorted(RECORDED) == sorted(f"{name}:{kind}" for name, kind in CASES)


@pytest.mark.parametrize("name,kind", CASES)
def test_compress_output_is_unchanged(name, kind):
    text = variants((SAMPLES / name).read_text())[kind]
    assert stable(vantrel.compress(text)) == RECORDED[f"{name}:{kind}"]
