/*
 * Perforce-side helpers: printing and the run driver are delegated to the shared vcs_compact
 * framework with the P4Darcs print style and a plain ending. The other functions read single lines
 * of Perforce output into short forms: depot specs, change numbers, "path - action" lines, "N
 * files verb" summaries, timestamps and size values. Each returns nothing, or the trimmed input,
 * when a line does not fit its shape. parse_p4_action_path_line builds on parse_p4_depot_spec; the
 * rest stand alone and keep no state.
 */
#include "plugins/vcs_p4_plugin/parser.hpp"

#include <fmt/format.h>

#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "core/utils/unicode.hpp"

namespace vantrel::plugins::vcs_p4 {

using unicode::trim;

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_compact::run_parser(parser, text, vcs_compact::PrintStyle::P4Darcs, vcs_compact::DriverEnd::Plain);
}

std::string display(const VcsRecord& record) {
  return vcs_compact::print_record(vcs_compact::PrintStyle::P4Darcs, record);
}

// Both returned views point into `line`, so the caller must keep it alive. A single word comes
// back with an empty rest, and a blank line gives nothing.
std::optional<std::pair<std::string_view, std::string_view>> split_first_token(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  if (t.empty()) return std::nullopt;
  std::size_t width = 0;
  const std::size_t ws = vcs_compact::find_white_space(t, width);
  if (ws == std::string_view::npos) return std::make_pair(t, std::string_view());
  return std::make_pair(t.substr(0, ws), unicode::trim_start(t.substr(ws + width)));
}

// Takes the text from the first "//" anywhere in the line up to the next white space: "edit
// //d/a.c#3 - x" gives "//d/a.c#3".
std::optional<std::string> parse_p4_depot_spec(std::string_view line) {
  const std::size_t at = line.find("//");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at);
  std::size_t width = 0;
  const std::size_t ws = vcs_compact::find_white_space(rest, width);
  return std::string(ws == std::string_view::npos ? rest : rest.substr(0, ws));
}

// Finds the first word equal to "change" in any case and returns the next word, with trailing ':'
// and '.' removed, when it is all digits. "Change 1234 submitted." gives "1234".
std::optional<std::string> parse_p4_change_number(std::string_view line) {
  const std::vector<std::string_view> words = white_space_words(line);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].size() != 6 || unicode::ascii_lowercase(words[i]) != "change") continue;
    // A failed first match returns at once; later "change" words are not tried.
    if (i + 1 == words.size()) return std::nullopt;
    std::string_view next = words[i + 1];
    while (!next.empty() && (next.back() == ':' || next.back() == '.')) next.remove_suffix(1);
    for (char c : next) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    return std::string(next);
  }
  return std::nullopt;
}

// Splits at the first " - ". The path is the depot spec on the left, else a depot spec anywhere in
// the line, else the trimmed left side. Once a separator is found, a pair is always returned, and
// the right side keeps everything after the separator.
std::optional<std::pair<std::string, std::string>> parse_p4_action_path_line(std::string_view line) {
  const std::string_view t = trim(line);
  const std::size_t sep = t.find(" - ");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view left = t.substr(0, sep);
  const std::string_view right = t.substr(sep + 3);
  std::optional<std::string> path = parse_p4_depot_spec(left);
  if (!path) path = parse_p4_depot_spec(t);
  if (!path) path = std::string(trim(left));
  return std::make_pair(std::move(*path), std::string(trim(right)));
}

// The lowercased line must end in " files <verb>", with or without a final '.', and its first word
// must be digits: "12 files opened." with verb "opened" gives "12 opened". The verb is compared
// against lowercased text, so only a lowercase verb can match.
std::optional<std::string> compact_p4_files_summary(std::string_view line, std::string_view verb) {
  const std::string lower = unicode::ascii_lowercase(line);
  const std::string tail = fmt::format(" files {}", verb);
  const std::string_view l = lower;
  if (!l.ends_with(tail) && !l.ends_with(tail + ".")) return std::nullopt;
  std::size_t pos = 0;
  const std::string_view first = next_white_space_word(line, pos);
  if (!is_ascii_digits(first)) return std::nullopt;
  return fmt::format("{} {}", first, verb);
}

// Keeps the first 19 characters when they have the shape "dddd-dd-dd dd:dd:dd", where either date
// separator may also be '/'; the ' ' and ':' must match exactly. Leading white space breaks the
// shape, and such a value comes back trimmed whole.
std::string compact_info_timestamp(std::string_view value) {
  if (value.size() >= 19) {
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    bool ok = true;
    for (std::size_t i = 0; i < kShape.size() && ok; ++i) {
      const char c = value[i];
      switch (kShape[i]) {
        case 'd':
          ok = c >= '0' && c <= '9';
          break;
        case '-':
          ok = c == '-' || c == '/';
          break;
        default:
          ok = c == kShape[i];
      }
    }
    if (ok) return std::string(value.substr(0, 19));
  }
  return std::string(trim(value));
}

// The key, trimmed and lowercased, must contain "size" or end in "bytes". One unit suffix is
// stripped in any case (" bytes", " byte" or a final "b"), and what remains must be ASCII digits.
// "512 bytes" gives "512" and "4096b" is scaled, but "10 KB" fails, since "10 K" is not digits.
std::optional<std::string> compact_size_metadata_value(std::string_view key, std::string_view value) {
  const std::string k = unicode::ascii_lowercase(trim(key));
  if (k.find("size") == std::string::npos && !std::string_view(k).ends_with("bytes")) return std::nullopt;
  const std::string_view v = trim(value);
  if (v.empty()) return std::nullopt;
  const std::string lower = unicode::ascii_lowercase(v);
  const std::string_view l = lower;
  std::string_view number = v;
  if (v.size() > 5 && l.ends_with(" bytes")) {
    number = trim(v.substr(0, v.size() - 6));
  } else if (l.ends_with(" byte")) {
    number = trim(v.substr(0, v.size() - 5));
  } else if (l.ends_with("b")) {
    number = trim(v.substr(0, v.size() - 1));
  }
  if (!is_ascii_digits(number)) return std::nullopt;
  const auto bytes = parse_decimal<std::uint64_t>(number);
  if (!bytes) return std::nullopt;
  // Values under 1024 keep their digits as written. parse_decimal still refuses a digit run too
  // large for 64 bits.
  if (*bytes < 1024) return std::string(number);
  return format_scaled_size(scale_size(*bytes));
}

}  // namespace vantrel::plugins::vcs_p4
