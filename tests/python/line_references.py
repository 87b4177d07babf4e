"""The line references of a document as written, for the tests that count them."""

import re

_REFERENCE = re.compile(r"\$M[1-9][0-9]*")


def references(doc):
    """Reference elements, and the references alone on their lines that a block of lines folded
    by their shape holds as text, in order."""
    refs = []
    for t in doc["tokens"]:
        if "DictRef" in t:
            refs.append(t["DictRef"])
        elif "Text" in t and "$M" in t["Text"]:
            refs += [line for line in t["Text"].split("\n") if _REFERENCE.fullmatch(line)]
    return refs
