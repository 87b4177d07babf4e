#pragma once

// The "node_error" plugin, made for Node.js runtime errors: an error header line
// ('TypeError: Cannot read properties of undefined') and its "at" frames. Headers become
// "$ND|EX|" records, frames "$ND|FL|" records with the file as a readable path token and the
// usual four-blank indent as "4"; unfamiliar warning classes go to the dictionary. Lines that
// would not come back byte for byte stay as they are. Decompression expands the records.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

class NodeErrorPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "node_error";
  static constexpr std::uint8_t kPriority = 85;
  static constexpr std::string_view kRecordTags[] = {"$ND|"};
  // A node document starts with the nodejs plugin; this one is its second candidate.
  static constexpr CategoryClaim kCategories[] = {{"node", 1}};
  static constexpr PluginFacts kFacts{.record_tags = kRecordTags, .categories = kCategories};

  NodeErrorPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  const std::vector<std::string>& next_plugins() const override {
    static const std::vector<std::string> kNext{"smart_path"};
    return kNext;
  }

 private:
  bool is_header(std::string_view line) const;
  bool is_frame(std::string_view line) const;
  bool ends_in_crash(std::string_view text) const;

  // Shared handles on the process-wide compiled patterns.
  Regex header_re_;
  Regex frame_re_;
};

}  // namespace vantrel::plugins
