// Built-in settings of the version-control plugin, the tool keys, and how an override file
// changes the settings.

#include "plugins/vcs/settings.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "utils/i18n/i18n.hpp"
#include "core/tracing/observability.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {
namespace {

using Words = std::initializer_list<std::string_view>;

// One row of a built-in table: a tool and its words, held as views of string literals.
struct ToolWords {
  VcsTool tool;
  Words words;
};

// Three phrases per tool, in lower case.
const std::array<ToolWords, VcsTool::kCount>& default_signatures() {
  static const std::array<ToolWords, VcsTool::kCount> table{{
      {VcsTool::Git, {"on branch", "not a git repository", "diff --git"}},
      {VcsTool::Svn, {"svn:", "checked out revision", "subversion"}},
      {VcsTool::Hg, {"mercurial", "changeset:", "abort: no repository found"}},
      {VcsTool::P4, {"perforce", "client error:", "... //"}},
      {VcsTool::Cvs, {"cvs [", "cvs checkout", "cvs update"}},
      {VcsTool::Bzr, {"bzr:", "bazaar", "no working tree"}},
      {VcsTool::Fossil, {"fossil", "project-name:", "checkout:"}},
      {VcsTool::Darcs, {"darcs", "no repository present", "whatsnew"}},
  }};
  return table;
}

// These are the subcommand words each tool's slices are allowed to carry.
const std::array<ToolWords, VcsTool::kCount>& default_command_whitelists() {
  static const std::array<ToolWords, VcsTool::kCount> table{{
      {VcsTool::Git, {"status",      "diff",   "log",   "show",   "branch",  "checkout", "switch",   "merge",
                      "rebase",      "reset",  "stash", "fetch",  "pull",    "push",     "remote",   "tag",
                      "cherry-pick", "revert", "blame", "bisect", "restore", "clean",    "submodule"}},
      {VcsTool::Svn, {"status",  "diff",    "log",    "info",     "add",      "delete",   "move",
                      "copy",    "commit",  "update", "checkout", "revert",   "merge",    "switch",
                      "resolve", "cleanup", "blame",  "propget",  "proplist", "list",     "cat",
                      "mkdir",   "export",  "import", "lock",     "unlock",   "relocate", "propset"}},
      {VcsTool::Hg,
       {"status",   "diff",      "log",       "summary",   "add",      "remove",   "rename",  "commit",
        "update",   "branch",    "pull",      "push",      "annotate", "graft",    "rebase",  "shelve",
        "unshelve", "revert",    "cat",       "heads",     "outgoing", "incoming", "backout", "uncommit",
        "forget",   "parents",   "tip",       "tags",      "clone",    "branches", "merge",   "rollback",
        "phase",    "bookmarks", "copy",      "move",      "purge",    "archive",  "verify",  "identify",
        "paths",    "config",    "summarize", "transplant"}},
      {VcsTool::P4,
       {"opened", "changes",   "describe", "diff",      "submit",  "sync",     "edit",  "add",    "delete",
        "revert", "integrate", "resolve",  "reconcile", "shelve",  "unshelve", "files", "client", "fstat",
        "print",  "where",     "info",     "have",      "label",   "labels",   "dirs",  "users",  "move",
        "copy",   "branches",  "tag",      "passwd",    "protect", "triggers", "depot", "diff2"}},
      {VcsTool::Cvs,
       {"status", "diff", "log", "add", "remove", "commit", "update", "checkout", "tag", "annotate", "edit",
        "unedit", "release", "history"}},
      {VcsTool::Bzr,
       {"status", "diff", "log", "add", "remove", "commit", "update", "branch", "pull", "push", "merge",
        "resolve", "missing", "revert"}},
      {VcsTool::Fossil,
       {"status", "diff", "timeline", "changes", "add", "rm", "commit", "update", "sync", "checkout", "merge",
        "stash", "undo", "tag"}},
      {VcsTool::Darcs,
       {"whatsnew", "status", "diff", "log", "changes", "record", "pull", "push", "rebase", "add", "remove",
        "revert", "tag", "amend", "amend-record", "obliterate"}},
  }};
  return table;
}

// Copies each row's views into owned strings, keyed by the row's tool.
VcsToolLists owned_lists(const std::array<ToolWords, VcsTool::kCount>& table) {
  VcsToolLists out;
  for (const auto& row : table)
    out.emplace(row.tool, std::vector<std::string>(row.words.begin(), row.words.end()));
  return out;
}

// Lists under keys that name no tool are reported and dropped; the others replace the tool's list.
void apply_tool_lists(VcsToolLists& target, std::map<std::string, std::vector<std::string>> lists,
                      std::string_view unknown_key_message) {
  // The lists arrive in a std::map, so keys are visited in sorted order. When one tool is named by
  // two aliases, the later key wins: "svn" replaces "subversion", "perforce" replaces "p4", and
  // "mercurial" replaces "hg". An unknown key is written to standard error through its translated
  // message, with the key as the argument.
  for (auto& [key, words] : lists) {
    if (const auto tool = VcsTool::from_key(key)) {
      target.insert_or_assign(*tool, std::move(words));
    } else {
      obs::write_stderr(i18n::t1(unknown_key_message, key) + "\n");
    }
  }
}

}  // namespace

