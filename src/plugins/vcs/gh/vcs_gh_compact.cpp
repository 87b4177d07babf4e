/*
 * Compacts the output of the GitHub tool `gh`. compact_gh_log_for_ai runs compact_gh_dispatch
 * through run_entry with the PreferNonExpanding guard, and the other-mode entry wraps the log
 * entry in a span of its own. The dispatcher returns text under kShortInput bytes as it is.
 * Otherwise it sends nine subcommands to their compactors and everything else to compact_lines.
 * The compactors share the key tables read by short_key, plus a FailureLines object whose single
 * flag carries one continuation line from one call to the next.
 */
#include "plugins/vcs/gh/vcs_gh_compact.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/common/vcs_hosting_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_gh {

namespace {

using namespace vcs_hosting;
using unicode::trim;

using KeyRow = std::pair<std::string_view, std::string_view>;

// Matches exactly and case-sensitively on the first row whose key equals `key`. A key found in no
// row comes back unchanged, so "merge commit" maps to "MC" but "Merge commit" stays as it is.
std::string short_key(const std::string& key, std::span<const KeyRow> table) {
  for (const auto& [k, v] : table) {
    if (k == key) return std::string(v);
  }
  return key;
}

// The general table used by compact_gh_kv. Some words share a label: "state" and "status" both
// give "ST", and "assignee" and "assignees" both give "AS". Keys may contain blanks.
constexpr KeyRow kKeys[] = {
    {"id", "ID"},
    {"run", "RN"},
    {"due", "DU"},
    {"jobs", "JB"},
    {"node", "NODE"},
    {"name", "NM"},
    {"state", "ST"},
    {"status", "ST"},
    {"event", "EV"},
    {"owner", "OW"},
    {"branch", "BR"},
    {"author", "AU"},
    {"labels", "LB"},
    {"source", "SRC"},
    {"target", "TGT"},
    {"created", "CR"},
    {"updated", "UP"},
    {"license", "LC"},
    {"project", "PRJ"},
    {"manager", "MGR"},
    {"workflow", "WF"},
    {"assignee", "AS"},
    {"assignees", "AS"},
    {"priority", "PRI"},
    {"milestone", "MS"},
    {"conclusion", "CN"},
    {"visibility", "VIS"},
    {"description", "DC"},
    {"merge commit", "MC"},
    {"default branch", "DB"},
    {"current account", "ACC"},
};

// The run tables are narrower: the list table adds "commit" and the view table adds "jobs".
// compact_gh_run_list handles "duration" itself as "DUR".
constexpr KeyRow kRunListKeys[] = {{"run", "RN"},       {"event", "EV"},  {"status", "ST"},
                                   {"branch", "BR"},    {"commit", "CM"}, {"workflow", "WF"},
                                   {"conclusion", "CN"}};
constexpr KeyRow kRunViewKeys[] = {{"run", "RN"},       {"jobs", "JB"},   {"event", "EV"},
                                   {"status", "ST"},    {"branch", "BR"}, {"workflow", "WF"},
                                   {"conclusion", "CN"}};

// The echoed command of a subcommand compactor: a line that starts with its words.
bool is_command(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && line.starts_with(prefix);
}

// `n` is a byte offset. Each caller passes the length of a prefix it has already matched, or a
// position just past a colon it found, so the substring never starts beyond the end.
std::string_view after(std::string_view line, std::size_t n) { return trim(line.substr(n)); }

// "✓", "✗" and "○" become blanks, ASCII white space runs (not the vertical tab) one blank.
std::string normalise(std::string_view line) {
  std::string marks = replace_all(line, "\u2713", " ");
  marks = replace_all(marks, "\u2717", " ");
  marks = replace_all(marks, "\u25cb", " ");
  const std::string_view t = trim(marks);
  std::string out;
  out.reserve(t.size());
  bool in_space = false;
  for (char c : t) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    if (space) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.push_back(c);
      in_space = false;
    }
  }
  return std::string(trim(out));
}

