"""Routing over the corpus: each sample reaches a plugin made for it, and no summarising plugin
takes text outside its format.

Every sample of tests/data/routing/ (and the demo samples of examples/) goes through the module's
own routing: the routing probe (built with the tests, build/tests/route_probe) compresses it as
`vantrel.compress` does and reports the bytes of the slices each plugin won at the top of the
dispatch, and the bytes each follow-up plugin rewrote. A sample

- reaches an acceptable plugin when the plugin with the most bytes is one its manifest accepts
  (for a negative, text outside every summarising plugin's format, the lossless plugins and the
  text no plugin took are acceptable too);
- is misrouted when a lossy plugin its manifest does not name takes any of its slices, at the top
  or as a follow-up, since a lossy plugin that claims text of another format rewrites or deletes
  what the reader needed.

Samples that fail today are listed in KNOWN_MISROUTES with the fault they show. The list is
checked both ways: a listed sample that now routes well must leave it, and a failure that is not
listed fails the test. On failure the test prints the confusion table (family by winning plugin)
and the failing samples with their bytes per plugin.
"""

import collections
import re

import pytest

import routing_corpus
import vantrel

PASSTHROUGH = "dispatcher_passthrough"
# The probe's key for the bytes of lines that repeat an earlier line: the run-wide duplicate table
# makes them references before any plugin is asked, so they are no routing decision.
REPEATED = "repeated"
# What the secret redaction leaves in place of a secret.
REDACTION_PLACEHOLDER = re.compile(
    r"\[(?:SEC|PK|DBCRED|GHTOK|GLTOK|AWSID|AWSKEY|BEARER|JWT|LLMKEY|UR|SLACK|STRIPE|GOOGLE|NPMTOK|PYPI|SENDGRID"
    r"|TWILIO|VAULT|AZURE)\]"
)

# Plugins whose output always restores byte for byte (their records expand to the lines they came
# from, and a line they could not restore exactly stays as it was). Read from their code and
# checked below on every sample that only they touch. Any other plugin is lossy.
LOSSLESS = {
    "smart_path": "paths become path tokens that resolve to the same text",
    "syslog": "a record is written only for a line it gives back byte for byte",
    "smart_code": "identifier references and space runs under a header that counts the lines",
    "node_error": "error and frame records expand to their lines; other lines stay",
}

# The plain-text fallback: claims any non-blank slice just above the dispatcher's threshold and
# only tidies it (escapes, redraws, trailing blanks). It may take the plain parts of any sample
# (an echo line in a transcript, a paragraph of prose between tables); it counts as the plugin a
# sample reaches only where the manifest names it.
FALLBACK = "generic_text"

# Samples that do not route well today, each with the fault it shows. Routing fixes take rows out.
KNOWN_MISROUTES: dict[str, str] = {}


# Samples that only lossless plugins touch and that still do not come back byte for byte, each
# with the fault (checked both ways, as above).
RESTORES_INEXACTLY: dict[str, str] = {}


def sample_id(sample):
    return sample.name


@pytest.fixture(scope="module")
def corpus():
    return routing_corpus.load()


@pytest.fixture(scope="module")
def routes(route_probe, corpus):
    """Per sample id, the probe's record: "bytes" and "rewrites" per plugin, and "slices"."""
    records = routing_corpus.probe_records(route_probe, [s.path for s in corpus])
    return {sample_id(s): r for s, r in zip(corpus, records, strict=True)}


def top_plugin(route):
    """The plugin with the most bytes at the top of the dispatch (ties: by name); repeated lines
    went to no plugin and do not count."""
    routed = {name: n for name, n in route["bytes"].items() if name != REPEATED}
    return min(routed.items(), key=lambda kv: (-kv[1], kv[0]))[0]


def reaches_acceptable_plugin(sample, route):
    acceptable = set(sample.accept)
    if sample.negative:
        acceptable |= set(LOSSLESS) | {PASSTHROUGH}
    return top_plugin(route) in acceptable


def faults_of(sample, route):
    """What is wrong with the sample's routing: an empty list when it routes well."""
    faults = []
    if not reaches_acceptable_plugin(sample, route):
        faults.append(f"most bytes at {top_plugin(route)}, accepted: {', '.join(sample.accept)}")
    touched = {name: n for name, n in route["bytes"].items() if n > 0 and name != REPEATED}
    for name, n in route["rewrites"].items():
        touched[name] = touched.get(name, 0) + n
    for name, n in sorted(touched.items()):
        if name in LOSSLESS or name in (PASSTHROUGH, FALLBACK) or name in sample.accept:
            continue
        faults.append(f"lossy {name} took {n} bytes")
    return faults


