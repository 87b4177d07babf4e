#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/markdown_plugin/markdown_plugin.hpp"

using namespace vantrel;
using vantrel::plugins::MarkdownPlugin;

namespace {

Slice slice_of(const std::string& text) {
  Slice s;
  s.text = CowStr(text);
  return s;
}

std::string run(const MarkdownPlugin& plugin, const std::string& text) {
  Arena arena;
  DictionaryEngine engine;
  DedupEngine dedup{DedupLimits{3, 1000, 1000}};
  CompressResult r = plugin.compress(slice_of(text), {engine, dedup, arena});
  EXPECT_EQ(r.tokens.size(), 1u);
  EXPECT_FALSE(r.metadata.has_value());
  EXPECT_EQ(r.plugin, std::optional<std::string>("markdown"));
  return r.tokens.empty() ? "<none>" : r.tokens[0].text.to_string();
}

}  // namespace

TEST(MarkdownPlugin, Identity) {
  MarkdownPlugin p;
  EXPECT_EQ(p.name(), "markdown");
  EXPECT_EQ(p.priority(), 110);
  EXPECT_TRUE(p.strip_comments);
  EXPECT_TRUE(p.next_plugins().empty());
  EXPECT_FALSE(p.unwrap("# x").has_value());
  EXPECT_FALSE(p.peel_document("# x").has_value());
  EXPECT_EQ(p.decompress("# T\n<!-- c -->\n", Dictionary{}), "# T\n<!-- c -->\n");
}

