// The folding pass of the cargo and go plugin: compiling runs, warning blocks, cargo test blocks
// and go test blocks become a few summary lines; every other line is copied as it stands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "fmt/format.h"
#include "plugins/rust_go_plugin/rust_go_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

const Regex& test_result_re() { return VT_REGEX(R"((\d+)\s+passed;\s+(\d+)\s+failed;\s+(\d+)\s+ignored)"); }
const Regex& warn_render_noise_re() { return VT_REGEX(R"(^\s*(\d+\s+)?\|[\s^]*$)"); }

// What one folder wrote and how many lines it took.
struct Folded {
  std::string text;
  std::size_t consumed = 0;
};

using LineList = std::vector<Line>;

// The line with its own end; a last line without one gets "\n" like every written line (the
// caller takes a final "\n" back off when the input had none).
void copy_line(const Line& line, std::string& out) {
  out += line.full();
  if (line.end.empty()) out += '\n';
}

bool trimmed_starts(std::string_view line, std::string_view prefix, std::size_t min_size) {
  const std::string_view t = unicode::trim(line);
  return t.size() >= min_size && t.starts_with(prefix);
}

bool is_compiling_line(std::string_view line) { return trimmed_starts(line, "Compiling ", 10); }

Folded fold_cargo_compiling(const LineList& lines, std::size_t i) {
  std::size_t n = 0;
  while (i + n < lines.size() && is_compiling_line(lines[i + n].text)) ++n;
  Folded f;
  f.text = fmt::format("[CARGO] Compiling {} crates (details suppressed)\n", n);
  f.consumed = n;
  if (i + n < lines.size() && trimmed_starts(lines[i + n].text, "Finished ", 9)) {
    f.text += fmt::format("[CARGO] {}\n", unicode::trim(lines[i + n].text));
    ++f.consumed;
  }
  return f;
}

Folded compress_cargo_warning(const LineList& lines, std::size_t i) {
  Folded f;
  f.text += unicode::trim_end(lines[i].text);
  f.text += '\n';
  std::vector<std::string_view> notes;
  std::size_t j = i + 1;
  for (; j < lines.size(); ++j) {
    const std::string_view line = lines[j].text;
    if (unicode::trim(line).empty()) break;
    const std::string_view e = unicode::trim_end(line);
    std::string_view s = unicode::trim_start(e);
    if (warn_render_noise_re().is_match(e)) continue;
    if (s.starts_with("= note") || s.starts_with("= help")) {
      while (!s.empty() && s.front() == '=') s.remove_prefix(1);
      notes.push_back(unicode::trim_start(s));
      continue;
    }
    f.text += e;
    f.text += '\n';
  }
  for (std::string_view note : notes) {
    f.text += "  = ";
    f.text += note;
    f.text += '\n';
  }
  f.consumed = j - i;
  return f;
}

Folded compress_cargo_test(const LineList& lines, std::size_t i) {
  const std::string_view head = lines[i].text;
  std::string_view middle = head.substr(8);  // after "running "
  if (middle.ends_with(" tests")) {
    middle.remove_suffix(6);
  } else if (middle.ends_with(" test")) {
    middle.remove_suffix(5);
  } else {
    return {};
  }
  const std::optional<std::uint64_t> total = parse_decimal<std::uint64_t>(unicode::trim(middle));
  if (!total) return {};

  std::optional<TestResultCounts> counts;
  std::vector<std::string_view> failed;
  std::size_t j = i + 1;
  for (; j < lines.size(); ++j) {
    const std::string_view line = lines[j].text;
    const std::string_view trimmed = unicode::trim(line);
    if (dot_progress_re().is_match(trimmed)) continue;
    if (line.size() >= 12 && line.starts_with("test result:")) {
      counts = parse_test_result(line);
      ++j;
      break;
    }
    if (line.starts_with("test ")) {
      if (contains(line, " ... FAILED")) {
        const std::string_view rest = line.substr(5);
        failed.push_back(rest.substr(0, rest.find(" ... ")));
      }
      continue;
    }
    if (line.size() >= 9 && line.starts_with("failures:")) continue;
    if (trimmed.empty() || line.starts_with("    ") || line.starts_with("thread")) continue;
    break;
  }
  if (!counts) {
    counts.emplace();
    counts->failed = failed.size();
    counts->passed = *total > failed.size() ? *total - failed.size() : 0;
  }
  Folded f;
  f.consumed = j - i;
  f.text =
      fmt::format("[TEST] Running {} tests\n[TEST] {} passed, {} failed, {} ignored{}\n", *total,
                  counts->passed, counts->failed, counts->ignored, failed.empty() ? "" : " (details below)");
  for (std::string_view name : failed) f.text += fmt::format("test {} ... FAILED\n", name);
  return f;
}

