// The parallel road: large input cut into chunks that worker threads compress at the same time,
// sharing only the dispatcher, the dictionary and the shared duplicate table. Nothing here
// depends on timing, so the suite also runs under ThreadSanitizer.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "registry/registry.hpp"
#include "core/line_templates/line_templates.hpp"
#include "core/document/serialize.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/utils/byte_search.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/worker_pool.hpp"

using namespace vantrel;

namespace {

struct SeenSlice {
  std::string text;
  std::uint64_t slice_id;
  std::uint64_t byte_offset;
  std::uint64_t start_line;
};

// Claims every slice, returns it unchanged (or through the chunk's timestamp converter, line by
// line) and records what it saw; worker threads call it at the same time.
class RecordingPlugin : public Plugin {
 public:
  explicit RecordingPlugin(bool convert_timestamps = false, bool throws = false)
      : convert_(convert_timestamps), throws_(throws) {}

  std::string_view name() const override { return "recorder"; }
  std::uint8_t priority() const override { return 100; }
  Detection detect(const Slice&) const override { return {true, 0.9f}; }
  CompressResult compress(const Slice& slice, const CompressContext& context) const override {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({std::string(slice.view()), slice.slice_id, slice.byte_offset, slice.start_line});
    }
    if (throws_) throw std::runtime_error("recorder failure");
    std::string out;
    std::string_view rest = slice.view();
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      const std::string_view line = rest.substr(0, lf);
      if (convert_ && context.converter) {
        out += context.converter->convert_line(CowStr::borrowed(line)).view();
      } else {
        out += line;
      }
      if (lf == std::string_view::npos) break;
      out += '\n';
      rest.remove_prefix(lf + 1);
    }
    CompressResult r;
    r.tokens.push_back(Token::make_text(CowStr(std::move(out))));
    r.plugin = "recorder";
    return r;
  }
  std::string decompress(std::string text, const RestoreContext&) const override { return text; }

  std::vector<SeenSlice> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  bool convert_;
  bool throws_;
  mutable std::mutex mutex_;
  mutable std::vector<SeenSlice> seen_;
};

struct RunResult {
  CompressionOutput out;
  std::vector<SeenSlice> seen;
  MetricsCollector metrics{MetricsConfig{}};
};

RunResult run(std::string_view text, PipelineConfig config = {}, bool convert_timestamps = false,
              bool throws = false) {
  auto plugin = std::make_unique<RecordingPlugin>(convert_timestamps, throws);
  RecordingPlugin* recorder = plugin.get();
  PluginList plugins;
  plugins.push_back(std::move(plugin));
  CompressionPipeline pipeline(config, std::move(plugins),
                               MetricsCollector(MetricsConfig{100, true, true, true, true}));
  auto out = pipeline.compress_str(text);
  EXPECT_TRUE(out.ok());
  return RunResult{std::move(out).value(), recorder->seen(), pipeline.metrics()};
}

// The tokens joined with their references resolved, as decompression sees them.
std::string joined(const CompressionOutput& out) {
  RehydrationPipeline p(out.dictionary, PluginList{}, true);
  // Lines folded by their shape are written out again, as the restore does before it reads
  // the references that their blocks hold as text.
  if (out.dictionary.custom.contains(std::string(line_templates::kTable))) return p.rehydrate_with(out, false).value();
  return p.rehydrate_tokens_with(out.tokens, false).value();
}

// A chunk's tokens without the fences around the lines that may fold, which only the run's
// finish reads.
std::vector<Token> without_fences(const std::deque<Token>& tokens) {
  std::vector<Token> out;
  for (const Token& t : tokens) {
    if (!line_templates::is_fence(t)) out.push_back(t);
  }
  return out;
}

// The chunks the pipeline makes of `text` with the process-wide pool.
std::vector<std::string> chunks_of(const std::string& text) {
  const StreamReader reader = StreamReader::from_str_owned(text);
  std::vector<std::string> out;
  for (const SliceInput& c : reader.split_fixed(parallel_chunk_bytes(text.size())))
    out.push_back(c.text.to_string());
  return out;
}

// At least `bytes` of paragraphs: lines that pass the dispatcher's keyword filter (":"), blank
// lines between paragraphs, a repeated line now and then, white-space-only blank lines.
std::string mixed_text(std::size_t bytes, std::string_view newline = "\n") {
  std::string text;
  for (int p = 0; text.size() < bytes; ++p) {
    const int lines = 1 + p % 5;
    for (int l = 0; l < lines; ++l) {
      text += "paragraph " + std::to_string(p) + ": line " + std::to_string(l) + " of the report";
      text += newline;
      if (p % 7 == 3 && l == 0) {
        text += "a repeated line: inside a paragraph";
        text += newline;
      }
    }
    if (p % 11 == 5) {
      text += "   ";
      text += newline;
    }
    if (p % 13 != 7) text += newline;  // some paragraphs run into the next one
  }
  return text;
}

}  // namespace

