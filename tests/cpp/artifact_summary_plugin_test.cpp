/*
 * Exercises the artifact summary plugin on JUnit XML and SARIF JSON. compact_artifact_summary
 * turns a report into its first input line as an anchor, followed by tagged JUNIT| or SARIF|
 * lines; failure, error, result and failed-execution lines carry a leading "!". When the report
 * cannot be read as one well-formed document, the text comes back unchanged. Real tool outputs and
 * small reports built by suite() and sarif() are split by summary_lines and compared line by line,
 * mostly after dropping the anchor. Other tests cover detect(), the one_line and truncate_bytes
 * text helpers, and compress_artifact_text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/artifact_summary_plugin/artifact_summary_plugin.hpp"

using namespace vantrel;
using namespace vantrel::plugins;

namespace {

// `pytest --junitxml=report.xml` (pytest 9) on a module with a passing, a failing, a skipped and
// an erroring test; the failure message holds "<" and "&" as entity references.
constexpr std::string_view kPytestReport =
    R"XML(<?xml version="1.0" encoding="utf-8"?><testsuites name="pytest tests"><testsuite name="pytest" errors="1" failures="1" skipped="1" tests="4" time="0.028" timestamp="2026-12-12T15:35:27.228879+00:00" hostname="vm"><testcase classname="test_calc" name="test_add" time="0.000" /><testcase classname="test_calc" name="test_compare" time="0.000"><failure message="AssertionError: 1 &lt; 0 &amp; more&#10;assert 1 &lt; 0">def test_compare():
&gt;       assert 1 &lt; 0, "1 &lt; 0 &amp; more"
E       AssertionError: 1 &lt; 0 &amp; more
E       assert 1 &lt; 0

test_calc.py:7: AssertionError</failure></testcase><testcase classname="test_calc" name="test_later" time="0.000"><skipped type="pytest.skip" message="not ready">/tmp/p27fx/test_calc.py:9: not ready</skipped></testcase><testcase classname="test_calc" name="test_error_in_fixture" time="0.004"><error message="failed on setup with &quot;file /tmp/p27fx/test_calc.py, line 13&#10;  def test_error_in_fixture(missing_fixture):&#10;E       fixture 'missing_fixture' not found&#10;&gt;       available fixtures: benchmark, benchmark_weave, capfd, capfdbinary, caplog, capsys, capsysbinary, capteesys, doctest_namespace, monkeypatch, pytestconfig, record_property, record_testsuite_property, record_xml_attribute, recwarn, subtests, tmp_path, tmp_path_factory, tmpdir, tmpdir_factory&#10;&gt;       use 'pytest --fixtures [testpath]' for help on them.&#10;&#10;/tmp/p27fx/test_calc.py:13&quot;">file /tmp/p27fx/test_calc.py, line 13
  def test_error_in_fixture(missing_fixture):
E       fixture 'missing_fixture' not found
&gt;       available fixtures: benchmark, benchmark_weave, capfd, capfdbinary, caplog, capsys, capsysbinary, capteesys, doctest_namespace, monkeypatch, pytestconfig, record_property, record_testsuite_property, record_xml_attribute, recwarn, subtests, tmp_path, tmp_path_factory, tmpdir, tmpdir_factory
&gt;       use 'pytest --fixtures [testpath]' for help on them.

/tmp/p27fx/test_calc.py:13</error></testcase></testsuite></testsuites>)XML";

// A Surefire report (maven-surefire-plugin 3.2) for a JUnit 5 class with a failure, an error
// and a skipped test.
constexpr std::string_view kSurefireReport = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<testsuite xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:noNamespaceSchemaLocation="https://maven.apache.org/surefire/maven-surefire-plugin/xsd/surefire-test-report.xsd" version="3.0" name="com.acme.CalcTest" time="0.061" tests="4" errors="1" skipped="1" failures="1">
  <properties>
    <property name="java.version" value="17.0.9"/>
    <property name="os.name" value="Linux"/>
  </properties>
  <testcase name="adds" classname="com.acme.CalcTest" time="0.004"/>
  <testcase name="divides" classname="com.acme.CalcTest" time="0.021">
    <failure message="expected: &lt;2&gt; but was: &lt;3&gt;" type="org.opentest4j.AssertionFailedError"><![CDATA[org.opentest4j.AssertionFailedError: expected: <2> but was: <3>
	at com.acme.CalcTest.divides(CalcTest.java:19)
]]></failure>
  </testcase>
  <testcase name="parses" classname="com.acme.CalcTest" time="0.013">
    <error message="For input string: &quot;x&quot;" type="java.lang.NumberFormatException"><![CDATA[java.lang.NumberFormatException: For input string: "x"
	at com.acme.CalcTest.parses(CalcTest.java:27)
]]></error>
  </testcase>
  <testcase name="later" classname="com.acme.CalcTest" time="0">
    <skipped message="not ready"/>
  </testcase>
</testsuite>
)XML";

// `clang -fdiagnostics-format=sarif -Wall` (clang 16) on a three-line C file.
constexpr std::string_view kClangSarif =
    R"JSON({"$schema":"https://docs.oasis-open.org/sarif/sarif/v2.1.0/cos02/schemas/sarif-schema-2.1.0.json","runs":[{"artifacts":[{"length":54,"location":{"index":0,"uri":"file:///tmp/p27fx/a.c"},"mimeType":"text/plain","roles":["resultFile"]}],"columnKind":"unicodeCodePoints","results":[{"level":"warning","locations":[{"physicalLocation":{"artifactLocation":{"index":0,"uri":"file:///tmp/p27fx/a.c"},"region":{"endColumn":12,"endLine":3,"startColumn":7,"startLine":3}}},{"physicalLocation":{"artifactLocation":{"index":0,"uri":"file:///tmp/p27fx/a.c"},"region":{"endColumn":9,"startColumn":9,"startLine":3}}}],"message":{"text":"using the result of an assignment as a condition without parentheses"},"ruleId":"5831","ruleIndex":0},{"level":"note","locations":[{"physicalLocation":{"artifactLocation":{"index":0,"uri":"file:///tmp/p27fx/a.c"},"region":{"endColumn":9,"startColumn":9,"startLine":3}}}],"message":{"text":"place parentheses around the assignment to silence this warning"},"ruleId":"5061","ruleIndex":1},{"level":"note","locations":[{"physicalLocation":{"artifactLocation":{"index":0,"uri":"file:///tmp/p27fx/a.c"},"region":{"endColumn":9,"startColumn":9,"startLine":3}}}],"message":{"text":"use '==' to turn this assignment into an equality comparison"},"ruleId":"5062","ruleIndex":2},{"level":"warning","locations":[{"physicalLocation":{"artifactLocation":{"index":0,"uri":"file:///tmp/p27fx/a.c"},"region":{"endColumn":7,"startColumn":7,"startLine":2}}}],"message":{"text":"unused variable 'unused'"},"ruleId":"6590","ruleIndex":3},{"level":"warning","locations":[{"physicalLocation":{"artifactLocation":{"index":0,"uri":"file:///tmp/p27fx/a.c"},"region":{"endColumn":1,"startColumn":1,"startLine":4}}}],"message":{"text":"non-void function does not return a value in all control paths"},"ruleId":"6179","ruleIndex":4}],"tool":{"driver":{"fullName":"","informationUri":"https://clang.llvm.org/docs/UsersManual.html","language":"en-US","name":"clang","rules":[{"defaultConfiguration":{"enabled":true,"level":"warning","rank":-1},"fullDescription":{"text":""},"id":"5831","name":""},{"defaultConfiguration":{"enabled":true,"level":"note","rank":-1},"fullDescription":{"text":""},"id":"5061","name":""},{"defaultConfiguration":{"enabled":true,"level":"note","rank":-1},"fullDescription":{"text":""},"id":"5062","name":""},{"defaultConfiguration":{"enabled":true,"level":"warning","rank":-1},"fullDescription":{"text":""},"id":"6590","name":""},{"defaultConfiguration":{"enabled":true,"level":"warning","rank":-1},"fullDescription":{"text":""},"id":"6179","name":""}],"version":"16.0.6"}}}],"version":"2.1.0"})JSON";

// Splits the summary on '\n'. When find returns npos, substr clamps the oversized count to the
// rest of the string, which supplies the last piece. A trailing newline therefore yields an empty
// final element, and an empty summary yields one empty line.
std::vector<std::string> summary_lines(std::string_view text) {
  std::vector<std::string> out;
  const std::string s = compact_artifact_summary(text);
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Wraps a body in an XML declaration line and one testsuite element. The default attributes state
// tests=3 and failures=1, which is why several expected SUMMARY lines read tests=3 failures=1
// whatever the body holds. The declaration plus its newline is exactly 22 bytes, the length later
// cut off with substr(22).
std::string suite(std::string_view body, std::string_view attrs = R"(name="s" tests="3" failures="1")") {
  return "<?xml version=\"1.0\"?>\n<testsuite " + std::string(attrs) + ">\n" + std::string(body) +
         "\n</testsuite>";
}

// Builds a one-run SARIF document whose driver is named lint. run_extra is spliced in just before
// "results", so it must end with a comma, as the invocations case does.
std::string sarif(std::string_view results, std::string_view run_extra = "") {
  return R"({"version":"2.1.0","$schema":"sarif","runs":[{"tool":{"driver":{"name":"lint"}},)" +
         std::string(run_extra) + R"("results":[)" + std::string(results) + "]}]}";
}

}  // namespace

// The two real reports and the capitalised TestSuite/TestCase pair are claimed. An unclosed
// testsuite, plain text, and JSON with runs, tool and results but no ruleId are not, so those
// three JSON keys alone do not claim a slice.
TEST(ArtifactSummaryDetect, JunitAndSarifShapes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(kPytestReport), true},
      {std::string(kClangSarif), true},
      {"<TestSuite><TestCase/></TestSuite>", true},
      {R"({"runs":[],"tool":1,"results":[],"ruleId":"x"})", true},
      {R"({"runs":[],"tool":1,"results":[]})", false},
      {"<testsuite> only", false},
      {"plain text", false},
  };
  const ArtifactSummaryPlugin plugin;
  for (const auto& [text, matched] : cases) {
    // Traces with the first 60 bytes so a failing case can be told apart without printing a whole
    // report.
    SCOPED_TRACE(text.substr(0, 60));
    Slice slice;
    slice.text = CowStr::borrowed(text);
    const Detection d = plugin.detect(slice);
    EXPECT_EQ(d.claims, matched);
    // Confidence is expected to be 1.0 for every case, the unclaimed ones included, so only claims
    // tells the outcomes apart.
    EXPECT_FLOAT_EQ(d.confidence, 1.0f);
  }
}

// Entity and character references belong to the message: "1 &lt; 0" is "1 < 0".
TEST(ArtifactSummaryJunit, RealPytestReportKeepsEntityReferences) {
  // Seven lines: the anchor, which stops at the first newline inside the failure body, then
  // SUMMARY, PROPS, FAIL, ERROR, SKIP and SLOW in that order.
  const std::vector<std::string> lines = summary_lines(kPytestReport);
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            R"(<?xml version="1.0" encoding="utf-8"?><testsuites name="pytest tests"><testsuite)"
            R"( name="pytest" errors="1" failures="1" skipped="1" tests="4" time="0.028")"
            R"( timestamp="2026-12-12T15:35:27.228879+00:00" hostname="vm"><testcase)"
            R"( classname="test_calc" name="test_add" time="0.000" /><testcase classname="test_calc")"
            R"( name="test_compare" time="0.000"><failure message="AssertionError: 1 &lt; 0 &amp;)"
            R"( more&#10;assert 1 &lt; 0">def test_compare():)");
  // Totals come from the testsuite attributes, and time is printed with three decimals and an s
  // suffix, so 0.028 reads time=0.028s.
  EXPECT_EQ(lines[1], "JUNIT|SUMMARY|suites=1 tests=4 failures=1 errors=1 skipped=1 time=0.028s");
  // Of the suite's other attributes only hostname shows up here; timestamp and name are not listed
  // as properties.
  EXPECT_EQ(lines[2], "JUNIT|PROPS|hostname=vm");
  // The message attribute and the element text join with one space, and references such as &lt;
  // and &amp; decode to < and &. Every whitespace run, including the decoded &#10; and the body's
  // newlines, collapses to one space. The test is named classname::name.
  EXPECT_EQ(lines[3],
            "!JUNIT|FAIL|suite=pytest test=test_calc::test_compare time=0.000s msg=AssertionError: 1 < 0 & "
            "more assert 1 < 0 def test_compare(): > assert 1 < 0, \"1 < 0 & more\" E AssertionError: 1 < 0 "
            "& more E assert 1 < 0 test_calc.py:7: AssertionError");
  // Only the start is fixed because the fixture error text is long; the decoded message, with
  // &quot; turned into a double quote, leads the body.
  EXPECT_TRUE(
      lines[4].starts_with("!JUNIT|ERROR|suite=pytest test=test_calc::test_error_in_fixture time=0.004s "
                           "msg=failed on setup with \"file /tmp/p27fx/test_calc.py, line 13 "))
      << lines[4];
  // The joined text exceeds the message limit, so it ends in the "..." that truncate_bytes
  // appends.
  EXPECT_TRUE(lines[4].ends_with("...")) << lines[4];
  // A skipped case gives a sample of names and a reason built from the message attribute and the
  // body text.
  EXPECT_EQ(lines[5],
            "JUNIT|SKIP|sample=test_calc::test_later reason=not ready /tmp/p27fx/test_calc.py:9: not ready");
  // The one SLOW line names the case with the largest time, 0.004s here against 0.000s for the
  // rest.
  EXPECT_EQ(lines[6], "JUNIT|SLOW|test=test_calc::test_error_in_fixture time=0.004s");
}

// Unlike the pytest failure body, the CDATA stack traces are not appended, so each msg is the
// decoded message attribute alone. The properties block yields no PROPS line, and divides, at
// 0.021s, is the SLOW case.
TEST(ArtifactSummaryJunit, SurefireReportMessagesWithoutCdata) {
  EXPECT_EQ(summary_lines(kSurefireReport),
            (std::vector<std::string>{
                R"(<?xml version="1.0" encoding="UTF-8"?>)",
                "JUNIT|SUMMARY|suites=1 tests=4 failures=1 errors=1 skipped=1 time=0.061s",
                "!JUNIT|FAIL|suite=com.acme.CalcTest test=com.acme.CalcTest::divides time=0.021s "
                "msg=expected: <2> but was: <3>",
                "!JUNIT|ERROR|suite=com.acme.CalcTest test=com.acme.CalcTest::parses time=0.013s "
                "msg=For input string: \"x\"",
                "JUNIT|SKIP|sample=com.acme.CalcTest::later reason=not ready",
                "JUNIT|SLOW|test=com.acme.CalcTest::divides time=0.021s",
            }));
}

TEST(ArtifactSummaryJunit, CountsNamesAndMessages) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // after the anchor
  };
  // In the first case msg joins message and body, and the suite's missing time prints 0.000s while
  // the case's 0.5 prints 0.500s. An empty name prints test=?. With no message attribute, the
  // error's type E leads its text. The error case still reports failures=1 errors=0 because totals
  // follow suite()'s attributes, not the elements. A bare testsuites root with two cases and no
  // totals reports suites=1 tests=2, counted from the elements. Cases without time give no SLOW
  // line.
  const std::vector<Case> cases = {
      {suite(
           R"(<testcase classname="pkg.Mod" name="test_a" time="0.5"><failure message="boom">at line 3</failure></testcase>)"),
       {"JUNIT|SUMMARY|suites=1 tests=3 failures=1 errors=0 skipped=0 time=0.000s",
        "!JUNIT|FAIL|suite=s test=pkg.Mod::test_a time=0.500s msg=boom at line 3",
        "JUNIT|SLOW|test=pkg.Mod::test_a time=0.500s"}},
      {suite(R"(<testcase name=""><failure/></testcase>)"),
       {"JUNIT|SUMMARY|suites=1 tests=3 failures=1 errors=0 skipped=0 time=0.000s",
        "!JUNIT|FAIL|suite=s test=? time=0.000s msg="}},
      // Text around a comment arrives as two texts; a numeric reference is part of its text.
      {suite(R"(<testcase name="t"><error type="E">one <!-- c --> two &#65;&#x42;</error></testcase>)"),
       {"JUNIT|SUMMARY|suites=1 tests=3 failures=1 errors=0 skipped=0 time=0.000s",
        "!JUNIT|ERROR|suite=s test=t time=0.000s msg=E one two AB"}},
      {"<testsuites><testcase name=\"a\"/><testcase name=\"b\"/></testsuites>",
       {"JUNIT|SUMMARY|suites=1 tests=2 failures=0 errors=0 skipped=0 time=0.000s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lines = summary_lines(c.text);
    ASSERT_FALSE(lines.empty());
    // Drops the anchor line, which is just the input's first line, so each expectation lists only
    // summary lines.
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines);
  }
  // Two documents in one text are not one report: the reader refuses, the text stays.
  const std::string two_roots = suite("<testcase name=\"x\"/>", "tests=\"1\" hostname=\"h1\"") +
                                "<testsuite tests=\"2\" hostname=\"h2\"><testcase/></testsuite>";
  EXPECT_EQ(compact_artifact_summary(two_roots), two_roots);

  // substr(22) strips suite()'s declaration line so the first suite can sit inside a testsuites
  // wrapper. The second suite's tests="+2" still counts as 2, giving tests=1+2=3, while time="x"
  // adds nothing, leaving 1.500s from the first.
  const std::string wrapped =
      "<testsuites>" +
      suite(R"(<properties><property name="commit" value="abc"/><property name="commit" )"
            R"(value="def"/><property name="branch" value="main"/></properties><testcase name="x"/>)",
            R"(name="a" tests="1" hostname="h1" time="1.5")")
          .substr(22) +
      "<testsuite name=\"b\" tests=\"+2\" hostname=\"h2\" time=\"x\"><testcase name=\"y\"/></testsuite>"
      "</testsuites>";
  // Two suites under the wrapper give suites=2. PROPS lists h1's hostname, the first commit value,
  // then h2's hostname; neither the duplicate commit=def nor branch=main appears.
  EXPECT_EQ(
      summary_lines(wrapped),
      (std::vector<std::string>{"<testsuites><testsuite name=\"a\" tests=\"1\" hostname=\"h1\" time=\"1.5\">",
                                "JUNIT|SUMMARY|suites=2 tests=3 failures=0 errors=0 skipped=0 time=1.500s",
                                "JUNIT|PROPS|hostname=h1 commit=abc hostname=h2"}));
}

// `phpunit --log-junit` nests suites: its directory, the class, and each data provider. The
// root's totals hold the inner ones; cases after a nested suite closes belong to the one around.
TEST(ArtifactSummaryJunit, NestedSuitesCountedOnce) {
  // VANTREL_SOURCE_DIR must name the source tree. The file is read in binary so its bytes reach
  // the reader as stored, and the emptiness check ends the test early when nothing could be read.
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/data/artifact_summary/phpunit_nested_suites.xml",
                   std::ios::binary);
  std::stringstream report;
  report << in.rdbuf();
  ASSERT_FALSE(report.str().empty());
  const std::vector<std::string> lines = summary_lines(report.str());
  // Six lines are expected; beyond the count, only the summary and the two failure lines and one
  // error line after it are checked.
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[1], "JUNIT|SUMMARY|suites=3 tests=26 failures=2 errors=3 skipped=1 time=0.002s");
  // A failure inside a data-provider suite reports that innermost suite's name, while testArr and
  // testErr report CalcTest, the suite they sit in.
  EXPECT_TRUE(
      lines[2].starts_with("!JUNIT|FAIL|suite=CalcTest::testDouble test=CalcTest::testDouble with data set"))
      << lines[2];
  EXPECT_TRUE(lines[3].starts_with("!JUNIT|FAIL|suite=CalcTest test=CalcTest::testArr ")) << lines[3];
  EXPECT_TRUE(lines[4].starts_with("!JUNIT|ERROR|suite=CalcTest test=CalcTest::testErr ")) << lines[4];

  struct Case {
    std::string text;
    std::vector<std::string> lines;  // after the anchor
  };
  const std::vector<Case> cases = {
      // A wrapper that states no totals: its suites' totals add up.
      {R"(<testsuite name="all"><testsuite name="a" tests="2" failures="1" time="1.5"><testcase name="x"/>)"
       R"(<testcase name="y"><failure/></testcase></testsuite><testsuite name="b" tests="3" time="0.25">)"
       R"(<testcase name="z"/></testsuite></testsuite>)",
       {"JUNIT|SUMMARY|suites=3 tests=5 failures=1 errors=0 skipped=0 time=1.750s",
        "!JUNIT|FAIL|suite=a test=y time=0.000s msg="}},
      // Each total from the outermost suite that states it: tests, errors and time from the
      // outer one, failures from the inner ones; an inner suite written as one tag adds nothing
      // the outer states.
      {R"(<testsuite name="o" tests="4" errors="1" time="2"><testsuite name="i" tests="3" failures="1")"
       R"( time="1.5"><testcase name="t"><failure/></testcase></testsuite><testsuite name="e" tests="1")"
       R"( time="0.5"/><testcase name="u"><error/></testcase></testsuite>)",
       {"JUNIT|SUMMARY|suites=3 tests=4 failures=1 errors=1 skipped=0 time=2.000s",
        "!JUNIT|FAIL|suite=i test=t time=0.000s msg=", "!JUNIT|ERROR|suite=o test=u time=0.000s msg="}},
      // A total that is no number states nothing: the inner suites' count.
      {R"(<testsuite name="o" tests="many"><testsuite name="i" tests="2"><testcase name="x"/></testsuite>)"
       R"(</testsuite>)",
       {"JUNIT|SUMMARY|suites=2 tests=2 failures=0 errors=0 skipped=0 time=0.000s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got = summary_lines(c.text);
    ASSERT_FALSE(got.empty());
    got.erase(got.begin());
    EXPECT_EQ(got, c.lines);
  }
}

// Twelve failing and six skipped cases under tests="18" check the output caps. At most ten FAIL
// lines appear, and the skip sample holds the first four names in document order with no reason,
// since the skipped elements are empty.
TEST(ArtifactSummaryJunit, LimitsAndRefusals) {
  std::string many;
  for (int i = 0; i < 12; ++i) many += "<testcase name=\"f" + std::to_string(i) + "\"><failure/></testcase>";
  for (int i = 0; i < 6; ++i) many += "<testcase name=\"s" + std::to_string(i) + "\"><skipped/></testcase>";
  const std::vector<std::string> lines = summary_lines(suite(many, "tests=\"18\""));
  std::size_t fails = 0;
  // A bool adds as 0 or 1, so this counts the FAIL lines.
  for (const auto& l : lines) fails += l.starts_with("!JUNIT|FAIL|");
  EXPECT_EQ(fails, 10u);
  // The SKIP sample is the last line, so no SLOW line follows when no case states a time.
  EXPECT_EQ(lines.back(), "JUNIT|SKIP|sample=s0,s1,s2,s3");

  // Each of these must come back byte for byte: a mismatched end tag, a DOCTYPE that declares an
  // entity, an element left open before trailing spaces, and a reference to an entity XML does not
  // predefine. Index 1 is the exception, checked just below.
  const std::vector<std::string> unchanged = {
      suite("<testcase name=\"a\"><failure>x</error></testcase>"),  // mismatched end tag
      "<testsuite><testcase></testcase></testsuite>",               // one case element: one test, summarised
      "<?xml version=\"1.0\"?><!DOCTYPE t [<!ENTITY a \"aaaa\">]><testsuite "
      "tests=\"1\"><testcase>&a;</testcase></testsuite>",
      "<testsuite tests=\"0\"><testcase/>" + std::string(300, ' '),      // unclosed element
      "<testsuite tests=\"1\"><testcase>&nbsp;</testcase></testsuite>",  // undefined entity
  };
  EXPECT_NE(compact_artifact_summary(unchanged[1]), unchanged[1]);  // one case element is one test
  for (std::size_t i = 0; i < unchanged.size(); ++i) {
    if (i == 1) continue;
    SCOPED_TRACE(unchanged[i]);
    EXPECT_EQ(compact_artifact_summary(unchanged[i]), unchanged[i]);
  }
  // Text after the root closes, here a truncated testcase tag, also makes the reader refuse even
  // though the root itself is complete.
  EXPECT_EQ(compact_artifact_summary("<testsuite tests=\"0\">x</testsuite> <testcase"),
            "<testsuite tests=\"0\">x</testsuite> <testcase");
  // Nesting far deeper than a report has is not read.
  std::string deep = "<testsuite tests=\"1\">";
  // The 300 d elements are balanced and empty, so depth alone is what the refusal turns on.
  for (int i = 0; i < 300; ++i) deep += "<d>";
  for (int i = 0; i < 300; ++i) deep += "</d>";
  deep += "<testcase/></testsuite>";
  EXPECT_EQ(compact_artifact_summary(deep), deep);
}

TEST(ArtifactSummaryText, OneLineAndTruncate) {
  // one_line trims both ends and turns each run of spaces, tabs, CR and LF into one space.
  EXPECT_EQ(one_line("  a\r\n\tb  \n c "), "a b c");
  const std::string ascii(300, 'a');
  // The ellipsis is added after the cut, so a 300-byte input at limit 260 comes back as 263 bytes.
  EXPECT_EQ(truncate_bytes(ascii, 260), std::string(260, 'a') + "...");
  const std::string wide = std::string(259, 'a') + "\xC3\xA9" + "tail";
  // Bytes 259 and 260 hold the two-byte é, and a cut at 260 would split it. The cut therefore
  // moves back to 259 bytes before the "..." is added.
  EXPECT_EQ(truncate_bytes(wide, 260), std::string(259, 'a') + "...");
  // Text within the limit is returned as is, with no ellipsis.
  EXPECT_EQ(truncate_bytes("short", 260), "short");
}

TEST(ArtifactSummarySarif, RealClangReport) {
  // The report is a single line, so the anchor is the whole text. Three warnings and two notes
  // make results=5, and tools comes from the driver name. Each loc joins the first location's uri
  // with its startLine, and RULES lists ids in ascending order when every count is 1.
  EXPECT_EQ(
      summary_lines(kClangSarif),
      (std::vector<std::string>{
          std::string(kClangSarif),
          "SARIF|SUMMARY|runs=1 results=5 error=0 warning=3 note=2 none=0 tools=clang",
          "!SARIF|RESULT|level=warning rule=5831 loc=file:///tmp/p27fx/a.c:3 msg=using the result of an "
          "assignment as a condition without parentheses",
          "!SARIF|RESULT|level=note rule=5061 loc=file:///tmp/p27fx/a.c:3 msg=place parentheses around the "
          "assignment to silence this warning",
          "!SARIF|RESULT|level=note rule=5062 loc=file:///tmp/p27fx/a.c:3 msg=use '==' to turn this "
          "assignment into an equality comparison",
          "!SARIF|RESULT|level=warning rule=6590 loc=file:///tmp/p27fx/a.c:2 msg=unused variable 'unused'",
          "!SARIF|RESULT|level=warning rule=6179 loc=file:///tmp/p27fx/a.c:4 msg=non-void function does not "
          "return a value in all control paths",
          "SARIF|RULES|5061=1,5062=1,5831=1,6179=1,6590=1",
      }));
}

TEST(ArtifactSummarySarif, FieldsLevelsAndLimits) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // after the anchor
  };
  // Fifteen error results sharing one rule id, used to check the cap on RESULT lines.
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += std::string(i ? "," : "") + R"({"ruleId":"r","level":"error"})";
  std::string rules;
  auto add = [&](std::string_view id, int n) {
    for (int i = 0; i < n; ++i)
      rules += std::string(rules.empty() ? "" : ",") + "{\"ruleId\":\"" + std::string(id) + "\"}";
  };
  // r3 five times, r1 and r2 three times, a to e once each: eight ids in all.
  add("r1", 3);
  add("r2", 3);
  add("r3", 5);
  add("a", 1), add("b", 1), add("c", 1), add("d", 1), add("e", 1);
  // An empty runs array gives runs=0 and tools=? with no RULES line. A missing level and level ""
  // both count as warnings (warning=2), but only the first prints level=warning. ERROR counts as
  // error, a missing ruleId becomes unknown, and markdown stands in for absent text. The location
  // lacking an artifact uri prints loc=?. Four invocations with two failures give exec=fail:2 and
  // one EXEC line each, newlines collapsed. Two runs sharing tool t list it once.
  const std::vector<Case> cases = {
      {R"({"runs":[],"tool":1,"results":1,"sarif":1})",
       {"SARIF|SUMMARY|runs=0 results=0 error=0 warning=0 note=0 none=0 tools=?"}},
      {sarif(
           R"({"message":{"text":"a  b"}},{"level":"ERROR","ruleId":"x","message":{"markdown":"m"}},)"
           R"({"level":"","ruleId":"y","locations":[{"physicalLocation":{"artifactLocation":{"uri":"src/a.c"},)"
           R"("region":{"startLine":42}}}]},{"level":"none","ruleId":"z","locations":[{"physicalLocation":)"
           R"({"region":{"startLine":42.0}}}]})"),
       {"SARIF|SUMMARY|runs=1 results=4 error=1 warning=2 note=0 none=1 tools=lint",
        "!SARIF|RESULT|level=warning rule=unknown loc=? msg=a b",
        "!SARIF|RESULT|level=error rule=x loc=? msg=m", "!SARIF|RESULT|level= rule=y loc=src/a.c:42 msg=",
        "!SARIF|RESULT|level=none rule=z loc=? msg=", "SARIF|RULES|unknown=1,x=1,y=1,z=1"}},
      {sarif("", R"("invocations":[{"executionSuccessful":false,"commandLine":"lint\n--all"},)"
                 R"({"executionSuccessful":false,"commandLine":"lint b"},{"executionSuccessful":true},{}],)"),
       {"SARIF|SUMMARY|runs=1 results=0 error=0 warning=0 note=0 none=0 tools=lint inv=4 exec=fail:2",
        "!SARIF|EXEC|cmd=lint --all", "!SARIF|EXEC|cmd=lint b"}},
      {R"({"runs":[{"tool":{"driver":{"name":"t"}},"results":[]},{"tool":{"driver":{"name":"t"}},)"
       R"("invocations":[{"executionSuccessful":true}]}],"sarif":1})",
       {"SARIF|SUMMARY|runs=2 results=0 error=0 warning=0 note=0 none=0 tools=t inv=1 exec=ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lines = summary_lines(c.text);
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines);
  }

  // Fifteen results show as twelve RESULT lines, so the expected size is anchor plus summary plus
  // twelve plus the RULES line.
  const std::vector<std::string> many = summary_lines(sarif(fifteen));
  EXPECT_EQ(many[1], "SARIF|SUMMARY|runs=1 results=15 error=15 warning=0 note=0 none=0 tools=lint");
  EXPECT_EQ(many.size(), 2u + 12u + 1u);
  // RULES orders by count, highest first, breaks ties by ascending id, and keeps six of the eight
  // ids, so d and e drop.
  EXPECT_EQ(summary_lines(sarif(rules)).back(), "SARIF|RULES|r3=5,r1=3,r2=3,a=1,b=1,c=1");

  // Not one document, or no "runs" array: the text stays as it is.
  for (const std::string& text :
       {sarif("") + "\ntrailing words", std::string(R"({"runs":{},"tool":1,"results":1,"sarif":1})"),
        std::string(R"({"runs":[ )") + std::string(200, '[') + "\"tool\" \"results\" sarif"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(compact_artifact_summary(text), text);
  }
  // The 200 nested arrays are balanced and a runs array follows, so only the nesting depth makes
  // the reader give the text back.
  std::string deep = R"({"sarif":1,"tool":1,"results":1,"x":)";
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  deep += R"(,"runs":[]})";
  EXPECT_EQ(compact_artifact_summary(deep), deep);
}

// The summary always carries "errors=" or "error=", so keeping an error signal adds nothing;
// a report that the summary would not shorten comes back whole.
TEST(ArtifactSummaryCompress, NoLineAddedAndNeverLonger) {
  // The Surefire report's compressed form ends with its SLOW line, with nothing appended after it.
  const std::string report = compress_artifact_text(kSurefireReport);
  EXPECT_TRUE(report.ends_with("JUNIT|SLOW|test=com.acme.CalcTest::divides time=0.021s")) << report;
  // Its summary would start with the whole one-line text as anchor and then add a SUMMARY line, so
  // it can only be longer and the input is returned.
  const std::string tiny = "<testsuite tests=\"1\"><testcase/></testsuite>";
  EXPECT_EQ(compress_artifact_text(tiny), tiny);
}
