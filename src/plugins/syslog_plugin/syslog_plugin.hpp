#pragma once

// The "syslog" plugin, made for syslog files and streams: classic (RFC 3164 style) lines, "May 14
// 08:00:01 host proc[pid]: message" (the process may carry its module: "sshd(pam_unix)[21]"),
// with or without fractions of a second, with an ISO time
// (journalctl's short-iso forms), with the priority a socket reader or `logger -s` shows
// ("<13>May 14 ..."), without a host (what a program hands the local socket), and RFC 5424 lines
// ("<34>1 2026-12-13T03:06:07.123Z host app 1234 ID47 - message"). Each such line becomes a
// record: "$SYS|time|host|proc|pid|msg" for a classic line, "$SYP|pri|time|host|proc|pid|msg"
// (host "-" for none) for one with a priority or without a host, "$SY5|pri|time|host|app|procid|
// msgid|sd|msg" for RFC 5424. A record leaves empty what equals the record before it (the time,
// the host, the process name and, with the name left out, its pid; each RFC 5424 header field)
// and writes the clock alone of a time on the same date, so that what repeats on every line is
// written once. The message is written as the line has it; a line that reports a failure keeps in
// its record the words that make it one, its head may be left out all the same
// (plugins/common/record_words.hpp). Decompression turns
// the records back into the lines, byte for byte, reading them in order: a line whose spacing the
// record could not give back stays as it is. Records of host or process names given as macro
// references still restore.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"
#include "plugins/common/record_words.hpp"

namespace vantrel::plugins {

class SyslogPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "syslog";
  static constexpr std::uint8_t kPriority = 160;
  static constexpr std::string_view kRecordTags[] = {"$SYS|", "$SYP|", "$SY5|"};
  static constexpr CategoryClaim kCategories[] = {{"syslog"}};
  static constexpr PluginFacts kFacts{
      .record_tags = kRecordTags, .categories = kCategories, .records_fold_by_shape = true};

  SyslogPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  // The time, host, process and pid before the message of a syslog line (RFC 5424's header and
  // structured data).
  std::size_t line_head(std::string_view line) const override;
  const std::vector<std::string>& next_plugins() const override {
    static const std::vector<std::string> kNext{"smart_path"};
    return kNext;
  }
  // A short syslog document: its first line and the syslog lines right after it (as records),
  // and the rest of the text from its first other line on.
  std::optional<std::pair<std::string, std::string>> peel_document(std::string_view text) const override;

 private:
  // The fields of the record written last, views of the text.
  struct LineCarry {
    std::string_view time, host, proc, pid;
    bool any = false;
    std::array<std::string_view, 8> rfc5424{};  // the fields of the last RFC 5424 record
    bool any_5424 = false;
  };
  // Appends the record of a syslog line after the record `carry` describes, and says whether
  // the line was one the record restores exactly.
  bool append_record(std::string_view line, std::string& out, LineCarry& carry) const;
  bool append_5424_record(std::string_view line, std::string& out, LineCarry& carry) const;
  bool is_syslog_line(std::string_view line) const;

  // Shared handle on the process-wide compiled pattern.
  Regex line_re_;
  Regex rfc5424_re_;
};

}  // namespace vantrel::plugins
