/*
 * Shortens the output of the `bitbucket` command-line tool. Both entries run `compact_bb_dispatch`
 * through `run_entry`, which returns the result as it is. The dispatcher removes terminal escapes,
 * returns short input unchanged, and routes `issue list`, `pr list`, `pr view` and `pr create` by
 * their first two routed words. All other output goes through `generic_filter`. Each compactor
 * walks the trimmed lines, keeps the command line, and rewrites table rows or key/value lines into
 * tagged forms. Rows it cannot parse are kept verbatim, and the lines are joined with
 * `join_lines`.
 */
#include "plugins/vcs/bitbucket/vcs_bitbucket_compact.hpp"

#include <cstdint>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "plugins/vcs/common/vcs_hosting_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_bitbucket {

namespace {

using namespace vcs_hosting;
using unicode::trim;

// Only the bytes a to z are raised; every other byte, including each byte of a multi-byte
// character, stays unchanged.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

// A line of at least four characters (by `chars`) that starts with "URL:" or "http" counts as an
// address line.
bool is_url_line(std::string_view line) {
  return chars(line) >= 4 && (line.starts_with("URL:") || line.starts_with("http"));
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> set) {
  for (std::string_view s : set) {
    if (word == s) return true;
  }
  return false;
}

// Keeps the first "bitbucket " line as the command. It drops dash rules, table headers,
// description and date lines (any case) and address lines. Every other line passes through
// `alert_or_line`.
std::string generic_filter(std::string_view text) {
  std::vector<std::string> out;
  bool command_kept = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (!command_kept && line.starts_with("bitbucket ")) {
      command_kept = true;
      out.emplace_back(line);
      continue;
    }
    if (is_dash_rule(line) || is_bb_table_header(line)) continue;
    if (starts_with_any(lower(line), {"description:", "changes:", "pull request #", "created:", "updated:"}))
      continue;
    if (is_url_line(line)) continue;
    out.push_back(alert_or_line(line));
  }
  return join_lines(out);
}

}  // namespace

std::string compact_bitbucket_log_for_ai(std::string_view text) {
  return run_entry("compact_bitbucket_log_for_ai", text, &compact_bb_dispatch, EntryGuard::AsIs);
}

// The other mode is the log mode under a span of its own.
std::string compact_bitbucket_other_for_ai(std::string_view text) {
  return run_entry("compact_bitbucket_other_for_ai", text, &compact_bitbucket_log_for_ai, EntryGuard::AsIs);
}

// Routing needs at least two routed words; any other pair, or a single word, goes to the generic
// filter.
std::string compact_bb_dispatch(std::string_view text) {
  DispatchInput in = prepare_input(text, Escapes::Strip);
  if (in.is_short) return std::move(in.text);
  if (const auto words = routed_words(in.text, "bitbucket"); words && words->size() >= 2) {
    const std::string& first = (*words)[0];
    const std::string& second = (*words)[1];
    if (first == "issue" && second == "list") return compact_bb_issue_list(in.text);
    if (first == "pr" && second == "list") return compact_bb_pr_list(in.text);
    if (first == "pr" && second == "view") return compact_bb_pr_view(in.text);
    if (first == "pr" && second == "create") return compact_bb_pr_create(in.text);
  }
  return generic_filter(in.text);
}

bool is_bb_table_header(std::string_view line) { return count_capital_words(words_of(line)) > 2; }

// A row is read as: a first column, then the numeric id, the title, the owner and a state word.
// The state word is found from the end and matched in any case. Example: "1 42 Fix the bug alice
// open 2d" gives "#42 ST:OPEN OW:@alice Fix the bug", and words after the state are dropped. A row
// with fewer than five words, a non-numeric id or no state word at index 4 or later is kept as it
// is.
std::string compact_bb_pr_list(std::string_view text) {
  std::vector<std::string> out;
  bool command_kept = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (!command_kept && line.starts_with("bitbucket pr list")) {
      command_kept = true;
      out.emplace_back(line);
      continue;
    }
    if (is_bb_table_header(line) || is_dash_rule(line)) continue;
    const auto words = words_of(line);
    const std::size_t n = words.size();
    // Index (from 0) of the state word, scanning from the end.
    std::size_t state_at = n;
    for (std::size_t i = n; i-- > 0;) {
      if (is_one_of(ascii_upper(words[i]), {"OPEN", "MERGED", "DECLINED", "SUPERSEDED"})) {
        state_at = i;
        break;
      }
    }
    if (n < 5 || !parse_decimal<std::uint64_t>(words[1]) || state_at == n || state_at < 4) {
      out.emplace_back(line);
      continue;
    }
    const std::vector<std::string> title(words.begin() + 2,
                                         words.begin() + static_cast<std::ptrdiff_t>(state_at - 1));
    out.push_back(cat({"#", words[1], " ST:", ascii_upper(words[state_at]), " OW:@", words[state_at - 1], " ",
                       join(title, " ")}));
  }
  return join_lines(out);
}

