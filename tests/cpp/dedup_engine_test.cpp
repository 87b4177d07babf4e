#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/utils/siphash.hpp"
#include "core/utils/worker_pool.hpp"

using vantrel::DedupEngine;
using vantrel::DedupLimits;
using vantrel::DedupLocalTable;
using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::SharedDedupEngine;
using vantrel::Token;

namespace {

// The shared table's single token, in the plain table's form.
std::optional<std::vector<Token>> as_list(std::optional<Token> r) {
  if (!r) return std::nullopt;
  return std::vector<Token>{std::move(*r)};
}

// Both tables make the same decisions; each case runs against both through this face.
struct Table {
  std::string name;
  std::function<std::optional<std::vector<Token>>(std::string_view, const DictionaryEngine&)> offer;
};

std::vector<Table> tables(DedupLimits limits) {
  auto plain = std::make_shared<DedupEngine>(limits);
  auto shared = std::make_shared<SharedDedupEngine>(limits);
  auto local = std::make_shared<DedupLocalTable>();
  // A run of one chunk leaves the shard locks alone; its answers must not change.
  auto single = std::make_shared<SharedDedupEngine>(limits);
  single->set_single_caller(true);
  auto single_local = std::make_shared<DedupLocalTable>();
  // The pipeline hashes a line (and prepares its place) before it offers it.
  auto prepared = std::make_shared<SharedDedupEngine>(limits);
  prepared->set_single_caller(true);
  auto prepared_local = std::make_shared<DedupLocalTable>();
  // Room made beforehand, beyond the seen set's limit, and places read ahead change no answer.
  auto reserved = std::make_shared<SharedDedupEngine>(limits);
  reserved->set_single_caller(true);
  reserved->reserve(limits.max_seen + 100);
  auto reserved_local = std::make_shared<DedupLocalTable>();
  // A line met for the first time is recorded alone; only the others are offered.
  auto recording = std::make_shared<SharedDedupEngine>(limits);
  recording->set_single_caller(true);
  auto recording_local = std::make_shared<DedupLocalTable>();
  return {
      {"DedupEngine",
       [plain](std::string_view t, const DictionaryEngine& e) { return plain->dedup_cross_slice(t, e); }},
      {"SharedDedupEngine",
       [shared, local](std::string_view t, const DictionaryEngine& e) {
         return as_list(shared->dedup_cross_slice_with_local(t, e, *local));
       }},
      {"SharedDedupEngine with a single caller",
       [single, single_local](std::string_view t, const DictionaryEngine& e) {
         return as_list(single->dedup_cross_slice_with_local(t, e, *single_local));
       }},
      {"SharedDedupEngine prepared",
       [prepared, prepared_local](std::string_view t, const DictionaryEngine& e) -> std::optional<std::vector<Token>> {
         const std::optional<std::uint64_t> hash = prepared->prepare(t);
         if (!hash) return std::nullopt;
         EXPECT_EQ(*hash, vantrel::dedup_text_hash(t));
         return as_list(prepared->dedup_cross_slice_with_local(t, *hash, e, *prepared_local,
                                                               [](std::string_view) { return true; }));
       }},
      {"SharedDedupEngine reserved, prefetched",
       [reserved, reserved_local](std::string_view t, const DictionaryEngine& e) -> std::optional<std::vector<Token>> {
         const std::optional<std::uint64_t> hash = reserved->prepare(t);
         if (!hash) return std::nullopt;
         reserved->prefetch(*hash);
         reserved->reserve(3);
         return as_list(reserved->dedup_cross_slice_with_local(t, *hash, e, *reserved_local,
                                                               [](std::string_view) { return true; }));
       }},
      {"SharedDedupEngine recording new lines first",
       [recording, recording_local](std::string_view t,
                                    const DictionaryEngine& e) -> std::optional<std::vector<Token>> {
         const std::optional<std::uint64_t> hash = recording->prepare(t);
         if (!hash || recording->record_if_new(*hash)) return std::nullopt;
         return as_list(recording->dedup_cross_slice_with_local(t, *hash, e, *recording_local,
                                                                [](std::string_view) { return true; }));
       }},
  };
}

// The reference of a result, or "-" for nothing.
std::string ref_of(const std::optional<std::vector<Token>>& r) {
  if (!r) return "-";
  EXPECT_EQ(r->size(), 1u);
  EXPECT_TRUE(r->front().is_dict_ref());
  return r->front().text.to_string();
}
std::string ref_of(const std::optional<Token>& r) {
  if (!r) return "-";
  EXPECT_TRUE(r->is_dict_ref());
  return r->text.to_string();
}

constexpr DedupLimits kPipelineLimits{3, 1000000, 200000};

}  // namespace

