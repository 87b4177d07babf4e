"""Infrastructure and test-tool output through the module: each tool's output, mixed with ordinary
lines, is summarised by its plugin (lossy by design), while the ordinary lines come back in place
and the path references the summaries hold are resolved again."""

import json
import subprocess
import sys
import textwrap
from pathlib import Path

import vantrel

ROUTING = Path(__file__).resolve().parents[1] / "data" / "routing"
NOTES = "".join(f"release note {i}: moved the scheduler window by {i} minutes\n" for i in range(40))
CLOSING = "uploaded artifacts to the shared bucket\n"


def compress(text):
    return json.loads(vantrel.compress(text))


def plugins_of(doc):
    return {t.get("plugin") for t in doc.get("tokens", []) if isinstance(t, dict)}


def restored(text):
    doc = vantrel.compress(text)
    return json.loads(doc), vantrel.decompress(doc)


def check_mixed(tool_output, expected_lines):
    """The tool's output between ordinary lines: the ordinary lines come back in place, the
    summary lines are there (references resolved), and the text got smaller."""
    text = NOTES + "\n" + tool_output + "\n" + CLOSING
    doc, out = restored(text)
    assert out.startswith(NOTES)
    assert out.endswith(CLOSING)
    for line in expected_lines:
        assert line in out.splitlines(), (line, out)
    assert doc["metadata"]["compressed_size"] < doc["metadata"]["original_size"]
    return out


def real_pytest_run(tmp_path):
    tests = tmp_path / "tests" / "unit"
    tests.mkdir(parents=True)
    (tests / "test_calc.py").write_text(
        textwrap.dedent(
            """
            import pytest

            @pytest.mark.parametrize("a,b,expected", [(1, 2, 3), (2, 2, 5), (-1, 1, 0)])
            def test_add(a, b, expected):
                assert a + b == expected

            @pytest.mark.skip(reason="not ready")
            def test_later():
                pass

            def test_lookup():
                assert {"a": 1}["b"] == 1
            """
        )
    )
    return failing_pytest(tmp_path, "-v", "tests/unit")


def failing_pytest(cwd, *args):
    """The console output of a pytest run in `cwd` that has failures."""
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", *args],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert run.returncode == 1, run.stdout + run.stderr
    return run.stdout


def test_failing_pytest_run_with_parametrised_ids(tmp_path):
    output = real_pytest_run(tmp_path)
    out = check_mixed(
        output,
        [
            "PYTEST: passed=2 failed=2 skipped=1 errors=0 xfail=0 xpass=0",
            "FAILED tests/unit/test_calc.py::test_add[2-2-5]",
            "FAILED tests/unit/test_calc.py::test_lookup",
        ],
    )
    assert "test_add[-1-1-0] PASSED" not in out
    # The verbose failure entries name the test file by a path reference in the document.
    doc = compress(NOTES + "\n" + output)
    assert "tests/unit" in doc["dictionary"]["paths"].values()


def test_quiet_pytest_run_keeps_every_failed_test_and_the_result_line(tmp_path):
    # `pytest -q` with more failures than the summary lists details for, and a fixture error:
    # every short-summary line and the closing result line stay.
    (tmp_path / "test_many.py").write_text(
        textwrap.dedent(
            """
            import pytest

            @pytest.fixture
            def db():
                raise ConnectionError("database unavailable at 127.0.0.1:5432")

            @pytest.mark.parametrize("n", range(15))
            def test_even(n):
                assert n % 2 == 2

            def test_with_db(db):
                assert db

            def test_ok():
                assert True
            """
        )
    )
    output = failing_pytest(tmp_path, "-q", "test_many.py")
    summary = [line for line in output.splitlines() if line.startswith(("FAILED ", "ERROR "))]
    assert len(summary) == 16, output
    result = output.rstrip().splitlines()[-1]
    assert result.startswith("15 failed, 1 passed, 1 error in "), result
    # Alone and among other lines; the short summary is summarised as a block of its own.
    for text in (output, NOTES + "\n" + output + "\n" + CLOSING):
        _, out = restored(text)
        lines = out.splitlines()
        for line in summary + [result]:
            assert " ".join(line.split()) in lines, (line, out)