def confusion_report(corpus, routes, failing):
    """The family x winning-plugin table, then the failing samples with their bytes per plugin."""
    table = collections.defaultdict(collections.Counter)
    for s in corpus:
        table[s.family][top_plugin(routes[sample_id(s)])] += 1
    winners = sorted({w for row in table.values() for w in row})
    width = max(len(f) for f in table)
    lines = ["confusion table: family x plugin with the most bytes (samples)"]
    for family in sorted(table):
        cells = ", ".join(f"{w} {table[family][w]}" for w in winners if table[family][w])
        lines.append(f"  {family:<{width}}  {cells}")
    lines.append(f"failing samples ({len(failing)}):")
    for name, faults in sorted(failing.items()):
        route = routes[name]
        lines.append(f"  {name}: {'; '.join(faults)}")
        lines.append(f"      bytes {route['bytes']}  rewrites {route['rewrites']}")
    return "\n".join(lines)


def test_manifests_list_every_sample(corpus, registered_plugins):
    """Each stored sample is in a manifest, each manifest row names a file and registered plugins."""
    listed = collections.Counter(s.path for s in corpus)
    assert [p for p, n in listed.items() if n > 1] == []
    assert set(listed) == routing_corpus.stored_files()
    for s in corpus:
        assert s.path.is_file(), s.name
        assert set(s.accept) <= registered_plugins, (s.name, set(s.accept) - registered_plugins)
        assert s.command.strip(), s.name


def test_corpus_shape(corpus):
    """Three samples or more per family, as many negatives as positives, no sample twice (two
    packages of one source share a changelog)."""
    families = collections.Counter(s.family for s in corpus)
    assert {f: n for f, n in families.items() if n < 3} == {}
    negatives = sum(s.negative for s in corpus)
    assert negatives >= len(corpus) - negatives
    by_content = collections.defaultdict(list)
    for s in corpus:
        by_content[s.path.read_bytes()].append(s.name)
    assert [names for names in by_content.values() if len(names) > 1] == []


def test_lossless_plugins_restore_exactly(corpus, routes):
    """A sample that only lossless plugins touched comes back byte for byte.

    Samples with terminal escapes are left out: the dispatcher takes escapes off every slice
    before any plugin sees it. So are samples holding a secret, which is redacted before any
    plugin sees it."""
    checked = collections.Counter()
    inexact = {}
    for s in corpus:
        data = s.path.read_bytes()
        if b"\x1b" in data:
            continue
        route = routes[sample_id(s)]
        touched = {n for n, b in route["bytes"].items() if b > 0} | set(route["rewrites"])
        touched -= {PASSTHROUGH, REPEATED}
        if not touched <= set(LOSSLESS):
            continue
        text = data.decode("utf-8", "replace")
        restored = vantrel.decompress(vantrel.compress(text))
        if set(REDACTION_PLACEHOLDER.findall(restored)) - set(REDACTION_PLACEHOLDER.findall(text)):
            continue
        if restored != text:
            inexact[s.name] = sorted(touched)
        checked.update(touched)
    assert checked, "no sample is touched by lossless plugins only"
    assert not {name: t for name, t in inexact.items() if name not in RESTORES_INEXACTLY}
    assert not set(RESTORES_INEXACTLY) - set(inexact), "these come back exactly now: leave the list"


def share_line(corpus, routes):
    reached = sum(reaches_acceptable_plugin(s, routes[sample_id(s)]) for s in corpus)
    clean = sum(not faults_of(s, routes[sample_id(s)]) for s in corpus)
    return (f"{reached} of {len(corpus)} samples ({100 * reached / len(corpus):.1f}%) at an acceptable plugin; "
            f"{clean} ({100 * clean / len(corpus):.1f}%) also without a lossy plugin outside its format")


def test_samples_reach_acceptable_plugins(corpus, routes):
    failing = {}
    for s in corpus:
        faults = faults_of(s, routes[sample_id(s)])
        if faults:
            failing[sample_id(s)] = faults
    share = share_line(corpus, routes)
    print(share)
    unexpected = {n: f for n, f in failing.items() if n not in KNOWN_MISROUTES}
    fixed = sorted(set(KNOWN_MISROUTES) - set(failing))
    report = confusion_report(corpus, routes, failing)
    assert not unexpected, f"{share}\nmisrouted and not listed: {sorted(unexpected)}\n{report}"
    assert not fixed, f"{share}\nlisted in KNOWN_MISROUTES but route well now, take them out: {fixed}\n{report}"
    unknown = sorted(set(KNOWN_MISROUTES) - {sample_id(s) for s in corpus})
    assert not unknown, f"KNOWN_MISROUTES names samples that are not in the corpus: {unknown}"


def test_target_share_at_acceptable_plugins(corpus, routes):
    """The goal once the routing fixes are in: 95% of the samples at an acceptable plugin."""
    if len(KNOWN_MISROUTES) > 0.05 * len(corpus):
        pytest.skip(f"{len(KNOWN_MISROUTES)} of {len(corpus)} samples are known misroutes, over the 5% "
                    "the target allows; switch this on once the routing fixes have emptied the list")
    reached = sum(reaches_acceptable_plugin(s, routes[sample_id(s)]) for s in corpus)
    assert reached >= 0.95 * len(corpus), share_line(corpus, routes)
