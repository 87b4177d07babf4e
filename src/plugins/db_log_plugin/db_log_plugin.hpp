#pragma once

// The "db_log" plugin, made for database server logs: PostgreSQL (default "%m [%p] " prefix, and
// Debian's, which adds "%q%u@%d " for the user and database of a session: kept after the pid),
// MySQL error logs (microsecond UTC timestamps), MariaDB's ("2026-12-13  0:20:07 0 [Note] ..."),
// MongoDB structured JSON lines and Redis. A PostgreSQL log under a log_line_prefix of the
// user's own (a time with its zone, the pid in brackets, then any fields) is read where the
// level word follows a prefix whose shape repeats from line to line; the prefix's other fields
// are kept after the pid as its session. Each
// recognised line becomes a short pipe row that keeps the process or thread id, the level and
// the message and drops the timestamp; "!" in front of the tag marks error and warning levels.
// Other lines pass unchanged. Decompression turns PostgreSQL and MySQL rows into a readable
// bracketed line ("[PG] pid=4711 ERROR: ..."); MongoDB and Redis rows stay as written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/strict_json/value.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

class DbLogPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "db_log";
  static constexpr std::uint8_t kPriority = 165;
  static constexpr std::string_view kRecordTags[] = {"PG|", "MY|"};
  static constexpr CategoryClaim kCategories[] = {{"db_log"}};
  static constexpr PluginFacts kFacts{.record_tags = kRecordTags, .categories = kCategories};

  DbLogPlugin();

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

  // The row of one log line, or nothing when no recogniser takes it.
  std::optional<std::string> compact_db_line(std::string_view line) const;
  // The row of a MongoDB structured (JSON) log line.
  static std::optional<std::string> compact_mongo_json_line(std::string_view line);
  // The SQL of a PostgreSQL duration message, on one line and at most 120 bytes (then "...").
  static std::string compact_query_label(std::string_view message);
  static std::string compact_sql_statement(std::string_view text);
  static std::string compact_redis_message(std::string_view message);
  // A string's content, or the compact JSON of any other value cut to 80 bytes (then "...").
  static std::string compact_json_value(const json::Value& value);
  // The longest prefix of at most `max` bytes that ends on a character boundary.
  static std::string_view truncate_utf8_safe(std::string_view text, std::size_t max);
  static bool is_db_error_level(std::string_view level);

 private:
  // Whether a row exists for the line; the row is built only when `row` is given.
  bool db_line(std::string_view line, std::string* row) const;

  // Shared handles on the process-wide compiled patterns.
  Regex pg_line_re_;
  Regex pg_duration_re_;
  Regex mysql_re_;
  Regex mongo_ctx_re_;
  Regex redis_re_;
};

}  // namespace vantrel::plugins
