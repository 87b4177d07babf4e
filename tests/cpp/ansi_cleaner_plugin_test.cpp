#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/ansi_cleaner_plugin/ansi_cleaner_plugin.hpp"

using namespace vantrel;
using vantrel::plugins::AnsiCleanerPlugin;

namespace {

Slice slice_of(const std::string& text) {
  Slice s;
  s.text = CowStr(text);
  return s;
}

std::string run(const AnsiCleanerPlugin& plugin, const std::string& text) {
  Arena arena;
  DictionaryEngine engine;
  DedupEngine dedup{DedupLimits{3, 1000, 1000}};
  CompressResult r = plugin.compress(slice_of(text), {engine, dedup, arena});
  EXPECT_EQ(r.tokens.size(), 1u);
  EXPECT_FALSE(r.metadata.has_value());
  EXPECT_EQ(r.plugin, std::optional<std::string>("ansi_cleaner"));
  return r.tokens.empty() ? "<none>" : r.tokens[0].text.to_string();
}

}  // namespace

TEST(AnsiCleanerPlugin, Identity) {
  AnsiCleanerPlugin p;
  EXPECT_EQ(p.name(), "ansi_cleaner");
  EXPECT_EQ(p.priority(), 255);
  EXPECT_EQ(p.next_plugins(), std::vector<std::string>{"smart_path"});
  EXPECT_EQ(p.decompress("\x1B[31mred\x1B[0m", Dictionary{}), "\x1B[31mred\x1B[0m");
  EXPECT_EQ(p.normalize("\x1B[1;31merror\x1B[0m: \x1B"
                        "Ax"),
            "error: x");
}

// The confidence never passes the dispatcher's strict "above 0.1" test.
TEST(AnsiCleanerPlugin, DetectStaysAtTheThreshold) {
  struct Case {
    std::string text;
    bool found;
  };
  const Case cases[] = {
      {"\x1B[32mPASS\x1B[0m tests/a.test.js", true},
      {"\x1B"
       "D",
       true},
      {"plain text", false},
      {"lone \x1B escape", false},
      {"[31m without ESC", false},
  };
  AnsiCleanerPlugin p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [found, confidence, note] = p.detect(slice_of(c.text));
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(confidence, 0.1f);
    EXPECT_FALSE(confidence > 0.1f);
  }
}

TEST(AnsiCleanerPlugin, Compress) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"\x1B[31merror\x1B[0m: broken\n\x1B[32mok\x1B[0m\n", "error: broken\nok\n"},
      // A progress bar redrawn three times keeps its last drawing, trimmed.
      {"Downloading\n 10% [=>   ]\r 50% [==> ]\r100% [====]  \ndone\n", "Downloading\n100% [====]\ndone\n"},
      {"\x1B[2K\r  \nnext line\x1B[0m\n", "next line\n"},  // a redraw that ends blank drops the line
      {"a\r\n\x1B[0mb\r\n", "a\nb\n"},                     // CRLF line ends are not redraws
      // Only escapes and spaces: the note counts the slice (43 bytes) minus the blank output
      // of the one line ("   \n").
      {"\x1B[38;5;196m\x1B[48;5;21m   \x1B[0m\x1B[38;5;196m\x1B[0m", "[stripped: 39 ANSI bytes]\n"},
      {"\x1B[2J\x1B[H\x1B[2J\x1B[H\x1B[2J\x1B[H\x1B[2J\x1B[H\n", "[stripped: 28 ANSI bytes]\n"},
      // A note longer than the slice loses to the slice itself.
      {"\x1B[0m   \x1B[0m", "\x1B[0m   \x1B[0m"},
      // No escape and no final line break: the added "\n" would lengthen it, so it stays.
      {"plain line", "plain line"},
      {"plain line\n", "plain line\n"},
      {"", ""},
      {"  \n", "  \n"},
  };
  AnsiCleanerPlugin p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(run(p, c.in), c.out);
  }
}