// Works on lower-cased normalised text. A mention of error, fatal, panic, exception or uncaught
// keeps a line even when it starts with a chatter prefix. So "logged in to host" is dropped, but
// "logged in but error" is kept.
bool is_chatter(std::string_view normalised) {
  if (normalised.empty()) return false;
  const std::string l = lower(normalised);
  if (contains_any(l, {"error", "fatal", "panic", "exception", "uncaught"})) return false;
  for (std::string_view p :
       {"created pull request", "created issue", "labeled as", "merged pull request", "deleted branch",
        "logged in", "steps to reproduce", "expected:", "actual:", "url:", "description:", "changes:"}) {
    if (l.starts_with(p)) return true;
  }
  return false;
}

// The generic path for unrouted output. The first "gh " line is kept verbatim, and later ones are
// treated like any other line. Dash rules and listing headers are dropped. Every other line is
// normalised and filtered by is_chatter, then becomes a short key pair where compact_gh_kv accepts
// it, and otherwise goes through alert_or_line.
std::string compact_lines(std::string_view text) {
  std::vector<std::string> out;
  bool command_kept = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (!command_kept && line.size() >= 3 && line.starts_with("gh ")) {
      command_kept = true;
      out.emplace_back(line);
      continue;
    }
    // find_first_not_of returns npos only when every byte is '-', so "----------" counts as a rule
    // and "--- a" does not.
    if (line.size() >= 10 && line.find_first_not_of('-') == std::string_view::npos) continue;
    if (is_listing_header(line)) continue;
    const std::string n = normalise(line);
    if (is_chatter(n)) continue;
    if (auto kv = compact_gh_kv(n)) {
      out.push_back(std::move(*kv));
      continue;
    }
    out.push_back(alert_or_line(n));
  }
  return join_lines(out);
}

// Keeps every line that starts with the command and every row parse_gh_pr_row accepts; headers and
// notes are dropped.
std::string list_compactor(std::string_view text, std::string_view command) {
  std::vector<std::string> out;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with(command)) {
      out.emplace_back(line);
    } else if (auto row = parse_gh_pr_row(line)) {
      out.push_back(std::move(*row));
    }
  }
  return join_lines(out);
}

// A line in which gh reports that the command did not do its work: its failure mark ("X"),
// an error, a refusal ("is not mergeable", "already exists", "aborted: you must first push").
bool is_failure_report(std::string_view line) {
  // gh's failure mark, and its own message line ("gh: Not Found (HTTP 404)").
  if (line.starts_with("X ") || line.starts_with("\u2717") || line.starts_with("gh: ")) return true;
  // The word tests ignore ASCII case, so "Error:" counts too. "already" covers both "already
  // exists" and "already merged". "must " is matched together with its trailing blank.
  return is_alert(line) || contains_any_ascii_ci(line, {"error", "not mergeable", "already", "aborted", "could not",
                                                        "unable to", "denied", "must ", "invalid", "(http 4",
                                                        "(http 5"});
}

// The failure line in its alert form: "!" in front of the text after gh's failure mark.
std::string failure_form(std::string_view line) {
  // Strips one failure mark and the blanks after it, then puts "!" in front unless the text
  // already starts with one. "X Pull request #5 is not mergeable" gives "!Pull request #5 is not
  // mergeable", and "gh: Not Found (HTTP 404)" gives "!gh: Not Found (HTTP 404)".
  if (line.starts_with("X ")) {
    line = trim(line.substr(2));
  } else if (line.starts_with("\u2717")) {
    line = trim(line.substr(std::string_view("\u2717").size()));
  }
  if (line.starts_with('!')) return std::string(line);
  return cat({"!", line});
}

// Keeps the failure lines of a create or merge, with the line after one that ends in ":" (the
// address of the pull request that already exists, the reason). Returns whether `line` was one.
class FailureLines {
 public:
  // After a failure line that ends in ":", the next call keeps its line verbatim, whatever it
  // holds, and clears the flag. Only lines the caller passes to take count, so a command line the
  // caller handles first does not use up the continuation.
  bool take(std::string_view line, std::vector<std::string>& out) {
    if (continues_) {
      continues_ = false;
      out.emplace_back(line);
      return true;
    }
    if (!is_failure_report(line)) return false;
    out.push_back(failure_form(line));
    continues_ = line.ends_with(':');
    return true;
  }

 private:
  bool continues_ = false;
};

