/*
 * Compacts the output of `gerrit` and of `git push` to a review server. compact_gerrit_log_for_ai
 * strips terminal escapes through prepare_input and returns short input as it is. Otherwise it
 * routes by tool and first command word to the query, review, checkout or push compactor, or else
 * to generic_filter. Each compactor walks trimmed lines, skips blanks and the lines
 * is_gerrit_noise accepts, and joins the parts it gathered at the end. The query compactor keeps a
 * per-change field list, which flush_change empties into the output.
 */
#include "plugins/vcs/gerrit/vcs_gerrit_compact.hpp"

#include <utility>

#include "core/tracing/observability.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/common/vcs_hosting_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_gerrit {

namespace {

using namespace vcs_hosting;
using unicode::trim;

// A double-quoted name (group 1) or a single-quoted one that may sit in brackets (group 2).
const Regex& EXTRACT_QUOTED_RE() { return VT_REGEX(R"re("([^"]+)"|'(\[?[^\]]+\]?)')re"); }

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

std::string shorten(std::string_view text) {
  return shorten_urls(text, {Service::Gerrit, Service::GitHub, Service::GitLab, Service::Azure,
                             Service::Bitbucket, Service::GerritSsh});
}

bool is_command_line(std::string_view line) {
  return (chars(line) >= 7 && line.starts_with("gerrit ")) ||
         (chars(line) >= 9 && line.starts_with("git push "));
}

// The fallback filter keeps only the first echoed command line and drops later ones. Noise and
// short progress lines are dropped. Lines starting with "http" or "URL:" are kept behind a "URL:"
// prefix, with addresses shortened. Every other line goes through alert_or_line.
std::string generic_filter(std::string_view text) {
  std::vector<std::string> out;
  bool command_kept = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (is_command_line(line)) {
      if (!command_kept) out.emplace_back(line);
      command_kept = true;
      continue;
    }
    if (is_gerrit_noise(line)) continue;
    // A line of at most 39 characters that ends in "..." counts as progress, such as "Resolving
    // deltas...", and is dropped; a longer one is kept.
    if (chars(line) <= 39 && line.ends_with("...")) continue;
    if (chars(line) >= 4 && (line.starts_with("http") || line.starts_with("URL:"))) {
      out.push_back(cat({"URL:", shorten(line)}));
      continue;
    }
    out.push_back(alert_or_line(line));
  }
  return join_lines(out);
}

// Cuts the prefix by its length: 11 for "refs/heads/" and 13 for "refs/changes/". So
// "refs/heads/main" gives "main" and "refs/changes/45/12345/2" gives "45/12345/2". Any other
// reference stays whole.
std::string_view short_ref(std::string_view ref) {
  if (ref.starts_with("refs/heads/")) return ref.substr(11);
  if (ref.starts_with("refs/changes/")) return ref.substr(13);
  return ref;
}

}  // namespace

// Only query, review and checkout under `gerrit` have compactors of their own, and push is
// accepted from both `gerrit` and `git`. Any other subcommand, or text whose command words cannot
// be read, falls to generic_filter.
std::string compact_gerrit_log_for_ai(std::string_view text) {
  VT_SPAN("compact_gerrit_log_for_ai");
  DispatchInput in = prepare_input(text, Escapes::Strip);
  if (in.is_short) return std::move(in.text);
  if (const auto cmd = command_words(in.text)) {
    const std::string& first = cmd->words[0];
    if (cmd->tool == "gerrit") {
      if (first == "query") return compact_gerrit_query(in.text);
      if (first == "review") return compact_gerrit_review(in.text);
      if (first == "checkout") return compact_gerrit_checkout(in.text);
    }
    if ((cmd->tool == "gerrit" || cmd->tool == "git") && first == "push") return compact_gerrit_push(in.text);
  }
  return generic_filter(in.text);
}

// The other mode is the log mode under a span of its own.
std::string compact_gerrit_other_for_ai(std::string_view text) {
  return run_entry("compact_gerrit_other_for_ai", text, &compact_gerrit_log_for_ai, EntryGuard::AsIs);
}

// Lines under 5 characters are never noise. The test runs on lower-cased text, so "Remote: Error"
// also counts. A "remote:" line that names an error, fatal, failure, rejection or conflict is
// kept. Other "remote:" lines and the listed headings and progress lines are dropped.
bool is_gerrit_noise(std::string_view line) {
  if (chars(line) < 5) return false;
  const std::string l = lower(line);
  if (l.starts_with("remote:") && contains_any(l, {"error:", "fatal", "failed", "rejected", "conflict"}))
    return false;
  return starts_with_any(l, {"description:", "commit message:", "diff:", "labels are now set", "transmitting",
                             "counting objects", "writing objects", "remote:"});
}

void flush_change(std::vector<std::string>& out, std::vector<std::string>& fields) {
  if (fields.empty()) return;
  out.push_back(join(fields, " "));
  fields.clear();
}

// Splits at the first colon, so the value may hold further colons. Both sides are trimmed, and an
// empty key or value gives nothing. The key is looked up lower-cased, but an unknown key keeps its
// own spelling: "Project: demo" gives "PRJ:demo", while "Foo: x" gives "Foo:x".
std::optional<std::string> compact_query_kv(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view key = trim(line.substr(0, colon));
  const std::string_view value = trim(line.substr(colon + 1));
  if (key.empty() || value.empty()) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"id", "ID"},       {"owner", "OW"},   {"topic", "TP"},   {"branch", "BR"},  {"status", "ST"},
      {"project", "PRJ"}, {"subject", "SJ"}, {"updated", "UP"}, {"created", "CR"}, {"reviewers", "RV"}};
  const std::string lowered = lower(key);
  std::string_view label = key;
  for (const auto& [k, v] : kLabels) {
    if (k == lowered) label = v;
  }
  // Reviewers are split on commas and each name is trimmed, so "reviewers: a , b" gives "RV:a,b".
  // An empty piece between two commas stays as an empty item.
  if (label == "RV") {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (true) {
      const std::size_t comma = value.find(',', pos);
      pieces.emplace_back(trim(value.substr(pos, comma == std::string_view::npos ? comma : comma - pos)));
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
    return cat({label, ":", join(pieces, ",")});
  }
  return cat({label, ":", value});
}

// Each "change " line first flushes the fields gathered so far, then opens a record with the text
// after that word. For example, "change 12345", "project: demo" and "status: NEW" end as "CHG
// @12345 PRJ:demo ST:NEW". Fields seen before the first change line form a line of their own. The
// last record is flushed after the loop.
std::string compact_gerrit_query(std::string_view text) {
  std::vector<std::string> out;
  std::vector<std::string> fields;
  bool command_kept = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("gerrit query")) {
      if (!command_kept) out.emplace_back(line);
      command_kept = true;
      continue;
    }
    if (is_gerrit_noise(line)) continue;
    if (line.starts_with("change ")) {
      flush_change(out, fields);
      fields.push_back(cat({"CHG @", trim(line.substr(7))}));
      continue;
    }
    if (auto field = compact_query_kv(line)) fields.push_back(std::move(*field));
  }
  flush_change(out, fields);
  return join_lines(out);
}

