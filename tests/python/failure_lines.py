"""Which lines report an error or a failure, and whether a text keeps one: the rules of the
module's own guarantee (src/core/failure_lines/failure_lines.cpp), written again for the tests.

A line reports a failure when it holds a failure word (error, fail, fatal, exception, panic,
traceback, denied, refused, timed out, abort, segfault, "caused by:", "segmentation fault", "core
dumped", "undefined reference", "command not found", "no such file or directory", "ERR!") in any
letter case, except inside a command-line option ("-Werror", "--fail-fast"), and except a line
that reports a pass ("PASSED", "ok", a check mark) whose failure words are all parts of longer
names.

A line is kept when one line of the output holds nearly all its words and numbers (at most one
in ten missing, each found anywhere in the output line without regard to letter case), leaving
out timestamps and their zones, terminal escapes, the letter an escape such as "\\n" puts before
a word, HTML entities and the tags of a line of markup. A syslog line, whose record may leave its
head out (time, host, process and pid), is kept too by a record that holds its message as written
and every word that makes it a failure line.
"""

from __future__ import annotations

import re

_FAILURE = re.compile(r"error|fail|fatal|exception|panic|traceback|denied|refused|timed out|abort|segfault|caused by:"
                      r"|segmentation fault|core dumped|undefined reference|command not found"
                      r"|no such file or directory|err!",
                      re.IGNORECASE)
_PASS_WORDS = ("PASSED", "PASS", "passed", "ok", "OK", "\u2713", "\u2714")
_ANSI = re.compile(r"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07]*\x07")
_ZONE_DIGITS = re.compile(r"[+-][0-9]{4}")


def _is_word_char(c: str) -> bool:
    return c.isascii() and (c.isalnum() or c == "_") or not c.isascii()


def _is_alnum(c: str) -> bool:
    return (c.isascii() and c.isalnum()) or not c.isascii()


def _chunk_at(line: str, at: int) -> str:
    start = at
    while start > 0 and not line[start - 1].isspace():
        start -= 1
    end = at
    while end < len(line) and not line[end].isspace():
        end += 1
    return line[start:end]


def _is_option(chunk: str) -> bool:
    if len(chunk) < 2 or chunk[0] != "-":
        return False
    c = chunk[1]
    return (c.isascii() and c.isalpha()) or (c == "-" and len(chunk) > 2 and chunk[2] != "-")


def _has_whole_word(line: str, word: str) -> bool:
    for m in re.finditer(re.escape(word), line):
        left = m.start() == 0 or not _is_word_char(line[m.start() - 1]) or not word[0].isascii()
        right = m.end() == len(line) or not _is_word_char(line[m.end()]) or not word[0].isascii()
        if left and right:
            return True
    return False


def strip_escapes(text: str) -> str:
    return _ANSI.sub("", text)


def reports_failure(line: str) -> bool:
    any_hit = False
    for m in _FAILURE.finditer(line):
        if _is_option(_chunk_at(line, m.start())):
            continue
        any_hit = True
        left = m.start() == 0 or not _is_word_char(line[m.start() - 1])
        right = m.end() == len(line) or line[m.end()] != "_"
        if left and right:
            return True
    if not any_hit:
        return False
    return not any(_has_whole_word(line, w) for w in _PASS_WORDS)


def _is_timestamp(chunk: str) -> bool:
    digits = sum(c.isascii() and c.isdigit() for c in chunk)
    if any(not (c.isascii() and c.isdigit()) and c not in ":-.,TZ+/[]" for c in chunk):
        return False
    return digits >= 4 and (":" in chunk or chunk.count("-") >= 2)


def _is_zone(chunk: str) -> bool:
    if _ZONE_DIGITS.fullmatch(chunk):
        return True
    if not 3 <= len(chunk) <= 4 or chunk == "CRIT" or not all("A" <= c <= "Z" for c in chunk):
        return False
    return chunk == "UTC" or chunk.endswith("T")


def line_words(line: str) -> list[str]:
    stripped = line.strip()
    if (len(stripped) >= 2 and stripped[0] == "<" and stripped[-1] == ">") or "</" in line or "/>" in line:
        line = re.sub(r"<[^>]*>?", " ", line)
    words = []
    after_time = False
    for chunk in line.split():
        if _is_timestamp(chunk):
            after_time = True
            continue
        if after_time and _is_zone(chunk):
            continue
        after_time = False
        j = 0
        while j < len(chunk):
            if not _is_alnum(chunk[j]):
                j += 1
                continue
            k = j
            while k < len(chunk) and _is_alnum(chunk[k]):
                k += 1
            entity = k < len(chunk) and chunk[k] == ";" and j > 0 and (
                chunk[j - 1] == "&" or (chunk[j - 1] == "#" and j > 1 and chunk[j - 2] == "&"))
            if not entity:
                start = j + 1 if j > 0 and chunk[j - 1] == "\\" else j
                if start < k:
                    words.append(chunk[start:k].lower())
            j = k
    return sorted(set(words), key=lambda w: (-len(w), w))


def holds_nearly_all(text: str, words: list[str]) -> bool:
    lowered = text.lower()
    missing = sum(w not in lowered for w in words)
    return missing <= len(words) // 10


# The head of a syslog line: classic (with fractions of a second or an ISO time, a priority, no
# host, a process that names its module) and RFC 5424 (header and structured data).
_SYSLOG_HEAD = re.compile(
    r"(?:<\d{1,3}>)?(?:[A-Z][a-z]{2}\s+\d+\s+\d{2}:\d{2}:\d{2}(?:\.\d+)?"
    r"|\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)\s+"
    r"(?:[a-zA-Z0-9_\-.]+\s+)?(?:[a-zA-Z0-9_\-.]+(?:\[\d+\])?|[a-zA-Z0-9_\-.]+\([a-zA-Z0-9_\-.]+\)\[\d+\]):\s+"
    r"|<\d{1,3}>1 \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:\d{2}) \S+ \S+ \S+ \S+ "
    r"(?:-|(?:\[[^\]]*\])+) ")


def line_head(line: str) -> int:
    """The length of the line's head, 0 where the line has none."""
    m = _SYSLOG_HEAD.match(line)
    return m.end() if m else 0


# The records of the one plugin whose lines have a head (the syslog plugin's).
_HEAD_RECORDS = ("$SYS|", "$SYP|", "$SY5|")


def holds_message(out: str, line: str, head: int) -> bool:
    """Whether `out`, a syslog record, holds the line's message after its head as written, and
    every word that makes the line a failure line."""
    message = line[head:]
    if head == 0 or not out.startswith(_HEAD_RECORDS) or not message.strip() or message not in out:
        return False
    lowered = out.lower()
    return all(m.group().lower() in lowered for m in _FAILURE.finditer(line[:head])
               if not _is_option(_chunk_at(line, m.start())))


def lost_failure_lines(source: str, output: str) -> tuple[list[str], list[str]]:
    """(failure lines of `source`, those no line of `output` keeps)."""
    failures = [line for line in strip_escapes(source).splitlines() if reports_failure(line)]
    out_lines = output.splitlines()
    lowered = [o.lower() for o in out_lines]
    lost = []
    for line in failures:
        words = line_words(line)
        if not words or any(holds_nearly_all(o, words) for o in lowered):
            continue
        head = line_head(line)
        if not any(holds_message(o, line, head) for o in out_lines):
            lost.append(line)
    return failures, lost
