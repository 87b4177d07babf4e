#pragma once

// The version-control plugin, for the output of git, Subversion, Mercurial, Perforce, CVS,
// Bazaar, Fossil and Darcs pasted together with the command that produced it. It claims a text
// whose first non-blank line starts with the name of one of these programs (or a route-table
// alias of one); a first line that starts with any other word makes the text someone else's,
// and only a first line that cannot be read as words at all, or one that names a tool but hands
// on to the shell (chained, piped or redirected) or stands behind a tab as a script's line does,
// leaves the decision to the content detectors and the per-tool signatures.
//
// Status, diff, log and the other recognised kinds of output come back unchanged ("mode" =
// "lossless"), with the echoed command line in front; anything else is given a "$VCS <tool>"
// header and a light per-line rewriting (shorter indentation outside Python diffs, runs of
// blank lines limited, repository paths as readable dictionary path tokens), which is not
// undone on decompression.
//
// The compact mode that the caller of `compress` may ask for in its context (CompactMode) hands
// each branch's text to the per-tool compactors instead ("mode" = "ai-compact..."); the
// dispatcher never asks for it, so a call through the module always runs with it off. The
// mode's profile steers the choice of branch either way.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "core/plugin_interface/plugin.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/vcs/settings.hpp"

namespace vantrel::plugins {

// The branch preference of a compact mode, used when no route intent is known: 0 none,
// 1 status, 2 log, 3 diff, 4 other; a value above 4 reads as 0.
inline std::uint8_t vcs_ai_profile(const CompactMode& mode) noexcept {
  return mode.profile > 4 ? 0 : mode.profile;
}

// The branches of the compress driver: the kind of output a text is.
enum class VcsBranch : std::uint8_t { CvsHistory, Status, Diff, Log, Other, Generic };

namespace vcs_plugin {
// The branch for `text` written by `tool`: the route intent of its echoed subcommand first,
// then the output-kind probes of the tool, then the profile of `mode` (vcs_ai_profile).
VcsBranch select_branch(std::string_view text, std::optional<VcsTool> tool, const CompactMode& mode);
}  // namespace vcs_plugin

class VcsPlugin final : public Plugin {
 public:
  // The built-in settings changed by the override files and VANTREL_VCS_CONFIG as they are now.
  VcsPlugin();
  explicit VcsPlugin(VcsSettings settings);

  static constexpr std::string_view kName = "vcs";
  static constexpr std::uint8_t kPriority = 150;
  static constexpr PluginFacts kFacts{.role = PluginRole::VersionControl};

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  // Detection as the dispatcher asks for it: with the compact mode off.
  Detection detect(const Slice& slice) const override { return detect(slice, CompactMode{}); }
  // Under a compact mode with a branch preference (profile 1 to 4) every text is claimed, with
  // confidence 1.0: the caller that asks for the mode wants its texts compacted.
  Detection detect(const Slice& slice, const CompactMode& mode) const;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  // The lossless forms need no restoring and the line form is not undone.
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // The tool that wrote `text`: the echoed program, else (only when the first line cannot be
  // read as a command) the content detectors, else the best signature score.
  std::optional<VcsTool> classify_tool(std::string_view text) const;

  // Appends `line` to `out` with its repository paths replaced by readable path tokens (by
  // themselves when the engine has no dictionary); the line as it is when `dictionaryize` is
  // false. Added and removed lines of a diff keep their paths.
  static void rewrite_line_with_paths(bool dictionaryize, std::string_view line,
                                      const DictionaryEngine& engine, std::string& out);
  static std::string rewrite_line_with_paths(bool dictionaryize, std::string_view line,
                                             const DictionaryEngine& engine);

  const VcsSettings& settings() const noexcept { return settings_; }

 private:
  // classify_tool for a text of which the caller has already read whether git output opens it.
  std::optional<VcsTool> classify_tool(std::string_view text, bool git_output) const;
  // The same, where the caller has found the text's first_non_empty_line (`first`).
  std::optional<VcsTool> classify_tool(std::string_view text, bool git_output, std::string_view first) const;

  // The light per-line form under the "$VCS " header.
  std::string generic_body(std::string_view text, std::optional<VcsTool> tool,
                           const DictionaryEngine& engine) const;

  // Compact mode: the branch's compactor and finishing steps; sets "mode".
  std::string compact_body(VcsBranch branch, std::string_view text, std::optional<VcsTool> tool,
                           const DictionaryEngine& engine, std::map<std::string, std::string>& metadata) const;
  std::string finish_paths(std::string_view raw, std::string t, const DictionaryEngine& engine,
                           bool replace_paths) const;
  // `blame`: the text is compacted blame output, whose source lines keep their date-times.
  std::string finish_command(std::string_view raw, std::string t, bool blame) const;

  VcsSettings settings_;
};

}  // namespace vantrel::plugins