// A value outside the eight tools falls through to "git".
std::string_view VcsTool::as_str() const noexcept {
  switch (v_) {
    case Git:
      return "git";
    case Svn:
      return "svn";
    case Hg:
      return "hg";
    case P4:
      return "p4";
    case Cvs:
      return "cvs";
    case Bzr:
      return "bzr";
    case Fossil:
      return "fossil";
    case Darcs:
      return "darcs";
  }
  return "git";
}

namespace {

// There are twelve accepted names for the eight tools, four of them long aliases.
constexpr std::array<std::pair<std::string_view, VcsTool::Value>, 12> kKeys{{
    {"git", VcsTool::Git},
    {"svn", VcsTool::Svn},
    {"subversion", VcsTool::Svn},
    {"hg", VcsTool::Hg},
    {"mercurial", VcsTool::Hg},
    {"p4", VcsTool::P4},
    {"perforce", VcsTool::P4},
    {"cvs", VcsTool::Cvs},
    {"bzr", VcsTool::Bzr},
    {"bazaar", VcsTool::Bzr},
    {"fossil", VcsTool::Fossil},
    {"darcs", VcsTool::Darcs},
}};
// By a name's first letter, bit k set where a name of k bytes opens with it. Most words asked
// about open with another letter or have another length, and are answered here at once.
constexpr std::array<std::uint16_t, 256> kLengthsByFirst = [] {
  // For example 'p' gets bit 2 from "p4" and bit 8 from "perforce", giving 0x104. 's' gets bits 3
  // and 10 from "svn" and "subversion".
  std::array<std::uint16_t, 256> lengths{};
  for (const auto& key : kKeys) lengths[static_cast<unsigned char>(key.first[0])] |= std::uint16_t(1u << key.first.size());
  return lengths;
}();
// Keys must be non-empty so that key.first[0] exists, and shorter than 16 bytes so that the bit
// fits in 16 bits. They must have no upper-case letters because callers look up the lower-cased
// first letter.
static_assert(std::all_of(kKeys.begin(), kKeys.end(), [](const auto& key) {
  return !key.first.empty() && key.first.size() < 16 &&
         std::none_of(key.first.begin(), key.first.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}));

}  // namespace

// The size check comes first so that the shift never reaches past bit 15. For example ('p', 8)
// passes and ('p', 5) fails.
bool VcsTool::may_be_key(char lower_first, std::size_t size) noexcept {
  return size < 16 && ((kLengthsByFirst[static_cast<unsigned char>(lower_first)] >> size) & 1u) != 0;
}

std::optional<VcsTool> VcsTool::from_key(std::string_view key) {
  // Compared in place: recognition asks this for the first word of every slice.
  const std::string_view trimmed = unicode::trim(key);
  // The key is trimmed first, so " Perforce " is tested as a name of eight bytes opening with 'p'.
  if (trimmed.empty() || !may_be_key(unicode::ascii_lower(trimmed[0]), trimmed.size())) return std::nullopt;
  for (const auto& [name, tool] : kKeys) {
    if (trimmed.size() == name.size() &&
        std::equal(name.begin(), name.end(), trimmed.begin(),
                   [](char lower, char c) { return unicode::ascii_lower(c) == lower; })) {
      return VcsTool(tool);
    }
  }
  return std::nullopt;
}

// Fields other than the two lists keep their member defaults.
VcsSettings VcsSettings::defaults() {
  VcsSettings s;
  s.command_whitelists = owned_lists(default_command_whitelists());
  s.signatures = owned_lists(default_signatures());
  return s;
}

// The replace flags clear the lists before the override lists go in. With a flag set, only the
// tools named in the override have a list. Without it, each named tool's list is replaced and the
// rest stay. Each scalar setting changes only when the override holds a value for it.
void VcsSettings::apply_overrides(VcsOverrideConfig config) {
  if (config.replace_command_whitelists) command_whitelists.clear();
  if (config.replace_signatures) signatures.clear();
  if (config.dictionaryize_paths) dictionaryize_paths = *config.dictionaryize_paths;
  if (config.compact_leading_ws) compact_leading_ws = *config.compact_leading_ws;
  if (config.collapse_blank_lines) collapse_blank_lines = *config.collapse_blank_lines;
  if (config.max_blank_lines) max_blank_lines = static_cast<std::size_t>(*config.max_blank_lines);
  apply_tool_lists(command_whitelists, std::move(config.command_whitelists), "vcs_unknown_tool_whitelist");
  apply_tool_lists(signatures, std::move(config.signatures), "vcs_unknown_tool_signatures");
}

// Gives nothing for a tool with no entry, for example after a replaced whitelist that did not name
// it. The span views the stored vector, so it stays valid only until the lists change.
std::optional<std::span<const std::string>> VcsSettings::commands_for(VcsTool tool) const {
  const auto it = command_whitelists.find(tool);
  if (it == command_whitelists.end()) return std::nullopt;
  return std::span<const std::string>(it->second);
}

}  // namespace vantrel::plugins
