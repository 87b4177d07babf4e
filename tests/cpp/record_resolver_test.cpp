// The reference fields of plugin records, resolved over one decompress call within one allowance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "registry/registry.hpp"
#include "core/document/document.hpp"
#include "core/dictionary/dictionary.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "plugins/common/record_resolver.hpp"

namespace vantrel::plugins {
namespace {

constexpr std::size_t kFloor = std::size_t{64} << 20;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RecordResolver, ResolvesLikeTheDictionary) {
  Dictionary dict;
  dict.paths["$P1"] = "/srv/app/$D1/Main.java";
  dict.directories["$D1"] = "src/main";
  dict.macros["$M1"] = "java.lang.IllegalStateException";
  RecordResolver fields(dict, 100);
  for (std::string_view field : {"$P1", "at $M1 and $P1", "plain", "$M9 unknown", "$$"}) {
    SCOPED_TRACE(std::string(field));
    EXPECT_EQ(fields.resolve_or_self(field), dict.resolve_or_self(field));
  }
  ASSERT_NE(fields.resolve("$P1"), nullptr);
  EXPECT_EQ(*fields.resolve("$P1"), *dict.resolve("$P1"));
  EXPECT_EQ(fields.resolve("$M9"), nullptr);
}

TEST(RecordResolver, OneAllowancePerCall) {
  Dictionary dict;
  dict.macros["$M1"] = "$M1$M1$M1$M1 x";  // grows by four with every pass of the dictionary
  RecordResolver fields(dict, 1000);
  std::size_t total = 0;
  std::size_t resolved = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string_view out = fields.resolve_or_self("$M1");
    total += out.size();
    if (out != "$M1") ++resolved;
  }
  EXPECT_GE(resolved, 1u);
  EXPECT_LE(total, kFloor + 100 * 3);
  // The allowance is spent: another field, a reference and a plugin's own expansion stay as
  // written.
  EXPECT_EQ(fields.resolve_or_self("at $M1"), "at $M1");
  EXPECT_EQ(fields.resolve("$M1"), nullptr);
  EXPECT_FALSE(fields.take(1));
}

// A crafted document whose records all name one large value: each record used to resolve it
// with the dictionary's whole allowance, a thousand records a thousand times over (minutes, and
// gigabytes for the self-referential kind). The plugins now stop at one allowance per call and
// leave the remaining records as written.
TEST(RecordResolver, RecordsNamingALargeValueStayWithinOneAllowance) {
  Dictionary dict;
  dict.macros["$M1"] = std::string(1 << 20, 'a');
  dict.paths["$P1"] = std::string(1 << 20, 'p');
  struct Case {
    std::string_view plugin;
    std::string text;
  };
  const Case cases[] = {
      {"java_stack", repeat("$JST|$M1|m|(A.java:1)\n", 1000)},
      {"python_traceback", repeat("  $PY|FL|1|f|$P1\n", 1000)},
      {"node_error", repeat("$ND|EX|$M1|boom\n", 1000)},
      {"xcode_log", repeat("$XC|B|4|$P1|$M1\n", 1000)},
      {"xcode_log", repeat("$XC|CD|4096|/a\n", 20000)},
      {"syslog", repeat("$SYS|May  1 10:00:00|$M1|sshd|12|x\n", 1000)},
      {"json", repeat("$JSON|{\"a\": \"$M1\"}\n", 1000)},
      {"yaml", "$YAML|\n" + repeat("key: \"$M1\"\n", 1000)},
      {"ndjson", repeat("PKG: $M1\n", 1000)},
      {"smart_code", "$CODE|1000\n" + repeat("$S|4096$S|4096$S|4096\n", 1000)},
      {"rust_go", repeat("  --> $P1:1:1\n", 1000)},
      {"web_log", repeat("$W|A|$M1|15/Jan/2024:10:00:00 +0000|GET|/x|200|512|-|ua\n", 1000)},
      // A summary's own tokens: one byte standing for a megabyte.
      {"web_log", "$W|DICT_IP|a=" + std::string(1 << 20, 'v') + "\n" + repeat("$W|aaaa\n", 1000)},
  };
  const PluginList plugins = get_plugins();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plugin));
    const Plugin* plugin = nullptr;
    for (const auto& p : plugins) {
      if (p->name() == c.plugin) plugin = p.get();
    }
    ASSERT_NE(plugin, nullptr);
    const std::string out = plugin->decompress(c.text, dict);
    EXPECT_GT(out.size(), std::size_t{4} << 20);  // restored as far as the allowance goes
    // Alone, a plugin's call has a hundred times its text, at least 64 MiB.
    EXPECT_LE(out.size(), std::max(kFloor, 100 * c.text.size()) + c.text.size() + (std::size_t{1} << 20));
  }
}

// Inside a restore every plugin draws on the document's one allowance: two resolvers share it.
TEST(RecordResolver, DrawsOnTheRestoreAllowance) {
  Dictionary dict;
  dict.macros["$M1"] = std::string(1000, 'a');
  RestoreAllowance allowance(2500);
  const RestoreContext restore(dict, &allowance);
  RecordResolver first(restore, 10);
  RecordResolver second(restore, 10);
  EXPECT_EQ(first.resolve_or_self("$M1").size(), 1000u);
  EXPECT_EQ(second.resolve_or_self("$M1").size(), 1000u);
  EXPECT_EQ(allowance.remaining, 500u);
  EXPECT_EQ(first.resolve_or_self("$M1"), "$M1");  // spent for both
  EXPECT_FALSE(second.take(1));
}

// A value whose expansion holds the records of a plugin that restores later: each plugin had an
// allowance in proportion to the text it was handed, so the room multiplied along the chain and
// three kilobytes of document restored to gigabytes (found by the document fuzz target). The
// restore now gives all plugins one allowance for the document.
TEST(RecordResolver, RecordsExpandingIntoOtherRecordsStayWithinTheDocumentAllowance) {
  Dictionary dict;
  // A Java frame naming $M1, whose value is a thousand Xcode lines indented by 4096 spaces each,
  // and a Node frame naming the same.
  dict.macros["$M1"] = "x\n" + repeat("$XC|CD|4096|/a\n", 1000) + "$SYS|May  1 10:00:00|$M2|h|1|m";
  dict.macros["$M2"] = std::string(1 << 16, 'b');
  CompressionOutput doc;
  doc.tokens.push_back(Token::make_text(CowStr(repeat("$JST|$M1|m|(A.java:1)\n", 500))));
  doc.dictionary = dict;
  const RehydrationPipeline restore(dict, get_plugins(), true);
  auto text = restore.rehydrate(doc);
  ASSERT_TRUE(text);
  EXPECT_LE(text->size(), 3 * kFloor);
}

}  // namespace
}  // namespace vantrel::plugins
