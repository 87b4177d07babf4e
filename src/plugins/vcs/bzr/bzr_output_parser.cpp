/*
 * Parsers that turn `bzr` command output into `VcsDocument` records. The diff parser hands its
 * text to the shared `parse_diff_lines` with fixed rules. The pull, push, merge, resolve and
 * branch parsers walk the non-blank trimmed lines, skip the bare echoed command and turn the lines
 * they recognise into summary, labelled or file records. Every other line is kept as a Raw record
 * with its inner whitespace collapsed. A summary, when one is built, is put in front of the
 * records before `to_doc_if_any` builds the result.
 */
#include "plugins/vcs/bzr/bzr_output_parser.hpp"

#include <fmt/format.h>

#include <array>

#include "core/tracing/observability.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/common/vcs_compact_lines.hpp"
#include "utils/unicode.hpp"

// ---- the diff parser and the operation parsers

namespace vantrel::plugins::vcs_bzr {

using vcs_compact::Tag;

namespace {

constexpr std::array<std::string_view, 1> kDiffCommands = {"bzr diff"};

// Every non-blank line, trimmed (trailing carriage returns go with the trim).
template <typename Fn>
void for_each_trimmed_line(std::string_view text, Fn&& fn) {
  for (const Line& line : Lines(text)) {
    const std::string_view t = unicode::trim(line.text);
    if (!t.empty()) fn(t);
  }
}

VcsRecord raw_collapsed(std::string_view t) { return VcsRecord::of(Tag::Raw, collapse_inline_whitespace(t)); }

// Parses the first whitespace-separated word as an unsigned decimal. Nothing comes back when there
// is no word or it is not a number. Example: "3 revisions." gives 3.
std::optional<std::uint64_t> first_word_number(std::string_view rest) {
  std::size_t pos = 0;
  const std::string_view word = next_white_space_word(rest, pos);
  if (word.empty()) return std::nullopt;
  return parse_decimal<std::uint64_t>(word);
}

}  // namespace

// The prefix must match exactly, case included. "Pulled 3 revisions." with prefix "Pulled " gives
// 3.
std::optional<std::uint64_t> parse_bzr_revision_count_line(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return first_word_number(line.substr(prefix.size()));
}

std::optional<std::uint64_t> parse_bzr_total_revisions_line(std::string_view line) {
  return parse_bzr_revision_count_line(line, "Total ");
}

std::optional<VcsDocument> BzrDiffParser::parse(std::string_view text) const {
  // Static, so the rule set is built once and shared by every call.
  static constexpr vcs_compact::DiffRules kRules{
      kDiffCommands, true, vcs_compact::IndexHeader::None, nullptr, &looks_like_vcs_path, &to_doc_if_any};
  return vcs_compact::parse_diff_lines(text, kRules);
}

// Later count lines overwrite earlier ones. With both counts, Pulled 3 and Total 12 give the first
// record "pull 3/12 revs". With only one count, the summary is "pull 3 revs" or "total 12 revs".
// With neither, there is no summary. Only the exact command "bzr pull" (any case) is skipped; a
// command line with arguments is kept as raw.
std::optional<VcsDocument> BzrPullParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::optional<std::uint64_t> pulled;
  std::optional<std::uint64_t> total;
  for_each_trimmed_line(text, [&](std::string_view t) {
    if (equals_ascii_ci(t, "bzr pull")) return;
    if (auto n = parse_bzr_revision_count_line(t, "Pulled ")) {
      pulled = n;
    } else if (auto m = parse_bzr_total_revisions_line(t)) {
      total = m;
    } else {
      records.push_back(raw_collapsed(t));
    }
  });
  std::optional<std::string> summary;
  if (pulled && total) {
    summary = fmt::format("pull {}/{} revs", *pulled, *total);
  } else if (pulled) {
    summary = fmt::format("pull {} revs", *pulled);
  } else if (total) {
    summary = fmt::format("total {} revs", *total);
  }
  if (summary) records.insert(records.begin(), VcsRecord::of(Tag::Raw, std::move(*summary)));
  return vcs_bzr::to_doc_if_any(std::move(records), 1);
}