TEST(ParallelRoadPool, MapsInItemOrderOnTheGivenThreads) {
  EXPECT_EQ(WorkerPool(0).thread_count(), 1u);
  EXPECT_GE(WorkerPool::global().thread_count(), 1u);
  EXPECT_EQ(WorkerPool::global().thread_count(), WorkerPool::available_processors());

  for (std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    EXPECT_EQ(pool.thread_count(), threads);
    std::vector<int> items(200);
    for (int i = 0; i < 200; ++i) items[i] = i;
    const std::vector<std::string> out = pool.ordered_map(items, [](const int& i) {
      std::string s;
      for (int k = 0; k < (200 - i) * 50; ++k) s.push_back(static_cast<char>('a' + k % 26));
      return std::to_string(i) + ":" + std::to_string(s.size());
    });
    ASSERT_EQ(out.size(), items.size());
    for (int i = 0; i < 200; ++i) EXPECT_EQ(out[i], std::to_string(i) + ":" + std::to_string((200 - i) * 50));
    EXPECT_TRUE(pool.ordered_map(std::vector<int>{}, [](const int& i) { return i; }).empty());
  }
}

TEST(ParallelRoadPool, ExceptionOfATaskReachesTheCaller) {
  WorkerPool pool(4);
  std::atomic<int> calls{0};
  EXPECT_THROW(pool.for_each_index(64,
                                   [&](std::size_t i) {
                                     ++calls;
                                     if (i == 17) throw std::runtime_error("task failed");
                                   }),
               std::runtime_error);
  EXPECT_GE(calls.load(), 1);
  // The pool still works afterwards.
  EXPECT_EQ(pool.ordered_map(std::vector<int>{1, 2, 3}, [](const int& i) { return i * 2; }),
            (std::vector<int>{2, 4, 6}));
}

// A task may hand work to the same pool again (the caller helps with its own work, so this
// ends even when every thread of the pool is busy with the outer call).
TEST(ParallelRoadPool, NestedCallsFinish) {
  WorkerPool pool(4);
  std::vector<std::vector<int>> out(16);
  pool.for_each_index(out.size(), [&](std::size_t i) {
    std::vector<int> items(32);
    for (int k = 0; k < 32; ++k) items[k] = k;
    out[i] = pool.ordered_map(items, [&](const int& k) { return static_cast<int>(i) * 100 + k; });
  });
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].size(), 32u);
    for (int k = 0; k < 32; ++k) EXPECT_EQ(out[i][k], static_cast<int>(i) * 100 + k);
  }
}

