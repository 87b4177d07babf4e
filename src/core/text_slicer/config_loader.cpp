/*
 * Loads the framework and language detection configs from JSON files and tests text against them.
 * ConfigLoader::create picks a config directory; load_all_configs reads its frameworks/ and
 * languages/ subdirectories through load_configs_from_dir. That function parses each .json file
 * with the strict reader (read_config_file, then read_rule, then read_patterns) and skips any file
 * that cannot be read or parsed, with a warning. The results are merged and sorted by descending
 * priority, and get_framework_configs builds them once for the whole process.
 * detect_framework_syntax needs every rule of a config to hold, and each rule is tested pattern by
 * pattern with match_pattern.
 */
#include "core/text_slicer/config_loader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <utility>

#include "utils/i18n/i18n.hpp"
#include "core/tracing/observability.hpp"
#include "core/utils/file.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel {

namespace {

constexpr std::string_view kLogTarget = "vantrel::text_slicer::config_loader";

// The position of each name is the FeaturePatternType value. to_string indexes by the value and
// feature_pattern_type_from_name casts the index back, so reordering these names changes both
// directions of the mapping.
constexpr std::array<std::string_view, 6> kPatternTypeNames = {
    "contains", "starts_with", "ends_with", "regex", "prefix_char", "paired_delimiters",
};

// The position of each tag picks the variant in read_rule's switch: 0 is Any, 1 is All and 2 is
// Combo.
constexpr std::array<std::string_view, 3> kRuleTags = {"any", "all", "combo"};

// "`a`, `b`, `c`" as the reader words the expected names of an enumeration.
template <typename Names>
std::string one_of(const Names& names) {
  // For example, the names a and b give "one of `a`, `b`"; an empty list gives just "one of ".
  std::string out = "one of ";
  bool first = true;
  for (std::string_view n : names) {
    if (!first) out.append(", ");
    first = false;
    out.append(fmt::format("`{}`", n));
  }
  return out;
}

std::vector<std::string_view> slice_type_names() {
  std::vector<std::string_view> names;
  names.reserve(kSliceTypeCount);
  // This assumes the SliceType values run from 0 to kSliceTypeCount - 1 with no gaps.
  for (std::size_t i = 0; i < kSliceTypeCount; ++i) names.push_back(to_string(static_cast<SliceType>(i)));
  return names;
}

FeaturePatternType read_pattern_type(json::Reader& r) {
  const std::string name = r.read_string();
  if (auto t = feature_pattern_type_from_name(name)) return *t;
  r.fail(fmt::format("unknown variant `{}`, expected {}", name, one_of(kPatternTypeNames)));
}

SliceType read_slice_type(json::Reader& r) {
  const std::string name = r.read_string();
  if (auto t = slice_type_from_name(name)) return *t;
  r.fail(fmt::format("unknown variant `{}`, expected {}", name, one_of(slice_type_names())));
}

FeaturePattern read_feature_pattern(json::Reader& r) {
  FeaturePattern p;
  // The second entry of each field marks it as required; only end_delimiter may be left out.
  const std::array<json::Field, 3> fields = {{
      {"pattern_type", true, [&](json::Reader& rr) { p.pattern_type = read_pattern_type(rr); }},
      {"pattern", true, [&](json::Reader& rr) { p.pattern = rr.read_string(); }},
      {"end_delimiter", false,
       [&](json::Reader& rr) { p.end_delimiter = rr.read_optional([&] { return rr.read_string(); }); }},
  }};
  json::read_struct(r, "struct FeaturePattern", fields);
  return p;
}

std::vector<FeaturePattern> read_patterns(json::Reader& r) {
  std::vector<FeaturePattern> out;
  // The index is unused, and patterns keep the order they have in the array.
  r.read_array([&](std::size_t) { out.push_back(read_feature_pattern(r)); });
  return out;
}

// A rule object is tagged by its "type" member, which may come after the members it governs.
// Every other member is therefore set aside as raw text and read once the tag is known; errors
// found then are reported at the end of the object, as with any buffered record.
DetectionRuleFile read_rule(json::Reader& r, std::string_view doc) {
  // A non-object is rejected before any member is read, so the error names the tagged enum.
  if (r.peek() != json::Reader::Type::Object) r.fail_invalid_type("internally tagged enum DetectionRuleFile");
  std::optional<std::string> tag;
  std::vector<std::pair<std::string, std::string_view>> members;
  r.read_object([&](std::string_view key) {
    if (key == "type") {
      // A second "type" is an error. Other repeated keys are all kept in members and are caught
      // only for the names that patterns_of looks up.
      if (tag) r.fail("duplicate field `type`");
      tag = r.read_string();
      return;
    }
    std::string name(key);
    // The reader's offsets before and after skip_value bound the member's raw JSON inside doc.
    // This holds only while r reads exactly doc, which parse_framework_config_file ensures by
    // passing the same text to both.
    const std::size_t start = r.offset();
    r.skip_value();
    members.emplace_back(std::move(name), doc.substr(start, r.offset() - start));
  });
  // A missing or unknown tag is found only after the whole object has been read.
  if (!tag) r.fail("missing field `type`");
  const auto tag_at = std::find(kRuleTags.begin(), kRuleTags.end(), *tag);
  if (tag_at == kRuleTags.end()) {
    r.fail(fmt::format("unknown variant `{}`, expected {}", *tag, one_of(kRuleTags)));
  }

  // One list of patterns named `name`; duplicates and absence are errors of the variant's record.
  auto patterns_of = [&](std::string_view name) {
    // Members whose names are never looked up here are ignored without error.
    const std::string_view* raw = nullptr;
    for (const auto& [key, text] : members) {
      if (key != name) continue;
      if (raw) r.fail(fmt::format("duplicate field `{}`", name));
      raw = &text;
    }
    if (!raw) r.fail(fmt::format("missing field `{}`", name));
    std::vector<FeaturePattern> out;
    // The saved slice is parsed again by a separate reader. Its error message is raised unchanged
    // on the outer reader.
    if (auto err = json::run_reader(*raw, [&](json::Reader& sub) { out = read_patterns(sub); })) {
      r.fail(std::move(err->message));
    }
    return out;
  };

  switch (tag_at - kRuleTags.begin()) {
    case 0:
      return DetectionRule{DetectionRule::Any{patterns_of("patterns")}};
    case 1:
      return DetectionRule{DetectionRule::All{patterns_of("patterns")}};
    default: {
      // Both lists must be present, although either may be an empty array. required is read before
      // optional, so a fault in required is the one reported.
      auto required = patterns_of("required");
      auto optional = patterns_of("optional");
      return DetectionRule{DetectionRule::Combo{std::move(required), std::move(optional)}};
    }
  }
}

FrameworkConfigFile read_config_file(json::Reader& r, std::string_view doc) {
  FrameworkConfigFile f;
  const std::array<json::Field, 5> fields = {{
      {"name", true, [&](json::Reader& rr) { f.name = rr.read_string(); }},
      {"slice_type", true, [&](json::Reader& rr) { f.slice_type = read_slice_type(rr); }},
      {"priority", true, [&](json::Reader& rr) { f.priority = rr.read_u8(); }},
      {"description", false,
       [&](json::Reader& rr) { f.description = rr.read_optional([&] { return rr.read_string(); }); }},
      {"rules", true,
       [&](json::Reader& rr) {
         // Clearing first makes the vector hold only the array read by this call.
         f.rules.clear();
         rr.read_array([&](std::size_t) { f.rules.push_back(read_rule(rr, doc)); });
       }},
  }};
  json::read_struct(r, "struct FrameworkConfigFile", fields);
  return f;
}

// The whole file, or the system's error text. A file that is not UTF-8 counts as unreadable.
Result<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  auto text = read_regular_utf8_file(path);
  if (text) return std::move(text).value();
  return make_err(std::move(text).error().message);
}

bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  // With the error_code overload, a failed check counts as absent and does not throw.
  return std::filesystem::exists(p, ec);
}

bool any_matches(std::string_view text, const std::vector<FeaturePattern>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return match_pattern(text, p); });
}

bool all_match(std::string_view text, const std::vector<FeaturePattern>& patterns) {
  return std::all_of(patterns.begin(), patterns.end(), [&](const auto& p) { return match_pattern(text, p); });
}

bool rule_holds(std::string_view text, const DetectionRule& rule) {
  if (const auto* any = std::get_if<DetectionRule::Any>(&rule.rule)) return any_matches(text, any->patterns);
  if (const auto* all = std::get_if<DetectionRule::All>(&rule.rule)) return all_match(text, all->patterns);
  const auto& combo = std::get<DetectionRule::Combo>(rule.rule);
  // For example, empty required and empty optional lists hold for any text, and a non-empty
  // optional list needs one match.
  return all_match(text, combo.required) && (combo.optional.empty() || any_matches(text, combo.optional));
}

std::vector<FrameworkDetectionConfig> build_framework_configs() {
  // On failure a warning is logged and detection runs with no configs.
  auto loaded = ConfigLoader::create().load_all_configs();
  if (!loaded) {
    obs::log_lazy(obs::Level::Warn, kLogTarget,
                  [&] { return i18n::t1("core_framework_config_summary_failed", loaded.error()); });
    return {};
  }
  obs::log_lazy(obs::Level::Info, kLogTarget,
                [&] { return i18n::t1("core_framework_config_summary_loaded", loaded->size()); });
  return std::move(loaded).value();
}

}  // namespace

