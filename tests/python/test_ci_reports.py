"""CI job logs, JUnit XML and SARIF reports through the module: the CI plugin takes the
timestamps off every line of a CI job log before slicing (line ends kept exactly), CI slices and reports become
anchor lines, and ordinary lines around them come back in place."""

import json
import pathlib
import shutil
import subprocess

import pytest
import vantrel
from line_references import expand_blocks

NOTES = "".join(f"release note {i}: moved the scheduler window by {i} minutes\n" for i in range(40))
CLOSING = "handed the build over to the release team\n"
ROUTING = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "routing"


def restored(text):
    doc = vantrel.compress(text)
    return json.loads(doc), vantrel.decompress(doc)


@pytest.mark.parametrize("lines", [5, 60])
@pytest.mark.parametrize("end", ["\n", "\r\n"])
@pytest.mark.parametrize("final", [True, False])
def test_unwrap_keeps_the_line_structure(lines, end, final):
    # A CI job log (its step header is the CI marker) of ordinary lines, each behind a CI
    # timestamp, on the small road and on the streamed one: the timestamps go, and the text
    # comes back exactly as the same text without them does (line ends, a blank line, a
    # missing last line end).
    body = [f"worker {i} finished its share of the nightly import batch" for i in range(lines)]
    body[0] = "::group::nightly import"
    body[3] = ""
    stamped = end.join(f"2024-05-01T10:00:{i % 60:02d}.1234567Z {line}" if line else "" for i, line in enumerate(body))
    plain = end.join(body)
    if final:
        stamped += end
        plain += end
    _, out = restored(stamped)
    _, expected = restored(plain)
    assert out == expected
    assert "2024-05-01T" not in out


def test_stamped_lines_without_ci_markers_keep_their_timestamps():
    # "docker logs -t" stamps lines the way CI runners do; no CI marker, so the CI report does not
    # take them. No format is proven, so each line comes back with its stamp.
    text = "".join(f"2024-05-14T08:12:{i:02d}.114567890Z worker {i} took job {i * 7}\n" for i in range(40))
    _, out = restored(text)
    assert out == text


def test_jenkins_prefixes_go_and_other_lines_stay():
    lines = "".join(f"[Pipeline] echo step {i} of the deployment finished without trouble\n" for i in range(20))
    _, out = restored(NOTES + lines + CLOSING)
    assert out == NOTES + lines.replace("[Pipeline] ", "") + CLOSING


@pytest.mark.parametrize("stamp", ["", "2024-05-01T10:00:00.1234567Z "])
def test_jenkins_stages_reach_the_summary(stamp):
    # Jenkins writes its stage framing behind its own prefix ("[Pipeline] { (Build)"): it is
    # framing, with or without a runner's timestamp in front, and the build output is the body.
    framing = ["[Pipeline] Start of Pipeline", "[Pipeline] node", "[Pipeline] {"]
    for stage, output in (("Build", ["+ make all", "gcc -c main.c -o main.o"]),
                          ("Test", ["+ ./run_tests.sh", "test_one ... ok"])):
        framing += ["[Pipeline] stage", f"[Pipeline] {{ ({stage})", "[Pipeline] sh"]
        framing += output + ["[Pipeline] }", "[Pipeline] // stage"]
    log = "Started by user admin\n" + "".join(stamp + line + "\n" for line in framing) + "Finished: SUCCESS\n"
    doc, out = restored(log)
    text = "".join(t.get("Text", "") for t in doc["tokens"])
    assert "n=Build " in text and "n=Test " in text, text
    assert "{ (Build)" not in out and "\n}\n" not in out
    assert "gcc -c main.c -o main.o\n" in out and "test_one ... ok\n" in out


def test_github_actions_log_with_a_failing_step():
    log = (
        "2024-05-01T10:00:00.1000000Z Requested labels: ubuntu-latest\n"
        "2024-05-01T10:00:01.0000000Z ::group::Run ./scripts/fetch-deps.sh\n"
        + "".join(f"2024-05-01T10:00:01.{i:07d}Z fetched dependency number {i} into the cache\n" for i in range(30))
        + "2024-05-01T10:00:02.0000000Z ::endgroup::\n"
        "2024-05-01T10:00:03.0000000Z ::group::Run ./scripts/check.sh\n"
        "2024-05-01T10:00:03.1000000Z checking the schema of 12 tables\n"
        "2024-05-01T10:00:04.0000000Z ::error::Check failed: expected 2 received 3\n"
        "2024-05-01T10:00:04.1000000Z ::endgroup::\n"
        "2024-05-01T10:00:05.0000000Z Error: Process completed with exit code 1.\n"
    )
    doc, out = restored(log)
    assert doc["metadata"]["compressed_size"] < doc["metadata"]["original_size"]
    lines = out.splitlines()
    summary = [line for line in lines if line.startswith("CI|SUMMARY|")]
    assert len(summary) == 1 and "status=failed" in summary[0], out
    assert "provider=github_actions" in summary[0], out
    assert any(line.startswith("!CI|ERROR|") and "Check failed: expected 2 received 3" in line for line in lines), out
    assert "2024-05-01T" not in out


