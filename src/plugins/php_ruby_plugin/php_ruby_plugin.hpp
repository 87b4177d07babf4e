#pragma once

// PHP fatal errors and stack traces, Laravel's logs (Monolog lines with the traces of their
// exceptions), Ruby on Rails and rake failures, and the HTML error pages of PHP frameworks
// (Whoops, Symfony). On an HTML page every tag is removed so that only the
// message and the trace remain; that is not reversible, so decompression returns its text as
// it stands.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class PhpRubyPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "php_ruby";
  static constexpr std::uint8_t kPriority = 85;
  static constexpr CategoryClaim kCategories[] = {{"php_ruby"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  PhpRubyPlugin() = default;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  // PHP and Ruby error markers and Laravel logs claim with 0.9, framework error-page markers with
  // 0.95.
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  // The paths of the frames, which a trace repeats from its first frame to its last.
  const std::vector<std::string>& next_plugins() const override {
    static const std::vector<std::string> kNext{"smart_path"};
    return kNext;
  }
  // Tags removed (when strip_tags is set) and 32-digit lower-case hexadecimal ids turned into
  // "[ID]".
  std::string normalize(std::string_view text) const override;

  // Every match of "<[^>]*>" removed, line breaks inside a tag included. This does not parse
  // HTML: a '<' in a message followed later by a '>' takes the text between with it.
  static std::string strip_html(std::string_view text);

  // Whether most of the opening lines are a Laravel log's own ("[2026-12-13 10:00:01]
  // production.ERROR: ...", "[stacktrace]", "#0 /var/www/html/app/X.php(31): f()", "\"} "), one of
  // them an entry's head.
  static bool is_laravel_log(std::string_view text);

  // Whether compress strips the tags of pages holding "<html>" or "<div".
  bool strip_tags = true;
};

}  // namespace vantrel::plugins