// A task started beside the caller's work ends on the pool: it may be started from inside a call
// of the pool, as the parallel road does, and the caller may keep the pool busy meanwhile; its
// handle waits for it (on wait() and when dropped), and wait() rethrows what it threw. A pool of
// one thread has run it by the time start() returns.
TEST(ParallelRoadPool, TaskBesideTheCallerEnds) {
  for (std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    std::atomic<int> beside{0};
    std::optional<WorkerPool::Errand> errand;
    std::atomic<int> outer{0};
    pool.for_each_index(8, [&](std::size_t i) {
      if (i == 5) {
        errand.emplace(pool.start([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          beside = 1;
        }));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++outer;
    });
    EXPECT_EQ(outer.load(), 8);
    if (threads == 1) {
      EXPECT_EQ(beside.load(), 1);
    }
    errand->wait();
    EXPECT_EQ(beside.load(), 1);
    errand->wait();  // a second wait has nothing left to wait for

    std::atomic<int> dropped{0};
    {
      const WorkerPool::Errand handle = pool.start([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        dropped = 1;
      });
    }
    EXPECT_EQ(dropped.load(), 1);

    WorkerPool::Errand failing = pool.start([] { throw std::runtime_error("task failed"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    EXPECT_NO_THROW(failing.wait());
  }
}

// A caller that waits for its tasks runs none of another caller's meanwhile: what a call keeps
// per thread (the blocks of ids its dictionary numbers from) would otherwise be changed by work
// that is not its own, and its document with it. Here one caller runs many short tasks while
// another finishes its own first task at once and waits for its second, which waits for the
// first caller's tasks to end (for a few seconds at most: a caller that took it up would
// otherwise wait for itself).
TEST(ParallelRoadPool, AWaitingCallerRunsOnlyItsOwnTasks) {
  WorkerPool pool(4);
  std::vector<std::thread::id> ran_on(256);
  std::atomic<std::size_t> started{0};
  std::atomic<bool> other_done{false};
  std::thread::id other_caller;
  std::thread other([&] {
    other_caller = std::this_thread::get_id();
    pool.for_each_index(ran_on.size(), [&](std::size_t i) {
      ran_on[i] = std::this_thread::get_id();
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    other_done = true;
  });
  while (started == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::thread::id> own_ran_on(2);
  pool.for_each_index(own_ran_on.size(), [&](std::size_t i) {
    own_ran_on[i] = std::this_thread::get_id();
    if (own_ran_on[i] == caller) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!other_done && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  other.join();
  for (const std::thread::id& id : ran_on) EXPECT_NE(id, caller);
  for (const std::thread::id& id : own_ran_on) EXPECT_NE(id, other_caller);
}

// A child process of a parent that used the pool has none of the parent's threads; its pool is
// made anew, does the child's work, and has worker threads of its own again.
TEST(ParallelRoadPool, SurvivesFork) {
  WorkerPool& pool = WorkerPool::global();
  std::vector<int> items(64);
  for (int i = 0; i < 64; ++i) items[i] = i;
  const auto square = [](const int& i) { return i * i; };
  ASSERT_EQ(pool.ordered_map(items, square)[63], 63 * 63);

  const pid_t pid = fork();
  if (pid == 0) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const std::vector<int> out = WorkerPool::global().ordered_map(items, [&](const int& i) {
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      // Long enough for an idle worker to take part.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return i * i;
    });
    bool ok = out.size() == 64;
    for (int i = 0; ok && i < 64; ++i) ok = out[i] == i * i;
    if (!ok) _exit(1);
    if (WorkerPool::global().thread_count() > 1 && threads.size() < 2) _exit(2);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong results, 2: the child ran on one thread only";
  // And the parent's pool goes on working.
  EXPECT_EQ(pool.ordered_map(items, square)[9], 81);
}

TEST(ParallelRoad, RoadChoice) {
  const std::string text = mixed_text(8192);
  const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  struct Case {
    std::string name;
    std::uint64_t threshold;
    bool reorder;
    std::uint64_t slice_count;
  };
  const std::vector<Case> cases = {
      {"below the threshold", text.size() + 1, false, lines},
      {"at the threshold", text.size(), false, 0},
      {"threshold 0 counts as 1", 0, false, 0},
      {"reordering keeps the sequential road", text.size(), true, lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineConfig config;
    config.parallel_threshold_bytes = c.threshold;
    config.reorder.enabled = c.reorder;
    const RunResult r = run(text, config);
    EXPECT_EQ(r.out.metadata.slice_count, c.slice_count);
    EXPECT_EQ(joined(r.out), text);
  }

  // The default threshold: exactly 1 MiB takes the parallel road.
  std::string mib = mixed_text(1048576);
  mib.resize(1048575);
  mib.push_back('\n');
  EXPECT_EQ(run(mib).out.metadata.slice_count, 0u);
}

// Every line comes back in place across chunk boundaries: paragraph ends, blank lines,
// repeated lines and a last line without a line end.
TEST(ParallelRoad, RoundTripKeepsEveryLine) {
  const std::string base = mixed_text(1300000);
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
    std::uint8_t mode;
  };
  const std::string crlf = mixed_text(1300000, "\r\n");
  // Lines of a few bytes and long lines around the repeated one: the lines of a chunk are found
  // again from where its first reading placed them (the other cases, lines of a few dozen bytes),
  // or looked for anew where lines are that short or that long.
  const auto lines_of = [](std::size_t width) {
    std::string text;
    for (int i = 0; text.size() < 1300000; ++i) {
      text += "- " + std::to_string(i % 97) + ":" + std::string(width, 'w') + "\n";
      if (i % 13 == 5) text += "a repeated line: inside a paragraph\n";
    }
    return text;
  };
  const std::string short_lines = lines_of(1);
  const std::string long_lines = lines_of(200);
  const std::vector<Case> cases = {
      {"short lines", short_lines, short_lines, kSlicingParagraph},
      {"long lines", long_lines, long_lines, kSlicingParagraph},
      {"paragraphs", base, base, kSlicingParagraph},
      {"no final line end", base + "last: line", base + "last: line", kSlicingParagraph},
      {"final carriage return stays", base + "last: line\r", base + "last: line\r", kSlicingParagraph},
      {"leading blank lines", "\n\n \n" + base, "\n\n \n" + base, kSlicingParagraph},
      {"CRLF line ends stay", crlf, crlf, kSlicingParagraph},
      {"lone carriage return stays inside its line", base + "50%\r100%: done\n", base + "50%\r100%: done\n",
       kSlicingParagraph},
      {"per-line mode", base + "tail: x", base + "tail: x", kSlicingPerLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE("chunks: " + std::to_string(chunks_of(c.text).size()));
    PipelineConfig config;
    config.slicing_mode = c.mode;
    const RunResult r = run(c.text, config);
    EXPECT_EQ(r.out.metadata.slice_count, 0u);
    // Compared as a whole: the diff of two texts of a megabyte would take all the memory.
    EXPECT_TRUE(joined(r.out) == c.expected);
    // The repeated line is one macro however many chunks met it first at the same time.
    std::size_t macros = 0;
    for (const auto& [ref, value] : r.out.dictionary.macros)
      macros += value == "a repeated line: inside a paragraph\n" || value == "a repeated line: inside a paragraph\r\n";
    EXPECT_EQ(macros, 1u);
  }
}

// Each chunk has its own slicer: slice ids start at 1, every line carries the chunk's byte
// offset, line numbers count from the chunk's first line, and paragraphs end at the chunk's end.
TEST(ParallelRoad, ChunkStateIsItsOwn) {
  auto plugin = std::make_unique<RecordingPlugin>();
  RecordingPlugin* recorder = plugin.get();
  PluginList plugins;
  plugins.push_back(std::move(plugin));
  CompressionPipeline pipeline(PipelineConfig{}, std::move(plugins), MetricsCollector(MetricsConfig{}));

  const std::string first = "alpha: one\nalpha: two\n\nbeta: three\n";
  const std::string second = "gamma: four\ngamma: five\n";
  const ChunkResult a =
      pipeline.compress_chunk(SliceInput{CowStr::borrowed(first), 1000, 50, nullptr}, std::nullopt);
  const ChunkResult b =
      pipeline.compress_chunk(SliceInput{CowStr::borrowed(second), 2000, 60, nullptr}, std::nullopt);

  const std::vector<SeenSlice> seen = recorder->seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].text, "alpha: one\nalpha: two");
  EXPECT_EQ(seen[1].text, "beta: three");
  EXPECT_EQ(seen[2].text, "gamma: four\ngamma: five");
  EXPECT_EQ(seen[0].slice_id, 1u);
  EXPECT_EQ(seen[1].slice_id, 2u);
  EXPECT_EQ(seen[2].slice_id, 1u);
  EXPECT_EQ(seen[0].start_line, 50u);
  EXPECT_EQ(seen[1].start_line, 53u);
  EXPECT_EQ(seen[2].start_line, 60u);
  EXPECT_EQ(seen[0].byte_offset, 1000u);
  EXPECT_EQ(seen[1].byte_offset, 1000u);
  EXPECT_EQ(seen[2].byte_offset, 2000u);

  for (const auto* r : {&a, &b}) {
    const std::vector<Token> tokens = without_fences(r->tokens);
    ASSERT_EQ(tokens.size(), 1u);  // fused into one text token
    EXPECT_TRUE(tokens[0].text.is_owned());
    EXPECT_EQ(r->delta.compress_stats.at("recorder").calls, r == &a ? 2u : 1u);
  }
  EXPECT_EQ(without_fences(a.tokens)[0].text.view(), first);
  EXPECT_EQ(without_fences(b.tokens)[0].text.view(), second);
}

// With per-line slicing a "\n" token follows every dispatched line that had a line end, but not
// a line replaced by a reference (its macro holds the line end) nor a last line without one.
TEST(ParallelRoad, PerLineModeLineEnds) {
  auto plugin = std::make_unique<RecordingPlugin>();
  PluginList plugins;
  plugins.push_back(std::move(plugin));
  PipelineConfig config;
  config.slicing_mode = kSlicingPerLine;
  CompressionPipeline pipeline(config, std::move(plugins), MetricsCollector(MetricsConfig{}));

  const std::string text = "first: line\nrepeated: line\nrepeated: line\nlast: line";
  const ChunkResult chunk =
      pipeline.compress_chunk(SliceInput{CowStr::borrowed(text), 0, 1, nullptr}, std::nullopt);
  const std::vector<Token> tokens = without_fences(chunk.tokens);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].text.view(), "first: line\nrepeated: line\n");
  EXPECT_TRUE(tokens[1].is_dict_ref());
  EXPECT_EQ(tokens[2].text.view(), "last: line");
}

// Time offsets count from each chunk's own first time; the output's base is that of the first
// chunk that converted one.
TEST(ParallelRoad, TimestampsPerChunk) {
  std::string text;
  for (int i = 0; text.size() < 1300000; ++i) {
    char stamp[64];
    // Times only grow, so "[T+0ms]" marks the first line of a chunk. Each step is named by a
    // word of its own: lines of one shape would fold into a template instead, and their times
    // with them.
    std::string name;
    for (int n = i; n > 0 || name.empty(); n /= 26) name.push_back(static_cast<char>('a' + n % 26));
    std::snprintf(stamp, sizeof stamp, "[2024-03-01T%02d:%02d:%02dZ] step: %s\n", 10 + i / 3600,
                  (i / 60) % 60, i % 60, name.c_str());
    text += stamp;
  }
  const std::vector<std::string> chunks = chunks_of(text);
  const RunResult r = run(text, PipelineConfig{}, true);
  ASSERT_TRUE(r.out.metadata.base_timestamp.has_value());
  EXPECT_EQ(*r.out.metadata.base_timestamp, "2024-03-01T10:00:00+00:00");
  const std::string out = joined(r.out);
  // Every chunk begins at offset 0.
  std::size_t zero = 0;
  for (std::size_t pos = 0; (pos = out.find("[T+0ms] step:", pos)) != std::string::npos; ++pos) ++zero;
  EXPECT_EQ(zero, chunks.size());
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::count(text.begin(), text.end(), '\n'));
}

// A plugin that fails on every slice is contained on the worker threads: the text passes
// through, and the failures reach the metrics once the chunks are done.
TEST(ParallelRoad, PluginFailuresAreContained) {
  const std::string text = mixed_text(1100000);
  const RunResult r = run(text, PipelineConfig{}, false, true);
  EXPECT_EQ(joined(r.out), text);
  ASSERT_FALSE(r.seen.empty());
  // Every failure that any worker met is counted once.
  EXPECT_EQ(r.metrics.plugin_stats().at("recorder").panics, r.seen.size());
}

// Two runs at once share the process-wide pool; each gets its own, complete result.
TEST(ParallelRoad, ConcurrentRunsShareThePool) {
  const std::string a = mixed_text(1100000);
  std::string b = mixed_text(1200000);
  std::replace(b.begin(), b.end(), 'p', 'q');
  std::string out_a, out_b;
  std::thread t([&] { out_a = joined(run(a).out); });
  out_b = joined(run(b).out);
  t.join();
  EXPECT_EQ(out_a, a);
  EXPECT_EQ(out_b, b);
}

TEST(ParallelRoad, FuseTokensLocal) {
  struct Case {
    std::string name;
    std::vector<Token> in;
    std::vector<Token> out;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, {}});
  {
    Case c{"text runs around references", {}, {}};
    c.in.push_back(Token::make_text(CowStr("a")));
    c.in.push_back(Token::make_text(CowStr("b")));
    c.in.push_back(Token::make_dict_ref("$M1"));
    c.in.push_back(Token::make_text(CowStr("c")));
    c.in.push_back(Token::make_dict_ref("$M2"));
    c.in.push_back(Token::make_dict_ref("$M3"));
    c.in.push_back(Token::make_text(CowStr("d")));
    c.in.push_back(Token::make_text(CowStr("e")));
    c.out.push_back(Token::make_text(CowStr("ab")));
    c.out.push_back(Token::make_dict_ref("$M1"));
    c.out.push_back(Token::make_text(CowStr("c")));
    c.out.push_back(Token::make_dict_ref("$M2"));
    c.out.push_back(Token::make_dict_ref("$M3"));
    c.out.push_back(Token::make_text(CowStr("de")));
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompressionPipeline::fuse_tokens_local(std::move(c.in)), c.out);
  }
}

TEST(ParallelRoadPool, LineAlignedPartsCoverTheTextAndEndAtLineFeeds) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 4}, {"no line feed at all", 4}, {"a\nb\nc\nd\ne\nf\n", 3}, {"a\nb\nc\nd\ne\nf", 8},
      {std::string(1000, 'x') + "\n" + std::string(10, 'y'), 4}, {"one\n", 1}};
  for (const auto& [text, parts] : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    const auto pieces = vantrel::line_aligned_parts(text, parts);
    ASSERT_FALSE(pieces.empty());
    EXPECT_LE(pieces.size(), parts);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i + 1 < pieces.size()) {
        EXPECT_EQ(pieces[i].back(), '\n');
      }
      joined += pieces[i];
    }
    EXPECT_EQ(joined, text);
  }
}

