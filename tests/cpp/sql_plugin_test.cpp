#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "plugins/privacy_plugin/privacy_plugin.hpp"
#include "utils/unicode.hpp"
#include "plugins/sql_plugin/sql_plugin.hpp"
#include "line_parts.hpp"

using vantrel::testsupport::line_parts;
using vantrel::Arena;
using vantrel::CompressResult;
using vantrel::DedupEngine;
using vantrel::DedupLimits;
using vantrel::Dictionary;
using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::Slice;
using vantrel::Detection;
using vantrel::plugins::is_sql_script;
using vantrel::plugins::SqlPlugin;

namespace {

Slice slice_of(const std::string& text) {
  Slice s;
  s.text = vantrel::CowStr::borrowed(text);
  return s;
}

std::string compressed(const SqlPlugin& plugin, const std::string& text) {
  auto manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;
  const CompressResult r = plugin.compress(slice_of(text), {engine, dedup, arena});
  EXPECT_EQ(r.tokens.size(), 1u);
  EXPECT_FALSE(r.metadata.has_value());
  EXPECT_EQ(r.plugin, std::optional<std::string>("sql"));
  return r.tokens.empty() ? std::string() : r.tokens[0].text.to_string();
}

// `n` bytes: the text padded with spaces.
std::string padded(std::string text, std::size_t n) {
  text.resize(n, ' ');
  return text;
}

}  // namespace

TEST(SqlPlugin, Identity) {
  const SqlPlugin plugin;
  EXPECT_EQ(plugin.name(), "sql");
  EXPECT_EQ(plugin.priority(), 110);
  EXPECT_EQ(plugin.max_values_bytes, 200u);
  EXPECT_EQ(plugin.min_detect_len, 20u);
  EXPECT_TRUE(plugin.mask_literals);
  EXPECT_EQ(plugin.redact_with, nullptr);
  EXPECT_EQ(plugin.decompress("SELECT ? FROM t\r\n", Dictionary{}), "SELECT ? FROM t\r\n");
}

// The keyword score: confidence min(15 k / len, 0.95), at least 0.4, and a lone keyword only
// when dense. English log lines score too: the statement test below keeps them out.
TEST(SqlPlugin, KeywordScores) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;  // checked when matched
  };
  const std::vector<Case> cases = {
      {padded("SELECT", 19), false, 0},     // too short, whatever it holds
      {padded("SELECT", 20), true, 0.75f},  // 15 / 20
      {padded("select", 59), true, 0.4f},   // 15 / 59 = 0.254 -> floor 0.4
      {padded("select", 60), false, 0},     // 15 / 60 = 0.25, a lone keyword too thin
      {padded("SELECT a FROM b WHERE c IN (1) AND d LIKE 'x' ORDER BY e LIMIT 5 OFFSET 2 UNION SELECT 1",
              300),
       true, 0.5f},                                            // 10 keywords in 300 bytes
      {padded("DELETE FROM t", 300), true, 0.4f},              // 2 keywords: 0.1 -> floor 0.4
      {"SELECT 1 FROM dual", false, 0},                        // 18 bytes
      {"WHERE x IN (1, 2) ORDER BY y LIMIT 3", false, 0},      // no statement word
      {"selection and updated items were created", false, 0},  // whole words only
      // English log lines.
      {"Failed to create directory /var/cache/app after 3 attempts", true, 0.4f},  // 58 bytes, 1 keyword
      {"Failed to create directory /var/cache/app after 3 attempts!!", false, 0},  // 60 bytes, 1 keyword
      {"Will update 3 packages in 12 seconds", true, 0.8333333f},                  // update, in: 30 / 36
      {"Created 3 files in 2 seconds, all of them from the cache", false, 0},      // no statement word
      {"Please update your browser to the latest version to continue using all features of this site", true,
       0.4f},  // 2 in 92 bytes
  };
  const SqlPlugin plugin;
  for (const Case& c : cases) {
    const auto [matched, confidence] = plugin.keyword_score(c.text);
    EXPECT_EQ(matched, c.matched) << c.text;
    if (c.matched && matched) {
      EXPECT_FLOAT_EQ(confidence, c.confidence) << c.text;
    }
  }
}

