#include "core/plugin_interface/record_tags.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/utils/worker_pool.hpp"

using namespace vantrel;

namespace {

// U+00D7 MULTIPLICATION SIGN: the plain-text fallback's fold ends its line with " ×" and a count.
const std::string kSign = "\xC3\x97";

std::vector<std::string> owners(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view o : owners_of_literal_tags(text)) out.emplace_back(o);
  return out;
}

// The whole restore of one text token with the registered plugins.
std::string restore(const std::string& text, Dictionary dictionary) {
  const RehydrationPipeline pipeline(std::move(dictionary), get_plugins(), true);
  CompressionOutput document;
  document.tokens.push_back(Token::make_text(CowStr(std::string(text))));
  auto restored = pipeline.rehydrate(document);
  EXPECT_TRUE(restored.ok()) << text;
  return restored.ok() ? restored.value() : std::string();
}

// Values for references a run could hand out: the ones the text does not hold literally.
Dictionary dictionary_for(const std::string& text) {
  Dictionary d;
  std::vector<std::string> held;
  for_each_literal_reference(text, [&](LiteralReference r) {
    held.push_back((r.kind == ReferenceKind::Macro  ? "$M"
                    : r.kind == ReferenceKind::Path ? "$P"
                                                    : "$X") +
                   std::to_string(r.id));
  });
  auto offer = [&](StringMap& map, std::string ref, std::string value) {
    if (std::find(held.begin(), held.end(), ref) == held.end()) map[ref] = std::move(value);
  };
  offer(d.macros, "$M1", "macro one value");
  offer(d.macros, "$M2", "second_key_name");
  offer(d.paths, "$P1", "/srv/app/releases");
  offer(d.paths, "$P2", "/home/build/project/src");
  return d;
}

}  // namespace

TEST(RecordTags, OwnersOfTheTagsATextHolds) {
  struct Case {
    std::string text;
    std::vector<std::string> owners;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"plain text | with bars | and $5 and $M1\n", {}},
      {"$W|E|2024/01/01 00:00:00|error|boom\n", {"web_log"}},
      {"x = \"$JSON|\" inside a line; $YAML| and $TOML|", {"json", "toml_ini", "yaml"}},  // registry order
      {"PG|x\n", {"db_log"}},
      {"row: !MY|a|b", {"db_log"}},
      {"DUMMY|JPG|PNG|x_PG|", {}},  // row tags are words of their own
      {"$CODE|1\n$SYS|a\n$JST|$JEX|$JCB|\n$ND|EX|\n  $PY|FL|\n$XC|C|",
       {"java_stack", "node_error", "python_traceback", "smart_code", "syslog", "xcode_log"}},
      {"$PLATFORM=linux\nx // [FUZZY_DUP] y", {"pipeline_prefix", "fuzzy_duplicates"}},
      {"$JSON", {}},
      // The text is searched once, a block of bytes at a time, stopping at every "|", "$" and
      // "[": a tag right behind another stop, at a block's edge or at the very end is found.
      {"$$PL [[FUZZY_DUP]", {"pipeline_prefix", "fuzzy_duplicates"}},
      // Runs of the tags' first bytes, across blocks, right before a tag and at the very end.
      {std::string(40, '[') + "FUZZY_DUP]" + std::string(33, '$') + "PL" + std::string(17, '['),
       {"pipeline_prefix", "fuzzy_duplicates"}},
      {std::string(33, '$') + "$" + std::string(16, '[') + "[", {}},
      {std::string(40, '|') + "$SY5|" + std::string(20, '|') + "PG|", {"db_log", "syslog"}},
      {std::string(40, '|') + "\xc3\x89|a|" + std::string(20, '|'), {}},
      {std::string(15, 'x') + "$PL" + std::string(14, 'y') + "|PG|", {"db_log", "pipeline_prefix"}},
      {[] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "a | $5 [x] ";
         return s + "$SY5|";
       }(),
       {"syslog"}},
      // The plain-text fold's count mark before a digit, anywhere in a line: a plugin that cuts a
      // line's end could leave it at the end.
      {"foo.py:1: in x " + kSign + "12\n", {"generic_text"}},
      {"speed " + kSign + "2 at startup", {"generic_text"}},
      {"$TOML|\nretry " + kSign + "3", {"generic_text", "toml_ini"}},
      {"1920" + kSign + "1080, a " + kSign + " b, x " + kSign, {}},
      {"x " + kSign + "y \xC3\x86" + "3 \xC3", {}},
      // A "|" after a blank ends no tag and is passed over; one right after it still counts.
      {"a |MY| b PG |", {"db_log"}},
      {[] {
         std::string s;
         for (int i = 0; i < 20; ++i) s += " src/x.py | 12 ++-\n";
         return s + " |$W|";
       }(),
       {"web_log"}},
  };
  for (const Case& c : cases) EXPECT_EQ(owners(c.text), c.owners) << c.text;
}