// The search in parts answers as the search of the whole text, on any number of threads: the
// needle at the text's ends, on the lines where the parts are cut, split by a line feed (no
// occurrence), missing one byte at the end, or not there at all.
TEST(ParallelRoadPool, SearchInLinePartsAnswersAsTheWholeSearch) {
  const std::string needle = "PRIVATE KEY";
  const std::string line = "an ordinary line of a log, with a PRIVATE word but no KEY after it\n";
  std::string filler;
  while (filler.size() < (std::size_t{3} << 20)) filler += line;
  const auto at = [&](std::size_t place, const std::string& what) {
    std::string text = filler;
    text.insert(std::min(place, text.size()), what);
    return text;
  };
  const std::size_t half = filler.size() / 2 / line.size() * line.size();
  const std::vector<std::string> cases = {
      filler, needle + filler, filler + needle, at(half, needle), at(half - 3, needle), at(half + 5, needle),
      at(half, "PRIVATE\nKEY"), filler + needle.substr(0, needle.size() - 1), at(filler.size() / 3, needle),
      at(filler.size() / 4 - 2, needle), "short " + needle, "short"};
  for (std::size_t threads : {1u, 2u, 3u, 4u, 7u}) {
    vantrel::WorkerPool pool(threads);
    for (std::size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE(testing::Message() << threads << " threads, case " << k);
      const bool whole = vantrel::find_by_two_bytes(cases[k], needle, 4, 8) != std::string_view::npos;
      EXPECT_EQ(vantrel::occurs_in_lines(cases[k], needle, 4, 8, pool), whole);
    }
  }
}