// Shared by pull-request and issue creation. A line starting with `created` becomes "A:" plus its
// reference, so "Created issue #9" gives "A:#9". Each "Labeled as" line adds its text to one "LB:"
// line that comes last, such as "LB:bug,ui". Failures go through FailureLines, and any other line
// is dropped.
std::string create_compactor(std::string_view text, std::string_view command, std::string_view created) {
  std::vector<std::string> out;
  std::vector<std::string> labels;
  FailureLines failures;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (is_command(line, command)) {
      out.emplace_back(line);
      continue;
    }
    const std::string_view t = strip_check_marks(line);
    if (t.starts_with(created)) {
      out.push_back(cat({"A:", compact_gh_result(t)}));
    } else if (t.starts_with("Labeled as")) {
      labels.emplace_back(after(t, 10));
    } else {
      failures.take(t, out);
    }
  }
  if (!labels.empty()) out.push_back(cat({"LB:", join(labels, ",")}));
  return join_lines(out);
}

}  // namespace

std::string compact_gh_log_for_ai(std::string_view text) {
  return run_entry("compact_gh_log_for_ai", text, &compact_gh_dispatch, EntryGuard::PreferNonExpanding);
}

// The other mode is the log mode under a span of its own.
std::string compact_gh_other_for_ai(std::string_view text) {
  return run_entry("compact_gh_other_for_ai", text, &compact_gh_log_for_ai, EntryGuard::AsIs);
}

// pr, run and issue need a second word, while api and auth route on the first word alone. "gh pr
// list --state open" goes to compact_gh_pr_list. "gh pr view 5", a lone "gh pr", or text whose
// words routed_words cannot give, falls to compact_lines.
std::string compact_gh_dispatch(std::string_view text) {
  if (text.size() < kShortInput) return std::string(text);
  if (const auto words = routed_words(text, "gh")) {
    const std::string& first = (*words)[0];
    const std::string_view second = words->size() >= 2 ? std::string_view((*words)[1]) : std::string_view();
    const bool two = words->size() >= 2;
    if (first == "pr" && two && second == "list") return compact_gh_pr_list(text);
    if (first == "pr" && two && second == "create") return compact_gh_pr_create(text);
    if (first == "pr" && two && second == "merge") return compact_gh_pr_merge(text);
    if (first == "run" && two && second == "list") return compact_gh_run_list(text);
    if (first == "run" && two && second == "view") return compact_gh_run_view(text);
    if (first == "api") return compact_gh_api(text);
    if (first == "auth") return compact_gh_auth(text);
    if (first == "issue" && two && second == "list") return compact_gh_issue_list(text);
    if (first == "issue" && two && second == "create") return compact_gh_issue_create(text);
  }
  return compact_lines(text);
}

// One leading "- " list marker is dropped. The three address keys become "URL:" with the address
// shortened by abbreviate_gh_url. Other keys go through kKeys, so "- state: OPEN" gives "ST:OPEN".
std::optional<std::string> compact_gh_kv(std::string_view line) {
  if (line.starts_with("- ")) line.remove_prefix(2);
  auto kv = split_key_value(line);
  if (!kv || kv->value.empty()) return std::nullopt;
  if (kv->key == "url" || kv->key == "web url" || kv->key == "html_url")
    return cat({"URL:", abbreviate_gh_url(kv->value)});
  return cat({short_key(kv->key, kKeys), ":", kv->value});
}

std::string abbreviate_gh_url(std::string_view text) {
  return shorten_urls(text, {Service::GitHub, Service::GitLab, Service::Azure, Service::Bitbucket,
                             Service::Gist, Service::GitHubApi});
}

std::optional<std::string> extract_gh_json(std::string_view text, std::string_view field) {
  return extract_json_field(text, field);
}

