#pragma once

// Framework detection rules: JSON rule files that teach the structured slicer to give a line
// written in some framework's or language's syntax a slice type of its own. The files are read
// once per process, on first use, from "<config>/frameworks" and "<config>/languages"; a bad
// file is skipped with a log record, never an error for the caller.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/strict_json/reader.hpp"
#include "core/text_slicer/slice.hpp"
#include "core/utils/result.hpp"

namespace vantrel {

enum class FeaturePatternType : std::uint8_t {
  Contains,
  StartsWith,
  EndsWith,
  Regex,
  PrefixChar,
  PairedDelimiters,
};

// The name as written in rule files ("contains", "starts_with", ...).
std::string_view to_string(FeaturePatternType type);
std::optional<FeaturePatternType> feature_pattern_type_from_name(std::string_view name);

// The same record in the file and in memory.
struct FeaturePattern {
  FeaturePatternType pattern_type = FeaturePatternType::Contains;
  std::string pattern;
  std::optional<std::string> end_delimiter;
};

struct DetectionRule {
  // At least one pattern matches (an empty list never holds).
  struct Any {
    std::vector<FeaturePattern> patterns;
  };
  // Every pattern matches (an empty list always holds).
  struct All {
    std::vector<FeaturePattern> patterns;
  };
  // Every required pattern matches, and the optional list is empty or one of it matches.
  struct Combo {
    std::vector<FeaturePattern> required;
    std::vector<FeaturePattern> optional;
  };

  std::variant<Any, All, Combo> rule;
};

// A rule object of a file maps one to one onto a DetectionRule.
using DetectionRuleFile = DetectionRule;

// One rule file as read.
struct FrameworkConfigFile {
  std::string name;
  SliceType slice_type = SliceType::Unknown;
  std::uint8_t priority = 0;
  std::optional<std::string> description;
  std::vector<DetectionRuleFile> rules;
};

struct FrameworkDetectionConfig {
  std::vector<DetectionRule> rules;  // in file order
  std::string name;
  SliceType slice_type = SliceType::Unknown;
  std::uint8_t priority = 0;

  static FrameworkDetectionConfig from(FrameworkConfigFile file);
};

// Reads one rule file's text strictly (unknown keys ignored, repeated or missing required keys
// rejected, names of slice types, rule tags and pattern types spelled exactly).
Result<FrameworkConfigFile, json::ReadError> parse_framework_config_file(std::string_view text);

class ConfigLoader {
 public:
  explicit ConfigLoader(std::filesystem::path config_dir) : config_dir_(std::move(config_dir)) {}

  // A loader on the configuration directory resolved from the working directory and the
  // running executable's location.
  static ConfigLoader create();
  static std::filesystem::path resolve_config_dir();

  const std::filesystem::path& config_dir() const noexcept { return config_dir_; }

  // The configurations of "frameworks" and then "languages", ordered by priority (highest
  // first, equal priorities in collection order). An unlistable directory or unreadable entry
  // fails the whole load; a bad file is only skipped.
  Result<std::vector<FrameworkDetectionConfig>, std::string> load_all_configs() const;
  // The configurations of the ".json" files of one directory, in listing order.
  Result<std::vector<FrameworkDetectionConfig>, std::string> load_configs_from_dir(
      const std::filesystem::path& dir) const;

 private:
  std::filesystem::path config_dir_;
};

// The process-wide list of configurations, ordered by priority; built by the first call,
// from then on never changed (a failed load leaves it empty for the rest of the process).
std::span<const FrameworkDetectionConfig> get_framework_configs();

// Whether the text satisfies every rule of the configuration (never when it has no rules).
bool detect_framework_syntax(std::string_view text, const FrameworkDetectionConfig& config);
// Whether one pattern matches the text.
bool match_pattern(std::string_view text, const FeaturePattern& pattern);

// A path between double quotes, with backslashes, double quotes and control characters escaped.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace vantrel