// The pieces of search_part find a needle exactly where the whole text holds one: at every place
// in the text (on each cut, just before and after it, at both ends), cut off by the end, or
// not there at all, in texts shorter than the count of pieces too; searched by two of its bytes too.
TEST(ParallelRoadPool, SearchPartsAnswerAsTheWholeSearch) {
  const std::string needle = "[SUMMARY] ";
  const std::string filler = "make[1]: Entering [SUMMARY directory\n";
  std::vector<std::string> cases = {"", "[", needle.substr(0, 9), needle, "x" + needle.substr(0, 9)};
  std::string base;
  while (base.size() < 700) base += filler;
  cases.push_back(base);
  cases.push_back(base + needle.substr(0, needle.size() - 1));
  for (std::size_t at = 0; at <= base.size(); ++at) cases.push_back(base.substr(0, at) + needle + base.substr(at));
  for (const std::size_t parts : {1u, 2u, 3u, 7u, 8u, 16u}) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const bool whole = cases[k].find(needle) != std::string::npos;
      bool pieces = false;
      // The pieces as the run searches them, by the tag's two rarest bytes ("S", "Y"), sixty-four
      // starts at a time: the tag on every place of a block and across the blocks' edges.
      bool by_two_bytes = false;
      for (std::size_t part = 0; part < parts; ++part) {
        const std::string_view piece = vantrel::search_part(cases[k], needle.size(), part, parts);
        pieces = pieces || piece.find(needle) != std::string_view::npos;
        by_two_bytes = by_two_bytes || vantrel::occurs_in(piece, needle, 1, 7);
      }
      ASSERT_EQ(pieces, whole) << parts << " parts, case " << k;
      ASSERT_EQ(by_two_bytes, whole) << parts << " parts, case " << k;
    }
  }
}

