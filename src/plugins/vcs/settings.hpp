#pragma once

// Settings of the version-control plugin: the switches of its light per-line form, the
// recognition phrases per tool and the subcommand whitelists per tool, with their built-in
// defaults and the override files through which a repository ("config/vcs_plugin.json|toml"),
// a working directory (".vantrel/vcs_plugin.json|toml") or the environment
// (VANTREL_VCS_CONFIG) changes them. The files are read each time the settings are loaded,
// which is once per plugin list, so once per call of the module's functions.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/result.hpp"

namespace vantrel::plugins {

// The eight tools. The order matters: signature scoring breaks ties towards the lower value.
class VcsTool {
 public:
  enum Value : std::uint8_t { Git = 0, Svn = 1, Hg = 2, P4 = 3, Cvs = 4, Bzr = 5, Fossil = 6, Darcs = 7 };
  static constexpr std::size_t kCount = 8;

  constexpr VcsTool(Value v) noexcept : v_(v) {}
  constexpr operator Value() const noexcept { return v_; }

  // "git", "svn", "hg", "p4", "cvs", "bzr", "fossil", "darcs".
  std::string_view as_str() const noexcept;

  // The tool of a key: trimmed, ASCII-lower-cased, then one of the keys of as_str or
  // "subversion", "mercurial", "perforce", "bazaar". Hosting-service programs (gh, glab, ...)
  // are not keys.
  static std::optional<VcsTool> from_key(std::string_view key);
  // Whether some key of from_key has `size` bytes and opens with the byte `lower_first` (a
  // letter in lower case): a key that fails this names no tool.
  static bool may_be_key(char lower_first, std::size_t size) noexcept;

 private:
  Value v_;
};

using VcsToolLists = std::map<VcsTool, std::vector<std::string>>;

// The content of one override file. Absent optional values leave the setting as it is.
struct VcsOverrideConfig {
  std::optional<bool> dictionaryize_paths;
  std::optional<bool> compact_leading_ws;
  std::optional<bool> collapse_blank_lines;
  std::optional<std::uint64_t> max_blank_lines;
  // Keyed by the tool key as written in the file, in byte order.
  std::map<std::string, std::vector<std::string>> command_whitelists;
  std::map<std::string, std::vector<std::string>> signatures;
  bool replace_command_whitelists = false;
  bool replace_signatures = false;
};

struct VcsSettings {
  std::size_t max_blank_lines = 1;
  bool dictionaryize_paths = true;
  bool compact_leading_ws = true;
  bool collapse_blank_lines = true;
  // A tool may be missing (an override replaced the map) or have an empty list.
  VcsToolLists command_whitelists;
  // Phrases in lower case, matched against lower-cased text.
  VcsToolLists signatures;

  // The built-in values only.
  static VcsSettings defaults();

  // The built-in values, then the repository layer and the local layer under the working
  // directory, then the file named by VANTREL_VCS_CONFIG. Never fails: each problem is one
  // line on standard error, in the user's language, and the layer it concerns is skipped.
  static VcsSettings load();

  // Applies the first of `candidates` that exists and reads without error; an invalid file is
  // reported and the next candidate tried.
  void apply_first_valid_in_layer(std::string_view layer, std::span<const std::filesystem::path> candidates);

  // One override file, JSON or TOML by its extension (ASCII case ignored), or the error text.
  static Result<VcsOverrideConfig, std::string> read_override_file(const std::filesystem::path& path);

  // Changes the settings in place; unknown tool keys are reported and their lists dropped.
  void apply_overrides(VcsOverrideConfig config);

  // The tool's whitelist; nothing when the map has no entry for the tool.
  std::optional<std::span<const std::string>> commands_for(VcsTool tool) const;
};

}  // namespace vantrel::plugins
