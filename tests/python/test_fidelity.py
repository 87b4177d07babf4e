"""What the reader gets from compress, over the routing corpus and the demo samples.

"Output" is what the model reads: the document's tokens joined as written, with every dictionary
reference replaced by its value (the model reads the dictionary too). A line of the input that
reports an error or a failure is kept when one output line holds nearly all its words and numbers
(timestamps, escapes and markup aside, so a plugin may reformat it), or the message after a syslog
line's head as written and the words that make it a failure line; the rules are those of the
module's own guarantee, in failure_lines.py. As for the guarantee, a record that decompress
turns back into the very line keeps it too (a reversible form holds the line).

"Cost" is the document's real o200k_base tokens (bench/realtokens.py): what vantrel.render writes,
the joined tokens as written plus one line per dictionary entry they name, against the real
tokens of the input.
"""

from __future__ import annotations

import json
import re
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

import pytest

import vantrel
from failure_lines import lost_failure_lines, reports_failure, strip_escapes

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import realtokens  # noqa: E402

SAMPLES = list(realtokens.corpus_samples(ROOT))

# Samples whose failure lines are lost outside the plugins' output, each with the reason. A
# sample listed here that keeps them all must leave the list.
LOSES_FAILURE_LINES: dict[str, str] = {}

# Samples that cost more after compress, each with the reason (as above, both ways).
GROWS: dict[str, str] = {
}

# Samples whose document holds a dictionary entry that no token names, each with the reason (as
# above, both ways).
UNREAD_ENTRIES: dict[str, str] = {
}


def _documents():
    for family, path in SAMPLES:
        text = path.read_text(encoding="utf-8", errors="replace")
        yield family, path, text, json.loads(vantrel.compress(text))


def test_every_failure_line_is_kept(capsys):
    per_family = defaultdict(lambda: [0, 0])
    losing = {}
    for family, path, text, doc in _documents():
        failures, lost = lost_failure_lines(text, realtokens.resolved_text(doc))
        if lost:
            restored = set(strip_escapes(vantrel.decompress(json.dumps(doc))).splitlines())
            lost = [line for line in lost if line not in restored]
        per_family[family][0] += len(failures)
        per_family[family][1] += len(failures) - len(lost)
        if lost:
            losing[path.name] = lost
    with capsys.disabled():
        print("\nfailure lines kept, per family")
        for family, (total, kept) in sorted(per_family.items()):
            print(f"  {family:14} {kept:4}/{total:<4}")
        total = sum(t for t, _ in per_family.values())
        kept = sum(k for _, k in per_family.values())
        print(f"  {'all':14} {kept:4}/{total:<4}")
    unexplained = {name: lines[:3] for name, lines in losing.items() if name not in LOSES_FAILURE_LINES}
    assert not unexplained, unexplained
    assert not set(LOSES_FAILURE_LINES) - set(losing), "these keep their failure lines now: leave the list"


def test_any_plugin_given_any_sample_keeps_its_failure_lines(route_probe, registered_plugins):
    # Routing changes; what a plugin writes for a text it was not made for must keep the text's
    # failure lines all the same, and in what the model reads, not only in what decompress gives
    # back. Every plugin is given every sample that holds one, whole, as a single slice.
    texts = {str(path): strip_escapes(path.read_bytes().decode("utf-8", "replace")) for _family, path in SAMPLES}
    failing = [name for name, text in texts.items() if any(reports_failure(line) for line in text.splitlines())]
    losing = {}
    for plugin in sorted(registered_plugins):
        out = subprocess.run([route_probe, "--force", plugin, *failing], check=True, capture_output=True,
                             text=True, errors="replace").stdout
        for line in out.splitlines():
            record = json.loads(line)
            if not record["ok"]:
                continue
            _, lost = lost_failure_lines(texts[record["file"]], realtokens.resolved_text(record))
            if lost:
                losing[(plugin, Path(record["file"]).name)] = lost[:2]
    assert not losing, losing


# A clock time at the start of a log line, as Python's logging writes it.
LOG_LINE_TIME = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}", re.MULTILINE)


def test_log_line_times_stay_readable(route_probe, registered_plugins):
    # A log line's time is what the reader lines the text up with other logs by; a tag in its
    # place ("[T]") does not give it back. A logging.exception report: log lines, a chained
    # traceback, more log lines. Given whole to every plugin, routed alone, and routed as part of
    # a log long enough to be sliced.
    path = ROOT / "tests" / "data" / "routing" / "python" / "python_logging_exception.txt"
    text = path.read_text(encoding="utf-8")
    times = LOG_LINE_TIME.findall(text)
    assert len(times) == 5
    earlier = "".join(f"2026-12-13 03:24:{i:02d},{i * 17:03d} INFO [orders.sync] order {900 + i} saved, "
                      f"{i} items, batch {i % 4}\n" for i in range(40))
    outputs = {"routed": realtokens.resolved_text(json.loads(vantrel.compress(text))),
               "routed in a longer log": realtokens.resolved_text(json.loads(vantrel.compress(earlier + text)))}
    for plugin in sorted(registered_plugins):
        record = json.loads(subprocess.run([route_probe, "--force", plugin, str(path)], check=True,
                                           capture_output=True, text=True).stdout)
        if record["ok"]:
            outputs[plugin] = realtokens.resolved_text(record)
    lost = {}
    for name, out in outputs.items():
        missing = [t for t in times if t not in out] or (["[T]"] if "[T]" in out else [])
        if missing:
            lost[name] = missing
    assert not lost, lost


def test_no_sample_costs_more_tokens_after_compress():
    pytest.importorskip("bpe_openai")
    grown = {}
    for _family, path, text, doc in _documents():
        before = realtokens.real_tokens(text)
        after = realtokens.document_cost(doc)
        if after > before:
            grown[path.name] = (before, after)
    assert not {name: g for name, g in grown.items() if name not in GROWS}
    assert not set(GROWS) - set(grown), "these no longer grow: leave the list"


def test_every_dictionary_entry_is_read():
    # An entry that no token names, directly or through another entry, costs the reader its
    # value for nothing.
    unread = {}
    for _family, path, _text, doc in _documents():
        entries = realtokens.dictionary_entries(doc)
        if not entries:
            continue
        named = set()
        # A template of lines folded by their shape is read like the text it stands in.
        templates = doc["dictionary"].get("custom", {}).get("templates", {})
        pending = [realtokens.joined_text(doc), *templates.values()]
        while pending:
            for ref in realtokens.REFERENCE.findall(pending.pop()):
                if ref in entries and ref not in named:
                    named.add(ref)
                    pending.append(entries[ref])
        # The templates are read through the records of the blocks that name their numbers.
        named |= {f"templates.{n}" for n in templates}
        if set(entries) - named:
            unread[path.name] = sorted(set(entries) - named)
    assert not {name: refs for name, refs in unread.items() if name not in UNREAD_ENTRIES}
    assert not set(UNREAD_ENTRIES) - set(unread), "these name every entry now: leave the list"