namespace {

// Lines of a build log, a compiler's warnings and an access log, mixed, up to `bytes`.
std::string mixed_formats_text(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string dir = "/home/builder/project/src/module_" + std::to_string(i % 37);
    switch (i % 4) {
      case 0:
        text += "g++ -O2 -I" + dir + "/include -c " + dir + "/file_" + std::to_string(i % 11) + ".cpp -o " + dir +
                "/file_" + std::to_string(i % 11) + ".o\n";
        break;
      case 1:
        text += dir + "/file_" + std::to_string(i % 11) + ".cpp:" + std::to_string(i % 300) +
                ":7: warning: unused variable 'x' [-Wunused-variable]\n";
        break;
      case 2:
        text += "10.0." + std::to_string(i % 9) + "." + std::to_string(i % 200) +
                " - - [10/Oct/2024:13:55:" + std::to_string(10 + i % 50) + " +0000] \"GET /api/items/" +
                std::to_string(i % 97) + " HTTP/1.1\" 200 " + std::to_string(i * 13 % 5000) + " \"-\" \"curl/8.0\"\n";
        break;
      default:
        text += "make[2]: Leaving directory '" + dir + "'\n";
        break;
    }
  }
  return text;
}

}  // namespace

// The registered plugins on input of several formats, run alone and three at once: the same
// document each time, the chunks' dictionaries joined the same way whatever the timing.
TEST(ParallelRoad, SameDocumentAloneAndBesideOtherRuns) {
  const std::string text = mixed_formats_text(1300000);
  const auto document = [&text] {
    CompressionPipeline pipeline(PipelineConfig{}, get_plugins(), MetricsCollector(MetricsConfig{}));
    CompressionOutput out = std::move(pipeline.compress_str(text)).value();
    EXPECT_EQ(out.metadata.slice_count, 0u);  // the parallel road
    out.metadata.processing_time_ms = 0;
    return serialize(out);
  };
  const std::string alone = document();
  std::vector<std::string> beside(3);
  std::vector<std::thread> threads;
  for (std::string& doc : beside) threads.emplace_back([&doc, &document] { doc = document(); });
  for (std::thread& t : threads) t.join();
  for (const std::string& doc : beside) EXPECT_TRUE(doc == alone);
}