// The score reads ASCII text word by word instead of running the two patterns; it must give
// exactly what the patterns give (a statement word as an ASCII substring first, then the head
// pattern, then the keyword count), multi-word keywords, word edges and case included.
TEST(SqlPlugin, DetectionAgreesWithThePatterns) {
  const SqlPlugin plugin;
  auto by_patterns = [&](const std::string& text) -> std::pair<bool, float> {
    if (text.size() < plugin.min_detect_len) return {false, 0.0f};
    bool head_word = false;
    for (const char* w : {"select", "insert", "update", "delete", "create", "drop", "alter", "truncate", "merge",
                          "replace"}) {
      head_word = head_word || vantrel::unicode::contains_ascii_ci(text, w);
    }
    if (!head_word || !vantrel::plugins::SQL_HEAD_RE().is_match(text)) return {false, 0.0f};
    std::size_t k = 0;
    auto it = vantrel::plugins::SQL_KEYWORDS_RE().find_iter(text);
    while (it.next()) ++k;
    if (k == 0) return {false, 0.0f};
    const float c = std::min(15.0f * static_cast<float>(k) / static_cast<float>(text.size()), 0.95f);
    if (k == 1 && c <= 0.25f) return {false, c};
    return {true, std::max(c, 0.4f)};
  };
  const std::vector<std::string> texts = {
      "select * from t where a is null and b is not null group by c order by d",
      "SeLeCt a FrOm b GROUP\tBY c ORDER \r\n by d HAVING e",
      "update t set a = 1 where b IS  NOT\n NULL or c is nullable or d is notnull",
      "delete from t where x is not nulls and y is null_ and z is null",
      "merge into t using s on t.id = s.id; groupby orderby group  byx order by_ group by",
      "select_1 from_2 1select _update drop9 (drop) [alter] 'truncate' \"replace\"",
      "INSERTS into UPDATEd DELETEr but INSERT INTO t VALUES (1) UNION ALL select 2 EXISTS in",
      "is is null null is not not null group group by by order order by by",
      "create table t (a int); alter table t between 1 and 2 like 'x' limit 3 offset 4 join",
      "update: bump the parser, merge the lexer and create the index in all of the modules",
      "    render: simplify registry limits\n\n    header merge chunk refactor lexer update\n",
      "Zo\xc3\xab" " Dubois: select the rows from the table where all is null",
      "\xc5\xbf" "elect a from b where c is not null, update in all",
      "group by select", "selectselect from from from from", "IS NULL AND NOT create",
  };
  for (const std::string& text : texts) {
    const auto want = by_patterns(text);
    const auto got = plugin.keyword_score(text);
    EXPECT_EQ(got.first, want.first) << text;
    EXPECT_EQ(got.second, want.second) << text;
  }
}

