/*
 * Checks compact_pytest and compact_test_id on pytest output of many shapes: verbose and quiet
 * runs, xdist workers, coverage and junitxml lines, doctest failures, and runs wrapped in tox, nox
 * or CI lines. In the expected summaries a PYTEST count line comes near the top, after the slice's
 * first line or the lines before the run. It is followed by the listed failures and their kept
 * detail, then the short summary and the result line. Lines after the result line stay as written,
 * and text with no pytest result comes back unchanged. bound() supplies an engine whose manager
 * turns test paths into references.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/pytest_plugin/pytest_plugin.hpp"

using namespace vantrel;
using vantrel::plugins::compact_pytest;
using vantrel::plugins::compact_test_id;

namespace {

// `pytest -v tests/unit` with parametrised ids, a skip, an xfail and two failures (pytest 9).
constexpr std::string_view kVerboseRun =
    R"(============================= test session starts ==============================
platform linux -- Python 3.11.7, pytest-9.0.3, pluggy-1.6.0 -- /root/.pyenv/versions/3.11.7/bin/python3
rootdir: /tmp/p28fx/py2
collecting ... collected 7 items

tests/unit/test_calc.py::test_add[1-2-3] PASSED                          [ 14%]
tests/unit/test_calc.py::test_add[2-2-5] FAILED                          [ 28%]
tests/unit/test_calc.py::test_add[-1-1-0] PASSED                         [ 42%]
tests/unit/test_calc.py::test_divide PASSED                              [ 57%]
tests/unit/test_calc.py::test_later SKIPPED (not ready)                  [ 71%]
tests/unit/test_calc.py::test_known_bug XFAIL                            [ 85%]
tests/unit/test_calc.py::test_lookup FAILED                              [100%]

=================================== FAILURES ===================================
_______________________________ test_add[2-2-5] ________________________________

a = 2, b = 2, expected = 5

    @pytest.mark.parametrize("a,b,expected", [(1, 2, 3), (2, 2, 5), (-1, 1, 0)])
    def test_add(a, b, expected):
>       assert add(a, b) == expected
E       assert 4 == 5
E        +  where 4 = add(2, 2)

tests/unit/test_calc.py:8: AssertionError
_________________________________ test_lookup __________________________________

    def test_lookup():
        data = {"a": 1}
>       assert data["b"] == 1
               ^^^^^^^^^
E       KeyError: 'b'

tests/unit/test_calc.py:23: KeyError
=========================== short test summary info ============================
FAILED tests/unit/test_calc.py::test_add[2-2-5] - assert 4 == 5
FAILED tests/unit/test_calc.py::test_lookup - KeyError: 'b'
============== 2 failed, 3 passed, 1 skipped, 1 xfailed in 0.02s ===============
)";

// Each call makes a new manager, so the references a test sees depend only on the paths that test
// itself added.
DictionaryEngine bound() { return DictionaryEngine::with_manager(DictionaryManager::create()); }

}  // namespace

TEST(PytestCompaction, VerboseRunWithAndWithoutDictionary) {
  // The banner is kept as the first line; platform, rootdir and collecting lines go. PASSED,
  // SKIPPED and XFAIL entries only feed the counts, and FAILED entries are listed without their
  // percentage. A failure body keeps its > line, E lines and file:line line, spaces folded, while
  // its underscore title, argument values, plain source and ^ marker go. The short summary follows
  // as written, and the result line loses its = fence.
  const std::string plain = compact_pytest(kVerboseRun, DictionaryEngine{});
  EXPECT_EQ(plain,
            "============================= test session starts ==============================\n"
            "PYTEST: passed=3 failed=2 skipped=1 errors=0 xfail=1 xpass=0\n"
            "FAILED tests/unit/test_calc.py::test_add[2-2-5]\n"
            "FAILED tests/unit/test_calc.py::test_lookup\n"
            "FAILURES\n"
            "> assert add(a, b) == expected\n"
            "E assert 4 == 5\n"
            "E + where 4 = add(2, 2)\n"
            "tests/unit/test_calc.py:8: AssertionError\n"
            "> assert data[\"b\"] == 1\n"
            "E KeyError: 'b'\n"
            "tests/unit/test_calc.py:23: KeyError\n"
            "FAILED tests/unit/test_calc.py::test_add[2-2-5] - assert 4 == 5\n"
            "FAILED tests/unit/test_calc.py::test_lookup - KeyError: 'b'\n"
            "2 failed, 3 passed, 1 skipped, 1 xfailed in 0.02s");

  // With a dictionary the verbose entries name the directory by reference; the short-summary
  // lines keep their own words.
  const DictionaryEngine engine = bound();
  const std::string with_refs = compact_pytest(kVerboseRun, engine);
  // The same manager is asked for the token of the test file's path, so the expectation uses
  // whatever reference the compaction wrote.
  const std::string ref = to_readable_path_token(*engine.manager(), "tests/unit/test_calc.py");
  ASSERT_TRUE(ref.starts_with("$P")) << ref;
  // The newline after the test id keeps this search from matching a short-summary line, which goes
  // on with " - " and the message.
  EXPECT_NE(with_refs.find("\nFAILED " + ref + "::test_add[2-2-5]\n"), std::string::npos) << with_refs;
  EXPECT_NE(with_refs.find("\nFAILED tests/unit/test_calc.py::test_lookup - KeyError: 'b'"),
            std::string::npos);
}

TEST(PytestCompaction, TestIds) {
  // A name without :: stays as it is even with a bound engine. With a default engine an id stays
  // whole, :: inside its brackets included. With a bound engine only the file path before
  // ::TestUsers becomes a reference, and the class, name and parameter follow unchanged.
  const DictionaryEngine engine = bound();
  EXPECT_EQ(compact_test_id("test_plain_name", engine), "test_plain_name");
  EXPECT_EQ(compact_test_id("a/b.py::C::test[x::y]", DictionaryEngine{}), "a/b.py::C::test[x::y]");
  const std::string id = compact_test_id("tests/integration/test_api.py::TestUsers::test_get[1]", engine);
  EXPECT_EQ(id, to_readable_path_token(*engine.manager(), "tests/integration/test_api.py") +
                    "::TestUsers::test_get[1]");
}

TEST(PytestCompaction, SummaryLineCounts) {
  // In every case the count line writes passed, failed, skipped, errors, xfail and xpass, zeros
  // included, and adds reruns= only where reruns were counted. "1 warning" adds nothing, while
  // both "1 error" and "2 errors" are read as errors.
  const struct {
    std::string text, counts;
  } cases[] = {
      // Quiet output: the counts come from the summary line.
      {"..F\n==== 1 failed, 1 passed in 0.12s ====\n",
       "PYTEST: passed=1 failed=1 skipped=0 errors=0 xfail=0 xpass=0"},
      {"..\n2 passed, 1 warning in 0.1s\n", "PYTEST: passed=2 failed=0 skipped=0 errors=0 xfail=0 xpass=0"},
      {"E\n1 error in 0.1s\n", "PYTEST: passed=0 failed=0 skipped=0 errors=1 xfail=0 xpass=0"},
      {"EE\n2 errors in 0.1s\n", "PYTEST: passed=0 failed=0 skipped=0 errors=2 xfail=0 xpass=0"},
      {"x\n3 xfailed, 1 xpassed, 2 rerun in 1s\n",
       "PYTEST: passed=0 failed=0 skipped=0 errors=0 xfail=3 xpass=1 reruns=2"},
      // Of several summary lines the last one with " in " wins; a line without it is not read.
      {"..\n4 passed in 1s\n5 passed in 2s\n7 passed, no timing\n",
       "PYTEST: passed=5 failed=0 skipped=0 errors=0 xfail=0 xpass=0"},
      // Windows line ends.
      {"..F\r\n==== 1 failed, 2 passed in 0.12s ====\r\n",
       "PYTEST: passed=2 failed=1 skipped=0 errors=0 xfail=0 xpass=0"},
      // A count too large for 64 bits counts as 0.
      {".\n99999999999999999999 passed, 1 failed in 1s\n",
       "PYTEST: passed=0 failed=1 skipped=0 errors=0 xfail=0 xpass=0"},
      // Verbose lines counted: the summary is not read.
      {"t.py::test_a PASSED\n9 passed in 1s\n",
       "PYTEST: passed=1 failed=0 skipped=0 errors=0 xfail=0 xpass=0"},
      // Only RERUN lines counted: the summary is read as well and added.
      {"t.py::test_a RERUN\n1 passed, 1 rerun in 1s\n",
       "PYTEST: passed=1 failed=0 skipped=0 errors=0 xfail=0 xpass=0 reruns=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string out = compact_pytest(c.text, DictionaryEngine{});
    // The count line is the output's second line, after the slice's first line. The text between
    // the first and second newline is compared, or everything after the first newline when there
    // is no second.
    const std::size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    const std::size_t end = out.find('\n', nl + 1);
    EXPECT_EQ(out.substr(nl + 1, end == std::string::npos ? std::string::npos : end - nl - 1), c.counts);
  }
}

TEST(PytestCompaction, WorkersReportsCoverageAndLimits) {
  std::string text =
      "collected 40 items\n"
      "[gw0] linux Python 3.11.7 cwd: /src\n"
      "created: 2/2 workers\n"
      "2 workers [40 items]\n"
      "scheduling tests via LoadScheduling\n"
      "[gw1] [ 50%] FAILED tests/unit/test_api.py::test_get\n"
      "[gw0] [100%] PASSED tests/unit/test_api.py::test_put\n"
      "--------------------- generated xml file: /src/report.xml ---------------------\n"
      "generated xml file: /src/plain.xml\n"
      "TOTAL                 120     12    90%\n"
      "TOTAL lines without percent\n"
      "FAIL Required test coverage of 95% not reached. Total coverage: 90.00%\n";
  // The collected line appears twice, as first line and as kept line. The failed worker line loses
  // its [gw1] [ 50%] prefix, and passed and failed come from the two worker lines. Setup lines
  // take an XDIST: prefix and junitxml lines a JUNITXML: prefix. The TOTAL row with a percentage
  // becomes COVERAGE: with its columns folded, while the percentless TOTAL, the platform line and
  // "2 workers" go.
  EXPECT_EQ(compact_pytest(text, DictionaryEngine{}),
            "collected 40 items\n"
            "collected 40 items\n"
            "PYTEST: passed=1 failed=1 skipped=0 errors=0 xfail=0 xpass=0\n"
            "XDIST: created: 2/2 workers\n"
            "XDIST: scheduling tests via LoadScheduling\n"
            "JUNITXML: --------------------- generated xml file: /src/report.xml ---------------------\n"
            "JUNITXML: generated xml file: /src/plain.xml\n"
            "COVERAGE: TOTAL 120 12 90%\n"
            "FAILED tests/unit/test_api.py::test_get\n"
            "FAIL Required test coverage of 95% not reached. Total coverage: 90.00%");

  // Every failed test is listed, however many; detail lines are listed for the first failures
  // only, twelve of them, except those that name an error. Eight extra lines at most.
  std::string many = "== test session starts ==\n";
  for (int i = 0; i < 14; ++i) many += "t.py::test_" + std::to_string(i) + " FAILED\n";
  for (int i = 0; i < 14; ++i) many += "E   assert detail " + std::to_string(i) + "\n";
  many += "E   KeyError: 'late'\n";
  for (int i = 0; i < 10; ++i) many += "junitxml=out" + std::to_string(i) + ".xml\n";
  const std::string out = compact_pytest(many, DictionaryEngine{});
  // Worked through: all fourteen failures are listed, test_0 to test_13. Of the fourteen assert
  // details only 0 to 11 come through, so "detail 12" is absent, yet the KeyError after them still
  // shows. Of ten junitxml lines, out0 to out7 are kept and out8 and out9 are not.
  EXPECT_NE(out.find("FAILED t.py::test_0\n"), std::string::npos);
  EXPECT_NE(out.find("FAILED t.py::test_13\n"), std::string::npos);
  EXPECT_NE(out.find("E assert detail 11"), std::string::npos);
  EXPECT_EQ(out.find("detail 12"), std::string::npos);
  EXPECT_NE(out.find("E KeyError: 'late'"), std::string::npos);
  EXPECT_NE(out.find("JUNITXML: junitxml=out7.xml"), std::string::npos);
  EXPECT_EQ(out.find("out8.xml"), std::string::npos);
}

TEST(PytestCompaction, CollectedLineIsWrittenOnce) {
  // The line counts errors, so it reads as an error line too; it still comes once under the
  // session banner (as the slice's opening line it is also the summary's first line).
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"============================= test session starts ==============================\n"
       "collected 3 items / 2 errors\n"
       "\n",
       "============================= test session starts ==============================\n"
       "collected 3 items / 2 errors"},
      {"collected 3 items / 2 errors\n"
       "ERROR test_api.py\n"
       "ERROR test_config.py\n"
       "============================== 2 errors in 0.29s ===============================\n",
       "collected 3 items / 2 errors\n"
       "collected 3 items / 2 errors\n"
       "PYTEST: passed=0 failed=0 skipped=0 errors=2 xfail=0 xpass=0\n"
       "ERROR test_api.py\n"
       "ERROR test_config.py\n"
       "2 errors in 0.29s"},
  };
  // In the first case the banner is the first line, the collected line follows once, and the blank
  // line and trailing newline go. In the second there is no banner, so the collected line is the
  // first line and also kept as an error line, appearing twice. Its errors=2 comes from the result
  // line, written without its = fence.
  for (const auto& c : cases) EXPECT_EQ(compact_pytest(c.text, DictionaryEngine{}), c.expected) << c.text;
}

// `pytest -q` on three failing tests and a fixture that raises (pytest 9): the detail lines of
// the failures came first and once filled the list, so the short summary and the result line
// were cut.
TEST(PytestCompaction, QuietRunKeepsEveryFailedTestAndTheResultLine) {
  // The input opens with a quiet run's progress line, so no banner stands before the ERRORS
  // section.
  constexpr std::string_view kQuiet =
      R"(.FFFE...                                                                 [100%]
==================================== ERRORS ====================================
________________________ ERROR at setup of test_with_db ________________________

    @pytest.fixture
    def db():
>       raise ConnectionError("database unavailable at 127.0.0.1:5432")
E       ConnectionError: database unavailable at 127.0.0.1:5432

test_shop.py:8: ConnectionError
=================================== FAILURES ===================================
_______________________________ test_total_empty _______________________________

    def test_total_empty():
>       assert total([]) == 1
E       assert 0 == 1
E        +  where 0 = total([])

test_shop.py:14: AssertionError
________________________________ test_discount _________________________________

    def test_discount():
        price = 10
>       assert price * 0.9 == 8
E       assert (10 * 0.9) == 8

test_shop.py:18: AssertionError
_________________________________ test_lookup __________________________________

    def test_lookup():
        data = {"a": 1}
>       assert data["b"] == 1
               ^^^^^^^^^
E       KeyError: 'b'

test_shop.py:22: KeyError
=========================== short test summary info ============================
FAILED test_shop.py::test_total_empty - assert 0 == 1
FAILED test_shop.py::test_discount - assert (10 * 0.9) == 8
FAILED test_shop.py::test_lookup - KeyError: 'b'
ERROR test_shop.py::test_with_db - ConnectionError: database unavailable at 1...
3 failed, 4 passed, 1 error in 0.62s
)";
  // Only the progress line stands before the count. The ERRORS and FAILURES banners stay bare, and
  // the setup error keeps its title while failure titles go, as do the fixture decorator, the def
  // lines and plain source such as "price = 10". The short-summary ERROR line keeps its trailing
  // ellipsis as written.
  EXPECT_EQ(compact_pytest(kQuiet, DictionaryEngine{}),
            ".FFFE...                                                                 [100%]\n"
            "PYTEST: passed=4 failed=3 skipped=0 errors=1 xfail=0 xpass=0\n"
            "ERRORS\n"
            "ERROR at setup of test_with_db\n"
            "> raise ConnectionError(\"database unavailable at 127.0.0.1:5432\")\n"
            "E ConnectionError: database unavailable at 127.0.0.1:5432\n"
            "test_shop.py:8: ConnectionError\n"
            "FAILURES\n"
            "> assert total([]) == 1\n"
            "E assert 0 == 1\n"
            "E + where 0 = total([])\n"
            "test_shop.py:14: AssertionError\n"
            "> assert price * 0.9 == 8\n"
            "E assert (10 * 0.9) == 8\n"
            "test_shop.py:18: AssertionError\n"
            "> assert data[\"b\"] == 1\n"
            "E KeyError: 'b'\n"
            "test_shop.py:22: KeyError\n"
            "FAILED test_shop.py::test_total_empty - assert 0 == 1\n"
            "FAILED test_shop.py::test_discount - assert (10 * 0.9) == 8\n"
            "FAILED test_shop.py::test_lookup - KeyError: 'b'\n"
            "ERROR test_shop.py::test_with_db - ConnectionError: database unavailable at 1...\n"
            "3 failed, 4 passed, 1 error in 0.62s");
  // In a CI job the runner's lines follow the run: they stay, after the result line as written.
  const std::string in_job = compact_pytest(
      std::string(kQuiet) + "##[error]Process completed with exit code 1.\nPost job cleanup.\n", DictionaryEngine{});
  // Only the tail is compared: the ERROR line, the result line now followed by a newline, then
  // both runner lines, the last without its newline.
  EXPECT_TRUE(
      in_job.ends_with("ERROR test_shop.py::test_with_db - ConnectionError: database unavailable at 1...\n"
                       "3 failed, 4 passed, 1 error in 0.62s\n"
                       "##[error]Process completed with exit code 1.\n"
                       "Post job cleanup."))
      << in_job;
}

// `nox` with a pytest session and a ruff session, both failing: the run stands between nox's
// lines, and ruff's errors follow it.
constexpr std::string_view kNoxRun = R"(nox > Running session tests
nox > uv binary not found.
nox > pytest -q -p no:cacheprovider test_mod.py -k dict
F                                                                        [100%]
=================================== FAILURES ===================================
_____________________________ TestThing.test_dict ______________________________

self = <test_mod.TestThing object at 0x7f948b5ea2d0>

    def test_dict(self):
>       assert {"a": 1, "b": [1, 2, 3], "c": {"d": "e" * 40}} == {"a": 1, "b": [1, 2, 4], "c": {"d": "e" * 41}}
E       AssertionError: assert {'a': 1, 'b':...eeeeeeeeeee'}} == {'a': 1, 'b':...eeeeeeeeeee'}}
E         
E         Omitting 1 identical items, use -vv to show
E         Differing items:
E         {'c': {'d': 'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee'}} != {'c': {'d': 'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee'}}
E         {'b': [1, 2, 3]} != {'b': [1, 2, 4]}
E         Use -v to get more diff

test_mod.py:28: AssertionError
=========================== short test summary info ============================
FAILED test_mod.py::TestThing::test_dict - AssertionError: assert {'a': 1, 'b...
1 failed, 59 deselected in 0.17s
nox > Command pytest -q -p no:cacheprovider test_mod.py -k dict failed with exit code 1
nox > Session tests failed.
nox > Running session lint
nox > ruff check --no-cache --select UP035 typed.py
UP035 `typing.Dict` is deprecated, use `dict` instead
 --> typed.py:1:1
  |
1 | from typing import Optional, List, Dict
  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
2 | import os, sys, json
3 | def f(x: int) -> str:
  |

UP035 `typing.List` is deprecated, use `list` instead
 --> typed.py:1:1
  |
1 | from typing import Optional, List, Dict
  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
2 | import os, sys, json
3 | def f(x: int) -> str:
  |

Found 2 errors.
nox > Command ruff check --no-cache --select UP035 typed.py failed with exit code 1
nox > Session lint failed.
nox > Ran 2 sessions:
nox > * tests: failed
nox > * lint: failed
)";

// The lines before a run opens and after its result line are the program's that ran pytest
// (tox, nox): they stay as written in their place, blank lines between them included; only the
// run itself is summarised.
TEST(PytestCompaction, LinesAroundTheRunStayInPlace) {
  // In the nox case the count line takes the place of the dropped progress line; "self = ..." and
  // the blank E line in the diff also go, and the other E lines keep one space after E. In the tox
  // case the count reads passed=40 failed=0 though the first run failed a test. The second run's
  // progress line goes, and both result lines stay where they were. In the coverage case the TOTAL
  // row stays as written, with no COVERAGE: prefix.
  const struct {
    std::string text, expected;
  } cases[] = {
      {std::string(kNoxRun),
       "nox > Running session tests\n"
       "nox > uv binary not found.\n"
       "nox > pytest -q -p no:cacheprovider test_mod.py -k dict\n"
       "PYTEST: passed=0 failed=1 skipped=0 errors=0 xfail=0 xpass=0\n"
       "FAILURES\n"
       "> assert {\"a\": 1, \"b\": [1, 2, 3], \"c\": {\"d\": \"e\" * 40}} == {\"a\": 1, \"b\": [1, 2, 4], "
       "\"c\": {\"d\": \"e\" * 41}}\n"
       "E AssertionError: assert {'a': 1, 'b':...eeeeeeeeeee'}} == {'a': 1, 'b':...eeeeeeeeeee'}}\n"
       "E Omitting 1 identical items, use -vv to show\n"
       "E Differing items:\n"
       "E {'c': {'d': 'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee'}} != {'c': {'d': "
       "'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee'}}\n"
       "E {'b': [1, 2, 3]} != {'b': [1, 2, 4]}\n"
       "E Use -v to get more diff\n"
       "test_mod.py:28: AssertionError\n"
       "FAILED test_mod.py::TestThing::test_dict - AssertionError: assert {'a': 1, 'b...\n"
       "1 failed, 59 deselected in 0.17s\n"
       "nox > Command pytest -q -p no:cacheprovider test_mod.py -k dict failed with exit code 1\n"
       "nox > Session tests failed.\n"
       "nox > Running session lint\n"
       "nox > ruff check --no-cache --select UP035 typed.py\n"
       "UP035 `typing.Dict` is deprecated, use `dict` instead\n"
       " --> typed.py:1:1\n"
       "  |\n"
       "1 | from typing import Optional, List, Dict\n"
       "  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
       "2 | import os, sys, json\n"
       "3 | def f(x: int) -> str:\n"
       "  |\n"
       "\n"
       "UP035 `typing.List` is deprecated, use `list` instead\n"
       " --> typed.py:1:1\n"
       "  |\n"
       "1 | from typing import Optional, List, Dict\n"
       "  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
       "2 | import os, sys, json\n"
       "3 | def f(x: int) -> str:\n"
       "  |\n"
       "\n"
       "Found 2 errors.\n"
       "nox > Command ruff check --no-cache --select UP035 typed.py failed with exit code 1\n"
       "nox > Session lint failed.\n"
       "nox > Ran 2 sessions:\n"
       "nox > * tests: failed\n"
       "nox > * lint: failed"},
      // Two tox environments run pytest in turn (the lines of two real runs put together): tox's
      // lines between the runs stay too, and each run's result line stands where it ends the
      // run. The count line reads the last result line.
      {"py311: commands[0]> pytest -q --tb=no -p no:cacheprovider test_mod.py -k deep\n"
       "F                                                                        [100%]\n"
       "=========================== short test summary info ============================\n"
       "FAILED test_mod.py::test_deep - ZeroDivisionError: division by zero\n"
       "1 failed, 59 deselected in 0.14s\n"
       "py311: exit 1 (0.45 seconds) /src/toxmini> pytest -q --tb=no -p no:cacheprovider test_mod.py -k deep "
       "pid=31508\n"
       "py311: FAIL \u2716 in 0.64 seconds\n"
       "py312: commands[0]> pytest -q --tb=no -p no:cacheprovider test_mod.py -k bulk\n"
       "........................................                                 [100%]\n"
       "40 passed, 20 deselected in 0.15s\n"
       "py312: OK \u2714 in 0.31 seconds\n"
       "  py311: FAIL code 1 (0.64=setup[0.19]+cmd[0.45] seconds)\n"
       "  py312: OK (0.31=setup[0.15]+cmd[0.16] seconds)\n"
       "  evaluation failed :( (0.97 seconds)\n",
       "py311: commands[0]> pytest -q --tb=no -p no:cacheprovider test_mod.py -k deep\n"
       "PYTEST: passed=40 failed=0 skipped=0 errors=0 xfail=0 xpass=0\n"
       "FAILED test_mod.py::test_deep - ZeroDivisionError: division by zero\n"
       "1 failed, 59 deselected in 0.14s\n"
       "py311: exit 1 (0.45 seconds) /src/toxmini> pytest -q --tb=no -p no:cacheprovider test_mod.py -k deep "
       "pid=31508\n"
       "py311: FAIL \u2716 in 0.64 seconds\n"
       "py312: commands[0]> pytest -q --tb=no -p no:cacheprovider test_mod.py -k bulk\n"
       "40 passed, 20 deselected in 0.15s\n"
       "py312: OK \u2714 in 0.31 seconds\n"
       "  py311: FAIL code 1 (0.64=setup[0.19]+cmd[0.45] seconds)\n"
       "  py312: OK (0.31=setup[0.15]+cmd[0.16] seconds)\n"
       "  evaluation failed :( (0.97 seconds)"},
      // `coverage run -m pytest -q --tb=no; coverage report`: the report follows the run and is
      // coverage's own, so its total is not read as pytest-cov's.
      {".F                                                                       [100%]\n"
       "=========================== short test summary info ============================\n"
       "FAILED test_shop.py::test_empty - assert 0 == 1\n"
       "1 failed, 1 passed in 0.18s\n"
       "Name           Stmts   Miss  Cover\n"
       "----------------------------------\n"
       "test_shop.py       6      0   100%\n"
       "----------------------------------\n"
       "TOTAL              6      0   100%\n",
       ".F                                                                       [100%]\n"
       "PYTEST: passed=1 failed=1 skipped=0 errors=0 xfail=0 xpass=0\n"
       "FAILED test_shop.py::test_empty - assert 0 == 1\n"
       "1 failed, 1 passed in 0.18s\n"
       "Name           Stmts   Miss  Cover\n"
       "----------------------------------\n"
       "test_shop.py       6      0   100%\n"
       "----------------------------------\n"
       "TOTAL              6      0   100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_pytest(c.text, DictionaryEngine{}), c.expected) << c.text;
}

// A slice cut from inside a run holds no line that opens one: its lines up to the result line
// are pytest's and summarised as before; what follows the result line is tox's and ruff's.
TEST(PytestCompaction, RunCutBeforeItsOpeningStillEndsAtItsResultLine) {
  // No line here opens a run, yet "n = 0" is still written first with the count after it. The
  // blank lines and the ^ marker drop, and the > and E lines are folded as in a full run.
  // Everything from the py311 exit line on stays as written, the ruff heading and arrow line
  // included.
  const std::string out = compact_pytest(
      "n = 0\n"
      "\n"
      ">   def r(n): return r(n - 1) if n else 1 / 0\n"
      "                                        ^^^^^\n"
      "E   ZeroDivisionError: division by zero\n"
      "\n"
      "test_mod.py:45: ZeroDivisionError\n"
      "=========================== short test summary info ============================\n"
      "FAILED test_mod.py::test_deep - ZeroDivisionError: division by zero\n"
      "1 failed, 59 deselected in 0.17s\n"
      "py311: exit 1 (0.45 seconds) /work/tmp/ph/toolchains/src/toxmini> pytest -q -p no:cacheprovider "
      "test_mod.py "
      "-k deep pid=31508\n"
      "py311: FAIL \u2716 in 0.64 seconds\n"
      "lint: commands[0]> ruff check --no-cache --select UP035 typed.py\n"
      "UP035 `typing.Dict` is deprecated, use `dict` instead\n"
      " --> typed.py:1:1\n",
      DictionaryEngine{});
  EXPECT_EQ(out,
            "n = 0\n"
            "PYTEST: passed=0 failed=1 skipped=0 errors=0 xfail=0 xpass=0\n"
            "> def r(n): return r(n - 1) if n else 1 / 0\n"
            "E ZeroDivisionError: division by zero\n"
            "test_mod.py:45: ZeroDivisionError\n"
            "FAILED test_mod.py::test_deep - ZeroDivisionError: division by zero\n"
            "1 failed, 59 deselected in 0.17s\n"
            "py311: exit 1 (0.45 seconds) /work/tmp/ph/toolchains/src/toxmini> pytest -q -p no:cacheprovider "
            "test_mod.py "
            "-k deep pid=31508\n"
            "py311: FAIL \u2716 in 0.64 seconds\n"
            "lint: commands[0]> ruff check --no-cache --select UP035 typed.py\n"
            "UP035 `typing.Dict` is deprecated, use `dict` instead\n"
            " --> typed.py:1:1");
}

// `pytest --doctest-modules -q calc.py` (pytest 9): a wrong value, a wrong list, an exception
// and output whose spacing differs from the expected.
constexpr std::string_view kDoctestRun =
    R"(FFFF                                                                     [100%]
=================================== FAILURES ===================================
________________________________ [doctest] calc ________________________________
001 Small helpers.
002 
003 >>> add(2, 2)
Expected:
    5
Got:
    4

/tmp/e4dt/calc.py:3: DocTestFailure
______________________________ [doctest] calc.add ______________________________
009 Add two numbers.
010 
011     >>> add(1, 1)
012     2
013     >>> [add(i, i) for i in range(5)]
Expected:
    [0, 2, 4, 6, 9]
Got:
    [0, 2, 4, 6, 8]

/tmp/e4dt/calc.py:13: DocTestFailure
______________________________ [doctest] calc.div ______________________________
020 Divide.
021 
022     >>> div(1, 0)
UNEXPECTED EXCEPTION: ZeroDivisionError('division by zero')
Traceback (most recent call last):
  File "/root/.pyenv/versions/3.11.7/lib/python3.11/doctest.py", line 1353, in __run
    exec(compile(example.source, filename, "single",
  File "<doctest calc.div[0]>", line 1, in <module>
  File "/tmp/e4dt/calc.py", line 25, in div
    return a / b
           ~~^~~
ZeroDivisionError: division by zero
/tmp/e4dt/calc.py:22: UnexpectedException
_____________________________ [doctest] calc.table _____________________________
029 Print a table.
030 
031     >>> table()
Expected:
    a  b
    1  2
Got:
    a b
    <BLANKLINE>
    1  2

/tmp/e4dt/calc.py:31: DocTestFailure
=========================== short test summary info ============================
FAILED calc.py::calc
FAILED calc.py::calc.add
FAILED calc.py::calc.div
FAILED calc.py::calc.table
4 failed in 1.52s
)";

// A doctest failure's detail is the example that failed and what it was expected to give and
// gave, as written: the spacing of the outputs may be the difference.
TEST(PytestCompaction, DoctestFailuresKeepTheExampleAndItsOutputs) {
  // The failed example line keeps its number and spacing, and the Expected and Got blocks keep
  // their four-space indent and <BLANKLINE>, unlike E lines, whose spaces are folded. Docstring
  // lines such as 001, the passing example at 011 and 012, and blank lines drop, and the
  // unexpected exception's traceback keeps only its last line. In the ndiff case the -, + and ?
  // lines stay indented, carets included.
  const struct {
    std::string text, expected;
  } cases[] = {
      {std::string(kDoctestRun),
       "FFFF                                                                     [100%]\n"
       "PYTEST: passed=0 failed=4 skipped=0 errors=0 xfail=0 xpass=0\n"
       "FAILURES\n"
       "003 >>> add(2, 2)\n"
       "Expected:\n"
       "    5\n"
       "Got:\n"
       "    4\n"
       "/tmp/e4dt/calc.py:3: DocTestFailure\n"
       "013     >>> [add(i, i) for i in range(5)]\n"
       "Expected:\n"
       "    [0, 2, 4, 6, 9]\n"
       "Got:\n"
       "    [0, 2, 4, 6, 8]\n"
       "/tmp/e4dt/calc.py:13: DocTestFailure\n"
       "022     >>> div(1, 0)\n"
       "UNEXPECTED EXCEPTION: ZeroDivisionError('division by zero')\n"
       "ZeroDivisionError: division by zero\n"
       "/tmp/e4dt/calc.py:22: UnexpectedException\n"
       "031     >>> table()\n"
       "Expected:\n"
       "    a  b\n"
       "    1  2\n"
       "Got:\n"
       "    a b\n"
       "    <BLANKLINE>\n"
       "    1  2\n"
       "/tmp/e4dt/calc.py:31: DocTestFailure\n"
       "FAILED calc.py::calc\n"
       "FAILED calc.py::calc.add\n"
       "FAILED calc.py::calc.div\n"
       "FAILED calc.py::calc.table\n"
       "4 failed in 1.52s"},
      // --doctest-report ndiff: the differences stand under their own head.
      {"F                                                                        [100%]\n"
       "=================================== FAILURES ===================================\n"
       "______________________________ [doctest] calc.add ______________________________\n"
       "013     >>> [add(i, i) for i in range(5)]\n"
       "Differences (ndiff with -expected +actual):\n"
       "    - [0, 2, 4, 6, 9]\n"
       "    ?              ^\n"
       "    + [0, 2, 4, 6, 8]\n"
       "    ?              ^\n"
       "\n"
       "/tmp/e4dt/calc.py:13: DocTestFailure\n"
       "=========================== short test summary info ============================\n"
       "FAILED calc.py::calc.add\n"
       "1 failed in 0.13s\n",
       "F                                                                        [100%]\n"
       "PYTEST: passed=0 failed=1 skipped=0 errors=0 xfail=0 xpass=0\n"
       "FAILURES\n"
       "013     >>> [add(i, i) for i in range(5)]\n"
       "Differences (ndiff with -expected +actual):\n"
       "    - [0, 2, 4, 6, 9]\n"
       "    ?              ^\n"
       "    + [0, 2, 4, 6, 8]\n"
       "    ?              ^\n"
       "/tmp/e4dt/calc.py:13: DocTestFailure\n"
       "FAILED calc.py::calc.add\n"
       "1 failed in 0.13s"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_pytest(c.text, DictionaryEngine{}), c.expected) << c.text;
}

TEST(PytestCompaction, NothingRecognisedKeepsTheText) {
  // Each text comes back byte for byte, the empty string and trailing newlines included, whereas
  // summarised output ends without a newline. A line that merely names pytest is not read as a
  // result line.
  for (const std::string text : {"", "just a line\nand another\n", "pytest is great\n",
                                  // Lines that open like pytest's details, in a jest failure:
                                  // no pytest result, so nothing to summarise.
                                  "  \u25cf Cart \u203a applies discount\n    Expected: 90\n    Received: 100\n"
                                  "    > 14 |     expect(cart.total()).toBe(90);\n"
                                  "TypeError: Cannot read properties of undefined\n"}) {
    EXPECT_EQ(compact_pytest(text, DictionaryEngine{}), text);
  }
}
