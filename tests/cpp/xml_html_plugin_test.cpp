#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/xml_html_plugin/xml_html_plugin.hpp"
#include "line_parts.hpp"

using vantrel::testsupport::line_parts;
using vantrel::Arena;
using vantrel::CompressResult;
using vantrel::DedupEngine;
using vantrel::DedupLimits;
using vantrel::Dictionary;
using vantrel::DictionaryEngine;
using vantrel::Slice;
using vantrel::plugins::XmlHtmlPlugin;

namespace {

Slice slice_of(const std::string& text) {
  Slice s;
  s.text = vantrel::CowStr::borrowed(text);
  return s;
}

std::string read_corpus(const std::string& name) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/data/routing/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(XmlHtmlPlugin, Identity) {
  const XmlHtmlPlugin plugin;
  EXPECT_EQ(plugin.name(), "xml_html");
  EXPECT_EQ(plugin.priority(), 140);
  EXPECT_EQ(plugin.next_plugins(), std::vector<std::string>{"smart_path"});
  EXPECT_EQ(plugin.decompress("<a>\n  <b/>\n</a>", Dictionary{}), "<a>\n  <b/>\n</a>");
  EXPECT_EQ(plugin.normalize("<a> </a>"), "<a> </a>");
}

TEST(XmlHtmlPlugin, Detection) {
  struct Case {
    std::string text;
    bool matched;
  };
  const std::string late_close = "<root>" + std::string(1200, 'x') + "</root>" + std::string(3800, 'y');
  // A window cut at byte 1000 in the middle of a tag still reads its first event.
  const std::string long_doc =
      "<?xml version=\"1.0\"?>\n<root><a>1</a>\n" + std::string(958, ' ') + "<item a=\"1\"></item></root>";
  // Byte 1000 falls inside a two-byte character: the window stops before it.
  const std::string cut_char = "<a></a><b>" + std::string(989, 'x') + "\xC3\xA9" + "</b>";
  const std::vector<Case> cases = {
      {"<?xml version=\"1.0\"?>\n<config>\n  <item>1</item>\n</config>\n", true},
      {"<!DOCTYPE html>\n<html><body><p>hi</p></body></html>", true},
      {"<!-- generated --><root><a/></root>", true},
      // A slice cut out of a document opens with the end of a text: it lay inside the element
      // whose end tag follows.
      {"test_pricing.py:21: AssertionError</failure></testcase><testcase name=\"b\" />", true},
      // A line that holds markup among its words is no markup: the words lie outside every element.
      {"rendering page: <div class=\"x\">hello</div> done", false},
      // Text first, and a "<" that opens no markup: strace's "-T" times around a read of a page,
      // its "<... resumed>" (the squeeze would join their lines), a comparison.
      {"25334 read(3, \"<html>\\n<body>\\n<p>ok</p>\\n</body>\\n</html>\\n\", 131072) = 40 <0.000006>\n"
       "25334 read(3, \"\", 131072)               = 0 <0.000003>\n",
       false},
      {"25340 <... wait4 resumed>[{WIFEXITED(s)}], 0, NULL) = 25341\n25341 write(1, \"<p>ok</p>\\n\", 10) = 10\n",
       false},
      {"if a < b then <b>x</b>", false},
      // strace -y: a descriptor's path in angle brackets reads as no end tag ("</usr/lib/...>").
      {"16:30:05.256743 close(3</etc/ld.so.cache>) = 0\n"
       "16:30:05.256800 read(3</usr/lib/libz.so.1.2.13>, \"\\177ELF\"..., 832) = 832\n",
       false},
      {"openat(AT_FDCWD</work/wt-e>, \"x\", O_RDONLY) = 3</etc/passwd>\n", false},
      {"value: <a/> and <b >text</b >", false},
      {"value</v>\n<a/><b >text</b >", true},
      {"see <x-y.z>text</x-y.z>", false},
      {"see</p><x-y.z>text</x-y.z>", true},
      // HTML tables in a Markdown document: its heading and fence come before the first tag.
      {"#### FS constants\n\nProse.\n\n<table>\n  <tr>\n    <td><code>F_OK</code></td>\n  </tr>\n</table>\n",
       false},
      {"Example:\n\n```mjs\nimport { open } from 'node:fs';\n```\n\n<table>\n  <tr><td>x</td></tr>\n</table>\n", false},
      {"#define X 1 and <b>bold</b>", false},
      {"#define X 1</pre>\n<b>bold</b>", true},  // no Markdown heading
      {"<a>text</a><b", true},                                      // the cut-off tag at the end is no error
      {"<a href=x>link</a>", false},                                // malformed first tag
      {"<<<</>>", false},
      {"<x</x>", false},  // one ">"
      {late_close, false},
      {long_doc, true},
      {cut_char, true},
      {"", false},
  };
  const XmlHtmlPlugin plugin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60) + " size " + std::to_string(c.text.size()));
    const vantrel::Detection d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.claims, c.matched);
    EXPECT_FLOAT_EQ(d.confidence, 0.8f);
  }
}