// The label is the text before the first "(", and the score is the text between it and the last
// ")". "Code-Review (+2)" gives "CR@+2" and "Verified (-1)" gives "V@-1". Any suffix after those
// words is kept after the short form, and other labels stay whole.
std::optional<std::string> compact_gerrit_vote(std::string_view line) {
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  // A ")" that stands only before the first "(" closes nothing: no score, no vote.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  const std::string_view label = trim(line.substr(0, open));
  const std::string_view score = trim(line.substr(open + 1, close - open - 1));
  if (label.starts_with("Code-Review")) return cat({"CR", label.substr(11), "@", score});
  if (label.starts_with("Verified")) return cat({"V", label.substr(8), "@", score});
  return cat({label, "@", score});
}

// A later command line replaces an earlier one. Without votes the command alone comes back.
// Without a command only the joined votes come back, which is empty when there are none.
std::string compact_gerrit_review(std::string_view text) {
  std::optional<std::string> command;
  std::vector<std::string> votes;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("gerrit review")) {
      command = std::string(line);
      continue;
    }
    if (is_gerrit_noise(line)) continue;
    if (auto vote = compact_gerrit_vote(line)) votes.push_back(std::move(*vote));
  }
  const std::string joined = join(votes, ", ");
  if (!command) return joined;
  if (votes.empty()) return std::move(*command);
  return cat({*command, ": ", joined});
}