std::string_view to_string(FeaturePatternType type) {
  return kPatternTypeNames[static_cast<std::size_t>(type)];
}

std::optional<FeaturePatternType> feature_pattern_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kPatternTypeNames.size(); ++i) {
    if (kPatternTypeNames[i] == name) return static_cast<FeaturePatternType>(i);
  }
  return std::nullopt;
}

// The description is dropped.
FrameworkDetectionConfig FrameworkDetectionConfig::from(FrameworkConfigFile file) {
  FrameworkDetectionConfig c;
  c.rules = std::move(file.rules);
  c.name = std::move(file.name);
  c.slice_type = file.slice_type;
  c.priority = file.priority;
  return c;
}

Result<FrameworkConfigFile, json::ReadError> parse_framework_config_file(std::string_view text) {
  // The lambda gives read_rule the same text the reader walks, so the raw member slices line up.
  return json::parse<FrameworkConfigFile>(text, [&](json::Reader& r) { return read_config_file(r, text); });
}

std::string quoted_path(const std::filesystem::path& path) {
  return json::debug_quote(path.native(), {.utf8 = true, .upper_hex = true, .escape_c1 = true});
}

std::filesystem::path ConfigLoader::resolve_config_dir() {
  // The search order is ./config relative to the working directory, then config beside the
  // executable, then base/../../config, which is returned without checking. For example, an
  // executable at /opt/x/bin/tool tries /opt/x/bin/config and then returns
  // /opt/x/bin/../../config.
  const std::filesystem::path local = "config";
  if (path_exists(local)) return local;
  std::error_code ec;
  std::filesystem::path base = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    base = ".";
  } else {
    base = base.parent_path();
    if (base.empty()) base = ".";
  }
  std::filesystem::path beside = base / "config";
  if (path_exists(beside)) return beside;
  return base / "../../config";
}

ConfigLoader ConfigLoader::create() { return ConfigLoader(resolve_config_dir()); }

Result<std::vector<FrameworkDetectionConfig>, std::string> ConfigLoader::load_all_configs() const {
  const std::filesystem::path frameworks = config_dir_ / "frameworks";
  const std::filesystem::path languages = config_dir_ / "languages";
  const bool have_frameworks = path_exists(frameworks);
  const bool have_languages = path_exists(languages);
  // When both subdirectories are absent the error is only logged, and the result is an empty
  // success.
  if (!have_frameworks && !have_languages) {
    obs::log_lazy(obs::Level::Error, kLogTarget, [&] {
      return fmt::format(
          "E_FRAMEWORK_CONFIG_DIR_MISSING:{} (frameworks/ and languages/ both absent;                  "
          "framework/language detection will run with ZERO configs)",
          quoted_path(config_dir_));
    });
  }
  std::vector<FrameworkDetectionConfig> all;
  for (const auto& [present, dir] :
       {std::pair{have_frameworks, &frameworks}, std::pair{have_languages, &languages}}) {
    if (!present) continue;
    auto configs = load_configs_from_dir(*dir);
    // A directory-level error aborts the whole load, while per-file errors below only skip that
    // file.
    if (!configs) return make_err(std::move(configs).error());
    for (auto& c : *configs) all.push_back(std::move(c));
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.priority > b.priority; });
  return all;
}

