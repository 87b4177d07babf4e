/*
 * Compacts glab output. The dispatcher reads the first two words after the echoed "glab" and
 * routes merge-request and issue lists, views and creations to their own compactors; any other
 * output goes to a line filter. The list compactors rewrite each table row as one tagged line. The
 * view compactor gathers the id and tagged key/values into one line, and description text plus
 * error lines into one "DESC:" line. The create compactor turns acknowledgements into "A:" lines.
 * Each compactor walks trimmed lines, skips blank ones, and uses the noise, boundary and keyword
 * tests defined below.
 */
#include "plugins/vcs/glab/vcs_glab_compact.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/common/vcs_hosting_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_glab {

namespace {

using namespace vcs_hosting;
using unicode::trim;

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

bool is_url_line(std::string_view line) {
  return chars(line) >= 4 && (line.starts_with("URL:") || line.starts_with("http"));
}

// Ten bytes with a dash at index four: the shape of a year-month-day word that can end a list row.
bool is_date_word(std::string_view w) { return w.size() == 10 && w[4] == '-'; }

// Fallback for output that has no dedicated compactor. Only the first line starting with "glab "
// is kept as the echoed command; later such lines are filtered like any other line.
std::string generic_filter(std::string_view text) {
  std::vector<std::string> out;
  bool command_kept = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (!command_kept && line.starts_with("glab ")) {
      command_kept = true;
      out.emplace_back(line);
      continue;
    }
    // The tests below run on the line after strip_check_marks, and that stripped form is what gets
    // kept.
    const std::string_view t = strip_check_marks(line);
    if (is_dash_rule(t) || is_glab_table_header(t)) continue;
    // Acknowledgement and "url:" prefixes are matched on the lowercased line, so they are dropped
    // in any letter case.
    if (starts_with_any(lower(t), {"creating merge request", "merge request created", "created merge request",
                                   "created issue", "url:"})) {
      continue;
    }
    if (is_glab_view_noise(t) || is_url_line(t)) continue;
    out.push_back(alert_or_line(t));
  }
  return join_lines(out);
}

enum class ViewKind : std::uint8_t { MergeRequest, Issue };

// Shared by merge-request and issue views. The output is every echoed command line in input order,
// then one line of space-joined pieces (the id and tagged key/values), then one "DESC: " line of
// joined description text. Either of the last two is omitted when it is empty.
std::string view_compactor(std::string_view text, ViewKind kind) {
  const std::string_view command = kind == ViewKind::MergeRequest ? "glab mr view" : "glab issue view";
  std::vector<std::string> out;
  std::vector<std::string> pieces;
  std::vector<std::string> desc;
  bool in_desc = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with(command)) {
      out.emplace_back(line);
      continue;
    }
    // In a merge-request view, a "!" line of at least three characters with no colon is the id
    // heading; it is dropped even when no number parses.
    if (kind == ViewKind::MergeRequest && chars(line) >= 3 && line.starts_with('!') &&
        line.find(':') == std::string_view::npos) {
      if (auto id = parse_glab_mr_id(line)) pieces.push_back(std::move(*id));
      continue;
    }
    if (is_dash_rule(line)) continue;
    // Description capture: each following line goes to `desc` until a boundary line, which ends
    // capture and is itself dropped.
    if (line == "Description:") {
      in_desc = true;
      continue;
    }
    if (in_desc) {
      // An error-keyword line never counts as a boundary, so it stays inside the description.
      if (is_glab_desc_boundary(line)) {
        in_desc = false;
      } else {
        desc.emplace_back(line);
      }
      continue;
    }
    // Boundary lines outside a description are dropped.
    if (is_glab_desc_boundary(line)) continue;
    // Error-keyword lines outside the description are appended to it, so they survive in the DESC
    // line; this test runs before the noise test, which exempts them as well.
    if (line_has_preserved_keyword(line)) {
      desc.emplace_back(line);
    } else if (is_glab_view_noise(line)) {
      continue;
    } else if (auto kv = compact_glab_view_kv(line)) {
      pieces.push_back(std::move(*kv));
    } else if (kind == ViewKind::Issue && line.starts_with('!')) {
      if (auto id = parse_glab_mr_id(line)) pieces.push_back(std::move(*id));
    }
  }
  if (!pieces.empty()) out.push_back(join(pieces, " "));
  if (!desc.empty()) out.push_back(cat({"DESC: ", join(desc, " ")}));
  return join_lines(out);
}