// Any line starting with "bzr push " sets the target, and the last such line wins. The "no remote"
// line and the target combine, for example "push: no remote -> lp:x". A target alone gives "push
// lp:x".
std::optional<VcsDocument> BzrPushParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  bool no_remote = false;
  std::optional<std::string> target;
  for_each_trimmed_line(text, [&](std::string_view t) {
    if (equals_ascii_ci(t, "bzr push") || equals_ascii_ci(t, "to push to a branch, use:")) return;
    if (equals_ascii_ci(t, "no remote branch to push to.")) {
      no_remote = true;
    } else if (t.starts_with("bzr push ")) {
      const std::string_view rest = unicode::trim(t.substr(9));
      if (!rest.empty()) target = std::string(rest);
    } else {
      records.push_back(raw_collapsed(t));
    }
  });
  std::optional<std::string> summary;
  if (no_remote) {
    summary = target ? "push: no remote -> " + *target : std::string("push: no remote");
  } else if (target) {
    summary = "push " + *target;
  }
  if (summary) records.insert(records.begin(), VcsRecord::of(Tag::Raw, std::move(*summary)));
  return vcs_bzr::to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> BzrMergeParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_trimmed_line(text, [&](std::string_view t) {
    if (equals_ascii_ci(t, "bzr merge")) return;
    // 14 is the length of "Merging from: ". A blank source gives no record at all, and the rest is
    // kept untrimmed.
    if (t.starts_with("Merging from: ")) {
      const std::string_view rest = t.substr(14);
      if (!unicode::trim(rest).empty())
        records.push_back(VcsRecord::of(Tag::Raw, "merge " + std::string(rest)));
    } else if (equals_ascii_ci(t, "all changes applied successfully.")) {
      records.push_back(VcsRecord::of(Tag::Raw, "applied"));
    } else if (looks_like_vcs_path(t)) {
      // A path line becomes a file record with no status.
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(raw_collapsed(t));
    }
  });
  return vcs_bzr::to_doc_if_any(std::move(records), 1);
}

// The "Resolved conflicts in:" header starts listing mode and writes no record. While listing,
// each path line becomes a "resolved" record. Any other line is kept as raw and ends the listing,
// so later paths are raw too.
std::optional<VcsDocument> BzrResolveParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  bool listing = false;
  for_each_trimmed_line(text, [&](std::string_view t) {
    if (equals_ascii_ci(t, "bzr resolve")) return;
    if (equals_ascii_ci(t, "resolved conflicts in:")) {
      listing = true;
    } else if (listing && looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::labeled("resolved", std::string(t)));
    } else {
      records.push_back(raw_collapsed(t));
      listing = false;
    }
  });
  return vcs_bzr::to_doc_if_any(std::move(records), 0);
}

// No line is skipped here. The command line only supplies the target, whose "branch <target>"
// record goes first. "Branched 5 revisions." becomes "5 revs". A bare "bzr branch" without the
// trailing space is kept as raw.
std::optional<VcsDocument> BzrBranchParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::optional<std::string> target;
  for_each_trimmed_line(text, [&](std::string_view t) {
    if (t.starts_with("bzr branch ")) {
      const std::string_view rest = unicode::trim(t.substr(11));
      if (!rest.empty()) target = std::string(rest);
    } else if (auto n = parse_bzr_revision_count_line(t, "Branched ")) {
      records.push_back(VcsRecord::of(Tag::Raw, fmt::format("{} revs", *n)));
    } else {
      records.push_back(raw_collapsed(t));
    }
  });
  if (target) records.insert(records.begin(), VcsRecord::of(Tag::Raw, "branch " + *target));
  return vcs_bzr::to_doc_if_any(std::move(records), 1);
}

}  // namespace vantrel::plugins::vcs_bzr