// The plugin claims SQL statements, at their score; not a client session, whose numbers and
// quotes are results and positions, nor a log line or sentence that holds a statement word.
TEST(SqlPlugin, ClaimsStatementsNotSessionsOrLogLines) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"SELECT id, email FROM customers WHERE segment = 'retail';\n", true},
      {"-- nightly cleanup\nUPDATE orders\n   SET status = 'cancelled'\n WHERE created_at < now();\n\n"
       "DELETE FROM sessions WHERE expires_at < now();\n",
       true},
      {"create table t (id int primary key);\ninsert into t values (1);\n", true},
      {"ALTER TABLE orders ADD COLUMN note text;\nTRUNCATE TABLE audit_log;\n", true},
      // psql and mysql sessions: prompts, reports, result tables, row counts.
      {"SELECT total FROM orders;\npsql:session.sql:8: ERROR:  relation \"orders\" does not exist\n", false},
      {"INSERT INTO t VALUES (1);\nERROR 1062 (23000) at line 8: Duplicate entry '1' for key 'PRIMARY'\n", false},
      {"mysql> SELECT id FROM t;\n+----+\n| id |\n+----+\n|  1 |\n+----+\n1 row in set (0.00 sec)\n", false},
      {"shop=# SELECT count(*) FROM t;\n count \n-------\n     3\n(1 row)\n", false},
      {".mode column\nselect * from t;\nid  sku\n--  ----\n1   AB-1\n", false},
      {"insert into t values (3,'AB-1',9);\nRuntime error near line 6: UNIQUE constraint failed: t.sku (19)\n",
       false},
      // Statements enough around it: the report line alone makes the text a session.
      {"UPDATE t SET qty = 1 WHERE id = 2;\nQuery OK, 1 row affected (0.01 sec)\nDELETE FROM t WHERE id = 3;\n"
       "SELECT qty FROM t;\n",
       false},
      // A commit subject is no MERGE statement.
      {"Merge branch 'main' into dev\nMerge branch 'fix-42' into main\n", false},
      {"MERGE INTO stock s USING incoming i ON s.sku = i.sku\nWHEN MATCHED THEN UPDATE SET qty = i.qty;\n", true},
      // Statement words inside log lines, sentences and kernel lines.
      {"2024-03-12 11:20:01 DEBUG SELECT id FROM users WHERE id = 42\n"
       "2024-03-12 11:20:02 INFO update of 3 rows done\n",
       false},
      {"Will update 3 packages in 12 seconds", false},
      {"Failed to create directory /var/cache/app after 3 attempts", false},
      {"[   12.345678] usb 1-1: device descriptor read/64, error -71; will select another config\n", false},
      {"Update the docs before the release and delete the old branch from the server.\n", false},
      // A manual page's option text: sentences, not a statement.
      {"       --delete\n\t      Delete from the archive.\tThe arguments supply names of the  ar-\n"
       "\t      chive  members  to  be  removed.\t At least one argument must be\n\t      given.\n",
       false},
      {"Delete from the archive.\n", false},
      {"Update the docs set out below.\nThen drop them.\n", false},
      {"DELETE FROM t WHERE name = 'a. B';\n", true},
      // Statements indented by blanks of any kind; a word glued to a letter beyond ASCII is none.
      {"\t  SELECT id FROM t;\n", true},
      {"\u00a0\u3000SELECT id FROM t;\n", true},
      {" \u00e9SELECT id FROM t;\n", false},
      // A statement among more lines of other text.
      {"Release notes\nThe importer is faster.\nIt reads CSV.\nSELECT 1 FROM t;\n", false},
      // A server's reports that quote statements: a slow query log's entries and a deadlock
      // report. Their ids, times and counts are the reader's data.
      {"# Time: 261213 16:24:50\n"
       "# User@Host: root[root] @ localhost [127.0.0.1]\n"
       "# Thread_id: 4  Schema: depot  QC_hit: No\n"
       "# Query_time: 0.000297  Lock_time: 0.000085  Rows_sent: 1  Rows_examined: 2\n"
       "# Rows_affected: 0  Bytes_sent: 159\n"
       "SET timestamp=1797179090;\n"
       "SELECT label, weight_g FROM parcels WHERE depot_id = 2 AND weight_g > 100;\n",
       false},
      {"SET timestamp=1797179090;\nUPDATE parcels SET weight_g = 1250 WHERE label = 'PX-1001';\n", false},
      {"MariaDB thread id 6, OS thread handle 140424023959232, query id 17 localhost 127.0.0.1 root Updating\n"
       "UPDATE parcels SET weight_g=4 WHERE id=1\n",
       false},
      {"*** (2) TRANSACTION:\nTRANSACTION 26, ACTIVE 1 sec starting index read\n"
       "UPDATE parcels SET weight_g=4 WHERE id=1\n",
       false},
      {"RECORD LOCKS space id 5 page no 3 n bits 320 index PRIMARY of table `depot`.`parcels` trx id 26\n"
       "DELETE FROM parcels WHERE id = 3;\n",
       false},
  };
  const SqlPlugin plugin;
  for (const auto& [text, claimed] : cases) {
    SCOPED_TRACE(text);
    const auto [matched, confidence, note] = plugin.detect(slice_of(text));
    EXPECT_EQ(matched, claimed);
    if (claimed) {
      EXPECT_EQ(confidence, is_sql_script(text) ? 0.9f : plugin.keyword_score(text).second);
    }
  }
}

