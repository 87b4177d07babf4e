/*
 * Reads the optional feature file and folds it into the classifier. load reads the file as UTF-8,
 * and parse walks the JSON with a strict reader, taking token weights from numbers or decimal
 * strings and keeping only positive finite ones. Duplicate keys fail the parse, and a category
 * value that is not an object rejects the file after the walk. merge_into_model hands each
 * recognised category's weights to append_features, so the likelihood table must be rebuilt
 * afterwards.
 */
#include "core/category_model/feature_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "core/plugin_config_loader/plugin_config_loader.hpp"
#include "core/strict_json/reader.hpp"
#include "core/utils/file.hpp"
#include "utils/unicode.hpp"

namespace vantrel::feature_reader {
namespace {

constexpr std::string_view FEATURE_FILE_NAME = "classifier_features.json";

FeatureError io_error(std::string detail) { return FeatureError{FeatureError::Kind::Io, std::move(detail)}; }

// The system's message for err, followed by the number itself.
std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

// A plain decimal number: optional sign, digits with an optional fraction, optional
// exponent; nothing around it. Spellings of infinity and NaN are not weights.
std::optional<double> parse_decimal(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  // from_chars takes no leading '+', so the sign is stepped over here and applied at the end.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t number_start = i;
  std::size_t mantissa_digits = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa_digits += digits();
  }
  // At least one mantissa digit is needed, on either side of the point, so "", "+", "." and ".e5"
  // are rejected.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  // Trailing bytes, as in "1.5x" or "2e3 ", reject the string.
  if (i != s.size()) return std::nullopt;

  double value = 0.0;
  const char* first = s.data() + number_start;
  const auto res = std::from_chars(first, s.data() + s.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // Too small to represent counts as zero, too large as infinite; neither is a usable weight.
    return std::nullopt;
  }
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  // Worked example: "-2.5e1" parses "2.5e1" to 25 and returns -25, which usable_weight then drops.
  return s.front() == '-' ? -value : value;
}

// Zero, negatives, infinities and NaN all fail.
bool usable_weight(double w) { return w > 0.0 && std::isfinite(w); }

struct ParsedFile {
  FileFeatures features;
  std::set<std::string> non_object_categories;
};

ParsedFile read_feature_file(json::Reader& r) {
  if (r.peek() != json::Reader::Type::Object) r.fail_invalid_type("a map");
  ParsedFile out;
  std::set<std::string, std::less<>> seen_categories;
  r.read_object([&](std::string_view name) {
    // A repeated category name fails the parse instead of one value silently replacing the other.
    if (!seen_categories.emplace(name).second) r.fail(fmt::format("duplicate field `{}`", name));
    if (r.peek() != json::Reader::Type::Object) {
      // Skipped so the walk can finish; parse then rejects the file for it.
      r.skip_value();
      out.non_object_categories.emplace(name);
      return;
    }
    // The category gets an entry even if none of its tokens survive; merge_into_model skips such
    // empty ones.
    auto& tokens = out.features[std::string(name)];
    std::set<std::string, std::less<>> seen_tokens;
    r.read_object([&](std::string_view token) {
      if (!seen_tokens.emplace(token).second) r.fail(fmt::format("duplicate field `{}`", token));
      std::optional<double> weight;
      switch (r.peek()) {
        case json::Reader::Type::Number:
          weight = r.read_f64();
          break;
        case json::Reader::Type::String:
          // A quoted weight such as "0.75" counts if it is a plain decimal. Values of other kinds
          // leave no weight, and the token is dropped.
          weight = parse_decimal(r.read_string());
          break;
        default:
          r.skip_value();
          break;
      }
      if (weight && usable_weight(*weight)) tokens[std::string(token)] = *weight;
    });
  });
  return out;
}

Result<std::string, FeatureError> read_text(const std::filesystem::path& path) {
  auto text = read_regular_utf8_file(path);
  if (text) return std::move(text).value();
  const FileReadError& e = text.error();
  // The OS error text is preferred where there is an error number; otherwise the reader's own
  // message is used.
  return make_err(io_error(e.os_error != 0 ? os_error_text(e.os_error) : e.message));
}

}  // namespace

std::filesystem::path general_config_dir() { return PluginConfigLoader::resolve_config_dir(); }

std::filesystem::path default_feature_lib_path(const std::filesystem::path& config_dir) {
  if (const char* value = std::getenv("VT_CC_FEATURE_LIB")) {
    const std::string_view v(value);
    if (unicode::is_valid_utf8(v) && !unicode::trim(v).empty()) return std::filesystem::path(v);
  }
  return config_dir / FEATURE_FILE_NAME;
}

std::filesystem::path default_feature_lib_path() { return default_feature_lib_path(general_config_dir()); }

Result<FileFeatures, FeatureError> parse(std::string_view text) {
  auto parsed = json::parse<ParsedFile>(text, read_feature_file);
  if (!parsed) return make_err(FeatureError{FeatureError::Kind::Json, parsed.error().to_string()});
  ParsedFile& file = parsed.value();
  // Only the first offending name in sorted order is reported.
  if (!file.non_object_categories.empty()) {
    return make_err(io_error(fmt::format("类别 '{}' 的值不是对象", *file.non_object_categories.begin())));
  }
  return std::move(file.features);
}

Result<FileFeatures, FeatureError> load(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A failed status check also counts as absence and yields no features, not an error.
  if (ec || !std::filesystem::exists(status)) return FileFeatures{};
  auto text = read_text(path);
  if (!text) return make_err(std::move(text.error()));
  return parse(text.value());
}

void merge_into_model(NaiveBayesClassifier& model, FileFeatures features) {
  for (auto& [name, tokens] : features) {
    const Category category = Category::from_name(name);
    // from_name maps unknown names to GenericText, so only names that spell their category exactly
    // get through.
    if (category.as_str() != name) continue;
    std::vector<std::pair<std::string, double>> pairs;
    for (auto& [token, weight] : tokens) {
      // This guard also holds for maps that did not come from parse.
      if (weight > 0.0) pairs.emplace_back(token, weight);
    }
    if (!pairs.empty()) model.append_features(category, std::move(pairs));
  }
}

}  // namespace vantrel::feature_reader