// Shared by merge-request and issue creation. Lines of at most three characters are kept before
// any other test, and lines starting with "URL:" or "http" are dropped. An acknowledgement becomes
// "A:" plus the trimmed rest, so "Created issue: #12 crash" gives "A:#12 crash".
std::string create_compactor(std::string_view text, ViewKind kind) {
  const bool mr = kind == ViewKind::MergeRequest;
  const std::string_view command = mr ? "glab mr create" : "glab issue create";
  // Tried in this order: the longer prefix first.
  const std::array<std::string_view, 2> acks =
      mr ? std::array<std::string_view, 2>{"Merge request created:", "Created merge request"}
         : std::array<std::string_view, 2>{"Created issue:", "Created issue"};
  std::vector<std::string> out;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with(command)) {
      out.emplace_back(line);
      continue;
    }
    const std::string_view t = strip_check_marks(line);
    if (chars(t) <= 3) {
      out.emplace_back(t);
      continue;
    }
    if (mr && t.starts_with("Creating merge request")) continue;
    if (t.starts_with("URL:") || t.starts_with("http")) continue;
    bool acknowledged = false;
    for (std::string_view ack : acks) {
      if (t.starts_with(ack)) {
        out.push_back(cat({"A:", trim(t.substr(ack.size()))}));
        acknowledged = true;
        break;
      }
    }
    if (!acknowledged) out.emplace_back(t);
  }
  return join_lines(out);
}

}  // namespace

std::string compact_glab_log_for_ai(std::string_view text) {
  return run_entry("compact_glab_log_for_ai", text, &compact_glab_dispatch, EntryGuard::PreferNonExpanding);
}

// The other mode is the log mode under a span of its own.
std::string compact_glab_other_for_ai(std::string_view text) {
  return run_entry("compact_glab_other_for_ai", text, &compact_glab_log_for_ai, EntryGuard::AsIs);
}

std::string compact_glab_dispatch(std::string_view text) {
  // Inputs shorter than kShortInput bytes come back unchanged.
  if (text.size() < kShortInput) return std::string(text);
  // The first two words after "glab" pick the compactor; e.g. "glab mr view 42" routes on "mr" and
  // "view". Fewer than two words, or any other pair, falls through to the generic filter.
  if (const auto words = routed_words(text, "glab"); words && words->size() >= 2) {
    const std::string& first = (*words)[0];
    const std::string& second = (*words)[1];
    if (first == "issue" && second == "create") return compact_glab_issue_create(text);
    if (first == "issue" && second == "list") return compact_glab_issue_list(text);
    if (first == "issue" && second == "view") return compact_glab_issue_view(text);
    if (first == "mr" && second == "list") return compact_glab_mr_list(text);
    if (first == "mr" && second == "view") return compact_glab_mr_view(text);
    if (first == "mr" && second == "create") return compact_glab_mr_create(text);
  }
  return generic_filter(text);
}

bool line_has_preserved_keyword(std::string_view line) {
  return contains_any_ascii_ci(line, {"error", "fatal", "panic", "exception", "uncaught"});
}

bool is_glab_view_noise(std::string_view line) {
  // A line holding an error keyword is never noise, so "Labels: build error" is kept.
  if (line_has_preserved_keyword(line)) return false;
  return starts_with_any(
      lower(line), {"created:", "updated:", "milestone:", "due:", "labels:", "participants:", "comments:"});
}

// Compared on the lowercased line: "changes:" and "steps to reproduce:" must match the whole line,
// while "expected:" and "actual:" match as prefixes. Error-keyword lines never match.
bool is_glab_desc_boundary(std::string_view line) {
  if (line_has_preserved_keyword(line)) return false;
  const std::string l = lower(line);
  return l == "changes:" || l == "steps to reproduce:" || l.starts_with("expected:") ||
         l.starts_with("actual:");
}

bool is_glab_table_header(std::string_view line) { return is_listing_header(line); }

std::optional<std::string> parse_glab_mr_id(std::string_view line) {
  std::size_t pos = 0;
  const std::string_view first = next_white_space_word(line, pos);
  // "!42 fix" gives "!42"; "!abc", or a first word without "!", gives nothing.
  if (!first.starts_with('!') || !parse_decimal<std::uint32_t>(first.substr(1))) return std::nullopt;
  return std::string(first);
}

