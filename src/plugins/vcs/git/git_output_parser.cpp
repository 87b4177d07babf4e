/*
 * Helpers that every git parser shares, most of them thin forwards into vcs_compact with git's
 * print style and path check. The rest classify and rewrite single lines: diff bodies, advice
 * hints, error and conflict lines, and stat and summary lines. Hash shortening is a two-step path.
 * collect_git_log_hash_candidates gathers the hashes that a log, reflog or oneline listing shows.
 * build_shortest_unique_prefix_map then maps each one to its shortest distinct prefix, which
 * detail::short_hash looks up and falls back to 10 bytes when it finds none.
 */
#include "plugins/vcs/git/git_output_parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/utils/lines.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_git {

using unicode::trim;

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_compact::run_parser(parser, text, vcs_compact::PrintStyle::Git, vcs_compact::DriverEnd::GitHeader);
}

std::string display(const VcsRecord& record) { return vcs_compact::print_record(vcs_compact::PrintStyle::Git, record); }

bool looks_like_vcs_path(std::string_view token) { return vcs_compact::git_looks_like_vcs_path(token); }

std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line) {
  return vcs_compact::parse_two_column_status(line, 3, &vcs_compact::git_looks_like_vcs_path);
}

bool is_diff_content_line(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '+' || line[0] == '-');
}

bool is_git_hint_line(std::string_view line) {
  // Covers both git's "hint: " advice and the parenthesised "(use \"git ...\")" suggestions that
  // status-like output prints under its section headings.
  return line.starts_with("hint: ") || (line.size() >= 9 && line.starts_with("(use \"git"));
}

std::string normalize_error_line(std::string_view line) {
  // The prefix is cut with its space, so "fatal: not a git repository" becomes "!fatal:not a git
  // repository"; "fatal:" without the space does not match and the line comes back unchanged.
  if (line.starts_with("fatal: ")) return fmt::format("!fatal:{}", line.substr(7));
  if (line.starts_with("error: ")) return fmt::format("!error:{}", line.substr(7));
  // Only the text after the last " in " is kept: "CONFLICT (content): Merge conflict in src/a.c"
  // gives "!CONFLICT:src/a.c". Without " in ", everything after "CONFLICT" is kept trimmed.
  if (line.size() >= 8 && line.starts_with("CONFLICT")) {
    std::string_view rest = line.substr(8);
    const std::size_t in = rest.rfind(" in ");
    if (in != std::string_view::npos) rest = rest.substr(in + 4);
    return fmt::format("!CONFLICT:{}", trim(rest));
  }
  return std::string(line);
}

std::string compact_diff_stat_line(std::string_view line) { return std::string(trim(line)); }

std::string compact_git_summary_line(std::string_view line) {
  std::string s(line);
  for (const auto& [from, to] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {" files changed", " files"},
           {" file changed", " file"},
           {" insertions(+)", " ins"},
           {" insertion(+)", " ins"},
           {" deletions(-)", " del"},
           {" deletion(-)", " del"}}) {
    // The search resumes just past the inserted replacement, so text that was just replaced is
    // never matched again. Example: " 3 files changed, 10 insertions(+), 2 deletions(-)" gives "3
    // files, 10 ins, 2 del".
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
  return std::string(trim(s));
}

std::string extract_author_local(std::string_view text) { return vcs_compact::reduce_bracketed_author(text); }

std::string normalize_git_datetime(std::string_view text) { return vcs_compact::normalize_month_date(text, "Date:"); }

std::vector<std::string> collect_git_log_hash_candidates(std::string_view text) {
  // Any "--oneline" in the text, in any case and usually from the echoed command, turns the hex
  // test off. Every first word of 6 or more bytes then counts as a hash.
  const bool oneline = unicode::ascii_lowercase(text).find("--oneline") != std::string::npos;
  std::vector<std::string> out;
  for (const Line& line : Lines(text)) {
    const std::string_view t = trim(line.text);
    if (t.empty()) continue;
    // In a "commit <hash> (refs)" header, the hash runs to the next space and is kept only when it
    // is at least 6 bytes long.
    if (t.size() >= 7 && t.starts_with("commit ")) {
      std::string_view rest = t.substr(7);
      rest = rest.substr(0, rest.find(' '));
      if (rest.size() >= 6) out.emplace_back(rest);
      continue;
    }
    const std::size_t s = t.find(' ');
    if (s == std::string_view::npos) continue;
    const std::string_view before = t.substr(0, s);
    const std::string_view after = t.substr(s + 1);
    // Reflog lines such as "a1b2c3d HEAD@{0}: checkout: ..." take their first word whether or not
    // it is hex.
    if (s >= 6 && after.size() >= 6 && after.starts_with("HEAD@{")) {
      out.emplace_back(before);
      continue;
    }
    if (s >= 6 && (oneline || std::all_of(before.begin(), before.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                   }))) {
      out.emplace_back(before);
    }
  }
  return out;
}

// Duplicates go first and the rest is sorted, so comparing each candidate with its two neighbours
// finds its longest shared prefix.
std::map<std::string, std::string> build_shortest_unique_prefix_map(const std::vector<std::string>& candidates) {
  // After sorting, the candidate sharing the longest prefix with c is one of its neighbours.
  std::vector<std::string_view> sorted;
  {
    // Without this, a repeated hash would sit next to its own copy, share all of its bytes, and
    // always stay whole.
    std::unordered_set<std::string_view> seen;
    for (const std::string& c : candidates) {
      if (seen.insert(c).second) sorted.push_back(c);
    }
  }
  std::sort(sorted.begin(), sorted.end());
  const auto common = [](std::string_view a, std::string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
  };
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const std::string_view c = sorted[i];
    std::size_t shared = 0;
    if (i > 0) shared = std::max(shared, common(c, sorted[i - 1]));
    if (i + 1 < sorted.size()) shared = std::max(shared, common(c, sorted[i + 1]));
    const std::size_t len = c.size();
    // No prefix is shorter than 7 bytes, or the whole candidate when it is shorter. The result is
    // rounded up so it never splits a UTF-8 character.
    const std::size_t start = unicode::ceil_char_boundary(c, std::min<std::size_t>(len, 7));
    // The first boundary past everything shared is unique; a candidate that is a prefix of
    // another stays whole.
    std::size_t unique = len;
    if (shared < len) unique = unicode::ceil_char_boundary(c, std::max(start, shared + 1));
    // The result is the longer of a 10-byte cut and the unique prefix. Example: "abcdef0123456789"
    // beside "abcdef0123999" shares 10 bytes, so the unique prefix is max(7, 11) = 11 and the
    // result is "abcdef01234".
    const std::size_t base = vcs_compact::cut_bytes(c, 10).size();
    out.emplace(std::string(c), std::string(c.substr(0, std::max(base, unique))));
  }
  return out;
}

}  // namespace vantrel::plugins::vcs_git