TEST(XmlHtmlPlugin, SqueezesWhiteSpaceBetweenTagsOnly) {
  struct Case {
    std::string text;
    std::string squeezed;
  };
  const std::vector<Case> cases = {
      {"<config>\n  <item>  a b  </item>\r\n\t<item/>\n</config>\n",
       "<config><item>  a b  </item><item/></config>\n"},
      {"<r><c>if a >  <x/> and a > b <y/></c></r>", "<r><c>if a ><x/> and a > b <y/></c></r>"},  // not parsed
      {"<a>\xC2\xA0\xE2\x80\x83<b>", "<a><b>"},  // Unicode white space
      {"<a>x <b>", "<a>x <b>"},
      {"no markup at all", "no markup at all"},
      {"<a> ", "<a> "},
      // Words outside every element: no markup, whatever the squeeze would make of it.
      {"if a >  <x> and a > b <y>", "if a >  <x> and a > b <y>"},
  };
  EXPECT_EQ(XmlHtmlPlugin::squeeze_between_tags("if a >  <x> and a > b <y>"), "if a ><x> and a > b <y>");
  const XmlHtmlPlugin plugin;
  DictionaryEngine engine;
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;
  for (const Case& c : cases) {
    CompressResult r = plugin.compress(slice_of(c.text), {engine, dedup, arena});
    ASSERT_EQ(r.tokens.size(), 1u);
    EXPECT_EQ(r.tokens[0].text.to_string(), c.squeezed) << c.text;
    EXPECT_EQ(r.plugin, "xml_html");
  }
}

