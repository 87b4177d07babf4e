#pragma once

// The "spring_boot" plugin, made for the start-up logs of Spring Boot applications and the
// Maven dependency downloads that often come before them. Each line is rewritten on its own: a
// repository download loses its punctuation and its address becomes a path reference; a Spring
// log line at INFO or DEBUG is cut to its logger (a package reference) and message, and a
// bean-initialisation message to "  Init bean " with the bean name as a macro reference. Other
// lines (WARN and ERROR lines among them) pass unchanged. Lossy: timestamps, levels, process
// ids and thread names are gone, and decompression gives the text back as it is.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class SpringBootPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "spring_boot";
  static constexpr std::uint8_t kPriority = 115;
  static constexpr CategoryClaim kCategories[] = {{"spring_boot"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  explicit SpringBootPlugin(bool compact_downloads = true, bool compact_lifecycle = true,
                            bool package_loggers = true)
      : compact_downloads_(compact_downloads),
        compact_lifecycle_(compact_lifecycle),
        package_loggers_(package_loggers) {}

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  // Thread tags become "[THREAD]" and hexadecimal context ids between slashes "/[CTX]/".
  std::string normalize(std::string_view text) const override;

  // The rewritten text of one slice; every written line ends with "\n".
  std::string compact(std::string_view text, const DictionaryEngine& engine) const;

 private:
  bool compact_downloads_;
  bool compact_lifecycle_;
  bool package_loggers_;
};

}  // namespace vantrel::plugins
