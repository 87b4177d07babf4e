/*
 * Groups interleaved build-log lines by task so that each task's lines come out together. Each
 * line that is not a continuation gets a key: for a line naming a build tool, a "build_target:"
 * key from its output and source words; otherwise the first regex rule whose capture group
 * matched. A line with no key of its own joins the current group or "default". process_line
 * buffers lines per key and, past the limit, evict releases the older half of the groups; flush
 * releases them all and resets the state.
 */
#include <algorithm>
#include <string_view>

#include "core/log_reorderer/log_reorderer.hpp"
#include "core/utils/aho_corasick.hpp"
#include "utils/unicode.hpp"

namespace vantrel {

namespace {

constexpr std::string_view kDefaultKey = "default";

// Substrings of a lower-cased line that mark a compiler, linker, archiver or build-tool line.
const AhoCorasick& TOOL_AC() {
  // A match only makes the line a candidate: line_key still needs build_target_key to find an
  // output or source word, otherwise the regex rules decide.
  static const AhoCorasick ac(
      {"gcc",   "g++", "clang", "cc",    "c++",  "cl.exe", "link.exe", "lib.exe",  "ld ",    "ar ",
       "javac", "d8",  "r8",    "aapt2", "jar ", "rustc",  "cargo ",   "go build", "go run", "swiftc"},
      AhoCorasickOptions{true, MatchKind::LeftmostFirst});
  return ac;
}

constexpr std::string_view kSourceSuffixes[] = {".c",  ".cc", ".cpp", ".cxx",   ".m",  ".mm", ".java",
                                                ".kt", ".o",  ".obj", ".swift", ".rs", ".go"};

bool is_ascii(std::string_view s) {
  // Every byte of a multi-byte UTF-8 sequence has its high bit set, so any such byte sends the
  // text to the Unicode path.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lower(std::string_view s) {
  // Only ASCII is lowered byte by byte here; other text goes through the Unicode lowering.
  if (!is_ascii(s)) return unicode::to_lower(s);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_tool_line(std::string_view line) {
  // ASCII text lower-cases byte by byte, which the case-insensitive automaton does on the fly.
  if (is_ascii(line)) return TOOL_AC().is_match(line);
  return TOOL_AC().is_match(unicode::to_lower(line));
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, word_start = 0;
  bool in_word = false;
  while (i < s.size()) {
    const std::size_t at = i;
    // decode_utf8 advances i past one code point, and at keeps its start, so words are cut on
    // character boundaries: "gcc  -o a" gives "gcc", "-o", "a".
    const bool space = unicode::is_white_space(unicode::decode_utf8(s, i));
    if (space && in_word) words.push_back(s.substr(word_start, at - word_start));
    if (!space && !in_word) word_start = at;
    in_word = !space;
  }
  // The last word has no blank after it to close it.
  if (in_word) words.push_back(s.substr(word_start));
  return words;
}

// `s` without its first `n` characters.
std::string_view drop_chars(std::string_view s, std::size_t n) {
  // i counts bytes while n counts characters; if n exceeds the character count, the result is
  // empty.
  std::size_t i = 0;
  while (n-- > 0 && i < s.size()) unicode::decode_utf8(s, i);
  return s.substr(i);
}

// The build target of a compiler/linker/archiver line: "build_target:<output>|<source>", or
// with whichever of the two was found; "" when neither was.
std::string build_target_key(std::string_view line) {
  const auto words = split_white_space(line);
  if (words.empty()) return {};
  const std::string_view first = words.front();
  // Archiver and jar modes depend on the first word alone, compared case-sensitively.
  const bool archiver = first == "ar" || first.ends_with("ar.exe");
  const bool jar = first == "jar" || first.ends_with("jar.exe");
  std::string_view output, source;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view w = words[k];
    // The lowered word serves the Windows flags (/OUT:, /Fo, /Fe) and the suffix test; the "-o"
    // forms compare the word as written.
    const std::string lw = lower(w);
    const bool has_next = k + 1 < words.size();
    // Each later output flag overwrites the earlier one, so the last one wins.
    if ((w == "--output" || w == "-out" || w == "-o") && has_next) {
      output = words[k + 1];
    } else if (lw.starts_with("/out:")) {
      output = drop_chars(w, 5);
    } else if ((lw.starts_with("/fo") || lw.starts_with("/fe")) && unicode::char_count(w) >= 4) {
      output = drop_chars(w, 3);
    } else if (w.starts_with("-o") && unicode::char_count(w) > 2) {
      output = drop_chars(w, 2);
    } else if (((archiver && (w.starts_with("cr") || w.starts_with("rc"))) ||
                (jar && (w.starts_with("cf") || w.starts_with("cvf")))) &&
               has_next) {
      output = words[k + 1];
    }
    // Only the first word with a source or object suffix counts.
    if (source.empty()) {
      for (auto suffix : kSourceSuffixes) {
        if (lw.ends_with(suffix)) {
          source = w;
          break;
        }
      }
    }
  }
  // "gcc -c a.c -o a.o": the source is a.c (third word) and the output is a.o (after "-o"), giving
  // "build_target:a.o|a.c".
  if (!output.empty() && !source.empty()) {
    return "build_target:" + std::string(output) + "|" + std::string(source);
  }
  if (!output.empty()) return "build_target:" + std::string(output);
  if (!source.empty()) return "build_target:" + std::string(source);
  return {};
}

bool is_continuation(std::string_view line) {
  // Four leading spaces mark a continuation whatever follows them.
  if (line.starts_with("    ")) return true;
  const std::string_view rest = unicode::trim_start(line);
  return !rest.empty() && (rest.front() == '|' || rest.front() == '^');
}

}  // namespace

const std::vector<ReorderRule>& DEFAULT_RULES() {
  // The group index selects the capture used in the key, so "make[2]: ..." gives "make_id:2" and
  // Xcode lines are keyed by target, not task.
  static const std::vector<ReorderRule> rules = {
      {"xcode_task", Regex(R"(^(?P<task>[A-Z][a-zA-Z0-9_]+)\s+.*\(in target '(?P<target>[^']+)')"), 2},
      {"make_id", Regex(R"(make\[(?P<id>\d+)\])"), 1},
      {"shell_trace", Regex(R"(^\+ (?P<cmd>[\w\-_]+))"), 1},
      {"android_log", Regex(R"(^\d+-\d+\s+\d+:\d+:\d+\.\d+\s+(?P<pid>\d+))"), 1},
      {"bracket_tag", Regex(R"(^\[(?P<tag>[a-zA-Z0-9_\-]+)\])"), 1},
  };
  return rules;
}

LogReorderer::LogReorderer(ReorderConfig config) : config_(config) {}

std::optional<std::string> LogReorderer::line_key(std::string_view line) const {
  if (is_tool_line(line)) {
    std::string key = build_target_key(line);
    if (!key.empty()) return key;
  }
  const auto& rules = own_rules_.empty() ? DEFAULT_RULES() : own_rules_;
  for (const auto& rule : rules) {
    const auto caps = rule.pattern.captures(line);
    if (!caps) continue;
    // A rule that matched but whose group took no part falls through to the next rule.
    if (const auto text = caps->get(rule.group)) return rule.name + ":" + std::string(*text);
  }
  return std::nullopt;
}

std::vector<std::string> LogReorderer::process_line(std::string line) {
  if (!config_.enabled) {
    std::vector<std::string> out;
    out.push_back(std::move(line));
    return out;
  }
  // A continuation line never changes the key; it joins whichever group is current.
  if (!is_continuation(line)) {
    if (auto key = line_key(line)) {
      current_key_ = std::move(*key);
    } else if (!config_.sticky_groups) {
      current_key_ = std::string(kDefaultKey);
    }
  }
  // A key's first line records it in order_, which fixes the eviction order.
  auto [it, inserted] = groups_.try_emplace(current_key_);
  if (inserted) order_.push_back(current_key_);
  it->second.push_back(std::move(line));
  ++buffered_;
  if (buffered_ > config_.max_buffered_lines) return evict();
  return {};
}

std::vector<std::string> LogReorderer::evict() {
  // With 5 groups, n is 2; with 3 groups, n is 1; n is never 0, because the line just added
  // created at least one group.
  std::size_t n = order_.size() / 2;
  if (n < 2) n = 1;
  std::vector<std::pair<std::string, std::vector<std::string>>> kept;
  for (std::size_t round = 0; round < n && !order_.empty(); ++round) {
    std::string key = std::move(order_.front());
    order_.pop_front();
    // If the current group is at the front, only n-1 groups leave in this pass.
    if (key == current_key_) {
      // The group being written to stays; it still counts as one of the rounds.
      order_.push_back(std::move(key));
      continue;
    }
    auto node = groups_.extract(key);
    // buffered_ may stay above the limit; every later line then triggers another eviction.
    buffered_ -= node.mapped().size();
    kept.emplace_back(std::move(key), std::move(node.mapped()));
  }
  if (config_.sort_groups) {
    // Only the evicted groups are sorted among themselves, not against the ones still buffered.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::vector<std::string> out;
  for (auto& [key, lines] : kept) {
    for (auto& l : lines) out.push_back(std::move(l));
  }
  return out;
}

std::vector<std::string> LogReorderer::flush() {
  if (config_.sort_groups && order_.size() > 1) std::sort(order_.begin(), order_.end());
  std::vector<std::string> out;
  out.reserve(buffered_);
  for (const auto& key : order_) {
    auto it = groups_.find(key);
    if (it == groups_.end()) continue;
    for (auto& l : it->second) out.push_back(std::move(l));
  }
  order_.clear();
  groups_.clear();
  buffered_ = 0;
  // This restores the initial key, so the next unkeyed line behaves as if on a new reorderer.
  current_key_ = std::string(kDefaultKey);
  return out;
}

}  // namespace vantrel