// The first line is taken as the header whatever it holds, and the result starts with it. The
// other lines, except lone braces, are joined with blanks so the field search can see a JSON
// answer spread over several lines. Name, id, full_name, description and html_url are looked up in
// that order and written on one line. Any "gh: " message lines follow as failures.
std::string compact_gh_api(std::string_view text) {
  const auto lines = trimmed_lines(text);
  const std::string header(lines.empty() ? std::string_view() : lines[0]);
  std::vector<std::string> body;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty() || lines[i] == "{" || lines[i] == "}") continue;
    body.emplace_back(lines[i]);
  }
  const std::string joined = join(body, " ");
  // An error answer holds none of the fields below: gh's message line tells what went wrong.
  std::vector<std::string> failures;
  FailureLines failure_lines;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].starts_with("gh: ")) failure_lines.take(lines[i], failures);
  }
  std::vector<std::string> parts;
  if (auto v = extract_gh_json(joined, "name")) parts.push_back(cat({"NM:", *v}));
  if (auto v = extract_gh_json(joined, "id")) parts.push_back(cat({"ID:", *v}));
  if (auto v = extract_gh_json(joined, "full_name")) parts.push_back(cat({"FN:", *v}));
  if (auto v = extract_gh_json(joined, "description")) parts.push_back(cat({"DESC:", *v}));
  if (auto v = extract_gh_json(joined, "html_url")) parts.push_back(cat({"URL:", abbreviate_gh_url(*v)}));
  std::string out = header;
  if (!parts.empty()) out += cat({"\n", join(parts, " ")});
  for (const std::string& f : failures) out += cat({"\n", f});
  return out;
}

// Command lines are kept only when they hold no colon, so a "gh auth" line with a key pair is
// parsed like the rest. Check marks and leading dashes are removed before compact_gh_kv and
// FailureLines see the line. A line neither takes is tested for the login and account forms once
// it has at least 9 bytes, the length of "Logged in".
std::string compact_gh_auth(std::string_view text) {
  std::vector<std::string> out;
  FailureLines failures;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (is_command(line, "gh auth") && line.find(':') == std::string_view::npos) {
      out.emplace_back(line);
      continue;
    }
    std::string_view t = strip_check_marks(line);
    while (t.starts_with('-')) t.remove_prefix(1);
    t = trim(t);
    if (auto kv = compact_gh_kv(t)) {
      out.push_back(std::move(*kv));
      continue;
    }
    if (failures.take(t, out)) continue;
    if (t.size() < 9) continue;
    if (t.starts_with("Logged in")) {
      // The account runs from the last "@", with trailing ")" removed, so "Logged in to host (as
      // @octo)" gives "OW:@octo". A login line without "@" is dropped.
      const std::size_t at = t.rfind('@');
      if (at == std::string_view::npos) continue;
      std::string_view account = t.substr(at);
      while (account.ends_with(')')) account.remove_suffix(1);
      out.push_back(cat({"OW:", account}));
    } else if (t.size() >= 15 && t.starts_with("Current account")) {
      const std::size_t colon = t.find(':');
      if (colon != std::string_view::npos) out.push_back(cat({"ACC:", after(t, colon + 1)}));
    }
  }
  return join_lines(out);
}

// A row needs at least four words, the first starting with "#". A last word of 10 bytes with "-"
// at index 4 is taken as the creation date, and the state is the word before it; otherwise the
// last word is the state. The owner is the first bracketed word without brackets, or "?". "#7 Add
// docs [dev] OPEN" gives "#7 ST:OPEN OW:@dev Add docs".
std::optional<std::string> parse_gh_pr_row(std::string_view line) {
  const auto words = words_of(line);
  const std::size_t n = words.size();
  if (n < 4 || !words[0].starts_with('#')) return std::nullopt;
  const std::string_view number = words[0].substr(1);
  const std::string_view last = words[n - 1];
  const bool dated = last.size() == 10 && last[4] == '-';
  const std::size_t state_at = dated ? n - 2 : n - 1;
  auto bracketed = [](std::string_view w) { return w.size() >= 2 && w.starts_with('[') && w.ends_with(']'); };
  std::optional<std::size_t> owner_at;
  for (std::size_t i = 0; i < n; ++i) {
    if (bracketed(words[i])) {
      owner_at = i;
      break;
    }
  }
  const std::string owner =
      owner_at ? std::string(words[*owner_at].substr(1, words[*owner_at].size() - 2)) : "?";
  std::size_t start = 1;
  // A second word holding "/" moves the title start past the owner, or to word 2 when there is no
  // owner. std::min keeps the start from passing the state word, such as when the owner comes
  // after the state.
  if (words[1].find('/') != std::string_view::npos) start = owner_at ? *owner_at + 1 : 2;
  start = std::min(start, state_at);
  std::vector<std::string> title;
  for (std::size_t i = start; i < state_at; ++i) {
    if (!words[i].starts_with('[')) title.emplace_back(words[i]);
  }
  std::string out = cat({"#", number, " ST:", words[state_at], " OW:@", owner});
  if (dated) out += cat({" CR:", last});
  out += cat({" ", join(title, " ")});
  return out;
}