TEST(DedupEngine, TextHashIsSipHash13OverTheTextAndOneFFByte) {
  // Every length of the last word, over several whole words.
  std::vector<std::string> texts = {"a repeated log line\n", std::string(100, 'x')};
  for (std::size_t n = 0; n <= 25; ++n) texts.push_back(std::string("0123456789abcdefghijklmnopqrstuvwxyz").substr(0, n));
  for (const std::string& text : texts) {
    EXPECT_EQ(vantrel::dedup_text_hash(text), vantrel::siphash13(text + "\xFF"));
  }
}

TEST(DedupEngine, RepeatsBecomeOneMacroReferenceFromTheSecondOccurrence) {
  for (const auto& table : tables(kPipelineLimits)) {
    SCOPED_TRACE(table.name);
    const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
    const std::string eleven = "0123456789\n";  // 11 bytes with its line end
    const std::string twelve = "01234567890\n";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ref_of(table.offer(eleven, engine)), "-");
    EXPECT_EQ(ref_of(table.offer(twelve, engine)), "-");
    EXPECT_EQ(ref_of(table.offer(twelve, engine)), "$M1");
    EXPECT_EQ(ref_of(table.offer(twelve, engine)), "$M1");
    EXPECT_EQ(ref_of(table.offer("another line here\n", engine)), "-");
    EXPECT_EQ(ref_of(table.offer(twelve, engine)), "$M1");
    EXPECT_EQ(ref_of(table.offer("another line here\n", engine)), "$M2");
    EXPECT_EQ(engine.manager()->snapshot().macros.at("$M1"), twelve);
  }
}

TEST(DedupEngine, SeenSetIsEmptiedWhenFull) {
  for (const auto& table : tables(DedupLimits{3, 3, 100})) {
    SCOPED_TRACE(table.name);
    const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
    for (const char* t : {"line number one", "line number two", "line number three"}) {
      EXPECT_EQ(ref_of(table.offer(t, engine)), "-");
    }
    EXPECT_EQ(ref_of(table.offer("line number four", engine)), "-");  // empties the set first
    EXPECT_EQ(ref_of(table.offer("line number one", engine)), "-");   // forgotten
    EXPECT_EQ(ref_of(table.offer("line number one", engine)), "$M1");
    EXPECT_EQ(ref_of(table.offer("line number four", engine)), "$M2");
  }
}

// A referenced text keeps its reference across an emptying of the seen texts, and answering
// it neither counts as a seen text nor empties the set.
TEST(DedupEngine, ReferencesOutliveEmptyingTheSeenSet) {
  struct Step {
    const char* text;
    const char* expected;
  };
  const Step steps[] = {
      {"line number one", "-"},   {"line number one", "$M1"}, {"line number two", "-"},
      {"line number three", "-"}, {"line number four", "-"},  // empties the set first
      {"line number one", "$M1"}, {"line number five", "-"},  {"line number five", "$M2"},
      {"line number six", "-"},   {"line number seven", "-"},  // empties the set first
      {"line number six", "-"},   {"line number five", "$M2"}, {"line number one", "$M1"},
  };
  for (const auto& table : tables(DedupLimits{3, 3, 100})) {
    SCOPED_TRACE(table.name);
    const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      EXPECT_EQ(ref_of(table.offer(steps[i].text, engine)), steps[i].expected) << "step " << i;
    }
  }
}

TEST(DedupEngine, NoNewMacrosOnceTheTableIsFull) {
  for (const auto& table : tables(DedupLimits{3, 100, 1})) {
    SCOPED_TRACE(table.name);
    const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
    EXPECT_EQ(ref_of(table.offer("first repeated line", engine)), "-");
    EXPECT_EQ(ref_of(table.offer("first repeated line", engine)), "$M1");
    EXPECT_EQ(ref_of(table.offer("second repeated line", engine)), "-");
    EXPECT_EQ(ref_of(table.offer("second repeated line", engine)), "-");
    EXPECT_EQ(ref_of(table.offer("first repeated line", engine)), "$M1");
  }
}

