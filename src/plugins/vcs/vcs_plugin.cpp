// Recognition, detection and the compress driver of the version-control plugin.

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/tracing/observability.hpp"
#include "core/utils/lines.hpp"
#include "utils/unicode.hpp"
#include "plugins/vcs/command_line.hpp"
#include "plugins/vcs/detectors.hpp"
#include "plugins/vcs/line_forms.hpp"
#include "plugins/vcs/path_tests.hpp"
#include "plugins/vcs/common/vcs_tool_detectors.hpp"
#include "plugins/vcs/vcs_plugin.hpp"

namespace vantrel::plugins {
namespace {

using namespace vcs_plugin;
using Detector = bool (*)(std::string_view);

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Content detectors for a text whose first line is not a command, in order; the first row
// with a true detector names the tool.
struct ContentRow {
  VcsTool tool;
  std::array<Detector, 9> detectors;  // unused places are null
};

bool has_diff_git_header(std::string_view text) { return unicode::contains_ascii_ci(text, "diff --git "); }

const std::array<ContentRow, 17>& content_rows() {
  static const std::array<ContentRow, 17> rows{{
      {VcsTool::Git,
       {is_git_show_block, is_git_log_block, has_diff_git_header, vcs_gh_plugin::is_gh_log_block,
        vcs_glab_plugin::is_glab_log_block, vcs_az_plugin::is_az_log_block,
        vcs_bitbucket_plugin::is_bitbucket_log_block, vcs_repo_plugin::is_repo_log_block,
        vcs_gerrit_plugin::is_gerrit_log_block}},
      {VcsTool::Svn, {is_svn_log_block, is_svn_diff_block}},
      {VcsTool::Hg, {is_hg_log_block, is_hg_diff_block}},
      {VcsTool::P4, {is_p4_changes_block, is_p4_describe_block, is_p4_labels_block}},
      {VcsTool::Cvs, {is_cvs_log_block, is_cvs_diff_block}},
      {VcsTool::Bzr, {is_bzr_log_block, is_bzr_diff_block}},
      {VcsTool::Fossil, {is_fossil_log_block, is_fossil_diff_block}},
      {VcsTool::Darcs, {is_darcs_log_block, is_darcs_diff_block}},
      {VcsTool::Git, {is_git_status_fragment, is_git_log_block}},
      {VcsTool::P4, {is_p4_fstat_block, is_p4_where_block, is_p4_info_block, is_p4_dirs_block}},
      {VcsTool::Svn,
       {is_svn_blame_block, is_svn_list_block, is_svn_prop_block, is_svn_info_block, is_svn_status_block}},
      {VcsTool::Hg, {is_hg_status_block}},
      {VcsTool::P4, {is_p4_opened_block}},
      {VcsTool::Cvs, {is_cvs_status_block}},
      {VcsTool::Bzr, {is_bzr_status_block}},
      {VcsTool::Fossil, {is_fossil_status_block}},
      {VcsTool::Darcs, {is_darcs_status_block}},
  }};
  return rows;
}

// What the first word of the first non-blank line says: the tool it names, or that it names
// none (the text is someone else's); undecided when the line cannot be read as a command and
// the content has to decide. One byte: detection reads it for every slice, and a struct of an
// optional in an optional was written byte by byte and read back whole, a stall each time.
class FirstWord {
 public:
  static constexpr FirstWord undecided() noexcept { return FirstWord(kUndecided); }
  static constexpr FirstWord names_none() noexcept { return FirstWord(kNone); }
  static constexpr FirstWord names(std::optional<VcsTool> tool) noexcept {
    return tool ? FirstWord(static_cast<std::uint8_t>(VcsTool::Value(*tool))) : names_none();
  }
  bool decides() const noexcept { return code_ != kUndecided; }
  std::optional<VcsTool> tool() const noexcept {
    if (code_ >= VcsTool::kCount) return std::nullopt;
    return VcsTool(static_cast<VcsTool::Value>(code_));
  }