// A script of statements and comments is SQL as a whole: its settings, comment blocks and a
// psql meta-command belong to it. Anything else on a line of its own, a statement left open,
// or a lone statement leaves it to the share-of-lines test.
TEST(SqlPlugin, ScriptsOfStatementsAndComments) {
  const std::string dump =
      "--\n-- PostgreSQL database dump\n--\n\n\\restrict k3y\n\n"
      "SET statement_timeout = 0;\nSET client_encoding = 'UTF8';\n"
      "SELECT pg_catalog.set_config('search_path', '', false);\n\n"
      "/*\n * Orders, one row each\n */\n"
      "CREATE TABLE public.orders (\n    id integer NOT NULL,\n    total numeric(10,2)\n);\n\n"
      "ALTER TABLE public.orders OWNER TO postgres;\n"
      "COMMENT ON TABLE public.orders IS 'one row per order';\n\n\\unrestrict k3y\n";
  const std::string mysql =
      "-- The system tables\n\nset sql_mode='';\nset @had_db_table= @@warning_count != 0;\n"
      "/*!40101 SET NAMES utf8 */;\n"
      "CREATE TABLE IF NOT EXISTS db (Host char(255) DEFAULT '' NOT NULL) engine=Aria;\n"
      "CREATE FUNCTION f() RETURNS int\nBEGIN ATOMIC\nSELECT 1 FROM t;\nEND;\n";
  struct Row {
    const char* name;
    std::string text;
    bool script;
  };
  const std::vector<Row> rows = {
      {"pg_dump script", dump, true},
      {"mysql script", mysql, true},
      {"last statement left open", dump + "CREATE TABLE t (\n  id int\n", false},
      {"a comment block left open", dump + "/* to do\n", false},
      {"a line of prose", dump + "The dump ends here.\n", false},
      {"a client's report", dump + "Query OK, 0 rows affected (0.01 sec)\n", false},
      {"a slow log entry", "# Time: 261213 16:24:50\n# Query_time: 0.000297  Lock_time: 0.000085\n"
                           "SET timestamp=1797179090;\nSELECT a FROM t WHERE id = 2;\nSELECT b FROM t;\n", false},
      {"one statement alone", "-- one\nSET x = 1;\nSELECT a FROM t;\n", false},
  };
  const SqlPlugin plugin;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(is_sql_script(r.text), r.script);
    const Detection d = plugin.detect(slice_of(r.text));
    if (r.script) {
      EXPECT_TRUE(d.claims);
      EXPECT_FLOAT_EQ(d.confidence, 0.9f);
    } else {
      EXPECT_FALSE(d.claims && d.confidence >= 0.9f);
    }
  }
  EXPECT_TRUE(plugin.reads_whole_documents());
}

