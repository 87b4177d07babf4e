#pragma once

// The "webpack_vite" plugin, made for the console output of the webpack and vite bundlers. It
// drops banner lines (webpack version, short hash, build time and date), folds runs of
// hot-module updates, module-group listings, emitted-asset tables, "modules transformed" and
// built-module lines into one count line each, keeps runs of warnings as they are, turns long
// hexadecimal content hashes into dictionary references and closes with a count of the error and
// warning lines it saw ("[BUILD_SUMMARY] "). The folds are lossy; decompression gives the text
// back unchanged (the dictionary restores the hashes).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class WebpackVitePlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "webpack_vite";
  static constexpr std::uint8_t kPriority = 82;
  static constexpr CategoryClaim kCategories[] = {{"web"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext&) const override { return text; }
  // Hashes and timings replaced by "[HASH]" and "[TIME]", so that two builds compare equal.
  std::string normalize(std::string_view text) const override;
};

namespace webpack_vite {

// The error and warning lines one compression has seen.
class ErrorClassifier {
 public:
  void classify_error(std::string_view line);
  void classify_warning(std::string_view line);
  // "[BUILD_SUMMARY] {} errors, {} warnings", either part left out when its count is 0; nothing
  // when both are.
  std::optional<std::string> generate_summary() const;

 private:
  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
};

// Banner lines that carry nothing a reader needs.
bool is_noise_line(std::string_view line);
// The first size on the line ('1.2 KiB', '2.0 MiB', '3.5 kB') in KiB.
std::optional<double> extract_size_kb(std::string_view line);

}  // namespace webpack_vite

}  // namespace vantrel::plugins