// The tags are searched sixteen positions at a time: each must be found wherever it stands
// among bars and brackets that are no tag, in a block, across a block's edge and at the end.
TEST(RecordTags, TagsAreFoundWhereverTheyStand) {
  const std::vector<std::pair<std::string, std::string>> tags = {
      {"$JSON|", "json"}, {"MY|", "db_log"}, {"$XC|", "xcode_log"}, {"$SY5|", "syslog"}, {"$PL", "pipeline_prefix"},
      {"[FUZZY_DUP]", "fuzzy_duplicates"}, {" " + kSign + "7", "generic_text"}};
  const std::string filler = "a | b|[bot] $P ||x|-|";
  for (const auto& [tag, owner] : tags) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (std::size_t after : {0u, 1u, 16u, 17u}) {
        std::string text;
        while (text.size() < before) text += filler;
        text.resize(before);
        // A row tag must stand as a word of its own.
        if (!text.empty() && tag == "MY|") text.back() = ' ';
        text += tag;
        for (std::size_t k = 0; k < after; ++k) text += filler[k % filler.size()];
        EXPECT_EQ(owners(text), std::vector<std::string>{owner}) << text;
      }
    }
  }
}

// The search steps from stop to stop, reading sixty-four and sixteen bytes at a time: from every
// start it must give the first place the rule names, read a byte at a time. Each stop and each
// near miss (a bar after a small letter or a blank, a "$" or "[" before the wrong byte or at the
// end) stands at every offset around both block sizes, among bytes that are never stops and among
// near misses, and with a second stop after it.
TEST(RecordTags, TagStopsAreTheFirstThatTheRuleNames) {
  const auto by_rule = [](std::string_view t, std::size_t pos) {
    for (std::size_t at = pos; at < t.size(); ++at) {
      const char c = t[at];
      const bool stop = (c == '|' && at > 0 && ((t[at - 1] >= 'A' && t[at - 1] <= 'Z') ||
                                                 (t[at - 1] >= '0' && t[at - 1] <= '9'))) ||
                        (c == '$' && at + 1 < t.size() && t[at + 1] == 'P') ||
                        (c == '[' && at + 1 < t.size() && t[at + 1] == 'F');
      if (stop) return at;
    }
    return t.size();
  };
  const std::vector<std::string> marks = {"A|", "Z|", "0|", "9|", "$P", "[F", "a|", " |", "@|", "[|", "||",
                                          "$p", "$$", "[[", "[f", "$",  "[",  "|"};
  const std::vector<std::string> fillers = {"plain text, nothing here ", "a | b |[x] $ [ | ", "\xff\xfe\x80 |"};
  for (const std::string& filler : fillers) {
    for (const std::string& mark : marks) {
      for (std::size_t before = 0; before <= 140; ++before) {
        for (const bool second : {false, true}) {
          std::string text;
          while (text.size() < before) text += filler;
          text.resize(before);
          text += mark;
          if (second) text += "x $PL";
          for (std::size_t pos = 0; pos <= text.size() + 1; ++pos) {
            ASSERT_EQ(next_tag_stop(text, pos), by_rule(text, pos)) << '"' << text << "\" from " << pos;
          }
        }
      }
    }
  }
}