TEST(DedupEngine, UnboundEngineYieldsTheTextItself) {
  for (const auto& table : tables(kPipelineLimits)) {
    SCOPED_TRACE(table.name);
    const DictionaryEngine unbound;
    EXPECT_EQ(ref_of(table.offer("a line without dictionary\n", unbound)), "-");
    EXPECT_EQ(ref_of(table.offer("a line without dictionary\n", unbound)), "a line without dictionary\n");
  }
}

TEST(DedupEngine, SaturatedMinimumLengthConsidersNothing) {
  for (const auto& table : tables(DedupLimits{UINT64_MAX / 2, 100, 100})) {
    SCOPED_TRACE(table.name);
    const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ref_of(table.offer("a fairly long line of text", engine)), "-");
  }
}

TEST(SharedDedupEngine, LocalTableAnswersRepeatsAndLearnsFromOthers) {
  SharedDedupEngine shared(kPipelineLimits);
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  DedupLocalTable chunk_a, chunk_b;
  EXPECT_EQ(ref_of(shared.dedup_cross_slice_with_local("a shared line of log\n", engine, chunk_a)), "-");
  EXPECT_EQ(ref_of(shared.dedup_cross_slice_with_local("a shared line of log\n", engine, chunk_b)), "$M1");
  EXPECT_EQ(chunk_b.size(), 1u);
  EXPECT_TRUE(chunk_a.empty());
  EXPECT_EQ(ref_of(shared.dedup_cross_slice_with_local("a shared line of log\n", engine, chunk_a)), "$M1");
  EXPECT_EQ(chunk_a.size(), 1u);
}

// Letting the seen texts go at the end of a run is an emptying like the limit's: what was seen
// once is new again, a referenced text keeps its reference, and the limit counts from zero.
TEST(SharedDedupEngine, ReleasingTheSeenTextsKeepsTheReferences) {
  SharedDedupEngine shared(DedupLimits{3, 3, 100});
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  DedupLocalTable local;
  const auto offer = [&](const char* text) { return ref_of(shared.dedup_cross_slice_with_local(text, engine, local)); };
  EXPECT_EQ(offer("line number one"), "-");
  EXPECT_EQ(offer("line number one"), "$M1");
  EXPECT_EQ(offer("line number two"), "-");
  shared.release_seen();
  DedupLocalTable fresh;  // a new run's chunk
  const auto offer_fresh = [&](const char* text) {
    return ref_of(shared.dedup_cross_slice_with_local(text, engine, fresh));
  };
  EXPECT_EQ(offer_fresh("line number two"), "-");  // forgotten
  EXPECT_EQ(offer_fresh("line number one"), "$M1");
  EXPECT_EQ(offer_fresh("line number three"), "-");
  EXPECT_EQ(offer_fresh("line number two"), "$M2");  // two seen texts since: no emptying yet
}

// Of several threads offering the same new text at once, exactly one records it; all others
// get the same reference.
TEST(SharedDedupEngine, ConcurrentOffersOfOneNewTextRecordItOnce) {
  constexpr int kThreads = 8;
  constexpr int kTexts = 2000;
  SharedDedupEngine shared(kPipelineLimits);
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  std::vector<std::vector<std::string>> results(kThreads, std::vector<std::string>(kTexts));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DedupLocalTable local;
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kTexts; ++i) {
        const std::string text = "concurrent line number " + std::to_string(i) + "\n";
        results[t][i] = ref_of(shared.dedup_cross_slice_with_local(text, engine, local));
      }
    });
  }
  for (auto& th : threads) th.join();

  for (int i = 0; i < kTexts; ++i) {
    int firsts = 0;
    std::string reference;
    for (int t = 0; t < kThreads; ++t) {
      if (results[t][i] == "-") {
        ++firsts;
      } else if (reference.empty()) {
        reference = results[t][i];
      } else {
        EXPECT_EQ(results[t][i], reference) << i;
      }
    }
    EXPECT_EQ(firsts, 1) << i;
  }
  EXPECT_EQ(engine.manager()->snapshot().macros.size(), static_cast<std::size_t>(kTexts));
}