// A script counts the shaped statements that end a line with their ";": two of them at least,
// each on a line of its own. Texts with fewer ";" than that are turned away before their lines
// are read, and the ones that hold exactly enough still pass.
TEST(SqlPlugin, AScriptEndsTwoShapedStatementsOnLinesOfTheirOwn) {
  struct Row {
    const char* name;
    const char* text;
    bool script;
  };
  const Row rows[] = {
      {"two statements, a semicolon each", "SELECT a FROM t;\nDELETE FROM t;\n", true},
      {"two statements, no line end at the close", "SELECT a FROM t;\nDELETE FROM t;", true},
      {"two statements on one line", "SELECT a FROM t; DELETE FROM t;\n", false},
      {"the second semicolon in a comment", "SELECT a FROM t;\n-- then; later\n", false},
      {"one statement, its semicolon in a literal", "SELECT a FROM t WHERE b = ';'\n", false},
      {"prose that opens with statement words", "    update mutex ledger walker\n    merge header kernel\n", false},
      {"no semicolon at all", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(is_sql_script(r.text), r.script);
  }
}

// Only texts with a line that opens with a statement word reach the statement and script tests,
// and those lines are found by their line starts alone. Detection must answer as the full tests
// do, wherever the word stands: after blanks, tabs, a carriage return or white space beyond
// ASCII, across the sixteen-byte blocks the line feeds are found in, in the text's last bytes, or
// with a word one byte too long or a first byte that opens no statement word.
TEST(SqlPlugin, LineStartTestAnswersAsTheFullTests) {
  const SqlPlugin plugin;
  struct Row {
    std::string text;
    bool claimed;
  };
  const std::string filler = "commit 3f2a9c1d\nAuthor: Ana <ana@example.org>\n\n";
  const std::vector<Row> rows = {
      {"SELECT id FROM users WHERE id = 1;\nDELETE FROM users WHERE id = 2;\n", true},
      {"\tselect id from users where id = 1;\n  delete from users where id = 2;\n", true},
      {"\r  SELECT id FROM users WHERE id = 1;\nDELETE FROM users WHERE id = 2;", true},
      {"\xc2\xa0SELECT id FROM users WHERE id = 1;\n\xe3\x80\x80" "DELETE FROM users WHERE id = 2;\n", true},
      {filler + "UPDATE orders SET status = 'done' WHERE id = 7;\nDELETE FROM carts WHERE id = 7;\n", true},
      {filler + "x\nTRUNCATE TABLE audit_log;\nDROP TABLE audit_log;\n", true},
      {padded("note", 15) + "\nINSERT INTO t (a) VALUES (1);\nREPLACE INTO t (a) VALUES (2);", true},
      {padded("note", 31) + "\nALTER TABLE t ADD COLUMN b int;\nCREATE INDEX i ON t (b);\n", true},
      {"dRop table t;\nDElete from t where a = 1;\n", true},
      {"Dx\nDrip table t;\nsElect 1;\n", true},
      {"Selecting id FROM users WHERE id = 1;\nDeleteall FROM users WHERE id = 2;\n", false},
      {"Dalete FROM users WHERE id = 1;\nSlect id FROM users;\nu\nM", false},
      {"SELECTED id FROM users WHERE id = 1;\n_DELETE FROM users WHERE id = 2;\n", false},
      {"9select id from users where id = 1;\n(delete from users where id = 2);\n", false},
      {"\xc2\xa0" "Merge branch 'main' into dev\n\n  \r\n\t\n", false},
      {filler + "    Update the parser and select the rows\n    from the table; merge later;\n", false},
      {filler + "Date:   Mon Jan 5 10:00:00 2026 +0000\n\n    Create the index\n", false},
      {filler + " src/sql/select.rs | 12 +++---\n src/drop.rs | 3 +-\n", false},
      {"", false},
      {"\n\n\n", false},
      {"select", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const Detection d = plugin.detect(slice_of(r.text));
    EXPECT_EQ(d.claims, r.claimed);
    // The answer of the full tests, without the look at line starts before them.
    Detection full{false, 0.0f};
    if (is_sql_script(r.text)) {
      full = {true, 0.9f};
    } else if (vantrel::plugins::is_statement_text(r.text)) {
      const auto score = plugin.keyword_score(r.text);
      if (score.first) full = {true, score.second};
    }
    EXPECT_EQ(d.claims, full.claims);
    EXPECT_EQ(d.confidence, full.confidence);
  }
}

// A slow query log is declined as a whole input, so that none of its slices (a lone statement
// among them) is masked; text that only mentions one of its heads is not.
TEST(SqlPlugin, DeclinesSlowQueryLogsWhole) {
  const std::string entry =
      "# User@Host: root[root] @ localhost []\n"
      "# Thread_id: 3  Schema: shop  QC_hit: No\n"
      "# Query_time: 0.075922  Lock_time: 0.000542  Rows_sent: 0  Rows_examined: 2000\n"
      "SET timestamp=1797179215;\n"
      "INSERT INTO orders (customer, total) SELECT CONCAT('cust-', seq), 1.25 FROM seq_1_to_2000;\n";
  struct Row {
    const char* name;
    std::string text;
    bool declined;
  };
  const std::vector<Row> rows = {
      {"slow log", "mariadbd, Version: 10.11.19-MariaDB-log. started with:\n# Time: 261213 16:26:55\n" + entry, true},
      {"entry first", entry, true},
      {"entry after a script", "-- setup\nCREATE TABLE t (id int);\nUPDATE t SET id = 2;\n" + entry, true},
      {"a script", "-- setup\nCREATE TABLE t (id int);\nUPDATE t SET id = 2;\n", false},
      {"heads quoted inside lines", "see '# User@Host: ' and '# Query_time: ' in the docs\n", false},
      {"one head alone", "# Query_time: 0.1\nSELECT a FROM t WHERE id = 2;\n", false},
  };
  const SqlPlugin plugin;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(plugin.declines_input(r.text), r.declined);
    // The same answer from the marks of its lines, each read on its own.
    std::uint32_t marks = 0;
    for (std::string_view part : line_parts(r.text)) marks |= plugin.input_marks(part).value();
    EXPECT_EQ(plugin.declines_marked_input(r.text, marks), r.declined);
  }
}

TEST(SqlPlugin, ValuesListsAndLiteralMasking) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string list200 = "('" + std::string(198, 'a') + "')";  // a list of 200 bytes
  const std::string list201 = "('" + std::string(199, 'a') + "')";  // 201 bytes
  const std::vector<Case> cases = {
      // 50 bytes or less: literals stay.
      {"SELECT * FROM t WHERE id = 42 AND name = 'bob'", "SELECT * FROM t WHERE id = 42 AND name = 'bob'"},
      {"SELECT * FROM users WHERE id = 42 AND name = 'bob' AND score > 3.5",
       "SELECT * FROM users WHERE id = ? AND name = '?' AND score > ?"},
      // A doubled quote stays inside one literal; digits glued to a name are no number.
      {"UPDATE notes SET body = 'it''s done', v2 = 7 WHERE id = 3",
       "UPDATE notes SET body = '?', v2 = ? WHERE id = ?"},
      {"INSERT INTO t VALUES " + list200, "INSERT INTO t VALUES ('?')"},
      {"INSERT INTO events VALUES " + list201, "INSERT INTO events VALUES (... ? bytes truncated ...)"},
      // Cut down to 50 bytes, the statement keeps its count.
      {"INSERT INTO t VALUES " + list201, "INSERT INTO t VALUES (... 201 bytes truncated ...)"},
      // Two statements on one line: the list runs from the first VALUES to the last ")".
      {"insert into alpha values (1); insert into beta values (" + std::string(200, 'x') + ")",
       "insert into alpha values (... ? bytes truncated ...)"},
      // The apostrophe of a comment pairs with no quote: the comment and the statements after it
      // keep their text, each literal is masked, and comments keep their numbers. A quote left
      // open on its line reaches no further.
      {"-- the shop doesn't allow two accounts per address\n"
       "INSERT INTO customers VALUES (1003, 'ana@example.org', 'retail');\n"
       "DELETE FROM carts WHERE age > 7; -- older than 7 days, isn't it\n"
       "SELECT 'open FROM t;\nSELECT 'x', 2 FROM t;\r\n",
       "-- the shop doesn't allow two accounts per address\n"
       "INSERT INTO customers VALUES (?, '?', '?');\n"
       "DELETE FROM carts WHERE age > ?; -- older than 7 days, isn't it\n"
       "SELECT 'open FROM t;\nSELECT '?', ? FROM t;\r\n"},
  };
  const SqlPlugin plugin;
  for (const Case& c : cases) EXPECT_EQ(compressed(plugin, c.input), c.expected) << c.input;
}