// A top-level test of a go test block and the lines it wrote so far: its "=== RUN" line, what
// it and its subtests printed, its result line and the subtest results under that. Parallel
// tests interleave ("=== PAUSE", "=== CONT"), so each test gathers its own lines until its
// result tells whether the reader needs them.
struct GoTest {
  std::string_view name;
  std::vector<std::size_t> lines;
  bool keep = false;  // it or one of its subtests failed or was skipped
  bool closed = false;
};

// The name a "=== RUN   " / "=== CONT  " line or a result line ("--- FAIL: ") gives: its first
// word after the 10 bytes of the marker.
std::string_view go_test_name(std::string_view line) {
  const std::string_view rest = unicode::trim_start(line.substr(10));
  return rest.substr(0, rest.find(' '));
}

// A go test block (`go test -v`): the counts of its tests and subtests, then each failed or
// skipped test with what it printed (t.Log lines, testify's "Error:" and "expected:/actual:"
// block, a skip's reason, the results of failed and skipped subtests) and its result line as
// written. Passing tests and their output go. A block that counted nothing writes no count.
Folded compress_go_test(const LineList& lines, std::size_t i) {
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::optional<std::string_view> summary;
  std::string kept;
  // Plain indices: g++ -O1 with the thread sanitizer took a std::optional here for read before
  // set.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<GoTest> tests;
  absl::flat_hash_map<std::string_view, std::size_t> open_tests;
  // The test whose output go test prints now, and the one whose result line came last: the
  // lines indented under a result are its own.
  std::size_t current = kNone;
  std::size_t ended = kNone;
  const auto test_of = [&](std::string_view name) {
    const std::string_view top = name.substr(0, name.find('/'));
    const auto [it, added] = open_tests.try_emplace(top, tests.size());
    if (added) tests.push_back(GoTest{top, {}, false, false});
    return it->second;
  };
  const auto close = [&](std::size_t t) {
    GoTest& test = tests[t];
    if (test.keep) {
      for (std::size_t k : test.lines) copy_line(lines[k], kept);
    }
    test.lines = {};
    test.closed = true;
    open_tests.erase(test.name);
  };
  std::size_t j = i;
  for (; j < lines.size(); ++j) {
    const std::string_view line = lines[j].text;
    if (unicode::trim(line).empty()) continue;
    if (line.starts_with("    ")) {
      const std::string_view t = unicode::trim_start(line);
      if (t.starts_with("--- PASS: ")) {
        ++passed;
        continue;
      }
      const bool failure = t.starts_with("--- FAIL: ");
      if (failure) ++failed;
      const std::size_t owner = ended != kNone ? ended : current;
      if (owner == kNone) {
        copy_line(lines[j], kept);
        continue;
      }
      tests[owner].lines.push_back(j);
      if (failure || t.starts_with("--- SKIP: ")) tests[owner].keep = true;
      continue;
    }
    if (ended != kNone) {
      close(ended);
      ended = kNone;
    }
    if (line.size() >= 10) {
      if (line.starts_with("=== RUN   ")) {
        const std::string_view name = go_test_name(line);
        current = test_of(name);
        // A subtest's run line belongs to its parent's output and is not repeated.
        if (!contains(name, "/")) tests[current].lines.push_back(j);
        continue;
      }
      if (line.starts_with("=== PAUSE ")) continue;
      if (line.starts_with("=== CONT  ") || line.starts_with("=== NAME  ")) {
        current = test_of(go_test_name(line));
        continue;
      }
      const bool pass = line.starts_with("--- PASS: ");
      const bool fail = line.starts_with("--- FAIL: ");
      if (pass || fail || line.starts_with("--- SKIP: ")) {
        ended = test_of(go_test_name(line));
        current = kNone;
        tests[ended].lines.push_back(j);
        if (pass) {
          ++passed;
        } else {
          if (fail) ++failed;
          tests[ended].keep = true;
        }
        continue;
      }
    }
    if (line.size() >= 4 && (line.starts_with("PASS") || line.starts_with("FAIL"))) {
      ++j;
      break;
    }
    if (line.size() > 4 && line.starts_with("ok  \t")) {
      const std::vector<std::string_view> words = white_space_words(line);
      summary = words.back();
      ++j;
      break;
    }
    break;
  }
  if (ended != kNone) close(ended);
  // A test the block ended in, without its result (a panic, a timeout, a line it printed
  // unindented), stays as written.
  for (GoTest& test : tests) {
    if (test.closed) continue;
    test.keep = true;
    close(static_cast<std::size_t>(&test - tests.data()));
  }
  Folded f;
  f.consumed = j - i;
  if (passed + failed > 0 || summary) {
    f.text = fmt::format("[GO TEST] {} passed, {} failed", passed, failed);
    if (summary) f.text += fmt::format(" ({})", *summary);
    f.text += '\n';
  }
  f.text += kept;
  return f;
}

}  // namespace