TEST(MarkdownPlugin, DetectScores) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {"# Title\n\nThe text.", true, 0.4f},
      // A "#" line alone heads no section: it is a comment as much as a heading.
      {"# Title", false, 0.0f},
      {"# Older entries have been removed from this changelog.\n", false, 0.0f},
      {"intro\n# Usage\nrun it", true, 0.4f},
      {"#Title without space", false, 0.0f},
      {"#", false, 0.0f},
      {"see [docs](https://example.com/docs) here", false, 0.3f},
      {"see [docs](./docs/README.md)\n- item", false, 0.2f},  // a relative target is no link
      {"list\n- one\n- two\n* three\n1. four", false, 0.2f},
      {"[docs](https://example.com/docs)\n- item", true, 0.5f},
      {"![logo](https://example.com/logo.png)", true, 0.6f},
      {"# T\n[a](http://x.io/a) ![b](https://x.io/b.png)\n1. step", true, 1.0f},
      {"[a](https://x.io/a b)", false, 0.0f},  // white space ends the target before ")"
      {"[multi\nline](https://x.io/)", false, 0.0f},
      // Deeper headings, fenced blocks and a table's rule line: a README outweighs a code
      // plugin's claim on the code in it.
      {"intro\n## Usage\ntext\n###### deep\nmore", true, 0.4f},
      {"intro\n####### seven", false, 0.0f},
      {"## Install\n```bash\npip install x\n```\n", true, 0.9f},
      // A heading over prose and a fenced example: the document, not the code of its example,
      // which a code plugin claims at 0.8.
      {"#### FS constants\n\nExported by `fs.constants`.\n\n```mjs\nimport { open, constants } from 'node:fs';\n"
       "const { O_RDWR } = constants;\n```\n\n<table>\n  <tr><td><code>F_OK</code></td></tr>\n</table>\n",
       true, 0.9f},
      // A fence without a heading, or a heading without a fence, is no such document.
      {"```js\nimport { open } from 'node:fs';\n```\n", false, 0.3f},
      {"```\ncode\n```\n| a | b |\n|---|---|\n| 1 | 2 |", true, 0.5f},
      {"# Ledger\n\n```sh\nmake\n```\n\n| k | v |\n| --- | --- |\n- item", true, 1.0f},
      {"x ``` y\nnot | --- | a rule", false, 0.0f},
      // A configuration file's comments are no headings: "#" lines that follow each other or
      // make up most of the text.
      {"# Default settings\n# for the daemon\nport = 80\n- x\n", false, 0.2f},
      {"# one\nport = 80\n# two\nhost = a\n# three\n", false, 0.0f},
      {"# Title\n\ntext\n## Part\nmore text\n", true, 0.4f},
      // A commented-out address and git's short status under its branch line are no headings.
      {"Types: deb\n# http://snapshot.debian.org/archive/debian/20250520T000000Z\nURIs: x\n", false, 0.0f},
      {"## wip\nM  README.md\n D examples/plain_text.txt\n?? notes.txt\n", false, 0.0f},
      {"## Status\nAll green.\n", true, 0.4f},
      // A section mark of a server's INFO report over its fields.
      {"5\n# Keyspace\ndb0:keys=4,expires=1,avg_ttl=0\n", false, 0.0f},
      {"# Server\nredis_version:7.0.15\nredis_mode:standalone\n", false, 0.0f},
      {"# Links\nhttps://example.com/docs\n", true, 0.4f},
      {"# Setup\nNote: run it twice\n", true, 0.4f},
      // The fields of a slow query log's entry are no headings: a key with "_" or "@", or a
      // number after the key. A title that opens with a word and a colon still is one.
      {"# Query_time: 0.000192  Lock_time: 0.000057  Rows_sent: 0  Rows_examined: 1", false, 0.0f},
      {"COMMIT;\n# Time: 261213 16:24:53", false, 0.0f},
      {"# User@Host: root[root] @ localhost [127.0.0.1]\nSET timestamp=1797179090;\n", false, 0.0f},
      {"# Note: the cache is shared\nso run it once\n", true, 0.4f},
      {"# Step 1: install\nrun make\n", true, 0.4f},
      // A heading heads a section: a comment line closing another format's text heads nothing.
      {"  * Refresh patches\n\n -- A B <a@b.org>  Mon, 30 Jan 2023 17:18:03 +0100\n\n"
       "# Older entries have been removed from this changelog.\n",
       false, 0.0f},
      {"intro\n\n# Usage\n\n", false, 0.0f},
      {"intro\n\n# Usage\n\nrun it\n", true, 0.4f},
      // Where "#" lines run together the text is commented: a comment right on the line it
      // explains is no heading, one set off by a blank line from its text still is.
      {"# memcached default config file\n# 2003 - J B\n\n# Log output to a file\nlogfile /var/log/m.log\n"
       "-d\n-m 64\n-p 11211\n-u memcache\n",
       false, 0.0f},
      {"# Guide\n# draft\n\n## Install\n\nrun make\nthen test\nand ship\nand more\n", true, 0.4f},
      // A comment right on the code it explains.
      {"# Default connection port is 11211\n-p 11211\n", false, 0.0f},
      {"# Log memcached's output to /var/log/memcached\nlogfile /var/log/memcached.log\n", false, 0.0f},
      {"# default listening port\ninclude_shell \"/usr/share/lighttpd/use-ipv6.pl\" + server.port\n", false,
       0.0f},
      {"## Start a FastCGI server for php\nfastcgi.server += ( \".php\" =>\n\t((\n", false, 0.0f},
      {"# If not running interactively, don't do anything\ncase $- in\n    *i*) ;;\nesac\n", false, 0.0f},
      {"# append to the history file, don't overwrite it\nshopt -s histappend\n", false, 0.0f},
      {"# for setting history length\nHISTSIZE=1000\nHISTFILESIZE=2000\n", false, 0.0f},
      {"## Install\n- run make\n- then test\n", true, 0.6f},
      {"# Paths\nLogs go to /var/log, the cache to ~/.cache.\n", true, 0.4f},
      // Code under a licence comment.
      {"# Copyright J H 2013. BSD 3-Clause license.\n\'\'\'\nThis module generates codes.\n\'\'\'\n", false,
       0.0f},
  };
  MarkdownPlugin p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [matched, confidence, note] = p.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    EXPECT_FLOAT_EQ(confidence, c.confidence);
  }
}

TEST(MarkdownPlugin, CompressRemovesOneLineComments) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"# T\n<!-- hidden -->\ntext <!-- a --> and <!-- b -->!\n", "# T\n\ntext  and !\n"},
      {"# T\n<!-- opens\ncloses -->\n", "# T\n<!-- opens\ncloses -->\n"},  // spans two lines: stays
      {"# T\nno comment\r\n", "# T\nno comment\r\n"},
      {"<!-- -->", ""},
  };
  MarkdownPlugin p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(run(p, c.in), c.out);
  }
  p.strip_comments = false;
  EXPECT_EQ(run(p, "# T\n<!-- kept -->"), "# T\n<!-- kept -->");
}

TEST(MarkdownPlugin, NormalizeDropsLinkQueries) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"[docs](https://x.io/a/b?x=1&y=2) end", "[docs](https://x.io/a/b?...) end"},
      {"[docs](https://x.io/a/b) end", "[docs](https://x.io/a/b) end"},  // no query
      {"[d](/p(1)?q=1)", "[d](/p(1)?q=1)"},  // a ")" before the "?" ends the target
      {"[a](/x?1) [b](/y?2)", "[a](/x?...) [b](/y?...)"},
      {"plain? text", "plain? text"},
  };
  MarkdownPlugin p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(p.normalize(c.in), c.out);
  }
}
