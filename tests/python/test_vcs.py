"""Version-control output and unified diffs through compress and decompress, with output made by
git itself in a temporary repository."""

import json
import os
import shutil
import subprocess

import pytest

import vantrel

pytestmark = pytest.mark.skipif(shutil.which("git") is None, reason="git is not installed")

# Long enough that the text goes through the slicer (paragraphs between blank lines).
ORDINARY = [f"Build step {i:02d} finished without remarks for component number {i * 7:03d}" for i in range(40)]


def compress(text):
    return json.loads(vantrel.compress(text))


def round_trip(text):
    return vantrel.decompress(vantrel.compress(text))


def joined(doc):
    return "".join(t.get("Text", "") for t in doc["tokens"])


def source_line(n):
    return f"    value_{n} = compute_the_value({n}) + some_offset;  // line {n} of the sample source"


@pytest.fixture
def repo(tmp_path_factory):
    """A repository with one commit and, on top, a rename with an edit, a file that loses its
    final newline, a changed binary file, a changed file in a subdirectory and an untracked file."""
    root = tmp_path_factory.mktemp("repo")
    # The user's and the system's git settings (prefixes, colours, renames) stay out.
    env = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")

    def git(*args):
        return subprocess.run(
            ["git", "-c", "user.name=T", "-c", "user.email=t@example.com", "-c", "init.defaultBranch=main",
             "-c", "color.ui=never", *args],
            cwd=root, env=env, check=True, capture_output=True, text=True).stdout

    git("init", "-q", ".")
    (root / "src" / "core").mkdir(parents=True)
    (root / "old_name.c").write_text("".join(source_line(n) + "\n" for n in range(1, 41)))
    (root / "tail.txt").write_text("first\nsecond\nlast\n")
    (root / "blob.bin").write_bytes(b"\x00\x01\x02\x03binary")
    (root / "src" / "core" / "engine.c").write_text("int engine(void) { return 1; }\n")
    git("add", "-A")
    git("commit", "-q", "-m", "first commit")
    git("mv", "old_name.c", "new_name.c")
    (root / "new_name.c").write_text(
        "".join((source_line(n) if n != 20 else source_line(n).replace("value_20", "value_twenty")) + "\n"
                for n in range(1, 41)))
    (root / "tail.txt").write_text("first\nsecond\nlast changed")
    (root / "blob.bin").write_bytes(b"\x00\x01\x02\x04binary!")
    (root / "src" / "core" / "engine.c").write_text("int engine(void) { return 2; }\n")
    (root / "src" / "core" / "notes.md").write_text("new\n")
    return git


def test_git_status_comes_back_exactly(repo):
    status = "git status\n" + repo("status")
    assert "\t" in status and "renamed:" in status
    assert round_trip(status) == status
    # Small input is one slice, and the version-control plugin keeps it as it is.
    assert joined(compress(status)) == status


def test_git_status_amid_ordinary_lines(repo):
    # The short form has no blank lines, so it is one paragraph that starts with its command.
    status = "git status --short\n" + repo("status", "--short")
    assert "src/core/engine.c" in status
    text = "\n".join(ORDINARY[:20]) + "\n\n" + status + "\n" + "\n".join(ORDINARY[20:]) + "\n"
    assert len(text) > 2048
    assert round_trip(text) == text


def test_git_log_and_show(repo):
    repo("add", "-A")
    repo("commit", "-q", "-m", "second commit")
    log = "git log --stat\n" + repo("log", "--stat")
    assert log.count("\ncommit ") == 2
    assert round_trip(log) == log
    # The one-line form is no kind the plugin recognises: its light line form (a header, fewer
    # blank lines, shorter indentation) would cost the reader more tokens than the lines, which
    # come back as they came, with the ordinary lines around them in place.
    oneline = "git log --oneline\n" + repo("log", "--oneline")
    before = "\n".join(ORDINARY) + "\n\n"
    after = "\n" + "\n".join(ORDINARY[:5]) + "\n"
    assert round_trip(before + oneline + after) == before + oneline + after

    # git show holds a diff: the diff plugin shortens it, and the commit header stays.
    show = "git show HEAD\n" + repo("show", "HEAD")
    out = round_trip(show)
    assert out.startswith("git show HEAD\ncommit ")
    assert "-" + source_line(20) + "\n+" + source_line(20).replace("value_20", "value_twenty") + "\n" in out
    assert "context lines suppressed" in out
    assert len(out) < len(show)