std::optional<std::string> compact_glab_view_kv(std::string_view line) {
  auto kv = split_key_value(line);
  // A line with no key/value split, or with an empty value, gives nothing, so the caller treats it
  // like any unknown line.
  if (!kv || kv->value.empty()) return std::nullopt;
  const std::string_view v = kv->value;
  if (kv->key == "status") return cat({"ST:", v});
  // The author value is cut at the first "<", so "dev <mail>" becomes "OW:@dev".
  if (kv->key == "author") return cat({"OW:@", trim(v.substr(0, v.find('<')))});
  // " -> " loses its spaces, so "feat -> main" becomes "BR:feat->main".
  if (kv->key == "source") return cat({"BR:", replace_all(v, " -> ", "->")});
  if (kv->key == "web url") {
    return cat(
        {"URL:", shorten_urls(v, {Service::GitLab, Service::GitHub, Service::Azure, Service::Bitbucket})});
  }
  if (kv->key == "assignee") return cat({"AS:@", v});
  if (kv->key == "reviewers") return cat({"RV:", reviewers_value(v)});
  return std::nullopt;
}

// Only rows that start with "!" and have at least three words are rewritten; other lines are kept.
// The author is the last word, or the one before it when the last word is a date word. The state
// is the first bracketed word ("?" when there is none), and the title is the words between the id
// and the author, minus bracketed ones. E.g. "!12 Fix login [opened] dev D", with D a date word,
// gives "!12 ST:opened OW:@dev Fix login D".
std::string compact_glab_mr_list(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("glab mr list")) {
      out.emplace_back(line);
      continue;
    }
    if (is_dash_rule(line) || is_glab_table_header(line)) continue;
    const auto words = words_of(line);
    const std::size_t n = words.size();
    if (n < 3 || !words[0].starts_with('!')) {
      out.emplace_back(line);
      continue;
    }
    const bool dated = is_date_word(words[n - 1]);
    const std::size_t author_at = dated ? n - 2 : n - 1;
    std::string_view state = "?";
    for (std::string_view w : words) {
      if (w.size() >= 2 && w.starts_with('[') && w.ends_with(']')) {
        state = w.substr(1, w.size() - 2);
        break;
      }
    }
    std::vector<std::string> title;
    for (std::size_t i = 1; i < author_at; ++i) {
      if (!words[i].starts_with('[')) title.emplace_back(words[i]);
    }
    std::string row =
        cat({"!", words[0].substr(1), " ST:", state, " OW:@", words[author_at], " ", join(title, " ")});
    if (dated) row += cat({" ", words[n - 1]});
    out.push_back(std::move(row));
  }
  return join_lines(out);
}

// Rows need at least five words and a decimal first word. The last four columns are read from the
// right as labels, assignee, author and state, and the words between the id and the labels form
// the title. E.g. "7 Crash on start bug - dev opened" gives "#7 ST:opened OW:@dev Crash on start
// LB:bug". Labels of "-" are omitted, and the assignee appears only when it is not "-" and differs
// from the author.
std::string compact_glab_issue_list(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("glab issue list")) {
      out.emplace_back(line);
      continue;
    }
    if (is_dash_rule(line) || is_glab_table_header(line)) continue;
    const auto words = words_of(line);
    const std::size_t n = words.size();
    if (n < 5 || !parse_decimal<std::uint32_t>(words[0])) {
      out.emplace_back(line);
      continue;
    }
    const std::string_view state = words[n - 1];
    const std::string_view author = words[n - 2];
    const std::string_view assignee = words[n - 3];
    const std::string_view labels = words[n - 4];
    // With exactly five words the title is empty.
    std::vector<std::string> title(words.begin() + 1, words.begin() + static_cast<std::ptrdiff_t>(n - 4));
    std::string row = cat({"#", words[0], " ST:", state, " OW:@", author, " ", join(title, " ")});
    if (labels != "-") row += cat({" LB:", labels});
    if (assignee != "-" && assignee != author) row += cat({" AS:@", assignee});
    out.push_back(std::move(row));
  }
  return join_lines(out);
}

std::string compact_glab_mr_view(std::string_view text) {
  return view_compactor(text, ViewKind::MergeRequest);
}

std::string compact_glab_issue_view(std::string_view text) { return view_compactor(text, ViewKind::Issue); }

std::string compact_glab_mr_create(std::string_view text) {
  return create_compactor(text, ViewKind::MergeRequest);
}

std::string compact_glab_issue_create(std::string_view text) {
  return create_compactor(text, ViewKind::Issue);
}

}  // namespace vantrel::plugins::vcs_glab