const Regex& dot_progress_re() { return VT_REGEX(R"(^[.iIsSuUeEfF]{1,}(?:\s+\d+/\d+)?$)"); }

bool is_cargo_test_head(std::string_view line) {
  if (line.size() < 8 || !line.starts_with("running ")) return false;
  const LeadingWords<2> w = leading_white_space_words<2>(line.substr(8));
  return w.count == 2 && parse_decimal<std::uint64_t>(w.words[0]).has_value() &&
         (w.words[1] == "test" || w.words[1] == "tests");
}

std::optional<TestResultCounts> parse_test_result(std::string_view line) {
  const std::optional<Captures> caps = test_result_re().captures(line);
  if (!caps) return std::nullopt;
  const auto passed = parse_decimal<std::uint64_t>(*caps->get(1));
  const auto failed = parse_decimal<std::uint64_t>(*caps->get(2));
  const auto ignored = parse_decimal<std::uint64_t>(*caps->get(3));
  if (!passed || !failed || !ignored) return std::nullopt;
  return TestResultCounts{*passed, *failed, *ignored};
}

std::string RustGoPlugin::apply_advanced_compression(std::string_view text) {
  LineList lines;
  for (const Line& l : Lines(text)) lines.push_back(l);
  std::string out;
  out.reserve(text.size() + 1);
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i].text;
    Folded f;
    if (is_compiling_line(line)) {
      f = fold_cargo_compiling(lines, i);
    } else if (unicode::trim_start(line).size() >= 8 && unicode::trim_start(line).starts_with("warning:")) {
      f = compress_cargo_warning(lines, i);
    } else if (is_cargo_test_head(line)) {
      f = compress_cargo_test(lines, i);
    } else if (line.size() > 9 && line.starts_with("=== RUN   ")) {
      f = compress_go_test(lines, i);
    }
    if (f.consumed == 0) {
      copy_line(lines[i], out);
      ++i;
      continue;
    }
    out += f.text;
    i += f.consumed;
  }
  return out;
}

}  // namespace vantrel::plugins
