"""Real o200k_base token counts of texts and of vantrel documents, for the tests and the bench.

Counted offline with PyPI `bpe-openai` (a measuring tool only; the module never uses it). What is
counted:

- a text: its o200k_base tokens, encoded in pieces of at most CHUNK_CHARS characters cut at line
  ends (one call of the tokenizer refuses more than 200,000 tokens; a cut at a line end changes
  the count by nothing or next to nothing, since the pre-tokeniser splits there anyway);
- a document, as the model reads it (`document_text`): `vantrel.render`, the tokens joined as
  written (a reference stays "$P3", a marker is its value) followed by an empty line and one line
  per dictionary entry that the tokens name, "$P3 value" (the layout is the module's, README
  "Using it"); `document_cost` is that text's real tokens;
- what the model understands of a document (`resolved_text`): the joined tokens with every
  dictionary reference replaced by its value, as a reader who looks the references up sees them.
"""

from __future__ import annotations

import json
import re
from functools import lru_cache

# Characters per tokenizer call: well below 200,000 tokens even at one token per character.
CHUNK_CHARS = 100_000


@lru_cache(maxsize=1)
def encoding():
    """The o200k_base encoding; ImportError when bpe-openai is not installed."""
    import bpe_openai

    return bpe_openai.get_encoding("o200k_base")


def available() -> bool:
    try:
        encoding()
    except ImportError:
        return False
    return True


def real_tokens(text: str) -> int:
    enc = encoding()
    n = 0
    start = 0
    while start < len(text):
        end = min(len(text), start + CHUNK_CHARS)
        if end < len(text):
            cut = text.rfind("\n", start, end)
            if cut > start:
                end = cut + 1
        n += len(enc.encode(text[start:end]))
        start = end
    return n


def joined_text(doc: dict) -> str:
    """The tokens joined as written, without the dictionary."""
    parts = []
    for tok in doc["tokens"]:
        if "Text" in tok:
            parts.append(tok["Text"])
        elif "DictRef" in tok:
            parts.append(tok["DictRef"])
        else:
            parts.append(str(tok["Marker"].get("value", "")))
    return "".join(parts)


def dictionary_entries(doc: dict) -> dict[str, str]:
    """Every entry of the document's dictionary, reference to value, custom tables flattened."""
    out = {}
    for entries in doc["dictionary"].values():
        for ref, value in entries.items():
            if isinstance(value, dict):
                for k, v in value.items():
                    out[f"{ref}.{k}"] = str(v)
            else:
                out[ref] = str(value)
    return out


def document_text(doc: str | dict) -> str:
    """What the model reads of a document (its JSON text, or the JSON read into a dict):
    `vantrel.render`."""
    import vantrel

    return vantrel.render(doc if isinstance(doc, str) else json.dumps(doc))


def document_cost(doc: str | dict) -> int:
    return real_tokens(document_text(doc))


REFERENCE = re.compile(r"\$[A-Za-z]+[0-9]+")


def resolved_text(doc: dict) -> str:
    """The joined tokens with every reference that the dictionary holds replaced by its value
    (up to ten levels deep, as the module resolves)."""
    entries = dictionary_entries(doc)
    text = joined_text(doc)
    for _ in range(10):
        changed = False

        def sub(m):
            nonlocal changed
            value = entries.get(m.group(0))
            if value is None:
                return m.group(0)
            changed = True
            return value

        text = REFERENCE.sub(sub, text)
        if not changed:
            break
    return text


def corpus_samples(root=None):
    """(family, path) for every sample of the routing corpus, the demo samples of examples/
    included, as the corpus's own loader (tests/python/routing_corpus.py) reads its manifests."""
    import sys
    from pathlib import Path

    root = Path(root) if root else Path(__file__).resolve().parent.parent
    sys.path.insert(0, str(root / "tests" / "python"))
    import routing_corpus

    return [(s.family, s.path) for s in routing_corpus.load()]