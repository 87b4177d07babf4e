#include "core/compression/record_tags.hpp"

#include <absl/strings/string_view.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace vantrel {

namespace {

// Row tags are words of their own; "DUMMY|" or "JPG|" is no row.
constexpr std::string_view kRowTags[] = {"PG|", "MY|"};

constexpr RecordTag kTags[] = {
    {"json", "$JSON|"},
    {"yaml", "$YAML|"},
    {"toml_ini", "$TOML|"},
    {"web_log", "$W|"},
    {"smart_code", "$CODE|"},
    {"db_log", "PG|"},
    {"db_log", "MY|"},
    {"syslog", "$SYS|"},
    {"syslog", "$SYP|"},
    {"syslog", "$SY5|"},
    {"java_stack", "$JST|"},
    {"java_stack", "$JEX|"},
    {"java_stack", "$JCB|"},
    {"node_error", "$ND|"},
    {"python_traceback", "$PY|"},
    {"xcode_log", "$XC|"},
    {kPipelinePrefixPass, "$PL"},
    {kFuzzyDuplicatePass, "[FUZZY_DUP]"},
};
constexpr std::size_t kTagCount = std::size(kTags);
static_assert(kTagCount <= 32);

bool is_word_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_row_tag(std::string_view tag) noexcept {
  return std::find(std::begin(kRowTags), std::end(kRowTags), tag) != std::end(kRowTags);
}

}  // namespace

std::span<const RecordTag> record_tags() { return kTags; }

std::vector<std::string_view> owners_of_literal_tags(std::string_view text) {
  std::uint32_t found = 0;
  std::uint32_t bar_tags = 0;  // the tags whose first "|" ends them: one search for "|" finds them all
  for (std::size_t i = 0; i < kTagCount; ++i) {
    if (kTags[i].tag.find('|') == kTags[i].tag.size() - 1) bar_tags |= std::uint32_t{1} << i;
  }
  // The byte before the "|" of each such tag: most bars of a text (tables, pipes, a line of
  // nothing but bars) are passed over on it alone.
  bool last_byte[256] = {};
  for (std::size_t i = 0; i < kTagCount; ++i) {
    if ((bar_tags >> i) & 1u)
      last_byte[static_cast<unsigned char>(kTags[i].tag[kTags[i].tag.size() - 2])] = true;
  }
  const char* const base = text.data();
  for (std::size_t pos = 0; pos < text.size() && (found & bar_tags) != bar_tags;) {
    const void* hit = std::memchr(base + pos, '|', text.size() - pos);
    if (hit == nullptr) break;
    const std::size_t bar = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    pos = bar + 1;
    if (bar == 0 || !last_byte[static_cast<unsigned char>(base[bar - 1])]) continue;
    const std::string_view before = text.substr(0, pos);
    for (std::size_t i = 0; i < kTagCount; ++i) {
      const std::uint32_t bit = std::uint32_t{1} << i;
      if ((bar_tags & bit) == 0 || (found & bit) != 0) continue;
      const std::string_view tag = kTags[i].tag;
      if (!before.ends_with(tag)) continue;
      const std::size_t start = pos - tag.size();
      if (is_row_tag(tag) && start > 0 && is_word_byte(base[start - 1])) continue;
      found |= bit;
    }
  }
  for (std::size_t i = 0; i < kTagCount; ++i) {
    if ((bar_tags >> i) & 1u) continue;
    if (text.find(kTags[i].tag) != std::string_view::npos) found |= std::uint32_t{1} << i;
  }
  std::vector<std::string_view> owners;
  for (std::size_t i = 0; i < kTagCount; ++i) {
    if (((found >> i) & 1u) == 0) continue;
    if (std::find(owners.begin(), owners.end(), kTags[i].owner) == owners.end())
      owners.push_back(kTags[i].owner);
  }
  return owners;
}

void note_literal_tags(Dictionary& dictionary, std::span<const std::string_view> owners) {
  if (owners.empty()) return;
  StringMap& table = dictionary.custom[std::string(kLiteralTagsTable)];
  for (std::string_view owner : owners) table.try_emplace(std::string(owner), std::string());
}

bool restore_passes_over(const Dictionary& dictionary, std::string_view owner) {
  const auto table =
      dictionary.custom.find(absl::string_view(kLiteralTagsTable.data(), kLiteralTagsTable.size()));
  if (table == dictionary.custom.end()) return false;
  return table->second.contains(absl::string_view(owner.data(), owner.size()));
}

}  // namespace vantrel
