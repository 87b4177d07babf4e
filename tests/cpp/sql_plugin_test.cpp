#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/compression/plugin.hpp"
#include "core/dedup_engine/types.hpp"
#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "plugins/sql_plugin/types.hpp"

using vantrel::Arena;
using vantrel::CompressResult;
using vantrel::DedupEngine;
using vantrel::DedupLimits;
using vantrel::Dictionary;
using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::Slice;
using vantrel::plugins::SqlPlugin;

namespace {

Slice slice_of(const std::string& text) {
  Slice s;
  s.text = vantrel::CowStr::borrowed(text);
  return s;
}

std::string compressed(const SqlPlugin& plugin, const std::string& text) {
  auto manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;
  const CompressResult r = plugin.compress(slice_of(text), engine, dedup, arena);
  EXPECT_EQ(r.tokens.size(), 1u);
  EXPECT_FALSE(r.metadata.has_value());
  EXPECT_EQ(r.plugin, std::optional<std::string>("sql"));
  return r.tokens.empty() ? std::string() : r.tokens[0].text.to_string();
}

// `n` bytes: the text padded with spaces.
std::string padded(std::string text, std::size_t n) {
  text.resize(n, ' ');
  return text;
}

}  // namespace

TEST(SqlPlugin, Identity) {
  const SqlPlugin plugin;
  EXPECT_EQ(plugin.name(), "sql");
  EXPECT_EQ(plugin.priority(), 110);
  EXPECT_EQ(plugin.max_values_bytes, 200u);
  EXPECT_EQ(plugin.min_detect_len, 20u);
  EXPECT_TRUE(plugin.mask_literals);
  EXPECT_FALSE(plugin.redact_secrets);
  EXPECT_EQ(plugin.decompress("SELECT ? FROM t\r\n", Dictionary{}), "SELECT ? FROM t\r\n");
}

// The claims follow the scores exactly: confidence min(15 k / len, 0.95), at least 0.4, and a
// lone keyword only when dense. Ordinary English log lines are caught by the case-insensitive
// keywords only as often as these scores allow.
TEST(SqlPlugin, DetectionScores) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;  // checked when matched
  };
  const std::vector<Case> cases = {
      {padded("SELECT", 19), false, 0},     // too short, whatever it holds
      {padded("SELECT", 20), true, 0.75f},  // 15 / 20
      {padded("select", 59), true, 0.4f},   // 15 / 59 = 0.254 -> floor 0.4
      {padded("select", 60), false, 0},     // 15 / 60 = 0.25, a lone keyword too thin
      {padded("SELECT a FROM b WHERE c IN (1) AND d LIKE 'x' ORDER BY e LIMIT 5 OFFSET 2 UNION SELECT 1",
              300),
       true, 0.5f},                                            // 10 keywords in 300 bytes
      {padded("DELETE FROM t", 300), true, 0.4f},              // 2 keywords: 0.1 -> floor 0.4
      {"SELECT 1 FROM dual", false, 0},                        // 18 bytes
      {"WHERE x IN (1, 2) ORDER BY y LIMIT 3", false, 0},      // no statement word
      {"selection and updated items were created", false, 0},  // whole words only
      // English log lines.
      {"Failed to create directory /var/cache/app after 3 attempts", true, 0.4f},  // 58 bytes, 1 keyword
      {"Failed to create directory /var/cache/app after 3 attempts!!", false, 0},  // 60 bytes, 1 keyword
      {"Will update 3 packages in 12 seconds", true, 0.8333333f},                  // update, in: 30 / 36
      {"Created 3 files in 2 seconds, all of them from the cache", false, 0},      // no statement word
      {"Please update your browser to the latest version to continue using all features of this site", true,
       0.4f},  // 2 in 92 bytes
  };
  const SqlPlugin plugin;
  for (const Case& c : cases) {
    const auto [matched, confidence] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched) << c.text;
    if (c.matched && matched) {
      EXPECT_FLOAT_EQ(confidence, c.confidence) << c.text;
    }
  }
}

TEST(SqlPlugin, ValuesListsAndLiteralMasking) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string list200 = "('" + std::string(198, 'a') + "')";  // a list of 200 bytes
  const std::string list201 = "('" + std::string(199, 'a') + "')";  // 201 bytes
  const std::vector<Case> cases = {
      // 50 bytes or less: literals stay.
      {"SELECT * FROM t WHERE id = 42 AND name = 'bob'", "SELECT * FROM t WHERE id = 42 AND name = 'bob'"},
      {"SELECT * FROM users WHERE id = 42 AND name = 'bob' AND score > 3.5",
       "SELECT * FROM users WHERE id = ? AND name = '?' AND score > ?"},
      // A doubled quote stays inside one literal; digits glued to a name are no number.
      {"UPDATE notes SET body = 'it''s done', v2 = 7 WHERE id = 3",
       "UPDATE notes SET body = '?', v2 = ? WHERE id = ?"},
      {"INSERT INTO t VALUES " + list200, "INSERT INTO t VALUES ('?')"},
      {"INSERT INTO events VALUES " + list201, "INSERT INTO events VALUES (... ? bytes truncated ...)"},
      // Cut down to 50 bytes, the statement keeps its count.
      {"INSERT INTO t VALUES " + list201, "INSERT INTO t VALUES (... 201 bytes truncated ...)"},
      // Two statements on one line: the list runs from the first VALUES to the last ")".
      {"insert into alpha values (1); insert into beta values (" + std::string(200, 'x') + ")",
       "insert into alpha values (... ? bytes truncated ...)"},
  };
  const SqlPlugin plugin;
  for (const Case& c : cases) EXPECT_EQ(compressed(plugin, c.input), c.expected) << c.input;
}

TEST(SqlPlugin, TruncationCountShowsWhenMaskingIsOff) {
  SqlPlugin plugin;
  plugin.mask_literals = false;
  const std::string stmt = "INSERT INTO t VALUES (" + std::string(250, 'a') + ")";
  EXPECT_EQ(compressed(plugin, stmt), "INSERT INTO t VALUES (... 250 bytes truncated ...)");
  // VALUES as written, with its white space.
  EXPECT_EQ(compressed(plugin, "INSERT INTO t Values  \t(" + std::string(201, 'a') + ")"),
            "INSERT INTO t Values  \t(... 201 bytes truncated ...)");
}

TEST(SqlPlugin, NormalizeMasksWhateverTheLength) {
  const SqlPlugin plugin;
  EXPECT_EQ(plugin.normalize("id = 5 AND n = 'x'"), "id = ? AND n = '?'");
  EXPECT_EQ(plugin.normalize("a = 'p' OR b = 'q'"), "a = '?' OR b = '?'");
}

TEST(SqlPlugin, OptionalSecretRedaction) {
  SqlPlugin plugin;
  plugin.redact_secrets = true;
  EXPECT_EQ(compressed(plugin, "SELECT 1; -- password=hunter2"), "SELECT 1; -- password=[SEC]");
}
