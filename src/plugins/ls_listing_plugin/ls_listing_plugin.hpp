#pragma once

// Listings whose lines give a date, a time, a size and a path, as object-store and archive
// listing commands print them ('2024-03-01 12:00:00      1024 logs/app.log'), their sizes padded
// so that every path begins at one column: rewritten as the first line, one "[LS] {} entries"
// count line and one row per entry with single spaces between the columns; other lines follow
// the rows. Lines of that shape whose columns are not lined up so (a server log with a thread
// number after its time, query results split by tabs) are no listing and stay as written.
// Decompression resolves dictionary references.
//
// Long listings of `ls -l`, `ls -lR` and `find -ls` ('drwxr-xr-x  2 root root  4096 Dec 13 00:13
// src') keep every line in its place, directory lines and totals too; an entry's columns before
// its name are single-spaced, the name stays as written.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class LsListingPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "ls_listing";
  static constexpr std::uint8_t kPriority = 165;

  LsListingPlugin() = default;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  // Claimed with 0.9 when at least five non-blank lines, and at least half of them, are entries
  // whose paths line up behind padded sizes; or five are long entries and, with as many totals
  // and directory lines at most, half.
  Detection detect(const Slice& slice) const override;
  float highest_confidence() const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // The rewritten listing, or the text unchanged when it holds four entries or fewer, or entries
  // whose paths do not line up behind padded sizes.
  static std::string compact_listing(std::string_view text);
  // The long listing with its entries' columns single-spaced (line ends become "\n", leading
  // white space goes), or the text unchanged when it holds four long entries or fewer.
  static std::string squeeze_long_listing(std::string_view text);
};

}  // namespace vantrel::plugins