TEST(SqlPlugin, TruncationCountShowsWhenMaskingIsOff) {
  SqlPlugin plugin;
  plugin.mask_literals = false;
  const std::string stmt = "INSERT INTO t VALUES (" + std::string(250, 'a') + ")";
  EXPECT_EQ(compressed(plugin, stmt), "INSERT INTO t VALUES (... 250 bytes truncated ...)");
  // VALUES as written, with its white space.
  EXPECT_EQ(compressed(plugin, "INSERT INTO t Values  \t(" + std::string(201, 'a') + ")"),
            "INSERT INTO t Values  \t(... 201 bytes truncated ...)");
}

TEST(SqlPlugin, NormalizeMasksWhateverTheLength) {
  const SqlPlugin plugin;
  EXPECT_EQ(plugin.normalize("id = 5 AND n = 'x'"), "id = ? AND n = '?'");
  EXPECT_EQ(plugin.normalize("a = 'p' OR b = 'q'"), "a = '?' OR b = '?'");
}

TEST(SqlPlugin, OptionalSecretRedaction) {
  SqlPlugin plugin;
  plugin.redact_with = &vantrel::plugins::BUILTIN_REDACTOR();
  EXPECT_EQ(compressed(plugin, "SELECT 1; -- password=hunter2"), "SELECT 1; -- password=[SEC]");
}

TEST(SqlPlugin, MasksOnlyValuesInsideStatements) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // A name cast to an object identifier type, and the sequence of nextval, currval and
      // setval, are names; the values around them are masked.
      {"ALTER TABLE ONLY public.depots ALTER COLUMN id SET DEFAULT nextval('public.depots_id_seq'::regclass);\n",
       "ALTER TABLE ONLY public.depots ALTER COLUMN id SET DEFAULT nextval('public.depots_id_seq'::regclass);\n"},
      {"SELECT pg_catalog.setval('public.depots_id_seq', 2, true);\nSELECT currval( 'orders_seq' ) FROM t;\n",
       "SELECT pg_catalog.setval('public.depots_id_seq', ?, true);\nSELECT currval( 'orders_seq' ) FROM t;\n"},
      {"SELECT relname FROM pg_class WHERE oid = 'shop.orders_2024'::REGCLASS AND relpages > 10 AND note = 'x'::text;\n",
       "SELECT relname FROM pg_class WHERE oid = 'shop.orders_2024'::REGCLASS AND relpages > ? AND note = '?'::text;\n"},
      // Comment lines keep their numbers, whatever opens them; so do the lines of a report
      // around a statement and the lines between statements.
      {"# Query_time: 0.000297  Lock_time: 0.000085  Rows_sent: 1  Rows_examined: 2\n"
       "SELECT label FROM parcels WHERE depot_id = 2;\n"
       "see ticket 4411 for why\n"
       "-- last run 2026-12-13\n"
       "/* 3 rows */\n"
       "DELETE FROM parcels\n"
       "# keep 40 g parcels\n"
       " WHERE weight_g < 50;\n",
       "# Query_time: 0.000297  Lock_time: 0.000085  Rows_sent: 1  Rows_examined: 2\n"
       "SELECT label FROM parcels WHERE depot_id = ?;\n"
       "see ticket 4411 for why\n"
       "-- last run 2026-12-13\n"
       "/* 3 rows */\n"
       "DELETE FROM parcels\n"
       "# keep 40 g parcels\n"
       " WHERE weight_g < ?;\n"},
      {"MariaDB thread id 6, OS thread handle 140424023959232, query id 17 localhost 127.0.0.1 root Updating\n"
       "UPDATE parcels SET weight_g=4 WHERE id=1\n",
       "MariaDB thread id 6, OS thread handle 140424023959232, query id 17 localhost 127.0.0.1 root Updating\n"
       "UPDATE parcels SET weight_g=? WHERE id=?\n"},
      // A definition's sizes, defaults and constants are its schema; the rows inserted after it
      // are values.
      {"CREATE TABLE IF NOT EXISTS db (\n  Host char(255) binary DEFAULT '' NOT NULL,\n"
       "  Select_priv enum('N','Y') DEFAULT 'N' NOT NULL\n) engine=Aria;\n"
       "INSERT INTO db VALUES ('%', 'Y');\n"
       "create view big_orders as select id from orders where total > 100;\n"
       "ALTER TABLE t ALTER COLUMN id SET DEFAULT 7;\n",
       "CREATE TABLE IF NOT EXISTS db (\n  Host char(255) binary DEFAULT '' NOT NULL,\n"
       "  Select_priv enum('N','Y') DEFAULT 'N' NOT NULL\n) engine=Aria;\n"
       "INSERT INTO db VALUES ('?', '?');\n"
       "create view big_orders as select id from orders where total > 100;\n"
       "ALTER TABLE t ALTER COLUMN id SET DEFAULT 7;\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(vantrel::plugins::mask_literals_by_line(c.input), c.expected) << c.input;
}

