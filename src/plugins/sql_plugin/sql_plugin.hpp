#pragma once

// The "sql" plugin: made for SQL statements pasted from scripts, migrations and query logs. It
// cuts long VALUES lists of INSERT statements down to a byte count and, in texts longer than 50
// bytes, masks string and number literals ("'?'", "?"). Optionally it first passes the text
// through the built-in secret detectors. A database dump (`is_database_dump`) keeps its values.
// The rewriting is lossy; decompression returns the text as it stands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"
#include "core/plugin_interface/secret_guard.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

class SqlPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "sql";
  static constexpr std::uint8_t kPriority = 110;
  static constexpr CategoryClaim kCategories[] = {{"sql"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  // A VALUES list longer than this many bytes is truncated.
  std::size_t max_values_bytes = 200;
  // Slices shorter than this many bytes are never claimed.
  std::size_t min_detect_len = 20;
  // String and number literals are masked in texts longer than 50 bytes.
  bool mask_literals = true;
  // When set, the text goes through this secret guard first; it must outlive the plugin.
  const SecretGuard* redact_with = nullptr;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  // Claims an SQL script (`is_sql_script`) at 0.9, and other text made mostly of SQL statements
  // (`is_statement_text`) at `keyword_score`.
  Detection detect(const Slice& slice) const override;
  // The keyword density score: confidence min(15 k / len, 0.95) for k keywords, at least 0.4,
  // a lone keyword only when dense; nothing for text shorter than min_detect_len.
  std::pair<bool, float> keyword_score(std::string_view text) const;
  std::span<const std::string_view> detect_words() const override;
  // A script (`is_sql_script`) shows its format as a whole: cut into paragraphs, its settings
  // and comment blocks read as plain text.
  bool reads_whole_documents() const override { return true; }
  // A slow query log (`is_slow_query_log`) is declined whole: cut into slices, its lone
  // statements no longer show the entry heads that make them the server's report.
  bool declines_input(std::string_view text) const override;
  // By the first entry head, part by part: the second is looked for only in an input that holds
  // the first (few do).
  std::optional<std::uint32_t> input_marks(std::string_view part) const override;
  bool declines_marked_input(std::string_view text, std::uint32_t marks) const override;
  // kDatabaseDump where the whole input is a database dump (`is_database_dump`): every slice of
  // it keeps its values, not only the first, which holds the dump's header.
  static constexpr std::uint32_t kDatabaseDump = 1;
  std::uint32_t input_facts(std::string_view text) const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  // Literals masked whatever the length: numbers as "?", then single-quoted runs on one line as
  // "'?'".
  std::string normalize(std::string_view text) const override;

  // The rewriting behind compress.
  // `dump`: the text is part of a database dump, whatever its own first lines.
  std::string rewrite(std::string_view text, bool dump = false) const;
  // The replacement of one INSERT_VALUES_RE match: a list longer than max_values_bytes becomes
  // "{VALUES as written}(... {n} bytes truncated ...)"; a shorter one stays as it is.
  void truncate_insert_values(const Captures& caps, std::string& out) const;
};

// Whether the text is SQL statements: at least a third of its lines with text (comments aside)
// belong to statements that open a line with a statement word and have that word's shape
// ("insert ... into", "update x ... set", "create table", ...), and no line is a client's or
// server's report (a psql or mysql session, a row count, a result table's border).
bool is_statement_text(std::string_view text);

// Whether the text is an SQL script: every line is blank, a comment ("--", a "/* */" block), a
// psql meta-command ("\\connect db") or part of a statement that opens with an SQL word and
// ends with ";" (the last one too); two statements or more have their word's shape, and no line
// is a client's or server's report.
bool is_sql_script(std::string_view text);

// Whether the text holds a slow query log of MySQL or MariaDB: an entry's "# User@Host: " and
// "# Query_time: " heads, each opening a line. Its statements are what the server ran, quoted
// with their numbers for the reader, not a script to mask.
bool is_slow_query_log(std::string_view text);

// Whether the text is a database dump, told by the header its tool writes first: pg_dump's or
// pg_dumpall's "-- PostgreSQL database dump", mysqldump's "-- MySQL dump " or "-- MariaDB dump ",
// sqlite3's "PRAGMA foreign_keys=OFF;" and "BEGIN TRANSACTION;". Its values are the data the
// reader asked for, kept as written.
bool is_database_dump(std::string_view text);

// String and number literals masked as "'?'" and "?" in the code of each line that belongs to a
// statement (from a line opening with a statement word to its ";", a blank line or a client's
// completion tag such as "INSERT 0 5000"); comment lines, "--" comments, other lines (the tags
// among them) and line ends stay as written, a literal never spans lines,
// and a string that names an object ('public.orders_id_seq'::regclass, nextval's sequence) is
// no value and stays.
std::string mask_literals_by_line(std::string_view text);

const Regex& SQL_HEAD_RE();
const Regex& SQL_KEYWORDS_RE();
const Regex& INSERT_VALUES_RE();
const Regex& STR_LITERAL_RE();
const Regex& NUM_LITERAL_RE();
const Regex& NUM_NORM_RE();
const Regex& STR_NORM_RE();

}  // namespace vantrel::plugins
