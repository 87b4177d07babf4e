// Diagnostics and bundler reports: TypeScript compiler diagnostics reduced to their messages (the
// code excerpts go) under a count where tsc's own total confirms it, eslint findings to counts and
// a few sample lines, webpack's build report to its module count, build time and main assets.

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/nodejs_plugin/nodejs_plugin.hpp"
#include "plugins/nodejs_plugin/section_support.hpp"

namespace vantrel::plugins::nodejs {

namespace {

constexpr std::size_t kEslintShown = 5;
constexpr std::int32_t kEslintSampled = 10;
constexpr std::size_t kWebpackAssets = 2;

bool is_tsc_diagnostic(std::string_view line) { return contains_any(line, {" - error TS", " - warning TS"}); }

// A line of a diagnostic's code excerpt or related information, as tsc --pretty writes them:
// blank, indented (a related location and its message), or a line of code under its number
// ("2 function load() {}"); the marker under it is indented too ("   ~~~~~").
bool is_excerpt_line(std::string_view line) {
  if (unicode::trim(line).empty() || line.front() == ' ' || line.front() == '\t') return true;
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  return digits > 0 && (digits == line.size() || line[digits] == ' ');
}

// The count of tsc's closing line, "Found 11 errors in 3 files.": nothing when it states none.
std::optional<std::uint64_t> stated_errors(std::string_view line) {
  return parse_decimal<std::uint64_t>(nth_word(line, 1));
}

bool is_eslint_file_header(std::string_view line) {
  return !line.empty() && line[0] == '/' && contains(line, ".js");
}

// The last white-space separated word of a line.
std::string_view last_word(std::string_view line) {
  std::string_view last;
  std::size_t pos = 0;
  for (std::string_view w = next_white_space_word(line, pos); !w.empty();
       w = next_white_space_word(line, pos))
    last = w;
  return last;
}

// A build time such as "1234" (its "ms" already cut off) as a finite number.
std::optional<double> read_milliseconds(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

SectionResult compress_tsc_output_v2(LineSpan lines) {
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  // Each diagnostic's message: its first line and the lines that carry on its text.
  std::vector<std::string_view> messages;
  std::size_t consumed = 0;
  std::size_t bytes = 0;
  bool total_confirmed = false;
  std::size_t i = 0;
  auto consume = [&](std::string_view line) {
    ++consumed;
    bytes += line_bytes(line);
  };
  auto ends_continuation = [](std::string_view line) {
    return is_tsc_diagnostic(line) || line.starts_with("Found ") || line.starts_with("error Command");
  };
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    if (is_tsc_diagnostic(line)) {
      if (contains(line, " - error TS")) {
        ++errors;
      } else {
        ++warnings;
      }
      messages.push_back(line);
      consume(line);
      ++i;
      // The message goes on up to the first blank line ("  Object literal may only specify known
      // properties, ..."): the reader needs it as much as the first line.
      while (i < lines.size() && !unicode::trim(lines[i]).empty() && !ends_continuation(lines[i])) {
        messages.push_back(lines[i]);
        consume(lines[i]);
        ++i;
      }
      // The code excerpt, its marker and related locations go with their diagnostic. Any other
      // line ends the run, and stays with the blank lines before it: it is no part of tsc's report.
      std::size_t excerpt_end = i;
      while (excerpt_end < lines.size() && !ends_continuation(lines[excerpt_end]) &&
             is_excerpt_line(lines[excerpt_end]))
        ++excerpt_end;
      const bool other_text = excerpt_end < lines.size() && !ends_continuation(lines[excerpt_end]);
      if (other_text) {
        while (excerpt_end > i && unicode::trim(lines[excerpt_end - 1]).empty()) --excerpt_end;
      }
      for (; i < excerpt_end; ++i) consume(lines[i]);
      if (other_text) break;
      continue;
    }
    // tsc's own total stands for the count only where it is the count of the diagnostics read
    // here; a slice may hold a part of a longer run, and then the total stays as tsc wrote it.
    if (line.starts_with("Found ") && contains(line, " errors") && stated_errors(line) == errors) {
      consume(line);
      total_confirmed = true;
    }
    break;
  }
  if (errors == 0 && warnings == 0) return {};
  std::string text;
  if (total_confirmed) text = fmt::format("[TSC] {} errors, {} warnings\n", errors, warnings);
  for (std::string_view m : messages) {
    text += m;
    text += '\n';
  }
  if (text.size() >= bytes) return {};
  return {std::move(text), consumed};
}

SectionResult compress_eslint_output(LineSpan lines) {
  std::int32_t errors = 0;
  std::int32_t warnings = 0;
  struct Sample {
    std::string_view line;
    bool problem;
  };
  std::vector<Sample> samples;
  // Rules in order of first appearance with their counts, so that ties keep a fixed order.
  std::vector<std::pair<std::string_view, std::int32_t>> rules;
  absl::flat_hash_map<std::string_view, std::size_t> rule_index;
  std::size_t consumed = 0;
  for (std::string_view line : lines) {
    const std::string_view t = unicode::trim(line);
    if (is_eslint_file_header(line)) {
      if (errors + warnings < static_cast<std::int32_t>(kEslintShown)) samples.push_back({line, false});
    } else if (t.empty()) {
      // dropped
    } else if (starts_with_numeric(t)) {
      if (contains(line, "  error  ")) {
        if (errors < std::numeric_limits<std::int32_t>::max() - warnings) ++errors;
        const std::string_view rule = last_word(line);
        const auto [it, fresh] = rule_index.try_emplace(rule, rules.size());
        if (fresh) rules.emplace_back(rule, 0);
        ++rules[it->second].second;
      } else if (contains(line, "  warning  ")) {
        if (warnings < std::numeric_limits<std::int32_t>::max() - errors) ++warnings;
      }
      if (errors + warnings <= kEslintSampled) samples.push_back({line, true});
    } else {
      if (t.starts_with("\xE2\x9C\x96") && contains(line, " problems")) ++consumed;  // "✖ 12 problems"
      break;
    }
    ++consumed;
  }
  if (errors == 0 && warnings == 0) return {};
  const std::int32_t problems = errors + warnings;
  std::string text =
      fmt::format("[ESLINT] {} problems ({} errors, {} warnings)\n", problems, errors, warnings);
  if (!rules.empty()) {
    std::stable_sort(rules.begin(), rules.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string top;
    for (std::size_t k = 0; k < rules.size() && k < 2; ++k) {
      if (k > 0) top += ", ";
      top += fmt::format("{} ({})", rules[k].first, rules[k].second);
    }
    text += fmt::format("[ESLINT] Top errors: {}\n", top);
  }
  // Say how many problem lines the samples below leave out; file headers take sample places too.
  const std::size_t shown = std::min(samples.size(), kEslintShown);
  const auto shown_problems = static_cast<std::int32_t>(
      std::count_if(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(shown),
                    [](const Sample& s) { return s.problem; }));
  if (problems > shown_problems) {
    text +=
        fmt::format("(first {} errors shown, {} suppressed)\n", shown_problems, problems - shown_problems);
  }
  for (std::size_t k = 0; k < shown; ++k) {
    text += samples[k].line;
    text += '\n';
  }
  return {std::move(text), consumed};
}

SectionResult compress_webpack_output(LineSpan lines) {
  std::vector<std::string> assets;
  std::uint64_t modules = 0;
  std::optional<std::string_view> build_time;
  std::size_t consumed = 0;
  for (std::string_view line : lines) {
    if (line.starts_with("asset ")) {
      if (assets.size() < kWebpackAssets) {
        const auto words = leading_white_space_words<2>(line.substr(6));
        if (words.count == 2) assets.push_back(fmt::format("{} ({})", words.words[0], words.words[1]));
      }
    } else if (contains(line, " modules")) {
      if (auto n = parse_decimal<std::uint64_t>(nth_word(line, 0))) {
        modules = *n > std::numeric_limits<std::uint64_t>::max() - modules
                      ? std::numeric_limits<std::uint64_t>::max()
                      : modules + *n;
      }
    } else if (contains(line, "webpack ") && contains(line, " compiled")) {
      if (const std::size_t in = line.find(" in "); in != std::string_view::npos) {
        const std::string_view w = nth_word(line.substr(in + 4), 0);
        if (!w.empty()) build_time = w;
      }
      ++consumed;
      break;
    } else if (!(unicode::trim(line).empty() || line.starts_with("  "))) {
      break;
    }
    ++consumed;
  }
  if (assets.empty() && modules == 0) return {};
  std::string text;
  if (modules > 0) {
    text += fmt::format("[WEBPACK] Built {} modules", modules);
    if (build_time) {
      std::string_view t = *build_time;
      while (t.ends_with("ms")) t.remove_suffix(2);
      if (auto ms = read_milliseconds(t)) text += fmt::format(" in {}s", format_fixed(*ms / 1000.0, 3));
    }
    text += " (details suppressed)\n";
  }
  if (!assets.empty()) {
    text += "[WEBPACK] Main assets: ";
    for (std::size_t k = 0; k < assets.size(); ++k) {
      if (k > 0) text += ", ";
      text += assets[k];
    }
    text += '\n';
  }
  return {std::move(text), consumed};
}

}  // namespace vantrel::plugins::nodejs