 private:
  static constexpr std::uint8_t kUndecided = 0xFF;
  static constexpr std::uint8_t kNone = 0xFE;
  explicit constexpr FirstWord(std::uint8_t code) noexcept : code_(code) {}
  std::uint8_t code_;
};
static_assert(VcsTool::kCount < 0xFE);

// The common case without allocating: a first word of plain ASCII, no separator or quote in it
// and no quote later in the line. False when the line needs the full reading (`out` is left
// alone then).
bool read_plain_first_word(std::string_view line, FirstWord& out) {
  const auto word = read_plain_command_word(line);
  if (!word) return false;
  if (word->names_no_tool) {
    out = FirstWord::names_none();
  } else if (word->keyword().empty()) {
    out = FirstWord::undecided();
  } else if (line.substr(word->length).starts_with(" (")) {
    // "git (1:2.39.5-1) bookworm; urgency=medium" opens a package's changelog entry: a version
    // in parentheses follows the name, where a command line has its arguments.
    out = FirstWord::names_none();
  } else {
    out = FirstWord::names(vcs_tool_from_keyword(word->keyword()));
  }
  return true;
}

// Detection asks this of every slice. The echoed command is read from the line without U+FEFF
// characters at its very start; whether the line starts with another word, from the line as
// it stands. Only a line that starts with U+FEFF reads differently the two ways.
// Whether the line opens with a capitalised word: a title or a sentence ("Git v2.39 Release
// Notes", "Subversion is ..."), not an echoed command, which is typed in lower case. Such a
// word decides as any other word that names no tool does.
bool opens_with_capital(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  return !t.empty() && t[0] >= 'A' && t[0] <= 'Z';
}

// Whether a command line hands on to a shell rather than to its own output: it chains another
// command ("&&", "||", ";", a trailing "\\" or "&"), or its output goes into a pipe or a file
// ("| sed ...", "> diff.raw"), quoted text aside. Lines under such a line are a script's next
// commands (a test script's "\tgit checkout -b topic &&" over "\techo x >file &&"), or at
// best another program's output, not the tool's. "2>&1" only joins the tool's streams.
bool hands_on_to_shell(std::string_view line) {
  line = unicode::trim_end(line);
  if (line.ends_with('\\') || line.ends_with('&')) return true;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '\'':
      case '"':
        quote = c;
        break;
      case '|':
      case ';':
        return true;
      case '&':
        if (i + 1 < line.size() && line[i + 1] == '&') return true;
        break;
      case '>':
        if (!(i > 0 && line[i - 1] == '2' && line.substr(i + 1).starts_with("&1"))) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// `git_output`: whether git output opens the text (git_output_opening), which the caller has
// read already; `first`: the text's first_non_empty_line.
FirstWord read_first_word(std::string_view text, bool git_output, std::string_view first) {
  if (first.empty()) return FirstWord::undecided();
  // Git's own output with no command echoed before it names git by the shape of its lines.
  if (git_output) return FirstWord::names(VcsTool::Git);
  if (opens_with_capital(first)) return FirstWord::names_none();
  const bool marked = first.starts_with(kByteOrderMark);
  // A tool's name that opens a line handing on to the shell says nothing of the lines under
  // it, nor does one behind a tab: a command typed at a prompt is not indented by a tab, a line
  // of a script's function, heredoc or recipe is. The content decides.
  const bool tab_indented = first.data() > text.data() && first.data()[-1] == '\t';
  const auto unless_handed_on = [&](FirstWord word) {
    return word.tool() && (tab_indented || hands_on_to_shell(first)) ? FirstWord::undecided() : word;
  };
  if (!marked) {
    if (FirstWord plain = FirstWord::undecided(); read_plain_first_word(first, plain)) {
      return unless_handed_on(plain);
    }
  } else if (const auto tool = infer_tool_from_explicit_command(text)) {
    return unless_handed_on(FirstWord::names(tool));
  }
  const auto token = first_command_line_token(first);
  if (!token) return FirstWord::undecided();
  const std::string keyword = normalize_command_keyword(*token);
  if (keyword.empty()) return FirstWord::undecided();
  const auto tool = vcs_tool_from_keyword(keyword);
  if (!tool) return FirstWord::names_none();
  // A marked line whose own first word names a tool that the echoed command did not: the
  // content decides.
  if (marked) return FirstWord::undecided();
  return unless_handed_on(FirstWord::names(tool));
}

bool is_any_git_log_block(std::string_view text) {
  return is_git_log_block(text) || vcs_gh_plugin::is_gh_log_block(text) ||
         vcs_glab_plugin::is_glab_log_block(text) || vcs_az_plugin::is_az_log_block(text) ||
         vcs_bitbucket_plugin::is_bitbucket_log_block(text) || vcs_repo_plugin::is_repo_log_block(text) ||
         vcs_gerrit_plugin::is_gerrit_log_block(text);
}

enum class Intent : std::uint8_t { None, Status, Diff, Log, Other };

// What the route capability says the echoed subcommand produces.
Intent route_intent(const std::optional<ParsedCommand>& cmd) {
  if (!cmd) return Intent::None;
  const auto& cap = VCS_ROUTE_CAPABILITY();
  if (!cap || cap->run_intents.empty()) return Intent::None;
  const auto tool = cap->run_intents.find(cmd->tool);
  if (tool == cap->run_intents.end()) return Intent::None;
  const auto word = tool->second.find(cmd->subcommand);
  if (word == tool->second.end()) return Intent::Other;
  const std::string lower = unicode::ascii_lowercase(word->second);
  if (lower == "status") return Intent::Status;
  if (lower == "diff") return Intent::Diff;
  if (lower == "log") return Intent::Log;
  return Intent::Other;
}

// The probes of one text. Each is worked out only when the branch selection reaches it.
class Probes {
 public:
  // `opening`: the text's GitOpening where the caller has read it, else -1.
  Probes(std::string_view text, std::optional<VcsTool> tool, const std::optional<ParsedCommand>& cmd,
         signed char opening)
      : text_(text), tool_(tool), cmd_(cmd), opening_(opening) {}

  bool command(std::string_view tool, std::string_view sub) const {
    return cmd_ && cmd_->tool == tool && cmd_->subcommand == sub;
  }

  bool git_show() {
    if (git_show_ < 0) git_show_ = is_git_show_block(text_) ? 1 : 0;
    return git_show_ == 1;
  }

  // Git output known by the shape of its own lines (no command echoed).
  bool git_opens_as(GitOpening kind) {
    if (tool_ != VcsTool::Git) return false;
    if (opening_ < 0) opening_ = static_cast<signed char>(git_output_opening(text_));
    return opening_ == static_cast<signed char>(kind);
  }

  bool status() {
    if (!tool_) return false;
    switch (*tool_) {
      case VcsTool::Git:
        if (command("git", "rebase") || command("git", "bisect")) return false;
        if (command("git", "clean")) return true;
        return git_opens_as(GitOpening::Status) || is_git_status_block(text_) || is_git_status_fragment(text_);
      case VcsTool::Svn:
        return vcs_svn_plugin::is_svn_status_block(text_);
      case VcsTool::Hg:
        return vcs_hg_plugin::is_hg_status_block(text_);
      case VcsTool::P4:
        if (command("p4", "sync")) return true;
        return vcs_p4_plugin::is_p4_opened_block(text_) && !command("p4", "diff") &&
               !command("p4", "describe") && !command("p4", "diff2");
      case VcsTool::Cvs:
        return vcs_cvs_plugin::is_cvs_status_block(text_);
      case VcsTool::Bzr:
        return vcs_bzr_plugin::is_bzr_status_block(text_);
      case VcsTool::Fossil:
        return vcs_fossil_plugin::is_fossil_status_block(text_);
      case VcsTool::Darcs:
        return vcs_darcs_plugin::is_darcs_status_block(text_);
    }
    return false;
  }

  bool diff() {
    if (!tool_) return false;
    switch (*tool_) {
      case VcsTool::Git:
        return git_opens_as(GitOpening::DiffStat) || (is_git_diff_block(text_) && !git_show());
      case VcsTool::Svn:
        return is_svn_diff_block(text_);
      case VcsTool::Hg:
        return is_hg_diff_block(text_);
      case VcsTool::P4:
        return is_p4_describe_block(text_);
      case VcsTool::Cvs:
        return is_cvs_diff_block(text_);
      case VcsTool::Bzr:
        return is_bzr_diff_block(text_);
      case VcsTool::Fossil:
        return is_fossil_diff_block(text_);
      case VcsTool::Darcs:
        return is_darcs_diff_block(text_);
    }
    return false;
  }

  bool log() {
    if (!tool_) return false;
    switch (*tool_) {
      case VcsTool::Git: {
        if (command("git", "rebase") || command("git", "pull")) return true;
        static constexpr std::array<std::string_view, 11> kLogSubcommands{
            "push",   "fetch", "submodule", "bisect", "tag", "cherry-pick",
            "revert", "reset", "merge",     "stash",  "log"};
        for (const auto sub : kLogSubcommands) {
          if (command("git", sub)) return true;
        }
        return git_opens_as(GitOpening::Log) || is_git_log_block(text_) || git_show();
      }
      case VcsTool::Svn:
        return vcs_svn_plugin::is_svn_log_block(text_);
      case VcsTool::Hg: {
        if (command("hg", "clone")) return true;
        for (const auto sub : {"pull", "push", "commit", "branches"}) {
          if (command("hg", sub)) return true;
        }
        return vcs_hg_plugin::is_hg_log_block(text_) || vcs_hg_plugin::is_hg_heads_block(text_) ||
               vcs_hg_plugin::is_hg_outgoing_block(text_) || vcs_hg_plugin::is_hg_incoming_block(text_) ||
               vcs_hg_plugin::is_hg_parents_block(text_);
      }
      case VcsTool::P4:
        return vcs_p4_plugin::is_p4_changes_block(text_) || vcs_p4_plugin::is_p4_labels_block(text_);
      case VcsTool::Cvs:
        return vcs_cvs_plugin::is_cvs_log_block(text_);
      case VcsTool::Bzr:
        return vcs_bzr_plugin::is_bzr_log_block(text_);
      case VcsTool::Fossil:
        return vcs_fossil_plugin::is_fossil_log_block(text_);
      case VcsTool::Darcs:
        return vcs_darcs_plugin::is_darcs_log_block(text_);
    }
    return false;
  }

  bool other() {
    if (!tool_) return false;
    switch (*tool_) {
      case VcsTool::Git:
        return command("git", "worktree") || command("git", "grep") || command("git", "blame") ||
               git_opens_as(GitOpening::Blame);
      case VcsTool::Svn:
        return vcs_svn_plugin::is_svn_blame_block(text_) || vcs_svn_plugin::is_svn_list_block(text_) ||
               vcs_svn_plugin::is_svn_prop_block(text_) || vcs_svn_plugin::is_svn_info_block(text_);
      case VcsTool::P4:
        return vcs_p4_plugin::is_p4_fstat_block(text_) || vcs_p4_plugin::p4_subcommand_is(text_, "where") ||
               vcs_p4_plugin::is_p4_info_block(text_) || vcs_p4_plugin::p4_subcommand_is(text_, "dirs");
      default:
        return false;
    }
  }

 private:
  std::string_view text_;
  std::optional<VcsTool> tool_;
  const std::optional<ParsedCommand>& cmd_;
  // -1 until asked. Not an optional<bool>: GCC 12 at -O1 (the TSan build) takes its read for
  // one of uninitialised memory and stops the build.
  signed char git_show_ = -1;
  signed char opening_;  // a GitOpening, -1 until asked
};

// select_branch, where `opening` is the text's GitOpening when the caller has read it, else -1.
VcsBranch select_branch_given(std::string_view text, std::optional<VcsTool> tool, const CompactMode& mode,
                              signed char opening) {
  const std::uint8_t profile = vcs_ai_profile(mode);
  const auto cmd = parse_command_from_raw(text);
  const Intent intent = route_intent(cmd);
  Probes probe(text, tool, cmd, opening);
  const bool known = tool.has_value();
  const bool git = tool == VcsTool::Git;
  if (tool == VcsTool::Cvs && probe.command("cvs", "history")) return VcsBranch::CvsHistory;

  // A bare list of paths (or of status letters and paths) under a diff preference reads as
  // the file list of a diff, not as status output.
  const bool name_list_under_diff = git && profile == 3 && is_git_name_only_or_status_block(text);
  if (!name_list_under_diff &&
      (intent == Intent::Status || (intent == Intent::None && (probe.status() || (known && profile == 1))))) {
    return VcsBranch::Status;
  }
  if (intent == Intent::Diff || (intent == Intent::None && probe.diff()) ||
      (intent == Intent::None && known && profile == 3 && !(git && probe.git_show()))) {
    return VcsBranch::Diff;
  }
  if (!known) {
    if (intent == Intent::Log) return VcsBranch::Log;
    if (intent == Intent::Other) return VcsBranch::Other;
    return VcsBranch::Generic;
  }
  if (intent == Intent::Log || (intent == Intent::None && (probe.log() || profile == 2)))
    return VcsBranch::Log;
  if (intent == Intent::Other || (intent == Intent::None && (probe.other() || profile == 4)))
    return VcsBranch::Other;
  return VcsBranch::Generic;
}

}  // namespace

VcsBranch vcs_plugin::select_branch(std::string_view text, std::optional<VcsTool> tool,
                                     const CompactMode& mode) {
  return select_branch_given(text, tool, mode, -1);
}

namespace {

// What detection read of a slice that git's own output opens: compress needs the same answer,
// and reading it again (or keeping a copy of every slice to know it again) costs more than
// handing it on.
struct GitOpeningNote final : DetectNote {
  explicit GitOpeningNote(GitOpening opening) noexcept : opening(opening) {}
  GitOpening opening;
};

// The result of every branch: one text, the metadata gathered on the way, the plugin's name.
// Started before the branch runs, so that the metadata is written where it stays.
CompressResult result_with_metadata() {
  CompressResult result;
  result.metadata.emplace();
  result.plugin.emplace(VcsPlugin::kName);
  return result;
}

// The metadata of a slice outside compact mode names no more than the tool and whether the text
// is kept as written: one map per value it takes, built once per process and shared by every
// result, rather than a map node per entry per slice.
const ResultMetadata::Map* plain_metadata(std::optional<VcsTool> tool, bool lossless) {
  using Map = ResultMetadata::Map;
  static const auto maps = [] {
    std::array<Map, 2 * (VcsTool::kCount + 1)> all;
    for (std::size_t t = 0; t <= VcsTool::kCount; ++t) {
      for (std::size_t l = 0; l < 2; ++l) {
        Map& map = all[2 * t + l];
        if (t < VcsTool::kCount) map.emplace("tool", VcsTool(static_cast<VcsTool::Value>(t)).as_str());
        if (l == 1) map.emplace("mode", "lossless");
      }
    }
    return all;
  }();
  const std::size_t t = tool ? static_cast<std::size_t>(static_cast<VcsTool::Value>(*tool)) : VcsTool::kCount;
  return &maps[2 * t + (lossless ? 1 : 0)];
}

void with_text(CompressResult& result, CowStr text) { result.tokens.push_back(Token::make_text(std::move(text))); }

void replace_path(std::string_view path, const DictionaryEngine& engine, std::string& out) {
  if (engine.is_bound()) {
    out += to_readable_path_token(*engine.manager(), path);
  } else {
    out += path;
  }
}

}  // namespace

VcsPlugin::VcsPlugin() : settings_(VcsSettings::load()) {}

VcsPlugin::VcsPlugin(VcsSettings settings) : settings_(std::move(settings)) {}

std::optional<VcsTool> VcsPlugin::classify_tool(std::string_view text) const {
  return classify_tool(text, git_output_opening(text) != GitOpening::None);
}

std::optional<VcsTool> VcsPlugin::classify_tool(std::string_view text, bool git_output) const {
  return classify_tool(text, git_output, first_non_empty_line(text));
}

std::optional<VcsTool> VcsPlugin::classify_tool(std::string_view text, bool git_output,
                                                std::string_view first) const {
  if (const FirstWord word = read_first_word(text, git_output, first); word.decides()) return word.tool();

  for (const ContentRow& row : content_rows()) {
    if (std::any_of(row.detectors.begin(), row.detectors.end(), [&](Detector d) { return d && d(text); }))
      return row.tool;
  }

  // Only here is the lower-cased copy needed; most texts never reach this point.
  const std::string lower = unicode::ascii_lowercase(text);
  std::optional<SeparatedWords> separated;  // only for tools whose signatures occur
  std::optional<VcsTool> best;
  int best_score = 0;
  for (std::uint8_t i = 0; i < VcsTool::kCount; ++i) {
    const VcsTool tool(static_cast<VcsTool::Value>(i));
    const auto sigs = settings_.signatures.find(tool);
    if (sigs == settings_.signatures.end()) continue;
    const auto s = std::count_if(sigs->second.begin(), sigs->second.end(), [&](const std::string& sig) {
      return contains(lower, unicode::ascii_lowercase(sig));
    });
    if (s == 0) continue;
    int score = 2 * static_cast<int>(s);
    if (const auto words = settings_.commands_for(tool)) {
      if (!separated) separated.emplace(lower);
      if (separated->hits(*words) > 0) ++score;
    }
    if (score > best_score) {
      best = tool;
      best_score = score;
    }
  }
  return best;
}

Detection VcsPlugin::detect(const Slice& slice, const CompactMode& mode) const {
  if (mode.on && vcs_ai_profile(mode) >= 1) return {true, 1.0f};

  const std::string_view text = slice.view();
  // Read here without the thread's memo: compress gets the answer in the note, and a text that
  // git's output does not open is not claimed for it, so nothing asks about it again. The walk
  // to the first line that is not blank is the one the tool's classification starts from.
  std::string_view first_line;
  switch (const GitOpening opening = read_git_output_opening(text, &first_line)) {
    case GitOpening::Status:
      return {true, 0.99f, std::make_unique<GitOpeningNote>(opening)};
    case GitOpening::Log:
    case GitOpening::Blame:
    case GitOpening::DiffStat:
      return {true, 0.95f, std::make_unique<GitOpeningNote>(opening)};
    case GitOpening::None:
      break;
  }
  const auto tool = classify_tool(text, false, unicode::trim_start(first_line));
  if (!tool) return {false, 0.0f};
  if (*tool == VcsTool::Svn && is_svn_info_block(text)) return {true, 0.99f};
  if (*tool == VcsTool::Git) {
    if (is_git_status_block(text) || is_git_status_fragment(text)) return {true, 0.99f};
    if (is_any_git_log_block(text)) return {true, 0.95f};
  }

  const std::string lower = unicode::ascii_lowercase(text);
  float c = (contains(lower, "status") || contains(lower, "changes not staged")) ? 0.65f : 0.45f;
  if (contains(lower, "revision") || contains(lower, "changeset")) c += 0.10f;
  if (const auto words = settings_.commands_for(*tool))
    c += std::min(0.04f * static_cast<float>(command_hits(lower, *words)), 0.20f);
  if (contains(lower, "diff --git")) c = std::min(c, 0.55f);
  return {true, std::min(c, 0.95f)};
}

namespace {

bool is_hex_digit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The part of a line that other lines of a history repeat: a `git blame` line's commit, author
// and time up to the padding before its line number ("c854ff7e (Ana Ruiz 2026-12-12 17:14:07
// +0000"), or a log entry's whole "Author: " or "Commit: " line; 0 for another line.
std::size_t repeated_line_head(std::string_view line) {
  if (line.starts_with("Author: ") || line.starts_with("Commit: ")) return line.size();
  std::size_t i = line.starts_with('^') ? 1 : 0;
  const std::size_t hash = i;
  while (i < line.size() && is_hex_digit(line[i])) ++i;
  // The hash, then the file name where the blame names one, then the parenthesis.
  if (i - hash < 7 || i >= line.size() || line[i] != ' ') return 0;
  const std::size_t open = line.find(" (", i);
  if (open == std::string_view::npos) return 0;
  const std::size_t close = line.find(')', open);
  if (close == std::string_view::npos) return 0;
  std::size_t j = close;
  while (j > open && line[j - 1] >= '0' && line[j - 1] <= '9') --j;
  if (j == close) return 0;
  while (j > open && line[j - 1] == ' ') --j;
  return j;
}

}  // namespace

CompressResult VcsPlugin::compress(const Slice& slice, const CompressContext& context) const {
  VT_SPAN("vcs_compress");
  const std::string_view text = slice.view();

  const std::optional<VcsTool> echoed = infer_tool_from_explicit_command(text);
  // Read once for the tool and the branch alike: detection's note holds it for the slice it
  // claimed; called without one, compress reads it itself.
  // The note's own type is compared, not searched for among its bases: it has none but
  // DetectNote, and a cast that walks the hierarchy cost more than the memo it replaced.
  const DetectNote* const note = context.note;
  const GitOpening opening = note != nullptr && typeid(*note) == typeid(GitOpeningNote)
                                 ? static_cast<const GitOpeningNote*>(note)->opening
                                 : git_output_opening(text);
  const bool git_output = opening != GitOpening::None;
  // Git's own output opens with a line that is not blank, so its first word decides for git
  // (read_first_word) before the classification reads anything.
  const std::optional<VcsTool> tool =
      echoed ? echoed : git_output ? std::optional<VcsTool>(VcsTool::Git) : classify_tool(text, false);
  CompressResult result = result_with_metadata();
  // Outside compact mode the branch only says whether the text is kept as written, and git's
  // own output known by the shape of its lines always is (each of its shapes is a status, diff,
  // log or blame branch): the probes need not run.
  const bool git_shaped =
      !context.compact.on && tool == VcsTool::Git && git_output;
  const VcsBranch branch = git_shaped ? VcsBranch::Log
                                      : select_branch_given(text, tool, context.compact,
                                                            static_cast<signed char>(opening));
  if (context.compact.on) {
    std::map<std::string, std::string>& metadata = *result.metadata;
    // Keys and values of known length: built from a character pointer, each was measured first.
    if (tool) metadata.emplace(std::string_view("tool"), tool->as_str());
    std::string output = compact_body(branch, text, tool, context.engine, metadata);
    with_text(result, CowStr(std::move(output)));
    return result;
  }
  if (branch == VcsBranch::Generic) {
    result.metadata.share(plain_metadata(tool, false));
    with_text(result, CowStr::borrowed(arena_copy(context.arena, generic_body(text, tool, context.engine))));
    return result;
  }
  result.metadata.share(plain_metadata(tool, true));
  // The text is kept as written. Its echoed command, when it has one, is its own first line, and
  // its line end is its own: the header and line-end steps of the other forms have nothing to
  // add or take here.
  // Blame lines and log entries repeat their commit's head and author: written once each where
  // they stand often enough, and given back exactly. A head used once never pays for its entry,
  // so a text with fewer than two heads (a single log entry's header) has none to write once.
  // A diffstat has none: each of its lines is a stat line or its summary, which open with a
  // blank, or is blank, and a head opens with a hash, "^", "Author: " or "Commit: " (a command
  // typed before it, "$ git ...", opens with neither).
  std::size_t heads = 0;
  if (opening != GitOpening::DiffStat) {
    for_each_line(text, [&](std::string_view line) { return (heads += repeated_line_head(line) > 0 ? 1 : 0) == 2; });
  }
  // Kept as written, the slice's own bytes are the output: no copy, and the frame knows them
  // for the slice by their address.
  with_text(result, heads < 2 ? CowStr::borrowed(text)
                              : CowStr(reference_repeated_heads(text, context.engine, repeated_line_head)));
  return result;
}

std::string VcsPlugin::generic_body(std::string_view text, std::optional<VcsTool> tool,
                                    const DictionaryEngine& engine) const {
  std::string out;
  out.reserve(text.size() + 16);
  if (tool) {
    out += "$VCS ";
    out += tool->as_str();
    out += '\n';
  }
  WsContext context;
  std::size_t blank_run = 0;
  std::string compacted;
  for (const Line& raw : Lines(text)) {
    std::string_view line = raw.text;
    while (line.ends_with('\r')) line.remove_suffix(1);
    update_ws_context_from_line(line, context);
    if (settings_.compact_leading_ws) {
      compacted.clear();
      compact_leading_ws_with_language_guard(line, context.python, compacted);
      line = compacted;
    }
    if (settings_.collapse_blank_lines && unicode::trim(line).empty()) {
      if (++blank_run > settings_.max_blank_lines) continue;
    } else {
      blank_run = 0;
    }
    rewrite_line_with_paths(settings_.dictionaryize_paths, line, engine, out);
    out += '\n';
  }
  return out;
}

std::string VcsPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

void VcsPlugin::rewrite_line_with_paths(bool dictionaryize, std::string_view line,
                                        const DictionaryEngine& engine, std::string& out) {
  if (!dictionaryize) {
    out += line;
    return;
  }
  for (const Regex* re : {&STATUS_PATH_RE(), &SHORT_STATUS_RE(), &P4_PATH_RE()}) {
    const auto caps = re->captures(line);
    if (!caps) continue;
    const auto path = caps->name("path");
    if (!path || !looks_like_vcs_path(*path)) continue;
    const std::size_t at = line.find(*path);
    out += line.substr(0, at);
    replace_path(*path, engine, out);
    out += line.substr(at + path->size());
    return;
  }
  const std::string_view t = unicode::trim_start(line);
  if ((t.starts_with('+') && !t.starts_with("+++")) || (t.starts_with('-') && !t.starts_with("---"))) {
    out += line;
    return;
  }
  std::size_t copied = 0;
  for (const Match& m : GENERIC_PATH_RE().find_iter(line)) {
    const std::string_view before = line.substr(0, m.start);
    if (before.ends_with("http:") || before.ends_with("https:") || !looks_like_vcs_path(m.text)) continue;
    out += line.substr(copied, m.start - copied);
    replace_path(m.text, engine, out);
    copied = m.end;
  }
  out += line.substr(copied);
}

std::string VcsPlugin::rewrite_line_with_paths(bool dictionaryize, std::string_view line,
                                               const DictionaryEngine& engine) {
  std::string out;
  rewrite_line_with_paths(dictionaryize, line, engine, out);
  return out;
}

}  // namespace vantrel::plugins