# A GitHub Actions workflow definition: it names jobs and steps, but no runner ran them here.
WORKFLOW = """name: Add versions

jobs:
  add_cpython:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v6
      # https://github.com/peter-evans/create-pull-request/blob/main/docs/concepts-guidelines.md#authenticating-with-github-app-generated-tokens
      - name: Generate Github token
        if: env.rc == 0
        uses: actions/create-github-app-token@v3
        id: generate-token
        with:
          app-id: ${{ vars.PYENV_BOT_APP_ID }}
          private-key: ${{ secrets.PYENV_BOT_PRIVATE_KEY }}
"""


@pytest.mark.parametrize("text, summarised", [
    (WORKFLOW, False),
    ((ROUTING / "ci" / "gitlab_job_log.txt").read_text(), True),
], ids=["workflow", "gitlab_job_log"])
def test_only_the_log_of_a_run_is_summed_up_as_one(text, summarised):
    # A workflow reads to the category guess like a job's log, but has none of a runner's framing:
    # a summary of it would report a successful run that never happened.
    _, out = restored(text)
    summary = [line for line in out.splitlines() if line.startswith(("CI|", "!CI|"))]
    assert bool(summary) == summarised, out
    if not summarised:
        assert out.startswith("name: Add versions\njobs:\n"), out
        assert "uses: actions/create-github-app-token@v3\n" in out, out


def test_cargo_failure_is_not_read_as_success():
    log = (
        "::group::Run cargo test\n"
        + "".join(f"test module_{i}::case ... ok\n" for i in range(20))
        + "test result: FAILED. 20 passed; 1 failed; 0 ignored; 0 measured\n::endgroup::\n"
    )
    _, out = restored(log)
    assert "errors=1" in out and "status=failed" in out, out
    assert "t=20 f=1" in out, out


# A jest-junit report: suites and cases, one failure whose text holds entity references.
JEST_JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="jest tests" tests="4" failures="1" errors="0" time="1.234">
  <testsuite name="cart totals" errors="0" failures="1" skipped="1" timestamp="2024-05-01T10:00:00" time="1.1" tests="4">
    <testcase classname="cart totals adds line items" name="adds line items" time="0.004">
    </testcase>
    <testcase classname="cart totals applies the discount" name="applies the discount" time="0.31">
      <failure>Expected: 90 &amp; received: 100 (discount &lt; threshold)</failure>
    </testcase>
    <testcase classname="cart totals rounds cents" name="rounds cents" time="0.002">
    </testcase>
    <testcase classname="cart totals handles currencies" name="handles currencies" time="0">
      <skipped/>
    </testcase>
  </testsuite>
</testsuites>
"""


def test_junit_report_is_summarised():
    doc, out = restored(JEST_JUNIT)
    assert out.splitlines() == [
        '<?xml version="1.0" encoding="UTF-8"?>',
        "JUNIT|SUMMARY|suites=1 tests=4 failures=1 errors=0 skipped=1 time=1.100s",
        "!JUNIT|FAIL|suite=cart totals test=cart totals applies the discount::applies the discount time=0.310s "
        "msg=Expected: 90 & received: 100 (discount < threshold)",
        "JUNIT|SKIP|sample=cart totals handles currencies::handles currencies",
        "JUNIT|SLOW|test=cart totals applies the discount::applies the discount time=0.310s",
    ]


def test_report_that_does_not_parse_is_left_alone():
    broken = JEST_JUNIT.replace("</testcase>\n  </testsuite>", "</testsuite>\n  </testcase>")
    assert broken != JEST_JUNIT
    _, out = restored(broken)
    assert "JUNIT|" not in out


@pytest.mark.parametrize("shape", ["alone", "between ordinary lines", "no last line end", "CRLF"])
def test_annotations_the_summary_cannot_shorten_keep_their_lines_and_name_their_directory_once(shape):
    # ruff's GitHub annotations: each line an error the reader must keep, so the CI summary does
    # not pay. The lines stay as written, and the directory that every one of them names is a
    # path reference, written out once beside the text; the restore gives the bytes back.
    annotations = (ROUTING / "ci" / "ruff_github_annotations.txt").read_text()
    text = {
        "alone": annotations,
        "between ordinary lines": NOTES + "\n" + annotations + "\n" + CLOSING,
        "no last line end": annotations.rstrip("\n"),
        "CRLF": annotations.replace("\n", "\r\n"),
    }[shape]
    doc = vantrel.compress(text)
    assert vantrel.decompress(doc) == text
    shown = vantrel.render(doc)
    assert shown.count("/work/tmp/ph/toolchains/src/py") == 1, shown
    assert len(shown) < len(text) * 0.9
    for line in annotations.splitlines():
        if line.startswith("::error"):
            assert line.rsplit("::", 1)[1] in shown  # the finding, word for word


def test_service_messages_a_blank_line_apart_fold_by_their_shape():
    # PHPUnit's TeamCity messages, each its own paragraph: the CI plugin leaves each as written,
    # and the lines of one shape fold into one block, the blank lines standing inside it.
    text = (ROUTING / "ci" / "phpunit_teamcity.txt").read_text()
    doc = json.loads(vantrel.compress(text))
    assert doc["dictionary"].get("custom", {}).get("templates")
    blocks = [t["Text"] for t in doc["tokens"] if "$L|" in t.get("Text", "")]
    assert blocks and any("\n\n" in b for b in blocks)
    restored_text = vantrel.decompress(json.dumps(doc))
    assert restored_text == text
    assert restored_text == vantrel.decompress(json.dumps(expand_blocks(doc)))
    assert len(vantrel.render(json.dumps(doc))) < len(text) * 0.6
