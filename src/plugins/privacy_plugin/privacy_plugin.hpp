#pragma once

// The "privacy" plugin: made for any pasted text that may carry credentials (configuration
// dumps, shell history, HTTP traces, connection strings, key files). It replaces every secret
// that its built-in detectors or the user's own patterns find by a bracketed placeholder
// ("[GHTOK]", "[JWT]", "[SEC]", ...) and heads a slice with three or more placeholders by a
// legend line. The secrets are kept nowhere, so the rewriting cannot be undone: decompression
// returns the text as it stands.
//
// In a run it works as the core's secret guard: every slice is redacted before it is routed, and
// the redacted slice goes on to the plugin of its format. Asked as a plugin on its own, it claims
// exactly the slices that redaction changes.
//
// User files, read from the working directory each time the plugin is built (every module
// call): ".vantrel-redact.toml", one regular expression per line (the RE2 dialect of
// core/utils/regex.hpp: no look-around, no backreferences; a line that does not compile is
// skipped), and ".vantrel-redact-allowlist", exact texts a user pattern may match without being
// replaced. Blank lines and lines starting with "#" are skipped in both.

#include <absl/container/flat_hash_set.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/plugin_interface/secret_guard.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

// AWS access-key id, AWS secret-key assignment, GitHub token, authorization header, JSON web
// token, private-key block, URL credentials, language-model API key, generic secret assignment,
// secret flag, GitLab token, user option of curl and its kind, service tokens by their shape,
// Azure keys, .netrc password, command-line password of the MySQL clients, sshpass and
// redis-cli, Oracle thin connection, aws configure's secret prompt, docker registry login,
// kubeconfig client key, values of a Secret manifest, name and value pair in JSON, element named
// by a secret word, name and value pair in a YAML list, password of a statement that creates or
// changes a SQL user, private numbers of openssl's text form of a key, password lines of
// redis.conf.
inline constexpr std::size_t kSecretDetectorCount = 27;

class PrivacyPlugin final : public Plugin, public SecretGuard {
 public:
  static constexpr std::string_view kName = "privacy";
  static constexpr std::uint8_t kPriority = 0;

  static constexpr std::string_view kPatternFile = ".vantrel-redact.toml";
  static constexpr std::string_view kAllowlistFile = ".vantrel-redact-allowlist";

  // What the registry builds: the built-in detectors plus the user's pattern and allow-list
  // files of the working directory as they are now.
  PrivacyPlugin();
  // The built-in detectors only: no user patterns, an empty allow-list.
  static PrivacyPlugin base();
  // The built-in detectors with the user files at these paths (what the default constructor
  // does with the two names in the working directory).
  static PrivacyPlugin with_files(const std::filesystem::path& pattern_file,
                                  const std::filesystem::path& allowlist_file);

  // One compiled expression per usable line of the file, in file order; a missing or unreadable
  // file gives none.
  static std::vector<Regex> load_custom_patterns(const std::filesystem::path& path);
  // The usable lines of the file; a missing or unreadable file gives an empty set.
  static absl::flat_hash_set<std::string> load_allowlist(const std::filesystem::path& path);

  // The text with every secret replaced by its placeholder; the text itself when nothing is
  // found. Never fails.
  std::string redact_text(std::string_view text) const;
  // Whether redact_text would change the text.
  bool holds_secret(std::string_view text) const override;
  // redact_text in place; returns whether the text changed.
  bool redact_in_place(std::string& text) const;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;

  const SecretGuard* secret_guard() const override { return this; }

  // The secret guard: redact_text that says when nothing changed, the private-key blocks of a
  // whole input, privacy_tally and privacy_legend, and the metadata compress gives a redacted
  // slice.
  std::optional<std::string> redact(std::string_view text) const override;
  std::optional<std::string> redact_spanning(std::string_view text) const override;
  bool marks_spanning_secret(std::string_view part) const override;
  PlaceholderTally tally(std::string_view output) const override;
  std::string legend(const PlaceholderTally& shown) const override;
  void describe_redaction(std::map<std::string, std::string>& metadata) const override;

  std::size_t user_rule_count() const noexcept { return custom_patterns_.size(); }

 private:
  struct BaseTag {};
  explicit PrivacyPlugin(BaseTag);

  // The redaction; returns whether anything was replaced, `out` is written only then.
  bool redact_into(std::string_view text, std::string& out) const;

  std::vector<Regex> custom_patterns_;
  // The built-in detectors in their fixed order; shared handles on process-wide patterns.
  std::array<Regex, kSecretDetectorCount> detectors_;
  absl::flat_hash_set<std::string> allowlist_;
};

// The process-wide redactor with the built-in detectors only, built on first use.
const PrivacyPlugin& BUILTIN_REDACTOR();

// The built-in detectors, in their fixed order (see kSecretDetectorCount).
const std::array<Regex, kSecretDetectorCount>& BUILTIN_SECRET_DETECTORS();
// Bit d set for each detector d that could match somewhere in `text` (a cheap literal scan; a
// detector whose bit is clear has no match).
std::uint32_t candidate_secret_detectors(std::string_view text);
// Whether the scan leaves the generic assignment to run on an unchanged text: false where every
// key word it could take names a file's location; and whether that step, run alone on the text,
// redacts anything. The first false must make the second false.
bool generic_assignment_may_redact(std::string_view text);
bool generic_assignment_redacts(std::string_view text);

// The placeholders a text shows: how many, and bit i for the i-th row of the legend.
PlaceholderTally privacy_tally(std::string_view redacted);
// The legend line that heads a redacted text with three or more placeholders, or nothing; from
// the text itself, or from the tally of all the texts of a document.
std::string privacy_legend(std::string_view redacted);
std::string privacy_legend(const PlaceholderTally& shown);

}  // namespace vantrel::plugins