// The collector's figures are the run's own record: whatever it keeps (and whether the run reads
// the clock for it at all), the document is the same, on either road. A collector that keeps the
// per-plugin figures still gets them.
TEST(ParallelRoad, SameDocumentWhateverFiguresTheCollectorKeeps) {
  struct Case {
    std::string name;
    MetricsConfig config;
    bool counts;
  };
  const std::vector<Case> cases = {
      {"all kept", MetricsConfig{}, true},
      {"nothing kept", MetricsConfig{.enabled = false}, false},
      {"no plugin figures", MetricsConfig{.plugin_metrics = false}, false},
      {"no error log", MetricsConfig{.error_logging = false}, true},
  };
  const std::vector<std::string> inputs = {mixed_formats_text(20000), mixed_formats_text(1300000)};
  for (const std::string& text : inputs) {
    SCOPED_TRACE(text.size());
    std::optional<std::string> first;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      CompressionPipeline pipeline(PipelineConfig{}, get_plugins(), MetricsCollector(c.config));
      CompressionOutput out = std::move(pipeline.compress_str(text)).value();
      out.metadata.processing_time_ms = 0;
      const std::string doc = serialize(out);
      if (!first) first = doc;
      EXPECT_TRUE(doc == *first);
      EXPECT_EQ(!pipeline.metrics().plugin_stats().empty(), c.counts);
    }
  }
}

namespace {

// At least `bytes` of a build log: compile commands, each followed by a warning.
std::string compile_log(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string file = "src/module_" + std::to_string(i % 37) + "/file_" + std::to_string(i % 11);
    text += "g++ -O2 -Iinclude -c " + file + ".cpp -o " + file + ".o\n";
    text += file + ".cpp:" + std::to_string(i % 300) + ":7: warning: unused variable 'x' [-Wunused-variable]\n";
  }
  return text;
}

// Named after the plugin that a build log's category puts first, it never claims a slice: its
// summary of the whole input is never needed. Counts the calls of document_summary, which
// throws or gives a line.
class UnclaimingSummaryPlugin : public Plugin {
 public:
  explicit UnclaimingSummaryPlugin(bool throws) : throws_(throws) {}
  std::string_view name() const override { return "gcc_log"; }
  std::uint8_t priority() const override { return 50; }
  Detection detect(const Slice&) const override { return {false, 0.0f}; }
  CompressResult compress(const Slice& slice, const CompressContext&) const override {
    CompressResult r;
    r.tokens.push_back(Token::make_text(slice.text));
    return r;
  }
  std::string decompress(std::string text, const RestoreContext&) const override { return text; }
  std::string_view summary_tag() const override { return "[SUMMARY] "; }
  bool is_summary_line(std::string_view line) const override { return line.starts_with("[SUMMARY] "); }
  std::optional<std::string> document_summary(std::string_view) const override {
    ++calls;
    if (throws_) throw std::runtime_error("summary failure");
    return std::string("[SUMMARY] 1 errors");
  }
  mutable std::atomic<int> calls{0};

 private:
  bool throws_;
};

}  // namespace

