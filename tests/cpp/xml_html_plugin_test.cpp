#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/xml_html_plugin/xml_html_plugin.hpp"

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
      {"rendering page: <div class=\"x\">hello</div> done", true},  // text is the first event
      {"test_pricing.py:21: AssertionError</failure></testcase><testcase name=\"b\" />", true},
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
      {"value: <a/> and <b >text</b >", true},
      {"see <x-y.z>text</x-y.z>", true},
      // HTML tables in a Markdown document: its heading and fence come before the first tag.
      {"#### FS constants\n\nProse.\n\n<table>\n  <tr>\n    <td><code>F_OK</code></td>\n  </tr>\n</table>\n",
       false},
      {"Example:\n\n```mjs\nimport { open } from 'node:fs';\n```\n\n<table>\n  <tr><td>x</td></tr>\n</table>\n", false},
      {"#define X 1 and <b>bold</b>", true},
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
      {"if a >  <x> and a > b <y>", "if a ><x> and a > b <y>"},  // not parsed: a ">" in prose counts too
      {"<a>\xC2\xA0\xE2\x80\x83<b>", "<a><b>"},                  // Unicode white space
      {"<a>x <b>", "<a>x <b>"},
      {"no markup at all", "no markup at all"},
      {"<a> ", "<a> "},
  };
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
