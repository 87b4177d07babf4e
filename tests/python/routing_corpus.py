"""The routing corpus: real tool output (and the demo samples) with the plugins acceptable for each.

Samples live in family folders under tests/data/routing/, each with a manifest.toml:

    [[sample]]
    file = "dpkg_l.txt"
    accept = ["generic_text"]   # plugins acceptable for it
    negative = true             # text outside every summarising plugin's format
    command = "dpkg -l | head -120"

tests/data/routing/examples.toml lists the demo samples of examples/ the same way, with a
`family` key each. The tools are run once and their output stored; nothing here reruns them.
"""

import dataclasses
import json
import pathlib
import subprocess
import tomllib

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "data" / "routing"
EXAMPLES_MANIFEST = CORPUS / "examples.toml"
KEYS = {"file", "accept", "negative", "command", "family"}


@dataclasses.dataclass(frozen=True)
class Sample:
    path: pathlib.Path
    family: str
    accept: tuple
    negative: bool
    command: str

    @property
    def name(self):
        """A stable id: the path under tests/data/routing/, or examples/<file> for a demo sample."""
        try:
            return self.path.relative_to(CORPUS).as_posix()
        except ValueError:
            return self.path.relative_to(ROOT).as_posix()


def _read(manifest, family):
    with open(manifest, "rb") as f:
        rows = tomllib.load(f).get("sample", [])
    samples = []
    for row in rows:
        unknown = set(row) - KEYS
        if unknown or not {"file", "accept", "command"} <= set(row) or not row["accept"]:
            raise ValueError(f"{manifest}: bad sample row {row}")
        path = (manifest.parent / row["file"]).resolve()
        samples.append(Sample(path, row.get("family", family), tuple(row["accept"]),
                              bool(row.get("negative", False)), row["command"]))
    return samples


def load():
    """Every sample of the corpus and of examples/, in a stable order."""
    samples = []
    for manifest in sorted(CORPUS.glob("*/manifest.toml")):
        samples += _read(manifest, manifest.parent.name)
    samples += _read(EXAMPLES_MANIFEST, None)
    return samples


def stored_files():
    """The sample files on disk that a manifest should list."""
    files = {p.resolve() for p in CORPUS.glob("*/*") if p.name != "manifest.toml"}
    files |= {p.resolve() for p in (ROOT / "examples").glob("*.txt")}
    return files


def probe_records(probe, paths):
    """The routing probe's record of each file, in order: "slices", "bytes" and "rewrites" per
    plugin, and the document's "metadata"."""
    out = subprocess.run([probe, *(str(p) for p in paths)], check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return [json.loads(line) for line in out]
