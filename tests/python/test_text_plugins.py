"""Round trips through the module for the source-code, noise-filter and shell-transcript plugins,
each mixed with ordinary lines."""

import hashlib
import json
import pathlib
import re
import sys

import pytest

import vantrel


def tokens(text):
    return json.loads(vantrel.compress(text))["tokens"]


def joined(text):
    return "".join(next(iter(t.values())) for t in tokens(text))


def round_trip(text):
    return vantrel.decompress(vantrel.compress(text))


def source_block(count):
    lines = []
    for i in range(count):
        lines.append(f"const totalAmount{i}  =  computeTotals(items{i}, 'label  {i}');   # price ${i}")
        lines.append(f"    registerHandler(totalAmount{i}, x{i} =  {i}2, \"$S|{i}\" + $$);")
    return "\n".join(lines) + "\n"


# Ordinary lines a shell session leaves in a log: dollars that no plugin wrote.
SHELL_NOTES = "Run notes\n\necho $$ prints the shell pid\nspacing record $S|12 stays\nprice $PK1 and $$5\n\n"


def test_source_code_region_round_trips_and_foreign_dollars_stay():
    text = SHELL_NOTES + source_block(30) + "\nclosing words with $$ and $S|4\n"
    assert len(text) > 2048  # sliced, so the notes are slices of their own
    # The code region's form ($CODE| with space records) costs the reader more tokens than the
    # code, so the region stays as it came; the dollars of either kind stay too.
    out = joined(text)
    assert "echo $$ prints the shell pid" in out
    assert round_trip(text) == text


@pytest.mark.parametrize(
    "line",
    [
        "x =  42",  # spaces before a digit: not 242 spaces
        "total  =  100  +  2;   width   =   3",
        "const value = $S|99999999999;   # a crafted record in the source",
        "import  os   # $$ and $S|3 and $CODE|1 in a comment",
    ],
)
def test_source_lines_round_trip(line):
    text = "".join(f"import configurationLoader{i}\n{line} # {i}\n" for i in range(40))
    assert round_trip(text) == text


def test_a_crafted_space_count_is_not_expanded():
    doc = json.loads(vantrel.compress("plain words"))
    doc["tokens"] = [{"Text": "$CODE|1\nx$S|99999999999y\n"}]
    assert vantrel.decompress(json.dumps(doc)) == "x$S|99999999999y\n"


def test_progress_lines_collapse_and_ordinary_lines_stay_in_place():
    progress = "".join(f"Installing package-{i:03d}.whl\n" for i in range(12))
    text = "Build started\n\n" + progress + "\nBuild finished in 3s\n"
    assert round_trip(text) == (
        "Build started\n\nInstalling package-000.whl (and 11 similar lines suppressed)\n\nBuild finished in 3s\n"
    )


@pytest.mark.parametrize(
    "end, last",
    [("\r\n", "\r\n"), ("\r\n", ""), ("\n", "")],
)
def test_collapsed_progress_keeps_the_line_ends_of_the_text(end, last):
    progress = end.join(f"Installing package-{i:03d}.whl" for i in range(12))
    text = f"Build started{end}{end}{progress}{end}{end}Build finished in 3s{last}"
    assert round_trip(text) == (
        f"Build started{end}{end}Installing package-000.whl (and 11 similar lines suppressed)"
        f"{end}{end}Build finished in 3s{last}"
    )


def test_redrawn_progress_keeps_its_final_state():
    text = "downloading\n\nDownloading archive.tar 10%\r40%\r100% done\n\nall good\n"
    assert round_trip(text) == "downloading\n\n100% done\n\nall good\n"


def test_binary_blob_becomes_a_note():
    with open(sys.executable, "rb") as f:
        blob = f.read(600).decode("latin-1")
    digest = hashlib.md5(blob.encode("utf-8")).hexdigest()[:8]
    assert round_trip(blob) == f"[BINARY_DATA: Size={len(blob.encode('utf-8'))}B, MD5={digest}]"


@pytest.mark.parametrize(
    "text",
    [
        "build finished\a\nresult = ok, 42% of targets cached\n",
        "\x1b]0;me@box: ~\x07progress 10% = fine\npage\fbreak = kept\n",
        "one stray \x01 byte in a line, 5% of it\nand more text = kept\n",
    ],
)
def test_one_control_byte_keeps_the_text(text):
    assert "BINARY_DATA" not in joined(text)
    assert round_trip(text) == text


def test_shell_transcript_blocks_and_ordinary_lines():
    # A value that the secret redaction does not recognise: only the transcript's own masking
    # hides it.
    transcript = (
        "me@box:~$ ls -l\n"
        "-rw-r--r--  1 me  staff   1200 Jan  1 10:00 README.md\n"
        "me@box:~$ \nme@box:~$ \nme@box:~$ \n"
        "me@box:~$ env\nSSL_CERT_DIGEST=9f8e7d6c5b4a39281706\nEDITOR=vim\n"
        "me@box:~$ echo $$\n4242\n"
    )
    text = "Session log:\n\n" + transcript + "\nEnd of session.\n"
    assert round_trip(text) == (
        "Session log:\n\n"
        "me@box:~$ ls -l\n"
        "-rw-r--r-- 1 me staff 1200 Jan 1 10:00 README.md\n"
        "me@box:~$  [3 empty prompts skipped]\n"
        "me@box:~$ env\nSSL_CERT_DIGEST=9f8e[REDACTED]\nEDITOR=vim\n"
        "me@box:~$ echo $$\n4242\n"
        "\nEnd of session.\n"
    )