TEST(SqlPlugin, CompletionTagsAreTheClientsReportNotStatements) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // psql -a: each echoed statement is followed by the tag that reports its rows.
      {"INSERT INTO r1 SELECT g, 'x' || g FROM generate_series(1, 300) g;\nINSERT 0 300\n"
       "UPDATE r1 SET v = 'y' WHERE id < 40;\nUPDATE 39\n"
       "DELETE FROM r1 WHERE id > 290;\nDELETE 10\nCOPY 12\nSELECT 290\nMERGE 3\n",
       "INSERT INTO r1 SELECT g, '?' || g FROM generate_series(?, ?) g;\nINSERT 0 300\n"
       "UPDATE r1 SET v = '?' WHERE id < ?;\nUPDATE 39\n"
       "DELETE FROM r1 WHERE id > ?;\nDELETE 10\nCOPY 12\nSELECT 290\nMERGE 3\n"},
      // A tag ends the statement before it; the statement after it is masked.
      {"INSERT 0 5000\nINSERT INTO transfers (src, amount) SELECT (g % 5000) + 1, 0.99 FROM "
       "generate_series(1, 20000) g;\n"
       "INSERT 0 20000\n",
       "INSERT 0 5000\nINSERT INTO transfers (src, amount) SELECT (g % ?) + ?, ? FROM generate_series(?, ?) "
       "g;\n"
       "INSERT 0 20000\n"},
      // Near-misses: statements of a log whose shape is close to a tag keep their masking.
      {"SELECT 1 FROM dual WHERE id = 42;\nINSERT INTO t VALUES (7, 8);\nSELECT 42;\nUPDATE 3 rows\n"
       "insert 0 5\nDELETE 1 2\n",
       "SELECT ? FROM dual WHERE id = ?;\nINSERT INTO t VALUES (?, ?);\nSELECT ?;\nUPDATE ? rows\n"
       "insert ? ?\nDELETE ? ?\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vantrel::plugins::mask_literals_by_line(c.input), c.expected) << c.input;
}