// Every line starting with the command is consumed, but only the first is written. A row is read
// as: a numeric id, the title, then state, owner and priority as the last three words. Example: "7
// Crash on start open bob major" gives "#7 ST:OPEN OW:@bob Crash on start PRI:major". With exactly
// four words the title is empty.
std::string compact_bb_issue_list(std::string_view text) {
  std::vector<std::string> out;
  bool command_kept = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("bitbucket issue list")) {
      if (!command_kept) out.emplace_back(line);
      command_kept = true;
      continue;
    }
    if (is_bb_table_header(line) || is_dash_rule(line)) continue;
    const auto words = words_of(line);
    const std::size_t n = words.size();
    if (n < 4 || !parse_decimal<std::uint32_t>(words[0]) ||
        !is_one_of(ascii_upper(words[n - 3]), {"OPEN", "CLOSED", "RESOLVED"})) {
      out.emplace_back(line);
      continue;
    }
    const std::vector<std::string> title(words.begin() + 1,
                                         words.begin() + static_cast<std::ptrdiff_t>(n - 3));
    out.push_back(cat({"#", words[0], " ST:", ascii_upper(words[n - 3]), " OW:@", words[n - 2], " ",
                       join(title, " "), " PRI:", words[n - 1]}));
  }
  return join_lines(out);
}

// Only the keys state, author, source and reviewers produce a piece. Any other key, an empty value
// or a line that does not split gives nothing, so that line is dropped by the caller.
std::optional<std::string> compact_bb_view_kv(std::string_view line) {
  auto kv = split_key_value(line);
  if (!kv || kv->value.empty()) return std::nullopt;
  const std::string_view v = kv->value;
  if (kv->key == "state") return cat({"ST:", unicode::to_upper(v)});
  if (kv->key == "author") return cat({"OW:@", v});
  if (kv->key == "source") return cat({"BR:", replace_all(v, " -> ", "->")});
  if (kv->key == "reviewers") return cat({"RV:", reviewers_value(v)});
  return std::nullopt;
}

// Key/value lines become one joined piece line, and the description becomes one "DESC: " line;
// both follow the command line. The description starts at an exact "Description:" line and runs
// until a line that is one of the listed section names in any case. That line ends the description
// and is then tried as a key/value line. The skip rules above are checked first, so a date or dash
// line inside the description is dropped without ending it.
std::string compact_bb_pr_view(std::string_view text) {
  std::vector<std::string> out;
  std::vector<std::string> pieces;
  std::vector<std::string> desc;
  bool in_desc = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) {
      // Paragraph breaks of the description survive as an empty piece.
      if (in_desc) desc.emplace_back();
      continue;
    }
    if (line.starts_with("bitbucket pr view")) {
      out.emplace_back(line);
      continue;
    }
    if (line.starts_with("Pull request #") || is_dash_rule(line)) continue;
    if (starts_with_any(lower(line), {"created:", "updated:", "participants:", "comments:"})) continue;
    if (line == "Description:") {
      in_desc = true;
      continue;
    }
    if (in_desc && !is_one_of(lower(line), {"diff", "tasks", "commits", "comments", "changes:", "approvals",
                                            "checklist", "reviewers:"})) {
      desc.emplace_back(line);
      continue;
    }
    in_desc = false;
    if (auto kv = compact_bb_view_kv(line)) pieces.push_back(std::move(*kv));
  }
  if (!pieces.empty()) out.push_back(join(pieces, " "));
  if (!desc.empty()) out.push_back(cat({"DESC: ", join(desc, " ")}));
  return join_lines(out);
}

// Keeps only the command line, the "Source:" line with its arrow spaces removed, and the "Created
// PR #" line without check marks. Every other line, not only an address line, is dropped. 7 is the
// length of "Source:".
std::string compact_bb_pr_create(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("bitbucket pr create")) {
      out.emplace_back(line);
    } else if (is_url_line(line)) {
      continue;
    } else if (line.starts_with("Source:")) {
      out.push_back(cat({"SRC:", replace_all(trim(line.substr(7)), " -> ", "->")}));
    } else if (line.find("Created PR #") != std::string_view::npos) {
      out.emplace_back(strip_check_marks(line));
    }
  }
  return join_lines(out);
}

}  // namespace vantrel::plugins::vcs_bitbucket