def test_doctest_failures_keep_the_example_and_its_outputs(tmp_path):
    # `pytest --doctest-modules`: each failure's example and its expected and actual output are
    # what the reader needs; the outputs of the second differ only in their spacing.
    (tmp_path / "calc.py").write_text(
        textwrap.dedent(
            '''
            def add(a, b):
                """Add two numbers.

                >>> add(2, 2)
                5
                """
                return a + b


            def row():
                """A row of a table.

                >>> row()
                a  b
                """
                print("a b")
            '''
        )
    )
    output = failing_pytest(tmp_path, "--doctest-modules", "calc.py")
    for text in (output, NOTES + "\n" + output + "\n" + CLOSING):
        doc, _ = restored(text)
        rendered = vantrel.render(json.dumps(doc)).splitlines()
        for example, block in ((">>> add(2, 2)", ["Expected:", "    5", "Got:", "    4"]),
                               (">>> row()", ["Expected:", "    a  b", "Got:", "    a b"])):
            at = next((i for i, line in enumerate(rendered) if line.endswith(example)), None)
            assert at is not None, (example, rendered)
            assert rendered[at + 1 : at + 5] == block, (block, rendered)


PLAN = """terraform_data.gone: Refreshing state... [id=11b44f18-a59c-5bb8-441c-fea6afa779ad]

Terraform will perform the following actions:

  # terraform_data.bump will be updated in-place
  ~ resource "terraform_data" "bump" {
        id     = "9b59dec9-0dcc-b75d-7862-97dbf6aaad56"
      ~ input  = "v1" -> "v2"
      ~ output = "v1" -> (known after apply)
    }

  # terraform_data.fresh will be created
  + resource "terraform_data" "fresh" {
      + id     = (known after apply)
      + input  = "new"
      + output = (known after apply)
    }

  # terraform_data.gone will be destroyed
  # (because terraform_data.gone is not in configuration)
  - resource "terraform_data" "gone" {
      - id     = "11b44f18-a59c-5bb8-441c-fea6afa779ad" -> null
      - input  = "bye" -> null
    }

  # terraform_data.keep will be replaced, as requested
-/+ resource "terraform_data" "keep" {
      ~ id     = "2b4d0f3d-60e5-535b-6b16-129d68e7fede" -> (known after apply)
    }

Plan: 2 to add, 1 to change, 2 to destroy.
"""


def test_terraform_plan_and_literal_references():
    # References the input already holds are never handed out, so the ones the plan summary
    # writes cannot collide with them, and they come back as written.
    notes = "".join(f"note {i}: cost $P1 per hour, see $M1 and $P2/x.log\n" for i in range(40))
    text = notes + "\n" + PLAN + "\n" + CLOSING
    doc, out = restored(text)
    assert out.startswith(notes)
    assert out.endswith(CLOSING)
    lines = out.splitlines()
    # The slicer hands the plan over block by block; each block is summarised on its own.
    for line in ["M terraform_data.bump", "A terraform_data.fresh", "D terraform_data.gone"]:
        assert line in lines, (line, out)
    assert "computed: 2 attrs" in lines
    assert "$P1" not in doc["dictionary"]["paths"] and "$P2" not in doc["dictionary"]["paths"]


ANSIBLE = """PLAY [webservers] **************************************************************

TASK [Gathering Facts] *********************************************************
ok: [web1]
ok: [web2]

TASK [Copy config] *************************************************************
fatal: [web2]: FAILED! => {"changed": false, "msg": "Destination directory /etc/app does not exist"}
changed: [web1]

PLAY RECAP *********************************************************************
web1                       : ok=2    changed=1    unreachable=0    failed=0    skipped=0    rescued=0    ignored=0
web2                       : ok=1    changed=0    unreachable=0    failed=1    skipped=0    rescued=0    ignored=0
"""

BAZEL = """$ bazel build //src/server:all
INFO: Analyzed 3 targets (42 packages loaded, 810 targets configured).
INFO: Found 3 targets...
[120 / 125] Compiling src/server/handler.cc; 2s linux-sandbox
ERROR: /home/dev/app/src/server/BUILD:14:10: Compiling src/server/handler.cc failed: (Exit 1): gcc failed
src/server/handler.cc:42:7: error: 'Respnse' was not declared in this scope
   42 |       Respnse r;
      |       ^~~~~~~
Target //src/server:server failed to build
INFO: Elapsed time: 14.201s, Critical Path: 9.84s
INFO: 220 processes: 18 internal, 202 linux-sandbox.
FAILED: Build did NOT complete successfully
"""