// Logs that quote a page or a configuration: their own lines lie outside every element, and the
// squeeze would join the quoted lines onto theirs (lines the restore cannot give back). A
// document, or a slice cut out of one, is still read as markup.
TEST(XmlHtmlPlugin, LogsQuotingMarkupAreNoMarkup) {
  struct Case {
    std::string name;
    std::string text;
    bool markup;
  };
  // `wget -d`: the 404 page on the "Skipping 153 bytes of body: [" line, then "] done.".
  const std::string wget = read_corpus("servers/wget_debug_skipped_body.txt");
  // `mvn -X`: a mojo's configuration written as an XML document after "[DEBUG] Configuration: ".
  const std::string maven = read_corpus("jvm/mvn_debug_plugin_configuration.txt");
  ASSERT_NE(wget.find("Skipping 153 bytes of body: [<html>"), std::string::npos);
  ASSERT_NE(maven.find("[DEBUG] Configuration: <?xml"), std::string::npos);
  const std::string page_then_log = wget.substr(wget.find("<html>"));
  const std::size_t skipping = wget.find("Skipping");
  const std::string log_then_page = wget.substr(skipping, wget.find("] done.") - skipping);
  const std::vector<Case> cases = {
      {"wget", wget, false},
      {"maven", maven, false},
      {"page, then the log", page_then_log, false},
      {"the log line, then the page", log_then_page, false},
      {"configuration line", maven.substr(maven.find("[DEBUG] Configuration:")), false},
      {"words after the root", "<?xml version=\"1.0\"?>\n<r>\n  <a>1</a>\n</r>\ndone in 3 ms\n", false},
      {"words between roots", "<a>\n</a>\nnext:\n<b>\n</b>\n", false},
      {"a stray \"<\" outside", "<a>\n</a>\n < 3\n", false},
      // `phpunit --log-junit` cut at a blank line of a failure's text: the slice opens inside it.
      {"report cut in a failure",
       "/work/tmp/ph/toolchains/src/php/tests/CalcTest.php:6</failure>\n        </testcase>\n"
       "      </testsuite>\n"
       "      <testcase name=\"testArr\" class=\"CalcTest\" classname=\"CalcTest\" line=\"7\"\n"
       "                time=\"0.000394\">\n"
       "        <failure type=\"PHPUnit\\Framework\\ExpectationFailedException\">CalcTest::testArr\n"
       "Failed asserting that two arrays are equal.\n--- Expected\n+++ Actual",
       true},
      // HTML: void elements without end tags, a script with "<" in it, a stray end tag, case.
      {"page",
       "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>t</title>\n"
       "<script>if (a < b && c > d) x();</script>\n</head>\n<BODY>\n<p>one<br>two\n<hr>\n"
       "<p title=don't>three</span>\n</body>\n</html>\n",
       true},
      {"document with a subset, a comment and CDATA",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n  <!ELEMENT r ANY>\n]>\n<!-- made by hand -->\n"
       "<r>\n  <link>http://x/</link>\n  <c><![CDATA[a < b]]></c>\n</r>\n",
       true},
      {"document with a byte order mark", "\xEF\xBB\xBF<r>\n  <a>1</a>\n</r>\n", true},
  };
  const XmlHtmlPlugin plugin;
  DictionaryEngine engine;
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(XmlHtmlPlugin::text_lies_in_elements(c.text), c.markup);
    if (!c.markup) {
      EXPECT_FALSE(plugin.detect(slice_of(c.text)).claims);
      // Called without detection, it works the proof out itself and keeps the text as written.
      const CompressResult r = plugin.compress(slice_of(c.text), {engine, dedup, arena});
      ASSERT_EQ(r.tokens.size(), 1u);
      EXPECT_EQ(r.tokens[0].text.to_string(), c.text);
    }
  }
  EXPECT_TRUE(plugin.detect(slice_of(cases[8].text)).claims);
  EXPECT_TRUE(plugin.detect(slice_of(cases[9].text)).claims);

  // Cut into slices, the log gives some that hold only quoted lines (a configuration's lines
  // between two that repeat an earlier one): the input as a whole is declined.
  const std::size_t second = maven.rfind("<configuration>");
  const std::string quoted_only = maven.substr(second + 16, maven.find("  <encoding", second) - second - 16);
  ASSERT_NE(quoted_only.find("<compilerId"), std::string::npos);
  EXPECT_TRUE(plugin.detect(slice_of(quoted_only)).claims);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin.declines_input(c.text), !c.markup);
    // The same answer from the marks of its lines, each read on its own.
    std::uint32_t marks = 0;
    for (std::string_view part : line_parts(c.text)) marks |= plugin.input_marks(part).value();
    EXPECT_EQ(plugin.declines_marked_input(c.text, marks), !c.markup);
  }
  EXPECT_FALSE(plugin.declines_input("a log line\nwith <b>bold<b> text\n"));  // no end tag: nothing to read

  // Nesting deeper than any page is not read as markup; the end tags of a hostile text are
  // looked for among a bounded number of open elements.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<d>\n";
  for (int i = 0; i < 300; ++i) deep += "</d>\n";
  EXPECT_FALSE(XmlHtmlPlugin::text_lies_in_elements(deep));
  EXPECT_TRUE(XmlHtmlPlugin::text_lies_in_elements(deep.substr(deep.size() / 4)));
  std::string stray;
  for (int i = 0; i < 256; ++i) stray += "<a>";
  for (int i = 0; i < 200000; ++i) stray += "</b>";
  EXPECT_TRUE(XmlHtmlPlugin::text_lies_in_elements(stray));
}

// A large input is searched for an end tag in line-aligned parts side by side: one that opens a
// part or stands near its edge, is found as in the input searched whole
// (a log that quotes a tag is declined), and a "<" and a "/" on two lines are none.
TEST(XmlHtmlPlugin, FindsAnEndTagWhereverItStandsInALargeInput) {
  const XmlHtmlPlugin plugin;
  const std::string kLine = "make[2]: Entering directory '/src/build'\n";
  std::string filler;
  while (filler.size() < (std::size_t{5} << 18)) filler += kLine;
  std::vector<std::size_t> edges = {1, filler.size() - 100};
  for (std::size_t parts = 2; parts <= 8; ++parts) {
    for (std::size_t i = 1; i < parts; ++i) edges.push_back(filler.size() / parts * i);
  }
  for (const std::size_t edge : edges) {
    // A part ends with the line that holds its share's last byte: the next line opens the next.
    const std::size_t line_start = edge / kLine.size() * kLine.size();
    for (const std::size_t at : {edge - 1, edge, edge + 1, line_start, line_start + kLine.size()}) {
      const std::string before = filler.substr(0, at);
      const std::string after = filler.substr(at);
      EXPECT_TRUE(plugin.declines_input(before + "</a>" + after)) << at;
      EXPECT_FALSE(plugin.declines_input(before + "<\n/a>" + after)) << at;
    }
  }
  EXPECT_FALSE(plugin.declines_input(filler));
}