@pytest.mark.parametrize("ending", ["\r", "\r\n", "", "\n", "\r\r"])
def test_log_keeps_the_line_end_of_its_last_line(repo, ending):
    # The lossless form gives the text back to its last byte, a final carriage return included.
    log = "git log\n" + repo("log").rstrip("\n") + ending
    assert log.count("commit ") == 1
    assert round_trip(log) == log


def test_git_diff_with_rename_binary_and_missing_newline(repo):
    diff = repo("diff", "-M", "HEAD")
    assert "rename from old_name.c" in diff and "Binary files" in diff
    assert "\\ No newline at end of file" in diff
    out = round_trip(diff)
    assert len(out) < len(diff)
    for kept in ("diff --git a/old_name.c b/new_name.c\n", "similarity index", "rename to new_name.c\n",
                 "Binary files a/blob.bin and b/blob.bin differ\n",
                 "-" + source_line(20) + "\n+" + source_line(20).replace("value_20", "value_twenty") + "\n",
                 "-int engine(void) { return 1; }\n",
                 "+int engine(void) { return 2; }\n"):
        assert kept in out, kept
    # The no-newline note right after the line it speaks of.
    assert "-last\n+last changed\n\\ No newline at end of file\n" in out
    # Decompression does not bring dropped lines back.
    assert vantrel.decompress(vantrel.compress(out)) == out


def test_dropped_context_is_counted_in_place():
    body = "".join(f" {source_line(n)}\n" for n in range(1, 7))
    after = "".join(f" {source_line(n)}\n" for n in range(8, 14))
    diff = ("diff --git a/src/a.c b/src/a.c\n--- a/src/a.c\n+++ b/src/a.c\n@@ -1,13 +1,13 @@ int main(void)\n"
            + body + "-" + source_line(7) + "\n+changed\n" + after)
    assert round_trip(diff) == (
        "diff --git a/src/a.c b/src/a.c\n--- a/src/a.c\n+++ b/src/a.c\n@@ -1,13 +1,13 @@\n"
        "  ... 5 context lines suppressed ...\n"
        f"  {source_line(6)}\n-{source_line(7)}\n+changed\n  {source_line(8)}\n"
        "  ... 4 context lines suppressed ...\n"
        f"  {source_line(13)}\n")


CVS_STATUS = ("cvs status main.c\n"
              "===================================================================\n"
              "File: main.c            Status: Up-to-date\n"
              "\n\n\n"
              "   Working revision:    1.2\n"
              "   Sticky Tag:          (none)\n")


def test_generic_form_of_unrecognised_output():
    # The light line form (a header naming the tool, one blank line of the three, shorter
    # indentation) saves bytes but costs the reader more tokens than the output as it came.
    assert round_trip(CVS_STATUS) == CVS_STATUS


def test_override_files_are_read_at_every_call(capfd, tmp_path):
    # The light line form never stands for this output (it costs more tokens than the text), so
    # the files show through their messages: a valid file is read without one.
    default = round_trip(CVS_STATUS)
    (tmp_path / "config").mkdir()
    (tmp_path / "config" / "vcs_plugin.json").write_text(
        json.dumps({"collapse_blank_lines": False, "compact_leading_ws": False}))
    assert round_trip(CVS_STATUS) == default
    assert "[vantrel:vcs]" not in capfd.readouterr().err

    (tmp_path / "config" / "vcs_plugin.json").write_text("{ not json")
    assert round_trip(CVS_STATUS) == default
    err = capfd.readouterr().err
    assert "[vantrel:vcs] invalid repo config" in err
    assert "no valid repo vcs_plugin config found" in err