HELM = """$ helm upgrade --install web ./charts/web --namespace shop
Release "web" has been upgraded. Happy Helming!
NAME: web
LAST DEPLOYED: Sat Dec 12 14:09:40 2026
NAMESPACE: shop
STATUS: deployed
REVISION: 2
TEST SUITE: None
NOTES:
1. Get the application URL by running these commands:
  export POD_NAME=$(kubectl get pods --namespace shop -l "app.kubernetes.io/name=web" -o jsonpath="{.items[0].metadata.name}")
  echo "Visit http://127.0.0.1:8080 to use your application"
  kubectl --namespace shop port-forward $POD_NAME 8080:80
"""

CLOUDFORMATION = """$ aws cloudformation describe-stack-events --stack-name web-stack --output table
--------------------------------------------------------------------------------------------------------
|                                          DescribeStackEvents                                           |
|------------------------------------------------------------------------------------------------------|
|  2026-12-12T14:01:05.221Z  |  web-stack   |  CREATE_IN_PROGRESS     |  User Initiated                  |
|  2026-12-12T14:01:09.870Z  |  WebBucket   |  CREATE_IN_PROGRESS     |  None                            |
|  2026-12-12T14:01:10.120Z  |  WebBucket   |  CREATE_IN_PROGRESS     |  Resource creation Initiated     |
|  2026-12-12T14:01:31.556Z  |  WebBucket   |  CREATE_COMPLETE        |  None                            |
|  2026-12-12T14:01:32.002Z  |  AppRole     |  CREATE_FAILED          |  Role app-role already exists    |
|  2026-12-12T14:01:33.400Z  |  web-stack   |  ROLLBACK_IN_PROGRESS   |  Resource(s) failed: [AppRole]   |
|  2026-12-12T14:02:10.018Z  |  WebBucket   |  DELETE_COMPLETE        |  None                            |
|  2026-12-12T14:02:11.731Z  |  web-stack   |  ROLLBACK_COMPLETE      |  None                            |
--------------------------------------------------------------------------------------------------------
"""

PULUMI = """Updating (acme/web/dev):
 +  pulumi:pulumi:Stack web-dev creating (0s)
 +  aws:s3/bucket:Bucket site-bucket creating (0s)
 +  aws:s3/bucket:Bucket site-bucket created (1s)
 ~  aws:lambda/function:Function handler updating (0s) [diff: ~code]
 ~  aws:lambda/function:Function handler updated (1s) [diff: ~code]
 -  aws:iam/role:Role old-role deleting (0s)
Diagnostics:
  aws:iam/role:Role (old-role):
    error: deleting IAM Role (old-role): DeleteConflict: Cannot delete entity, must detach all policies first.

Resources:
    + 2 created
    ~ 1 updated
    1 errored
    4 unchanged

Duration: 6s
"""


def test_ansible_playbook_with_a_failed_task_and_recap():
    check_mixed(
        ANSIBLE,
        [
            'fatal: [web2]: FAILED! => {"changed": false, "msg": "Destination directory /etc/app does not exist"}',
            "RECAP: web1 ok=2 changed=1 unreachable=0 failed=0 skipped=0 rescued=0 ignored=0 | web2 ok=1 changed=0 "
            "unreachable=0 failed=1 skipped=0 rescued=0 ignored=0",
        ],
    )


def test_ansible_failed_task_comes_back_whole_in_its_place():
    """A failed task is not summarised: between ordinary lines, the lines of a failed task from
    ansible-playbook -vvv come back as written, in their place: "task path:" and the connection
    log before the failure, and the result block with its indentation."""
    task = (ROUTING / "infra" / "ansible_vvv_failed_task.txt").read_text(encoding="utf-8")
    text = NOTES + "\n" + task + "\n" + CLOSING
    _, out = restored(text)
    assert out.startswith(NOTES)
    assert out.endswith(CLOSING)
    assert task.rstrip("\n") in out, out


def test_bazel_build_with_a_failing_target():
    check_mixed(
        BAZEL,
        [
            "src/server/handler.cc:42:7: error: 'Respnse' was not declared in this scope",
            "Target //src/server:server failed to build",
            "FAILED: Build did NOT complete successfully",
        ],
    )