Result<std::vector<FrameworkDetectionConfig>, std::string> ConfigLoader::load_configs_from_dir(
    const std::filesystem::path& dir) const {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec)
    return make_err(fmt::format("{}:{}:{}", "E_FRAMEWORK_CONFIG_READ_DIR", quoted_path(dir), ec.message()));
  std::vector<FrameworkDetectionConfig> configs;
  // increment reports through ec; the loop stops and the error is returned after it, discarding
  // the configs already read.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    if (path.extension() != ".json") continue;
    auto text = read_text_file(path);
    if (!text) {
      obs::log_lazy(obs::Level::Warn, kLogTarget, [&] {
        return i18n::t2(
            "core_framework_config_load_failed", quoted_path(path),
            fmt::format("{}:{}:{}", "E_FRAMEWORK_CONFIG_READ_FILE", quoted_path(path), text.error()));
      });
      continue;
    }
    auto file = parse_framework_config_file(*text);
    if (!file) {
      obs::log_lazy(obs::Level::Warn, kLogTarget, [&] {
        return i18n::t2("core_framework_config_load_failed", quoted_path(path),
                        fmt::format("{}:{}:{}", "E_FRAMEWORK_CONFIG_PARSE_JSON", quoted_path(path),
                                    file.error().to_string()));
      });
      continue;
    }
    FrameworkDetectionConfig config = FrameworkDetectionConfig::from(std::move(file).value());
    obs::log_lazy(obs::Level::Info, kLogTarget,
                  [&] { return i18n::t2("core_framework_config_loaded", config.name, quoted_path(path)); });
    configs.push_back(std::move(config));
  }
  if (ec) return make_err(fmt::format("{}:{}", "E_FRAMEWORK_CONFIG_READ_ENTRY", ec.message()));
  return configs;
}

std::span<const FrameworkDetectionConfig> get_framework_configs() {
  // The function-local static is built on the first call only, so a failed load is not retried
  // later in the process.
  static const std::vector<FrameworkDetectionConfig> FRAMEWORK_CONFIGS = build_framework_configs();
  return FRAMEWORK_CONFIGS;
}

bool match_pattern(std::string_view text, const FeaturePattern& pattern) {
  const std::string_view p = pattern.pattern;
  switch (pattern.pattern_type) {
    case FeaturePatternType::Contains:
      return contains(text, p);
    case FeaturePatternType::StartsWith:
      // Leading Unicode white space is trimmed before the comparison; EndsWith trims trailing
      // white space the same way.
      return unicode::trim_start(text).starts_with(p);
    case FeaturePatternType::EndsWith:
      return unicode::trim_end(text).ends_with(p);
    case FeaturePatternType::PrefixChar: {
      // Only the first occurrence counts. With pattern "@", text "x @Foo" gives rest "Foo" and
      // matches, while "a@@b" gives "@b", which repeats the marker and fails. An empty pattern is
      // found at 0, so the text's first character decides.
      const std::size_t at = text.find(p);
      if (at == std::string_view::npos) return false;
      // The piece up to the next occurrence: empty when the text ends or repeats the marker.
      const std::string_view rest = text.substr(at + p.size());
      if (rest.empty() || (!p.empty() && rest.starts_with(p))) return false;
      std::size_t i = 0;
      return unicode::is_alphabetic(unicode::decode_utf8(rest, i));
    }
    case FeaturePatternType::PairedDelimiters:
      // Both delimiters only need to appear somewhere, in any order. Without an end delimiter the
      // start one alone is enough.
      if (!contains(text, p)) return false;
      return !pattern.end_delimiter || contains(text, *pattern.end_delimiter);
    case FeaturePatternType::Regex:
      // Accepted in files but without a meaning yet: such a pattern never matches.
      return false;
  }
  // This is reached only for a value outside the enumerators above.
  return false;
}

bool detect_framework_syntax(std::string_view text, const FrameworkDetectionConfig& config) {
  // Without this check, std::all_of over no rules would be true and a config with no rules would
  // match any text.
  if (config.rules.empty()) return false;
  return std::all_of(config.rules.begin(), config.rules.end(),
                     [&](const DetectionRule& rule) { return rule_holds(text, rule); });
}

}  // namespace vantrel