// A summary worked out beside the chunks, before anyone knows whether it will be written, leaves
// the document as it was where no slice asked for it: a fault of it does not fail the run, and
// its line is not written.
TEST(ParallelRoad, SummaryNobodyAskedForLeavesTheDocumentAlone) {
  const std::string text = compile_log(2200000);
  for (const bool throws : {true, false}) {
    SCOPED_TRACE(throws ? "the summary throws" : "the summary gives a line");
    auto summing = std::make_unique<UnclaimingSummaryPlugin>(throws);
    const UnclaimingSummaryPlugin* summary = summing.get();
    PluginList plugins;
    plugins.push_back(std::make_unique<RecordingPlugin>());
    plugins.push_back(std::move(summing));
    CompressionPipeline pipeline(PipelineConfig{}, std::move(plugins), MetricsCollector(MetricsConfig{}));
    auto out = pipeline.compress_str(text);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().metadata.slice_count, 0u);  // the parallel road
    EXPECT_EQ(joined(out.value()), text);
    // Only with several threads is it worked out beforehand at all.
    EXPECT_EQ(summary->calls.load(), WorkerPool::global().thread_count() > 1 ? 1 : 0);
  }
}

// A build log's summary, which its slices give up, stands once in the document on every road: the
// sequential one, the parallel one where the input makes a single chunk, and where it makes
// several.
TEST(ParallelRoad, EveryRoadWritesTheDocumentSummary) {
  const std::string build = compile_log(200000);
  ASSERT_LT(build.size(), kMinParallelChunkBytes);  // one chunk where the parallel road takes it
  const auto summaries = [](const std::string& text, std::uint64_t threshold) {
    PipelineConfig config;
    config.parallel_threshold_bytes = threshold;
    CompressionPipeline pipeline(config, get_plugins(), MetricsCollector(MetricsConfig{}));
    const CompressionOutput out = std::move(pipeline.compress_str(text)).value();
    EXPECT_EQ(out.metadata.slice_count == 0, threshold <= text.size());  // the road asked for
    std::vector<std::string> lines;
    for_each_line(joined(out), [&](std::string_view line) {
      if (line.starts_with("[SUMMARY] ")) lines.emplace_back(line);
    });
    return lines;
  };
  const std::vector<std::string> sequential = summaries(build, build.size() + 1);
  ASSERT_EQ(sequential.size(), 1u);
  EXPECT_EQ(summaries(build, 1), sequential);
  std::string longer;
  while (longer.size() < 3 * kMinParallelChunkBytes) longer += build;
  const std::vector<std::string> several = summaries(longer, 1);
  EXPECT_EQ(several.size(), 1u);
  EXPECT_EQ(summaries(longer, longer.size() + 1), several);
}

// A caller may let its copy of the input go once the run says it no longer reads it: every road
// then gives the document it gives when the input stays. The copy here is written over instead,
// so that a read after the call shows as another document (and under AddressSanitizer a freed
// copy would show as the read itself).
TEST(ParallelRoad, InputLetGoWhenTheRunSaysGivesTheSameDocument) {
  std::string build;
  for (int i = 0; build.size() < 1300000; ++i) {
    build += "/src/m" + std::to_string(i % 37) + "/f" + std::to_string(i % 11) + ".cpp:" + std::to_string(i % 300) +
             ":7: warning: unused variable 'x' [-Wunused-variable]\n";
    if (i % 5 == 0) build += "make[2]: Leaving directory '/src/m" + std::to_string(i % 37) + "'\n";
  }
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"small", "error: something failed\nat line 3 of input.c\n"},
      {"sequential road", mixed_text(200000)},
      {"parallel road", mixed_text(1300000)},
      {"parallel road, a build log", build},
      {"accented text", "caf\xc3\xa9 au lait: " + mixed_text(300000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto document = [](CompressionPipeline& pipeline, std::string& text, std::function<void()> input_read) {
      CompressionOutput out = std::move(pipeline.compress_str(text, std::move(input_read))).value();
      out.metadata.processing_time_ms = 0;
      return serialize(out);
    };
    std::string kept = c.text;
    CompressionPipeline first(PipelineConfig{}, get_plugins(), MetricsCollector(MetricsConfig{}));
    const std::string expected = document(first, kept, {});
    std::string copy = c.text;
    int calls = 0;
    CompressionPipeline second(PipelineConfig{}, get_plugins(), MetricsCollector(MetricsConfig{}));
    const std::string got = document(second, copy, [&] {
      ++calls;
      std::fill(copy.begin(), copy.end(), '#');
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(got == expected);
  }
}