std::string compact_gh_pr_list(std::string_view text) { return list_compactor(text, "gh pr list"); }

std::string compact_gh_issue_list(std::string_view text) { return list_compactor(text, "gh issue list"); }

// The last "#" wins, even inside an address, so "Created pull request #5" gives "#5". Without a
// "#", the text from the first "http" loses its trailing slashes and keeps only its last segment,
// so an address ending in "/pull/5/" gives "#5". A line with neither comes back whole.
std::string compact_gh_result(std::string_view line) {
  if (const std::size_t hash = line.rfind('#'); hash != std::string_view::npos)
    return std::string(line.substr(hash));
  if (const std::size_t http = line.find("http"); http != std::string_view::npos) {
    std::string_view url = line.substr(http);
    while (url.ends_with('/')) url.remove_suffix(1);
    const std::size_t slash = url.rfind('/');
    return cat({"#", slash == std::string_view::npos ? url : url.substr(slash + 1)});
  }
  return std::string(line);
}

// "Deleted branch fix" becomes "D:fix", where 14 is the length of "Deleted branch". Merge lines
// become "MRG:" plus their reference. Failures go through FailureLines, and anything else is
// dropped.
std::string compact_gh_pr_merge(std::string_view text) {
  std::vector<std::string> out;
  FailureLines failures;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (is_command(line, "gh pr merge")) {
      out.emplace_back(line);
      continue;
    }
    const std::string_view t = strip_check_marks(line);
    if (t.starts_with("Merged pull request")) {
      out.push_back(cat({"MRG:", compact_gh_result(t)}));
    } else if (t.starts_with("Deleted branch")) {
      out.push_back(cat({"D:", after(t, 14)}));
    } else {
      failures.take(t, out);
    }
  }
  return join_lines(out);
}

std::string compact_gh_pr_create(std::string_view text) {
  return create_compactor(text, "gh pr create", "Created pull request");
}

std::string compact_gh_issue_create(std::string_view text) {
  return create_compactor(text, "gh issue create", "Created issue");
}

// Records are blocks of key lines separated by blank lines. Each block becomes one line, flushed
// at a blank line and again after the loop. "duration" becomes "DUR", other keys go through
// kRunListKeys, and unknown keys keep their name.
std::string compact_gh_run_list(std::string_view text) {
  std::vector<std::string> out;
  std::vector<std::string> record;
  auto flush = [&] {
    if (!record.empty()) out.push_back(join(record, " "));
    record.clear();
  };
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) {
      flush();
      continue;
    }
    if (is_command(line, "gh run list")) {
      out.emplace_back(line);
      continue;
    }
    auto kv = split_key_value(line);
    if (!kv || kv->value.empty()) continue;
    if (kv->key == "duration") {
      record.push_back(cat({"DUR:", kv->value}));
    } else {
      record.push_back(cat({short_key(kv->key, kRunListKeys), ":", kv->value}));
    }
  }
  flush();
  return join_lines(out);
}

// Reads raw lines because indentation matters here. Failed jobs and steps marked "X " or "✗" are
// kept at any depth. Other indented lines are dropped. Top-level key pairs are gathered into one
// line placed after the command and failure lines.
std::string compact_gh_run_view(std::string_view text) {
  std::vector<std::string> out;
  std::vector<std::string> parts;
  FailureLines failures;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = trim(raw);
    if (line.empty()) return;
    if (is_command(line, "gh run view")) {
      out.emplace_back(line);
      return;
    }
    // A failed job or step ("X test in 2m3s (ID 222)"), indented or not.
    if (line.starts_with("X ") || line.starts_with("\u2717")) {
      failures.take(line, out);
      return;
    }
    if (raw.starts_with('\t') || raw.starts_with(' ')) return;
    auto kv = split_key_value(line);
    if (!kv || kv->value.empty()) return;
    parts.push_back(cat({short_key(kv->key, kRunViewKeys), ":", kv->value}));
  });
  if (!parts.empty()) out.push_back(join(parts, " "));
  return join_lines(out);
}

}  // namespace vantrel::plugins::vcs_gh