def test_shell_transcript_squeezes_only_the_columns_of_entries_and_rows():
    # A terminal session (tests/data/routing/shell/): names with runs of blanks, an error of ls,
    # du's paths, a command line with a quoted run of blanks, df's mount points. Only the padding
    # between the columns of ls -l entries and of ps and df rows under their header goes; names,
    # errors, command lines and every other line come back as written.
    path = pathlib.Path(__file__).resolve().parents[2] / "tests/data/routing/shell/bash_ls_names_du_ps_df.txt"
    text = path.read_text(encoding="utf-8")
    back = round_trip(text)
    for line in (
        "-rw-r--r-- 1 root root 0 Dec 16 14:16 'Report 2024  final.pdf'",
        "-rw-r--r-- 1 root root 0 Dec 16 14:16 '  leading.txt'",
        "lrwxrwxrwx 1 root root 15 Dec 16 14:21 'link  to' -> 'two  spaces.txt'",
        "-rw-r--r-- 1 root root 0 Dec 16 14:16  normal.txt",
        " PID TT STAT COMMAND",
        "Filesystem Size Used Avail Use% Mounted on",
        "/dev/vda 252G 25G 78G 24% /",
        "dev@build-01:/tmp/l5/names$  [3 empty prompts skipped]",
    ):
        assert "\n" + line + "\n" in back
    # Every line: as written, or with the padding before its name or command line single-spaced.
    entry = re.compile(r"^([-dl]\S{9} +\d+ +\S+ +\S+ +\d+ +[A-Z][a-z]{2} +\d+ +\d\d:\d\d )(.*)$")
    header = next(line for line in text.splitlines() if line.endswith(" COMMAND"))
    command_at = header.index("COMMAND")
    empty_prompt = "dev@build-01:/tmp/l5/names$ "
    expected = []
    for line in text.splitlines():
        if m := entry.match(line):
            line = re.sub(" +", " ", m[1]) + m[2]
        elif line[:5].isdigit() and " pts/" in line:
            line = re.sub(" +", " ", line[:command_at]) + line[command_at:]
        elif line == header or line.startswith(("Filesystem ", "/dev/vda ")):
            line = re.sub(" +", " ", line)
        elif line == empty_prompt:
            if expected[-1] != empty_prompt + " [3 empty prompts skipped]":
                expected.append(empty_prompt + " [3 empty prompts skipped]")
            continue
        expected.append(line)
    assert back.splitlines() == expected


def test_shell_transcript_with_a_secret_is_redacted_once():
    # The redaction's placeholder reaches the transcript plugin, whose own masking leaves it be.
    text = "me@box:~$ env\nAPI_KEY=sk-live-9f8e7d6c5b4a39281706\nEDITOR=vim\n"
    restored = round_trip(text)
    assert restored == "me@box:~$ env\nAPI_KEY=[SEC]\nEDITOR=vim\n"


# Escapes written out as text in source, scripts, JSON strings and test ids. Only the ESC byte
# opens a terminal sequence; the colour code after a written one is part of the text.
WRITTEN_ESCAPES = [
    "import sys\n\n\ndef red(s):\n    return '\\033[31m' + s + '\\033[0m'\n\n\nprint('\\x1b[1mbold\\x1b[22m')\n",
    '#!/bin/bash\nset -e\necho -e "\\e[1mBuilding\\e[0m"\necho -e "\\033[32mOK\\033[0m"\nprintf "\\x1b[2J"\n',
    '{"level": "info", "msg": "\\u001b[34minfo\\u001b[39m server started", "port": 8080}\n'
    '{"level": "warn", "msg": "\\u001b[33mwarn\\u001b[39m slow request", "port": 8080}\n',
    "tests/test_ansi.py::test_strip[\\x1b[2J] PASSED\ntests/test_ansi.py::test_strip[\\x1b[31mred] FAILED\n",
    'const RESET = "\\u{1b}[0m";\nconst BOLD = "\\x1B[1m";\nconsole.log(`${BOLD}done${RESET}`);\n',
]


@pytest.mark.parametrize("text", WRITTEN_ESCAPES)
def test_written_escapes_come_back_as_written(text):
    assert round_trip(text) == text


def test_real_escapes_are_still_removed_beside_written_ones():
    text = "\x1b[31mFAILED\x1b[0m test_strip[\\x1b[31m] in 0.2s\n" * 3
    out = round_trip(text)
    assert "\x1b" not in out
    assert out == "FAILED test_strip[\\x1b[31m] in 0.2s\n" * 3