// Searched in parts on several threads, a text holds the same tags as searched whole: a part
// starts at a line, where a row tag stands as a word of its own, and a tag at a part's edge or
// a row tag glued to the word before it is told as in the whole text.
TEST(RecordTags, SearchInPartsFindsWhatTheWholeSearchFinds) {
  const std::vector<std::string> lines = {
      "plain words and a | bar", "x_PG|not a row", "PG|a row", "a $SY5| record", "[FUZZY_DUP] mark", "$PLAN",
      "trailing $JK|", "MY|", "JPG|", "|$W|", "$J|1\t2", "retrying " + kSign + "3", "1920" + kSign + "1080", ""};
  WorkerPool pool(4);
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 60);
    for (int k = 0; k < count; ++k) {
      // Most lines hold no tag, so that each tag is often the only one of its part.
      text += rng() % 4 == 0 ? lines[rng() % lines.size()] : "filler line " + std::to_string(k);
      text += '\n';
    }
    if (rng() % 2 == 0) text.pop_back();
    std::vector<std::string> in_parts;
    for (std::string_view o : owners_of_literal_tags(text, pool)) in_parts.emplace_back(o);
    EXPECT_EQ(in_parts, owners(text)) << text;
  }
}

// A long text is searched in cache-sized parts on one thread as on several: a tag near any of
// the many part edges, or in the last part, is found as in the whole text.
TEST(RecordTags, LongTextInPartsFindsWhatTheWholeSearchFinds) {
  const std::vector<std::string> tagged = {"x_PG|not a row", "PG|a row", "a $SY5| record", "[FUZZY_DUP] mark",
                                           "trailing $JK|", "retrying " + kSign + "3", "|$W|"};
  WorkerPool one(1);
  WorkerPool four(4);
  std::mt19937 rng(11);
  for (int round = 0; round < 12; ++round) {
    std::vector<std::string> lines(40000 + rng() % 20000);
    for (std::size_t k = 0; k < lines.size(); ++k) lines[k] = "filler line of a long log " + std::to_string(k);
    // A few tags only, so that most parts hold none; the last line too, now and then.
    for (int t = 0; t < 1 + round % 3; ++t) lines[rng() % lines.size()] = tagged[rng() % tagged.size()];
    if (round % 4 == 0) lines.back() = tagged[rng() % tagged.size()];
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    ASSERT_GE(text.size(), std::size_t{1} << 20);
    for (WorkerPool* pool : {&one, &four}) {
      std::vector<std::string> in_parts;
      for (std::string_view o : owners_of_literal_tags(text, *pool)) in_parts.emplace_back(o);
      EXPECT_EQ(in_parts, owners(text)) << "round " << round << ", threads " << pool->thread_count();
    }
  }
}

// Read part by part, each part a run of whole lines, the search finds what the whole search
// finds: a tag at a part's start (where a row tag has a line end before it, no word byte), at its
// end, or in a last part without a line end; a count mark whose digit stands on the next line is
// none either way.
TEST(RecordTags, SearchPartByPartFindsWhatTheWholeSearchFinds) {
  const std::vector<std::string> texts = {
      "PG|a row\nfiller\n",      "filler\nx_PG|not a row\n",  "filler\nPG|a row",
      "a $SY5| record\n[FUZZY_DUP] mark\n", "retrying " + kSign + "3\nok\n", "retrying " + kSign + "\n3\n",
      "x\n|$W|\n",                "no tag at all\n",           "",
      "trailing $JK|\n\n\nPG|x",
  };
  for (const std::string& text : texts) {
    for (const std::size_t lines_per_part : {1, 2, 3}) {
      LiteralTagSearch search;
      std::size_t start = 0;
      std::size_t lines = 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' || ++lines % lines_per_part != 0) continue;
        search.read(std::string_view(text).substr(start, i + 1 - start));
        start = i + 1;
      }
      search.read(std::string_view(text).substr(start));
      std::vector<std::string> in_parts;
      for (std::string_view o : search.owners()) in_parts.emplace_back(o);
      EXPECT_EQ(in_parts, owners(text)) << text << ", lines per part " << lines_per_part;
    }
  }
}