TEST(SqlPlugin, ADumpKeepsItsValues) {
  const std::string long_row = "INSERT INTO t VALUES('" + std::string(250, 'a') + "');\n";
  struct Case {
    std::string input;
    bool dump;
  };
  const std::vector<Case> cases = {
      // sqlite3 .dump
      {"PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n"
       "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL, note TEXT);\n"
       "INSERT INTO t VALUES(1,'n1',1.5,NULL);\n"
       "INSERT INTO t VALUES(10,'n10',15.0,replace('it''s \"quoted\" \\nmulti','\\n',char(10)));\n" +
           long_row + "COMMIT;\n",
       true},
      // pg_dump --inserts
      {"--\n-- PostgreSQL database dump\n--\n\n"
       "SET client_encoding = 'UTF8';\nSELECT pg_catalog.set_config('search_path', '', false);\n\n"
       "INSERT INTO public.orders VALUES (50, 'cust-50', 62.50, '2026-12-13 16:26:30.178908+00', NULL);\n" +
           long_row,
       true},
      // mysqldump (mariadb-dump)
      {"-- MariaDB dump 10.19  Distrib 10.11.14-MariaDB, for debian-linux-gnu (x86_64)\n--\n"
       "-- Host: 127.0.0.1    Database: shop\n\n"
       "INSERT INTO `orders` VALUES (1,2,3.25,'paid'),(2,3,6.50,'new');\n",
       true},
      {"-- MySQL dump 10.13  Distrib 8.0.36, for Linux (x86_64)\n"
       "INSERT INTO `orders` VALUES (1,2,3.25,'paid'),(2,3,6.50,'new');\n",
       true},
      // A recent mariadb-dump (10.11.19): the sandbox-mode comment above the header.
      {"/*M!999999\\- enable the sandbox mode */ \n"
       "-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB, for debian-linux-gnu (x86_64)\n--\n"
       "-- Host: localhost    Database: shop\n\n"
       "INSERT INTO `orders` VALUES (1,2,3.25,'paid'),(2,3,6.50,'new');\n",
       true},
      // Near-misses: scripts that are no dump stay masked.
      {"PRAGMA foreign_keys=ON;\nBEGIN TRANSACTION;\nINSERT INTO t VALUES(1,'n1',1.5,NULL);\nCOMMIT;\n",
       false},
      {"BEGIN TRANSACTION;\nINSERT INTO t VALUES(1,'n1',1.5,NULL);\nINSERT INTO t "
       "VALUES(2,'n2',3.0,NULL);\nCOMMIT;\n",
       false},
      {"-- load the rows back from the PostgreSQL database dump\n"
       "INSERT INTO public.orders VALUES (50, 'cust-50', 62.50, NULL);\n",
       false},
      {"INSERT INTO t VALUES(1,'n1',1.5,NULL);\n-- MySQL dump 10.13  Distrib 8.0.36, for Linux (x86_64)\n"
       "INSERT INTO t VALUES(2,'n2',3.0,NULL);\n",
       false},
  };
  const SqlPlugin plugin;
  for (const Case& c : cases) {
    EXPECT_EQ(vantrel::plugins::is_database_dump(c.input), c.dump) << c.input;
    const std::string out = compressed(plugin, c.input);
    if (c.dump) {
      EXPECT_EQ(out, c.input);
    } else {
      EXPECT_NE(out.find("'?'"), std::string::npos) << out;
    }
  }
}

// A large input is checked for a slow query log's heads in line-aligned parts side by side: a head
// that opens the first line of a part, or the line before or after it, is found as in the input
// searched whole; one inside a line opens none, and one head alone is no slow query log. The
// parts' edges are near each of 2 to 8 equal shares of the input.
TEST(SqlPlugin, DeclinesASlowQueryLogWhereverItsHeadsStandInALargeInput) {
  const SqlPlugin plugin;
  const std::string line = "make[2]: Entering directory '/src/build'\n";
  std::string filler;
  while (filler.size() < (std::size_t{5} << 18)) filler += line;
  const std::string heads = "# Query_time: 1.5  Lock_time: 0.0\n# User@Host: root[root] @ localhost []\n";
  std::vector<std::size_t> edges = {0, filler.size()};
  for (std::size_t parts = 2; parts <= 8; ++parts) {
    for (std::size_t i = 1; i < parts; ++i) edges.push_back(filler.size() / parts * i);
  }
  for (const std::size_t edge : edges) {
    for (const int lines : {-2, -1, 0, 1, 2}) {
      const auto at = static_cast<std::size_t>(std::clamp<long long>(
          static_cast<long long>(edge / line.size() * line.size()) + lines * static_cast<long long>(line.size()), 0,
          static_cast<long long>(filler.size())));
      const std::string before = filler.substr(0, at);
      const std::string after = filler.substr(at);
      EXPECT_TRUE(plugin.declines_input(before + heads + after)) << edge << " " << lines;
      EXPECT_TRUE(plugin.declines_input(heads + before + "# User@Host: x\n" + after)) << edge << " " << lines;
      EXPECT_FALSE(plugin.declines_input(before + "# Query_time: 1.5\n" + after)) << edge << " " << lines;
      EXPECT_FALSE(plugin.declines_input(before + "x" + heads + after)) << edge << " " << lines;
      EXPECT_FALSE(plugin.declines_input(before + "x# Query_time: 1\n" + "# User@Host: x\n" + after))
          << edge << " " << lines;
    }
  }
}