// The lines met for the first time, recorded side by side beforehand, and the calls for the
// other lines made afterwards in order give every line the answer that calls for all lines in
// order give, and leave the table as those calls leave it. Where the seen set could fill, only
// the parts before that point are recorded, and every line of the later parts is asked in order
// (the set emptying among them as before); on one thread nothing is recorded.
TEST(SharedDedupEngine, FirstOccurrencesRecordedSideBySideAnswerAsCallsInOrder) {
  const auto line = [](const std::string& word) { return "a log line about " + word + "\n"; };
  struct Case {
    std::string name;
    DedupLimits limits;
    std::size_t threads;
    std::vector<std::string> before;  // offered one by one before the run
    std::vector<std::vector<std::string>> parts;
    std::size_t recorded;  // leading parts
  };
  const std::vector<Case> cases = {
      {"repeats within and across parts", kPipelineLimits, 4, {},
       {{"a", "b", "a", "c"}, {"b", "d", "a"}, {}, {"c", "c", "e"}}, 4},
      {"lines the table saw before the run", kPipelineLimits, 4, {"c", "e", "e"}, {{"e", "c", "f"}, {"f", "c"}}, 2},
      {"short lines have no hash", kPipelineLimits, 3, {}, {{"a", "", "a"}, {"", "b", "b"}}, 2},
      {"the seen set could fill after the first part", DedupLimits{3, 6, 100}, 4, {"z"},
       {{"a", "b", "c"}, {"d", "a", "e"}, {"f", "g", "b"}}, 1},
      {"the seen set empties among the later parts", DedupLimits{3, 5, 100}, 4, {},
       {{"a", "b"}, {"c", "a"}, {"d", "e", "f", "a", "b", "c"}, {"b", "g"}}, 2},
      {"the seen set full before the run", DedupLimits{3, 3, 100}, 4, {"x", "y", "z"}, {{"a", "x"}, {"a"}}, 0},
      {"a pool of one thread", kPipelineLimits, 1, {}, {{"a", "b"}, {"a", "b"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text_of = [&](const std::string& word) { return word.empty() ? std::string("short\n") : line(word); };
    DedupLocalTable unused;
    const auto ask = [&](SharedDedupEngine& table, const DictionaryEngine& engine, const std::string& text) {
      const std::optional<std::uint64_t> hash = table.prepare(text);
      if (!hash) return std::string("-");
      return ref_of(table.dedup_cross_slice_with_local(text, *hash, engine, unused, [](std::string_view) { return true; }));
    };
    const std::vector<std::string> after = {"a", "b", "g", "h", "h"};
    // Every line asked in order (the dictionary of one table at a time: it numbers its
    // references in blocks per thread).
    std::vector<std::string> expected;
    {
      const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
      SharedDedupEngine table(c.limits);
      table.set_single_caller(true);
      for (const std::string& word : c.before) ask(table, engine, text_of(word));
      for (const auto& part : c.parts) {
        for (const std::string& word : part) expected.push_back(ask(table, engine, text_of(word)));
      }
      for (const std::string& word : after) expected.push_back(ask(table, engine, text_of(word)));
    }
    // The parts' hashes grouped by the call itself, and beforehand by the caller.
    for (const bool grouped_before : {false, true}) {
      SCOPED_TRACE(grouped_before ? "grouped beforehand" : "grouped by the call");
      std::vector<std::string> got;
      const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
      SharedDedupEngine table(c.limits);
      table.set_single_caller(true);
      for (const std::string& word : c.before) ask(table, engine, text_of(word));
      std::vector<std::vector<std::optional<std::uint64_t>>> hashes;
      for (const auto& part : c.parts) {
        hashes.emplace_back();
        for (const std::string& word : part) hashes.back().push_back(table.prepare(text_of(word)));
      }
      std::vector<const std::vector<std::optional<std::uint64_t>>*> views;
      for (const auto& h : hashes) views.push_back(&h);
      vantrel::WorkerPool pool(c.threads);
      std::vector<std::vector<std::uint8_t>> first;
      std::vector<SharedDedupEngine::GroupedHashes> grouped(grouped_before ? hashes.size() : 0);
      for (std::size_t p = 0; p < grouped.size(); ++p) SharedDedupEngine::group_by_shard(hashes[p], grouped[p]);
      // Each part is handed on once, with its marks all in place.
      std::vector<std::vector<std::uint8_t>> handed(hashes.size());
      std::vector<int> calls(hashes.size(), 0);
      ASSERT_EQ(table.record_first_occurrences(views, grouped, first, pool,
                                               [&](std::size_t p) {
                                                 handed[p] = first[p];
                                                 ++calls[p];
                                               }),
                c.recorded);
      std::vector<int> handed_once(hashes.size(), 0);
      std::fill_n(handed_once.begin(), c.recorded, 1);
      EXPECT_EQ(calls, handed_once);
      ASSERT_EQ(first.size(), c.recorded);
      EXPECT_EQ(std::vector<std::vector<std::uint8_t>>(handed.begin(), handed.begin() + c.recorded), first);
      for (std::size_t p = 0; p < c.parts.size(); ++p) {
        for (std::size_t k = 0; k < c.parts[p].size(); ++k) {
          const bool marked = p < c.recorded && first[p][k] != 0;
          got.push_back(marked ? std::string("-") : ask(table, engine, text_of(c.parts[p][k])));
        }
      }
      // The table goes on as the other does.
      for (const std::string& word : after) got.push_back(ask(table, engine, text_of(word)));
      EXPECT_EQ(got, expected);
    }
  }
}

// Lines are told apart by their hashes alone, whatever the hashes are: any hash, 0 and hashes
// alike in their high or low bits included (one shard, the same places in a table that reads
// either), is met for the first time exactly once until the seen texts are emptied (at the limit
// or at a release), while the shards grow from empty to thousands, and a referenced hash is never
// forgotten. Each sequence is checked against a plain model of the table, with several callers
// and with one.
TEST(SharedDedupEngine, AnyHashIsMetOnceThroughGrowthEmptyingAndRelease) {
  constexpr std::uint64_t kShardBits = std::uint64_t{0x2A} << 58;  // one shard for all
  std::vector<std::uint64_t> alike;  // one shard, the same low bits: only the middle ones differ
  for (std::uint64_t k = 0; k < 5000; ++k) alike.push_back(kShardBits | (k << 24) | 0x5A5A5A);
  std::vector<std::uint64_t> spread;  // every shard, the low bits only
  for (std::uint64_t k = 0; k < 3000; ++k) spread.push_back(((k % 64) << 58) | (k * 0x10001));
  const auto then = [](std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<std::uint64_t> alike_back(alike.rbegin(), alike.rend());
  struct Case {
    std::string name;
    DedupLimits limits;
    std::vector<std::uint64_t> hashes;
    std::vector<std::size_t> releases;  // release_seen() before the hashes at these places
  };
  const std::vector<Case> cases = {
      {"the hash 0 among others", kPipelineLimits, {0, 7, 0, UINT64_MAX, 0, 7, UINT64_MAX}, {}},
      {"thousands alike in one shard, then again", kPipelineLimits, then(alike, alike_back), {}},
      {"thousands over every shard, twice", kPipelineLimits, then(spread, spread), {}},
      {"the seen set emptied again and again", DedupLimits{3, 700, 100000},
       then(then(alike, {0, alike[3], alike[3]}), then(alike_back, spread)), {}},
      {"released twice, in between", kPipelineLimits, then(then(alike, spread), then(alike, spread)), {5000, 8000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model: the seen hashes and the referenced ones.
    std::vector<std::string> expected;
    {
      std::set<std::uint64_t> seen;
      std::map<std::uint64_t, std::size_t> references;
      std::size_t release = 0;
      for (std::size_t i = 0; i < c.hashes.size(); ++i) {
        if (release < c.releases.size() && c.releases[release] == i) {
          seen.clear();
          ++release;
        }
        const std::uint64_t h = c.hashes[i];
        if (const auto it = references.find(h); it != references.end()) {
          expected.push_back("$M" + std::to_string(it->second));
          continue;
        }
        if (seen.size() >= c.limits.max_seen) seen.clear();
        if (seen.insert(h).second) {
          expected.push_back("-");
          continue;
        }
        // Still counted among the seen texts until they are emptied, as the table counts it.
        const std::size_t n = references.size() + 1;
        references.emplace(h, n);
        expected.push_back("$M" + std::to_string(n));
      }
    }
    for (const bool single : {false, true}) {
      SCOPED_TRACE(single ? "one caller" : "several callers");
      SharedDedupEngine table(c.limits);
      table.set_single_caller(single);
      const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
      DedupLocalTable local;
      std::vector<std::string> got;
      std::size_t release = 0;
      for (std::size_t i = 0; i < c.hashes.size(); ++i) {
        if (release < c.releases.size() && c.releases[release] == i) {
          table.release_seen();
          local.clear();  // a new run's chunk
          ++release;
        }
        const std::uint64_t h = c.hashes[i];
        table.prefetch(h);
        // Each hash its own text, so that each reference is a macro of its own.
        const std::string text = "a line whose hash is " + std::to_string(h) + "\n";
        got.push_back(ref_of(
            table.dedup_cross_slice_with_local(text, h, engine, local, [](std::string_view) { return true; })));
      }
      EXPECT_EQ(got, expected);
    }
  }
}