// Every owner is a registered plugin or one of the restore's own passes: a renamed plugin would
// otherwise lose the guarantee without a word.
TEST(RecordTags, EveryOwnerIsRegistered) {
  const PluginList plugins = get_plugins();
  for (const RecordTag& tag : record_tags()) {
    if (tag.owner == kPipelinePrefixPass || tag.owner == kFuzzyDuplicatePass || tag.owner == kLineTemplatePass)
      continue;
    EXPECT_TRUE(std::any_of(plugins.begin(), plugins.end(), [&](const auto& p) {
      return p->name() == tag.owner;
    })) << tag.owner;
  }
}

// A document whose dictionary names no owner (every document written before the table) is
// restored as it always was; one that names an owner keeps that owner's tagged lines as written.
TEST(RecordTags, OnlyNamedOwnersArePassedOver) {
  const std::string text = "PG|x\n$W|E|2024/01/01 00:00:00|error|boom\n";
  EXPECT_EQ(restore(text, {}), "[PG] x : \n2024/01/01 00:00:00 [error] 0#0: *0 boom\n");
  Dictionary d;
  note_literal_tags(d, std::vector<std::string_view>{"db_log"});
  EXPECT_EQ(restore(text, d), "PG|x\n2024/01/01 00:00:00 [error] 0#0: *0 boom\n");
  note_literal_tags(d, owners_of_literal_tags(text));
  EXPECT_EQ(restore(text, d), text);
}

// Randomized: texts made of record tags, references and ordinary lines, restored with what their
// own run would carry (the owners of the tags they hold, values only for references they do not
// hold), come back exactly. Without the owners named, the same texts are rewritten, so the
// texts do reach the restores.
TEST(RecordTags, RestoreRewritesNoTextOfTheUser) {
  std::vector<std::string_view> tags;
  for (const RecordTag& t : record_tags()) tags.push_back(t.tag);
  for (std::string_view extra : {"$W|A|", "$W|DICT_IP|", "$W|SUMMARY|", "$CODE|2", "!PG|", "$ND|FL|",
                                 "$PY|TB", "$PY|EX|", "$XC|B|", "$XC|CD|", "$XC|RF|", "// [FUZZY_DUP]"})
    tags.push_back(extra);
  // The plain-text fold's count mark, which a line's fields may follow or end.
  const std::string fold_mark = " " + kSign + "2";
  tags.push_back(fold_mark);
  const std::vector<std::string_view> pieces = {
      "$M1",
      "$P1",
      "$P2/bin",
      "$M2_HOME",
      "$P1PORT",
      "$$5",
      "$S|3",
      "$D1",
      "$PK1",
      "$IP1",
      "$",
      "|",
      "||",
      "error",
      "boom",
      "2024/01/01 00:00:00",
      "com.example.Main",
      "main.py",
      "12",
      " ",
      "\"",
      "{\"k\": 1}",
      "key: \"$M1\"",
      "=",
      "at",
      "base=$M1 patch=3",
  };
  const std::vector<std::string_view> ordinary = {
      "the deployment finished without trouble", "", "  indented line", "key: value",
      "Traceback (most recent call last):",
  };
  std::mt19937 rng(20240501);
  auto pick = [&](const auto& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)];
  };
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  int rewritten_without = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int lines = std::uniform_int_distribution<int>(1, 12)(rng);
    const std::string_view end = chance(30) ? "\r\n" : "\n";
    for (int i = 0; i < lines; ++i) {
      if (chance(55)) {
        if (chance(20)) text += pick(std::vector<std::string_view>{"  ", "\t", "x "});
        text += pick(tags);
        const int fields = std::uniform_int_distribution<int>(0, 5)(rng);
        for (int f = 0; f < fields; ++f) {
          if (f > 0) text += '|';
          text += pick(pieces);
          if (chance(40)) text += pick(pieces);
        }
      } else if (chance(50)) {
        text += pick(pieces);
        text += ' ';
        text += pick(pieces);
      } else {
        text += pick(ordinary);
      }
      if (i + 1 < lines || chance(70)) text += end;
    }
    Dictionary dictionary = dictionary_for(text);
    if (restore(text, dictionary) != text) ++rewritten_without;
    note_literal_tags(dictionary, owners_of_literal_tags(text));
    EXPECT_EQ(restore(text, dictionary), text);
  }
  EXPECT_GT(rewritten_without, 100);
}