// Later matching lines override earlier ones, and "up to date" is checked before "ahead" and
// "behind". Without a command line the result is empty, even if a branch was seen. "gerrit
// checkout 123", "Switched to branch 'main'" and "Your branch is up to date" give "gerrit checkout
// 123: *main (up-to-date)".
std::string compact_gerrit_checkout(std::string_view text) {
  std::optional<std::string> command;
  std::optional<std::string> branch;
  std::string_view tracking;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("gerrit checkout")) {
      command = std::string(line);
    } else if (line.starts_with("Switched to branch")) {
      if (const auto m = EXTRACT_QUOTED_RE().captures(line)) {
        if (auto g = m->get(1)) {
          branch = std::string(*g);
        } else if (auto g2 = m->get(2)) {
          branch = std::string(*g2);
        }
      }
    } else if (line.starts_with("Your branch is")) {
      if (contains(line, "up to date")) {
        tracking = "up-to-date";
      } else if (contains(line, "ahead")) {
        tracking = "ahead";
      } else if (contains(line, "behind")) {
        tracking = "behind";
      }
    }
  }
  if (!command) return {};
  if (!branch) return std::move(*command);
  std::string out = cat({*command, ": *", *branch});
  if (!tracking.empty()) out += cat({" (", tracking, ")"});
  return out;
}

// Exactly one " -> " is required; none or two give nothing. Both sides are shortened by short_ref
// and then compared. "main -> refs/for/main" gives "main->refs/for/main", and "refs/heads/x -> x"
// gives just "x". A change reference pushed to itself gives "@" plus its short form.
std::optional<std::string> compact_gerrit_ref_entry(std::string_view line) {
  static constexpr std::string_view kArrow = " -> ";
  const std::size_t at = line.find(kArrow);
  if (at == std::string_view::npos || line.find(kArrow, at + kArrow.size()) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view source = trim(line.substr(0, at));
  const std::string_view target = trim(line.substr(at + kArrow.size()));
  const std::string_view s = short_ref(source);
  const std::string_view t = short_ref(target);
  if (s != t) return cat({s, "->", t});
  if (source.starts_with("refs/changes/")) return cat({"@", s});
  return std::string(s);
}

// Every command line is kept, not only the first. Any line holding " -> " is consumed even when
// compact_gerrit_ref_entry rejects it, and only the last "Pushed " line survives. The output is
// the command lines, then the entries joined with ", ", then that line.
std::string compact_gerrit_push(std::string_view text) {
  std::vector<std::string> out;
  std::vector<std::string> entries;
  std::optional<std::string> pushed;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("gerrit push") || line.starts_with("git push")) {
      out.emplace_back(line);
      continue;
    }
    if (is_gerrit_noise(line) || line.starts_with("Push to ssh://") || line.starts_with("http")) continue;
    if (contains(line, " -> ")) {
      if (auto entry = compact_gerrit_ref_entry(line)) entries.push_back(std::move(*entry));
      continue;
    }
    if (line.starts_with("Pushed ")) pushed = std::string(line);
  }
  if (!entries.empty()) out.push_back(join(entries, ", "));
  if (pushed) out.push_back(std::move(*pushed));
  return join_lines(out);
}

}  // namespace vantrel::plugins::vcs_gerrit