def test_helm_upgrade_report():
    check_mixed(
        HELM,
        ["NAME: web | LAST DEPLOYED: Sat Dec 12 14:09:40 2026 | NAMESPACE: shop | STATUS: deployed | REVISION: 2 | "
         "TEST SUITE: None"],
    )


def test_cloudformation_event_listing():
    check_mixed(
        CLOUDFORMATION,
        [
            "EVENTS: CREATE_COMPLETE=1 CREATE_FAILED=1 CREATE_IN_PROGRESS=3 DELETE_COMPLETE=1 ROLLBACK_COMPLETE=1 "
            "ROLLBACK_IN_PROGRESS=1",
            "| 2026-12-12T14:01:32.002Z | AppRole | CREATE_FAILED | Role app-role already exists |",
        ],
    )


def test_pulumi_up():
    check_mixed(
        PULUMI,
        [
            "OPS: +3 ~2 -1",
            "A pulumi:pulumi:Stack web-dev",
            "M aws:lambda/function:Function handler",
            "D aws:iam/role:Role old-role",
        ],
    )


PULUMI_FAILED_UP = """Updating (acme/web/dev)

     Type                 Name       Status                  Info
     pulumi:pulumi:Stack  web-dev    **failed**              1 error
 +   \u251c\u2500 aws:sqs:Queue       jobs       created (1s)
 +   \u2514\u2500 aws:s3:Bucket       assets     **creating failed**     1 error

Diagnostics:
  aws:s3:Bucket (assets):
    error: 1 error occurred:
    \t* creating S3 Bucket (acme-assets): BucketAlreadyExists: The requested bucket name is not available.
    \tstatus code: 409, request id: 5B1E4D3A2C1F0E9D, host id: aGVsbG8=

  pulumi:pulumi:Stack (web-dev):
    error: update failed

Resources:
    + 1 created
    1 unchanged

Duration: 3s
"""


def test_pulumi_failed_up_keeps_its_steps_and_the_reason():
    # With the failure lines it must keep, the summary of this short run costs the reader more
    # tokens than the run's own lines: those come back, the steps and the reason with them.
    text = NOTES + "\n" + PULUMI_FAILED_UP + "\n" + CLOSING
    _, out = restored(text)
    lines = out.splitlines()
    for summary, own in (("A aws:sqs:Queue jobs", " +   \u251c\u2500 aws:sqs:Queue       jobs       created (1s)"),
                         ("A aws:s3:Bucket assets **creating failed** 1 error",
                          " +   \u2514\u2500 aws:s3:Bucket       assets     **creating failed**     1 error")):
        assert summary in lines or own in lines, (summary, out)
    assert "* creating S3 Bucket (acme-assets): BucketAlreadyExists: The requested bucket name is not available." in out
    assert "status code: 409, request id: 5B1E4D3A2C1F0E9D" in out


# One test's report of `pytest --tb=long`: blank lines part its frames, its locals and the quoted
# source; a docstring's blank lines stand inside it. No short summary follows, so the pytest
# plugin keeps the report as written.
LONG_REPORT = """=================================== FAILURES ===================================
_________________________________ test_load __________________________________

raw = '{bad'

    def load(raw):
        \"\"\"Load one cache entry.

        The entry is a JSON object.
    
        \"\"\"
>       return json.loads(raw)
E       json.decoder.JSONDecodeError: Expecting property name: line 1 column 2 (char 1)

cache.py:9: JSONDecodeError
"""


def test_blank_lines_of_a_long_pytest_report_come_back_in_place():
    # The report's blank lines travel inside its slice; those at its end (before a repeated
    # line, before the end of the text, with and without a last line end) come back in place.
    repeated = NOTES.splitlines(keepends=True)[3]
    for text in (
        NOTES + LONG_REPORT + "\n\n" + repeated + CLOSING,
        NOTES + LONG_REPORT + "\n\n",
        NOTES + LONG_REPORT + "\n \n\n" + "\n",
        NOTES + LONG_REPORT + "\n\n\n"[:-1],
        (NOTES + LONG_REPORT + "\n\n" + repeated).replace("\n", "\r\n"),
    ):
        _, out = restored(text)
        assert out == text
