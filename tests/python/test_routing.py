"""The routing probe: what it reports is what the module does.

The output document does not name the plugin that produced a token, so the routing probe (built
with the tests, build/tests/route_probe) compresses a file the way `vantrel.compress` does and
reports the slices and bytes each plugin won. The confusion test (test_confusion.py) judges the
routing of the whole corpus with it; these tests check the probe itself.
"""

import json
import pathlib

import pytest

import routing_corpus
import vantrel

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def corpus_routes(route_probe):
    corpus = routing_corpus.load()
    return list(zip(corpus, routing_corpus.probe_records(route_probe, [s.path for s in corpus]), strict=True))


def route(probe, sample):
    """The probe's record of one file, compressed as `vantrel.compress` does it."""
    return routing_corpus.probe_records(probe, [ROOT / sample])[0]


def test_probe_matches_the_module(route_probe):
    """The probe's document is the module's: the same sizes and token counts for a sample."""
    sample = ROOT / "examples" / "pytest_run.txt"
    meta = json.loads(vantrel.compress(sample.read_text(encoding="utf-8")))["metadata"]
    probed = route(route_probe, sample)["metadata"]
    for key in ("original_size", "compressed_size", "original_tokens", "compressed_tokens", "slice_count"):
        assert probed[key] == meta[key], key


def test_probe_bytes_account_for_the_whole_file(corpus_routes):
    """Each byte of a file is counted once: won by a plugin at the top, taken off as an envelope,
    or left to passthrough. A peel the pipeline tries and drops (a small text whose wrapper it
    cannot make shorter) once counted its plugin runs on top of the real ones."""
    wrong = {s.name: (sum(r["bytes"].values()), r["metadata"]["original_size"])
             for s, r in corpus_routes if sum(r["bytes"].values()) != r["metadata"]["original_size"]}
    assert wrong == {}


def test_probe_reports_follow_up_rewrites(route_probe, tmp_path):
    """A slice's winner hands its output text to its follow-ups; the probe names the follow-ups
    that changed text, apart from the slices won at the top."""
    # A TOML file whose values hold long paths: the TOML plugin wins it, the path plugin runs on
    # its output as a follow-up and writes the paths as path tokens (each job's folder stands
    # three times, often enough for its reference to pay).
    text = "".join(f'[job{i}]\nlog = "/var/lib/builds/project-{i}/artifacts/output/run.log"\n'
                   f'out = "/var/lib/builds/project-{i}/artifacts/output/run.out"\n'
                   f'err = "/var/lib/builds/project-{i}/artifacts/output/run.err"\nretries = {i}\n\n'
                   for i in range(12))
    path = tmp_path / "jobs.toml"
    path.write_text(text, encoding="utf-8")
    record = route(route_probe, path)
    assert record["bytes"].get("toml_ini", 0) > len(text) // 2, record
    assert record["rewrites"].get("smart_path", 0) > 0, record
    assert "smart_path" not in record["bytes"], record


def test_probe_counts_repeated_lines_apart_from_passthrough(route_probe, tmp_path):
    """Lines the run-wide duplicate table turns into references reach no plugin: the probe counts
    their bytes under "repeated", not as slices no plugin took."""
    # A build log, so that it is sliced rather than read whole; its second half says it all again.
    lines = [f"src/handler_{i}.cpp:{i + 3}:7: error: 'value' was not declared in this scope\n" for i in range(40)]
    first = "".join(lines)
    repeat = "".join(lines[::2])
    path = tmp_path / "build.log"
    path.write_text(first + repeat, encoding="utf-8")
    assert len(first) > 2048  # past the small road, which hands the whole text to one plugin
    record = route(route_probe, path)
    assert record["bytes"].get("repeated") == len(repeat), record
    assert record["bytes"].get("dispatcher_passthrough", 0) < len(repeat) // 4, record
    assert sum(record["bytes"].values()) == len(first) + len(repeat), record


# Registered plugins that no sample of the corpus reaches, and why.
NEVER_WIN = {
    "ansi_cleaner": "claims at exactly 0.1, which never passes the candidate threshold",
    "static_rule": "registered without rule sections, so it never claims",
    "privacy": "redacts every slice before routing; the redacted slice goes on to its format's plugin, "
               "and only one that no plugin takes is counted as the redaction's",
}


def test_each_registered_plugin_wins_a_sample_or_says_why(registered_plugins, corpus_routes):
    winners = {name for _, r in corpus_routes for name, n in r["bytes"].items() if n > 0}
    unexplained = registered_plugins - winners - set(NEVER_WIN)
    assert not unexplained, f"no corpus sample reaches {sorted(unexplained)}"
    # A plugin listed here that now wins a sample should leave the list.
    assert not (winners & set(NEVER_WIN)), sorted(winners & set(NEVER_WIN))
