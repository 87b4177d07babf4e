"""python -m vantrel [--json | -d] [--stats] [FILE]

Reads FILE (or standard input when it is missing or "-") and writes to standard output:

  (default)  the text a model reads of the compressed input (vantrel.render)
  --json     the compressed document itself (vantrel.compress), with a line end after it
  -d         the text restored from a document (vantrel.decompress), byte for byte
  --stats    sizes and estimated token counts on standard error (bytes / 4, the document's own
             estimate; a tokenizer counts otherwise)

Input is read as bytes and must be UTF-8; nothing else is changed (line ends stay as they are).
Exit status: 0 on success, 1 when the input cannot be read or processed or the output cannot be
written (one line on standard error, naming the input), 2 for a usage error. A reader that
closes the pipe early ends the program as it ends any Unix tool (SIGPIPE), and so does Ctrl-C
(SIGINT), without a traceback.
"""

from __future__ import annotations

import argparse
import json
import os
import signal
import sys
from typing import NoReturn

import vantrel

PROG = "python -m vantrel"
NAME = "vantrel"
STDIN_LABEL = "standard input"


class Failure(Exception):
    """A message for standard error and exit status 1."""


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, as Unix tools report a wrong call; the usage is one --help away.
        sys.stderr.write(f"{NAME}: {message} (see {PROG} --help)\n")
        sys.exit(2)


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = Parser(prog=PROG, description="Compresses machine output for a language model's context.",
                    epilog="Token counts are estimates (bytes / 4), not a tokenizer's count.")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--json", action="store_true", help="write the compressed document, not its rendered text")
    mode.add_argument("-d", "--decompress", action="store_true", help="restore the text from a document")
    parser.add_argument("--stats", action="store_true",
                        help="print sizes and estimated token counts to standard error")
    parser.add_argument("file", nargs="?", default="-", metavar="FILE",
                        help="the input (default: standard input, also '-')")
    return parser.parse_args(argv)


def default_signals() -> None:
    """A closed pipe and Ctrl-C end the program the way they end any Unix tool, quietly and with
    the signal's status, also while a call is running in the extension (the interpreter would
    only notice Ctrl-C once the call returns, then print a traceback). A SIGINT that the caller
    ignores stays ignored."""
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, signal.SIG_DFL)


def read_input(name: str) -> tuple[str, str]:
    """The input's label for messages and its text."""
    label = STDIN_LABEL if name == "-" else name
    try:
        if name == "-":
            if sys.stdin is None:
                raise Failure(f"{label}: not open")
            data = sys.stdin.buffer.read()
        else:
            with open(name, "rb") as f:
                data = f.read()
    except OSError as e:
        raise Failure(f"{label}: {e.strerror or e}") from None
    except MemoryError:
        raise Failure(f"{label}: out of memory") from None
    try:
        return label, data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Failure(f"{label}: not UTF-8 text (byte 0x{data[e.start]:02x} at offset {e.start})") from None


def utf8_size(text: str) -> int:
    return len(text.encode("utf-8"))


def stats_line(label: str, size: int, tokens: int | None = None, before: int | None = None) -> str:
    line = f"{NAME}: {label:9} {size:>12} bytes"
    if tokens is not None:
        line += f" {tokens:>11} tokens"
    if tokens is not None and before:
        line += f"  {100.0 * (before - tokens) / before:5.1f}% fewer"
    return line


def run(args: argparse.Namespace) -> None:
    if sys.stdout is None:
        raise Failure("write error: standard output is not open")
    label, text = read_input(args.file)
    stats = []
    try:
        if args.decompress:
            out = vantrel.decompress(text)
            if args.stats:
                size = utf8_size(out)
                stats = [stats_line("document", utf8_size(text)), stats_line("restored", size, size // 4)]
        else:
            document = vantrel.compress(text)
            del text
            rendered = vantrel.render(document) if args.stats or not args.json else ""
            if args.stats:
                meta = json.loads(document)["metadata"]
                size = utf8_size(rendered)
                stats = [stats_line("input", meta["original_size"], meta["original_tokens"]),
                         stats_line("rendered", size, size // 4, meta["original_tokens"])]
                if args.json:
                    stats.append(stats_line("document", utf8_size(document)))
            out = document + "\n" if args.json else rendered
    except (ValueError, RuntimeError) as e:
        raise Failure(f"{label}: {e}") from None
    except MemoryError:
        raise Failure(f"{label}: out of memory") from None
    data = out.encode("utf-8")
    del out
    try:
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
    except BrokenPipeError:
        # SIGPIPE is blocked: the same quiet end as the signal's.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(128 + getattr(signal, "SIGPIPE", 13))
    except OSError as e:
        raise Failure(f"write error: {e.strerror or e}") from None
    if stats:
        stats.append(f"{NAME}: token counts are estimates (bytes / 4, as the document's metadata counts them)")
        sys.stderr.write("\n".join(stats) + "\n")


def main(argv: list[str] | None = None) -> int:
    try:
        default_signals()
        run(parse_arguments(sys.argv[1:] if argv is None else argv))
    except Failure as e:
        sys.stderr.write(f"{NAME}: {e}\n")
        return 1
    except KeyboardInterrupt:
        return 128 + signal.SIGINT
    return 0


if __name__ == "__main__":
    sys.exit(main())
