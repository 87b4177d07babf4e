/*
 * Checks how the database log plugin turns PostgreSQL, MySQL/MariaDB, MongoDB and Redis log lines
 * into compact pipe-separated rows and turns those rows back into readable lines. Each row starts
 * with a server tag, gets a leading "!" when the line's level counts as an error, and then holds
 * the session field, the level and the message. Some tests run whole texts through PluginRun's
 * compress and decompress; others feed single lines to compact_db_line through rows_of, or call
 * the static helpers for label cutting, level words and MongoDB JSON directly. Detection is
 * checked on slices built by slice_of, and a last group checks the JSON reader the MongoDB path
 * relies on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/strict_json/value.hpp"
#include "core/utils/lines.hpp"
#include "plugins/db_log_plugin/db_log_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::Dictionary;
using vantrel::plugins::DbLogPlugin;

namespace {

// A PostgreSQL 16 server log (log_line_prefix '%m [%p] ', log_min_duration_statement = 1000):
// a deadlock between two sessions, a client asking for a role that does not exist, and a slow
// statement.
const std::string kPostgres =
    "2024-05-14 08:12:01.114 UTC [41870] LOG:  checkpoint starting: time\n"
    "2024-05-14 08:12:03.481 UTC [41877] ERROR:  deadlock detected\n"
    "2024-05-14 08:12:03.481 UTC [41877] DETAIL:  Process 41877 waits for ShareLock on transaction 1093; "
    "blocked by process 41876.\n"
    "\tProcess 41876 waits for ShareLock on transaction 1094; blocked by process 41877.\n"
    "\tProcess 41877: UPDATE accounts SET balance = balance - 10 WHERE id = 2;\n"
    "\tProcess 41876: UPDATE accounts SET balance = balance + 10 WHERE id = 1;\n"
    "2024-05-14 08:12:03.481 UTC [41877] HINT:  See server log for query details.\n"
    "2024-05-14 08:12:03.481 UTC [41877] CONTEXT:  while updating tuple (0,2) in relation \"accounts\"\n"
    "2024-05-14 08:12:03.481 UTC [41877] STATEMENT:  UPDATE accounts SET balance = balance - 10 WHERE id = "
    "2;\n"
    "2024-05-14 08:12:09.002 UTC [41901] FATAL:  role \"reporting\" does not exist\n"
    "2024-05-14 08:12:15.730 UTC [41880] LOG:  duration: 2531.447 ms  statement: SELECT o.id, o.total,\n"
    "\t       c.email\n"
    "\t  FROM orders o JOIN customers c ON c.id = o.customer_id\n"
    "\t WHERE o.created_at > now() - interval '30 days';\n"
    "2024-05-14 08:12:31.008 UTC [41870] LOG:  checkpoint complete: wrote 44 buffers (0.3%); "
    "0 WAL file(s) added, 0 removed, 0 recycled; write=4.312 s, sync=0.006 s, total=4.331 s\n";

// MySQL 8.0 error log lines (log_timestamps = UTC).
const std::string kMysql =
    "2024-05-14T08:00:00.412345Z 0 [System] [MY-010116] [Server] /usr/sbin/mysqld (mysqld 8.0.36) "
    "starting as process 1\n"
    "2024-05-14T08:00:01.003112Z 1 [System] [MY-013576] [InnoDB] InnoDB initialization has started.\n"
    "2024-05-14T08:00:02.118840Z 0 [Warning] [MY-010068] [Server] CA certificate ca.pem is self signed.\n"
    "2024-05-14T08:03:12.774021Z 17 [ERROR] [MY-012574] [InnoDB] Unable to lock ./ibdata1 error: 11\n"
    "2024-05-14T08:03:13.000201Z 0 [Note] [MY-011953] [InnoDB] Page cleaner took 4372ms to flush 121 pages\n";

// MariaDB 10.11 error log lines: local time with the hour padded by a space, no error code.
const std::string kMariadb =
    "2026-12-13  0:20:07 0 [Note] InnoDB: Completed initialization of buffer pool\n"
    "2026-12-13 10:20:19 6 [Warning] Access denied for user 'ghost'@'localhost' (using password: YES)\n"
    "Version: '10.11.19-MariaDB-0+deb12u1'  socket: '/tmp/my/sock'  port: 53306  Debian 12\n"
    // An application's line in the same shape: only the server's level words make a row.
    "2026-12-13 10:20:19 4411 [INFO] worker started\n";

// MongoDB 7.0 structured log lines.
const std::string kMongo =
    R"({"t":{"$date":"2024-05-14T08:00:00.101+00:00"},"s":"I","c":"NETWORK","id":23016,"ctx":"listener","msg":"Waiting for connections","attr":{"port":27017,"ssl":"off"}})"
    "\n"
    R"({"t":{"$date":"2024-05-14T08:01:02.500+00:00"},"s":"I","c":"COMMAND","id":51803,"ctx":"conn12","msg":"Slow query","attr":{"type":"command","ns":"app.users","command":{"find":"users","filter":{"age":{"$gt":30}},"$db":"app"},"planSummary":"COLLSCAN","durationMillis":250}})"
    "\n"
    R"({"t":{"$date":"2024-05-14T08:01:09.010+00:00"},"s":"E","c":"STORAGE","id":22435,"ctx":"conn14","msg":"WiredTiger error message","attr":{"error":13,"message":"Permission denied"}})"
    "\n"
    R"({"t":{"$date":"2024-05-14T08:01:09.020+00:00"},"s":"F","c":"STORAGE","id":23091,"ctx":"conn14","msg":"Fatal assertion","attr":{"msgid":28559,"file":"src/mongo/db/storage/wiredtiger/wiredtiger_util.cpp","line":502}})"
    "\n";

// Redis lines have the form pid, a role letter, a timestamp and a level mark, then the message.
// The third line has three spaces after "background:", and its row holds only one.
const std::string kRedis =
    "1:C 14 May 2024 08:00:00.001 # oO0OoO0OoO0Oo Redis is starting oO0OoO0OoO0Oo\n"
    "1:M 14 May 2024 08:00:00.004 * Ready to accept connections tcp\n"
    "1:M 14 May 2024 08:05:00.120 # Can't save in background:   fork: Cannot allocate memory\n";

// Only lines for which compact_db_line returns a row are kept, so unrecognised lines simply vanish
// from the result. In kMariadb, for example, the Version line and the [INFO] line leave no entry.
std::vector<std::string> rows_of(const DbLogPlugin& plugin, const std::string& text) {
  std::vector<std::string> rows;
  for (const auto& line : vantrel::split_lines(text)) {
    if (auto r = plugin.compact_db_line(line)) rows.push_back(*r);
  }
  return rows;
}

}  // namespace

// The row drops the timestamp and the doubled space after the level's colon. It marks ERROR and
// FATAL with "!", and tab-indented continuation lines pass through untouched. The duration line
// becomes SLOW with "2531.447ms" written without its space.
TEST(DbLogPlugin, PostgresLogKeepsEveryErrorAndFatalLine) {
  const DbLogPlugin plugin;
  PluginRun run;
  const std::string out = run.compress(plugin, kPostgres);
  EXPECT_EQ(
      out,
      "PG|pid=41870|LOG|checkpoint starting: time\n"
      "!PG|pid=41877|ERROR|deadlock detected\n"
      "PG|pid=41877|DETAIL|Process 41877 waits for ShareLock on transaction 1093; blocked by process 41876.\n"
      "\tProcess 41876 waits for ShareLock on transaction 1094; blocked by process 41877.\n"
      "\tProcess 41877: UPDATE accounts SET balance = balance - 10 WHERE id = 2;\n"
      "\tProcess 41876: UPDATE accounts SET balance = balance + 10 WHERE id = 1;\n"
      "PG|pid=41877|HINT|See server log for query details.\n"
      "PG|pid=41877|CONTEXT|while updating tuple (0,2) in relation \"accounts\"\n"
      "PG|pid=41877|STATEMENT|UPDATE accounts SET balance = balance - 10 WHERE id = 2;\n"
      "!PG|pid=41901|FATAL|role \"reporting\" does not exist\n"
      "PG|pid=41880|SLOW|2531.447ms|SELECT o.id, o.total,\n"
      "\t       c.email\n"
      "\t  FROM orders o JOIN customers c ON c.id = o.customer_id\n"
      "\t WHERE o.created_at > now() - interval '30 days';\n"
      "PG|pid=41870|LOG|checkpoint complete: wrote 44 buffers (0.3%); 0 WAL file(s) added, 0 removed, 0 "
      "recycled; write=4.312 s, sync=0.006 s, total=4.331 s\n");
  // Decompression writes each row as "[TAG] pid=... LEVEL: text", keeping the "!" inside the
  // brackets. For SLOW rows the duration and the statement stay joined by their pipe.
  const std::string back = run.decompress(plugin, out);
  EXPECT_NE(back.find("[!PG] pid=41877 ERROR: deadlock detected\n"), std::string::npos);
  EXPECT_NE(back.find("[!PG] pid=41901 FATAL: role \"reporting\" does not exist\n"), std::string::npos);
  EXPECT_NE(back.find("[PG] pid=41880 SLOW: 2531.447ms|SELECT o.id, o.total,\n\t       c.email\n"),
            std::string::npos);
  // The continuation lines of the deadlock detail come back as they were.
  EXPECT_NE(back.find("\tProcess 41876 waits for ShareLock on transaction 1094; blocked by process 41877.\n"),
            std::string::npos);
}

// In MySQL rows the thread number after the timestamp becomes tid= and the bracketed word becomes
// the level. The error code and subsystem stay in the text. Warning and ERROR rows get "!", while
// System and Note rows do not.
TEST(DbLogPlugin, RowsOfEachServer) {
  const DbLogPlugin plugin;
  EXPECT_EQ(rows_of(plugin, kMysql),
            (std::vector<std::string>{
                "MY|tid=0|System|[MY-010116] [Server] /usr/sbin/mysqld (mysqld 8.0.36) starting as process 1",
                "MY|tid=1|System|[MY-013576] [InnoDB] InnoDB initialization has started.",
                "!MY|tid=0|Warning|[MY-010068] [Server] CA certificate ca.pem is self signed.",
                "!MY|tid=17|ERROR|[MY-012574] [InnoDB] Unable to lock ./ibdata1 error: 11",
                "MY|tid=0|Note|[MY-011953] [InnoDB] Page cleaner took 4372ms to flush 121 pages",
            }));
  // MariaDB shares the MY tag. The " 0:20:07" hour padded with a space still parses, and a line
  // with no timestamp makes no row.
  EXPECT_EQ(rows_of(plugin, kMariadb),
            (std::vector<std::string>{
                "MY|tid=0|Note|InnoDB: Completed initialization of buffer pool",
                "!MY|tid=6|Warning|Access denied for user 'ghost'@'localhost' (using password: YES)",
            }));
  // MongoDB rows carry ctx, component and severity letter, then msg. Most attr fields are dropped:
  // the slow query adds ns, its command and value, and dur from durationMillis, but the listener's
  // port and ssl are not kept. E and F rows get "!".
  EXPECT_EQ(rows_of(plugin, kMongo),
            (std::vector<std::string>{
                "MONGO|ctx=listener|NETWORK|I|Waiting for connections",
                "MONGO|ctx=conn12|COMMAND|I|Slow query|ns=app.users|find=users|dur=250ms",
                "!MONGO|ctx=conn14|STORAGE|E|WiredTiger error message",
                "!MONGO|ctx=conn14|STORAGE|F|Fatal assertion",
            }));
  // Debian's PostgreSQL prefix names the session, kept after the pid; MariaDB writes the hour
  // without its leading zero after two spaces. A line that only looks like one stays.
  EXPECT_EQ(rows_of(plugin,
                    "2026-12-13 00:19:47.023 UTC [5771] postgres@shop ERROR:  duplicate key value\n"
                    "2026-12-13 00:19:47.023 UTC [5771] postgres@shop STATEMENT:  INSERT INTO c VALUES (1);\n"
                    "2026-12-13 00:19:47.030 UTC [5771] app@[unknown] LOG:  duration: 150.2 ms  statement: select 1\n"
                    "2026-12-13  0:20:07 0 [Note] InnoDB: Using io_uring\n"
                    "2026-12-13 10:20:08 12 [Warning] Access denied for user 'root'@'localhost'\n"
                    "2026-12-13  0:20:07 x [Note] not a thread id\n"),
            (std::vector<std::string>{
                "!PG|pid=5771 postgres@shop|ERROR|duplicate key value",
                "PG|pid=5771 postgres@shop|STATEMENT|INSERT INTO c VALUES (1);",
                "PG|pid=5771 app@[unknown]|SLOW|150.2ms|select 1",
                "MY|tid=0|Note|InnoDB: Using io_uring",
                "!MY|tid=12|Warning|Access denied for user 'root'@'localhost'",
            }));
  // A "#" mark gives WARN with "!" and "*" gives INF. Runs of spaces in the message collapse to
  // one.
  EXPECT_EQ(rows_of(plugin, kRedis),
            (std::vector<std::string>{
                "!REDIS|role=C|WARN|oO0OoO0OoO0Oo Redis is starting oO0OoO0OoO0Oo",
                "REDIS|role=M|INF|Ready to accept connections tcp",
                "!REDIS|role=M|WARN|Can't save in background: fork: Cannot allocate memory",
            }));
}

// Redis marks a line's level with "." (debug), "-" (verbose), "*" (notice) or "#" (warning, its
// highest level, which holds its errors too). A healthy start and shutdown (redis-server 7.0.15,
// started and sent SHUTDOWN) writes most of its lines under "#": they are warnings, not errors,
// and each mark keeps a label of its own, so the row tells which one the server wrote.
TEST(DbLogPlugin, RedisLevelsAreTheServers) {
  const DbLogPlugin plugin;
  struct Case {
    std::string line;
    std::string row;
  };
  // Each entry pairs a raw line with the exact row expected; "-" yields DBG, "*" INF and "#" WARN.
  const Case cases[] = {
      {"16291:C 15 Dec 2026 10:45:40.904 # Configuration loaded", "!REDIS|role=C|WARN|Configuration loaded"},
      {"16291:M 15 Dec 2026 10:45:40.907 # Server initialized", "!REDIS|role=M|WARN|Server initialized"},
      {"16291:M 15 Dec 2026 10:45:45.393 # Redis is now ready to exit, bye bye...",
       "!REDIS|role=M|WARN|Redis is now ready to exit, bye bye..."},
      {"16291:M 15 Dec 2026 10:45:40.908 * Ready to accept connections",
       "REDIS|role=M|INF|Ready to accept connections"},
      {"16936:M 15 Dec 2026 10:38:43.937 - Accepted 127.0.0.1:55628",
       "REDIS|role=M|DBG|Accepted 127.0.0.1:55628"},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.compact_db_line(c.line).value_or("<none>"), c.row) << c.line;
  // The server's whole start and shutdown: no row calls a line an error.
  const std::string log =
      "16291:C 15 Dec 2026 10:45:40.904 # oO0OoO0OoO0Oo Redis is starting oO0OoO0OoO0Oo\n"
      "16291:C 15 Dec 2026 10:45:40.904 # Redis version=7.0.15, bits=64, commit=00000000, modified=0, "
      "pid=16291, just started\n"
      "16291:C 15 Dec 2026 10:45:40.904 # Configuration loaded\n"
      "16291:M 15 Dec 2026 10:45:40.905 * monotonic clock: POSIX clock_gettime\n"
      "16291:M 15 Dec 2026 10:45:40.907 * Running mode=standalone, port=16379.\n"
      "16291:M 15 Dec 2026 10:45:40.907 # Server initialized\n"
      "16291:M 15 Dec 2026 10:45:40.908 * Ready to accept connections\n"
      "16291:M 15 Dec 2026 10:45:45.393 # User requested shutdown...\n"
      "16291:M 15 Dec 2026 10:45:45.393 * Removing the pid file.\n"
      "16291:M 15 Dec 2026 10:45:45.393 # Redis is now ready to exit, bye bye...\n";
  const std::vector<std::string> rows = rows_of(plugin, log);
  // The size check comes first and is an ASSERT: if lines were dropped, the loop below could pass
  // on too few rows.
  ASSERT_EQ(rows.size(), 10u);
  // "#" lines get the WARN label, so no row here may carry ERR even though they are marked with
  // "!".
  for (const std::string& row : rows) EXPECT_EQ(row.find("|ERR|"), std::string::npos) << row;
}

// 100.000 ms already counts as SLOW and 99.999 ms stays DUR, so the limit is inclusive at 100 ms.
// A value that is no number, like "1.2.3", still makes a DUR row with the text kept.
TEST(DbLogPlugin, DurationRows) {
  const DbLogPlugin plugin;
  const std::string head = "2024-05-14 08:00:00.000 UTC [7] LOG:  duration: ";
  struct Case {
    std::string line;
    std::string row;
  };
  // The "execute <unnamed>:" prefix is dropped and whitespace runs in the SQL collapse to single
  // spaces. "bind S_1:" is not dropped and stays in the label.
  const Case cases[] = {
      {head + "100.000 ms  statement: select 1", "PG|pid=7|SLOW|100.000ms|select 1"},
      {head + "99.999 ms  statement: select 1", "PG|pid=7|DUR|99.999ms|select 1"},
      {head + "1.2.3 ms  statement: select 1", "PG|pid=7|DUR|1.2.3ms|select 1"},
      {head + "250.5 ms  execute <unnamed>: SELECT  *\tFROM   Users WHERE id = $1",
       "PG|pid=7|SLOW|250.5ms|SELECT * FROM Users WHERE id = $1"},
      {head + "12.0 ms  bind S_1: COMMIT", "PG|pid=7|DUR|12.0ms|bind S_1: COMMIT"},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.compact_db_line(c.line).value_or("<none>"), c.row) << c.line;
}

// The long statement is "SELECT '" (8 bytes) plus 111 x's, which makes 119 bytes, followed by the
// two bytes of é at offsets 119 and 120.
TEST(DbLogPlugin, LabelsAreCutAtCharacterBoundaries) {
  // 119 ASCII bytes and a two-byte character straddling byte 120: the character goes whole.
  const std::string long_sql = "SELECT '" + std::string(111, 'x') + "\xc3\xa9" + "' FROM t";
  // The "statement: " prefix is removed. A cut at 120 bytes would split é, so the label ends at
  // byte 119 followed by "...".
  const std::string label = DbLogPlugin::compact_query_label("statement: " + long_sql);
  EXPECT_EQ(label, long_sql.substr(0, 119) + "...");
  // Exactly 120 bytes fits the limit and comes back with no ellipsis.
  EXPECT_EQ(DbLogPlugin::compact_sql_statement(std::string(120, 'a')), std::string(120, 'a'));
  // Three bytes would end inside é's two-byte sequence, so the cut backs off to "ab". With four
  // bytes the whole character fits.
  EXPECT_EQ(DbLogPlugin::truncate_utf8_safe("ab\xc3\xa9", 3), "ab");
  EXPECT_EQ(DbLogPlugin::truncate_utf8_safe("ab\xc3\xa9", 4), "ab\xc3\xa9");
}

// Single letters, several spellings and mixed case count as error levels. Only whole words match:
// "ERRORS" is refused, and so is "WARN", the label Redis rows use.
TEST(DbLogPlugin, ErrorLevels) {
  for (const char* level : {"E", "F", "W", "err", "ERROR", "Fatal", "PANIC", "SEVERE", "WARNING", "Warning"})
    EXPECT_TRUE(DbLogPlugin::is_db_error_level(level)) << level;
  for (const char* level : {"WARN", "NOTE", "Note", "LOG", "I", "D1", "", "ERRORS"})
    EXPECT_FALSE(DbLogPlugin::is_db_error_level(level)) << level;
}

TEST(DbLogPlugin, MongoJsonLines) {
  struct Case {
    std::string line;
    std::string row;  // "<none>" when the JSON reader does not take the line
  };
  // This shared timestamp member ends with a comma, so "{" + t + the remaining members gives a
  // complete object.
  const std::string t = R"("t":{"$date":"2024-05-14T08:00:00.000+00:00"},)";
  // A fractional durationMillis (1.5) and one past the signed 64-bit range add no dur field, while
  // -3 is kept. A missing ctx becomes "-", and a non-string severity becomes "?". The ns field
  // comes before code whatever their order in attr. A code string is kept whole, but other code
  // values are written as compact JSON and cut: `["` plus 78 z's makes 80 bytes, then "...".
  const Case cases[] = {
      // Only the smallest key names an unknown command.
      {"{" + t +
           R"("s":"I","c":"COMMAND","ctx":"conn3","msg":"Slow query","attr":{"command":{"getMore":7,"collection":"events"}}})",
       "MONGO|ctx=conn3|COMMAND|I|Slow query|cmd=collection"},
      {"{" + t +
           R"("s":"I","c":"COMMAND","ctx":"conn3","msg":"Slow query","attr":{"command":{"aggregate":"events","pipeline":[]},"durationMillis":1.5}})",
       "MONGO|ctx=conn3|COMMAND|I|Slow query|aggregate=events"},
      {"{" + t +
           R"("s":"I","c":"COMMAND","ctx":"conn3","msg":"Slow query","attr":{"durationMillis":9223372036854775808}})",
       "MONGO|ctx=conn3|COMMAND|I|Slow query"},
      {"{" + t + R"("s":"I","c":"COMMAND","ctx":"conn3","msg":"Slow query","attr":{"durationMillis":-3}})",
       "MONGO|ctx=conn3|COMMAND|I|Slow query|dur=-3ms"},
      // Severity I, but the message names an error.
      {"{" + t +
           R"("s":"I","c":"NETWORK","ctx":"conn9","msg":"Error receiving request from client","attr":{"error":"ProtocolError: bad op","code":{"n":17,"name":"ProtocolError"}}})",
       "!MONGO|ctx=conn9|NETWORK|I|Error receiving request from client|err=ProtocolError: bad "
       "op|code={\"n\":17,\"name\":\"ProtocolError\"}"},
      {"{" + t + R"("s":"W","c":"CONTROL","msg":"No ctx","attr":{"code":null,"ns":"a.b"}})",
       "!MONGO|ctx=-|CONTROL|W|No ctx|ns=a.b|code=null"},
      {"{" + t + R"("s":3,"c":"CONTROL","ctx":"main","msg":"odd","attr":{"code":[1,2.50,"x",true]}})",
       "MONGO|ctx=main|CONTROL|?|odd|code=[1,2.5,\"x\",true]"},
      // A long code value is cut to 80 bytes.
      {"{" + t + R"("s":"I","c":"X","ctx":"c","msg":"m","attr":{"code":")" + std::string(100, 'z') + R"("}})",
       "MONGO|ctx=c|X|I|m|code=" + std::string(100, 'z')},
      {"{" + t + R"("s":"I","c":"X","ctx":"c","msg":"m","attr":{"code":[")" + std::string(100, 'z') +
           R"("]}})",
       "MONGO|ctx=c|X|I|m|code=[\"" + std::string(78, 'z') + "..."},
      // Keys spelled with escapes are keys all the same.
      {R"({"\u0073":"W","\u0063":"NETWORK","ctx":"conn1","\u006dsg":"Escaped keys"})",
       "!MONGO|ctx=conn1|NETWORK|W|Escaped keys"},
      // Not MongoDB's: no severity and component, or no string message, or not JSON.
      {R"({"ts":"2024-05-14T08:00:00Z","level":"info","msg":"request completed","status":200})", "<none>"},
      {"{" + t + R"("s":"I","c":"X","ctx":"c","msg":17})", "<none>"},
      {"{" + t + R"("s":"I","c":"X","ctx":"c","msg":"m"} trailing)", "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DbLogPlugin::compact_mongo_json_line(c.line).value_or("<none>"), c.row) << c.line;
  }
  // A line the JSON reader refuses falls to the context pattern when it has a quoted msg.
  const DbLogPlugin plugin;
  EXPECT_EQ(plugin.compact_db_line(R"({"\u0073":"W","\u0063":"X","\u006dsg":"m"})").value_or("<none>"),
            "!MONGO|ctx=-|X|W|m");
  // The object is left unclosed, so the JSON reader refuses it. The fallback row has no component
  // field; it holds only ctx, severity and message.
  EXPECT_EQ(plugin.compact_db_line(R"({"s":"E","ctx":"conn5","msg":"broken" )").value_or("<none>"),
            "!MONGO|ctx=conn5|E|broken");
  // Without any severity key the fallback row writes "?", and a space after "ctx": is still
  // accepted.
  EXPECT_EQ(plugin.compact_db_line(R"(x "ctx": "initandlisten" "msg":"up")").value_or("<none>"),
            "MONGO|ctx=initandlisten|?|up");
}

TEST(DbLogPlugin, Detection) {
  const DbLogPlugin plugin;
  const std::string db = "2024-05-14 08:00:00.000 UTC [7] LOG:  ok\n";
  const std::string other = "plain text line\n";
  // The lambda puts db_lines copies of the PostgreSQL line first, then other_lines plain lines.
  auto text = [&](int db_lines, int other_lines) {
    std::string s;
    for (int i = 0; i < db_lines; ++i) s += db;
    for (int i = 0; i < other_lines; ++i) s += other;
    return s;
  };
  // Three server lines out of ten give confidence 0.3 and a claim, while two of ten give no claim,
  // so the threshold lies between them.
  auto [m3, c3, n3] = plugin.detect(slice_of(text(3, 7)));
  EXPECT_TRUE(m3);
  EXPECT_FLOAT_EQ(c3, 0.3f);
  EXPECT_FALSE(plugin.detect(slice_of(text(2, 8))).claims);
  // A server whose line prefix names the session ("%m [%p] %q%u@%d "): lines of this format.
  const std::string session = "2024-03-12 10:13:22.908 UTC [31877] app@shop ERROR:  duplicate key\n";
  // Three session lines and one plain-prefix line out of five give 4/5 = 0.8.
  auto [m5, c5, n5] = plugin.detect(slice_of(session + session + db + session + text(0, 1)));
  EXPECT_TRUE(m5);
  EXPECT_FLOAT_EQ(c5, 0.8f);
  // A line of the right shape whose word after the session is no level word is not claimed.
  EXPECT_FALSE(plugin.detect(slice_of("2024-03-12 10:13:22 UTC [31877] app@shop said: hello\n")).claims);
  // Only the first ten lines count.
  EXPECT_FALSE(plugin.detect(slice_of(text(0, 10) + text(20, 0))).claims);
  // Empty input makes no claim.
  EXPECT_FALSE(plugin.detect(slice_of("")).claims);
  // A JSON application log that merely has a "msg" is not claimed.
  EXPECT_FALSE(plugin
                   .detect(slice_of(R"({"level":"error","msg":"operation failed","error":"timeout"})"
                                    "\n"))
                   .claims);
}

// compress goes through PluginRun; the plain second line is passed through unchanged apart from
// its new line break.
TEST(DbLogPlugin, CompressLineEndsAndFallback) {
  const DbLogPlugin plugin;
  PluginRun run;
  // No final line break: one is added; "\r\n" becomes "\n".
  EXPECT_EQ(run.compress(plugin, "2024-05-14T08:00:00.000000Z 3 [Note] a long enough note\r\nnext line"),
            "MY|tid=3|Note|a long enough note\nnext line\n");
  // A result longer than the input (here by the added line break) gives the input back.
  EXPECT_EQ(run.compress(plugin, "just one plain line"), "just one plain line");
}

// decompress expands only rows that start a line with a PG or MY tag, optionally preceded by "!".
// Each line keeps its own ending, whether "\r\n", "\n" or none.
TEST(DbLogPlugin, DecompressTouchesOnlyItsRows) {
  const DbLogPlugin plugin;
  const Dictionary dict;
  struct Case {
    std::string in;
    std::string out;
  };
  // "PG|onlyone" has a single field, so the level and text come out empty, giving "[PG] onlyone :
  // ". In the last case the MONGO row is left as written.
  const Case cases[] = {
      {"PG|pid=4711|ERROR|relation \"x\" does not exist\r\n",
       "[PG] pid=4711 ERROR: relation \"x\" does not exist\r\n"},
      {"!MY|tid=12|Warning|disk low", "[!MY] tid=12 Warning: disk low"},
      {"PG|pid=7|SLOW|250.5ms|select 1\n", "[PG] pid=7 SLOW: 250.5ms|select 1\n"},
      {"PG|onlyone\n", "[PG] onlyone : \n"},
      // Other lines, CRLF and the missing final line break stay as they were.
      {"keep\r\nMY|tid=1|Note|n\r\n  PG|not at start\nMONGO|ctx=c|X|I|m",
       "keep\r\n[MY] tid=1 Note: n\r\n  PG|not at start\nMONGO|ctx=c|X|I|m"},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.decompress(c.in, dict), c.out) << c.in;

  // Text without any row comes back as the same buffer, also where a tag stands inside a line.
  for (const char* kept :
       {"nothing of ours here\r\nno final line break", "see PG|pid=1 and !MY|tid=2\n  PG|x"}) {
    // The text is moved in, and the later data() comparison shows that a text with no rows is
    // returned in the same buffer rather than rebuilt.
    std::string text = kept;
    const char* data = text.data();
    const std::string back = plugin.decompress(std::move(text), dict);
    EXPECT_EQ(back, kept);
    EXPECT_EQ(back.data(), data);
  }
}

// Of the duplicate "b" keys the later one wins, and object keys are written in sorted order.
// Integers keep their exact digits up to the unsigned 64-bit maximum, while -0 and 1e2 come back
// as floating values, -0.0 and 100.0.
TEST(JsonValue, ReadsAndWritesCompactly) {
  const auto v = vantrel::json::parse_value(
      R"( {"b":1,"a":[true,null,-0,1e2,"\u00e9\n"],"b":{"z":0,"y":18446744073709551615}} )");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(vantrel::json::to_compact(*v),
            R"({"a":[true,null,-0.0,100.0,"é\n"],"b":{"y":18446744073709551615,"z":0}})");
  // Trailing text after the value and a number out of double range both make the parse fail.
  EXPECT_FALSE(vantrel::json::parse_value("{\"a\":1} x").has_value());
  EXPECT_FALSE(vantrel::json::parse_value("{\"a\":1e999}").has_value());
  // Nesting deeper than the reader allows is refused, not followed down the stack.
  EXPECT_FALSE(vantrel::json::parse_value(std::string(100000, '[') + std::string(100000, ']')).has_value());
}

// PostgreSQL under a log_line_prefix of the user's own: the level word after a prefix whose
// shape repeats from line to line makes the line a row, the rest of the prefix its session.
TEST(DbLogPlugin, PostgresWithItsOwnPrefix) {
  // Each case names the log_line_prefix it imitates. The row moves whatever the prefix holds
  // besides the timestamp and pid, such as a line counter, user fields or a client host, after
  // "pid=". The ": " right after the pid bracket is dropped.
  const DbLogPlugin plugin;
  struct Case {
    std::string name, text;
    std::vector<std::string> rows;  // empty: the text is no server log
  };
  const std::vector<Case> cases = {
      {"'%t [%p]: [%l-1] user=%u,db=%d,app=%a,client=%h '",
       "2026-12-13 17:23:58 CET [9506]: [4-1] user=postgres,db=shop,app=psql,client=127.0.0.1 ERROR:  duplicate "
       "key value violates unique constraint \"accounts_pkey\"\n"
       "2026-12-13 17:23:58 CET [9506]: [5-1] user=postgres,db=shop,app=psql,client=127.0.0.1 DETAIL:  Key "
       "(id)=(1) already exists.\n"
       "2026-12-13 17:23:58 CET [9506]: [6-1] user=postgres,db=shop,app=psql,client=127.0.0.1 STATEMENT:  insert "
       "into accounts values (1, 5);\n"
       "2026-12-13 17:23:58 CET [9506]: [9-1] user=postgres,db=shop,app=psql,client=127.0.0.1 LOG:  duration: "
       "101.476 ms  statement: select pg_sleep(0.1);\n"
       "2026-12-13 17:23:58 CET [9513]: [3-1] user=postgres,db=nosuchdb,app=[unknown],client=127.0.0.1 FATAL:  "
       "database \"nosuchdb\" does not exist\n",
       {"!PG|pid=9506 [4-1] user=postgres,db=shop,app=psql,client=127.0.0.1|ERROR|duplicate key value violates "
        "unique constraint \"accounts_pkey\"",
        "PG|pid=9506 [5-1] user=postgres,db=shop,app=psql,client=127.0.0.1|DETAIL|Key (id)=(1) already exists.",
        "PG|pid=9506 [6-1] user=postgres,db=shop,app=psql,client=127.0.0.1|STATEMENT|insert into accounts values "
        "(1, 5);",
        "PG|pid=9506 [9-1] user=postgres,db=shop,app=psql,client=127.0.0.1|SLOW|101.476ms|select pg_sleep(0.1);",
        "!PG|pid=9513 [3-1] user=postgres,db=nosuchdb,app=[unknown],client=127.0.0.1|FATAL|database \"nosuchdb\" "
        "does not exist"}},
      {"'%m [%p] %q%u@%d ' in a zone without a name",
       "2026-12-13 17:23:57.883 +03 [9490] postgres@shop ERROR:  division by zero\n"
       "2026-12-13 17:23:57.883 +03 [9490] postgres@shop STATEMENT:  select 1/0;\n"
       "2026-12-13 17:23:58.447 +03 [9166] LOG:  received fast shutdown request\n",
       {"!PG|pid=9490 postgres@shop|ERROR|division by zero", "PG|pid=9490 postgres@shop|STATEMENT|select 1/0;",
        "PG|pid=9166|LOG|received fast shutdown request"}},
      {"'%t %h [%p] '",
       "2026-12-13 17:23:58 UTC 10.0.0.7 [311] FATAL:  password authentication failed for user \"app\"\n"
       "2026-12-13 17:23:59 UTC 10.0.0.7 [312] LOG:  connection received: host=10.0.0.7 port=5011\n",
       {"!PG|pid=311 10.0.0.7|FATAL|password authentication failed for user \"app\"",
        "PG|pid=312 10.0.0.7|LOG|connection received: host=10.0.0.7 port=5011"}},
      // A prefix seen once is no pattern.
      {"one line", "2026-12-13 17:23:58 CET [9506]: [4-1] user=a ERROR:  duplicate key\nplain text that follows\n", {}},
      // An application's log: a worker name in the brackets, one space after the level.
      {"application",
       "2026-12-13 17:23:58 UTC [worker-1] ERROR: queue full\n2026-12-13 17:23:59 UTC [worker-1] ERROR: queue full\n",
       {}},
      {"one space after the level",
       "2026-12-13 17:23:58 UTC [4711] app ERROR: queue full\n2026-12-13 17:23:59 UTC [4711] app LOG: retry\n", {}},
      {"no level word",
       "2026-12-13 17:23:58 UTC [4711] worker:  started\n2026-12-13 17:23:59 UTC [4711] worker:  stopped\n", {}},
  };
  // Each case gets a fresh PluginRun, so state from one compress cannot leak into the next.
  for (const Case& c : cases) {
    PluginRun run;
    const std::string out = run.compress(plugin, c.text);
    std::vector<std::string> rows;
    // Only PG rows are collected, so lines passed through unchanged do not affect the comparison.
    for (const auto& line : vantrel::split_lines(out)) {
      if (line.starts_with("PG|") || line.starts_with("!PG|")) rows.emplace_back(line);
    }
    EXPECT_EQ(rows, c.rows) << c.name << "\n" << out;
    // Detection must claim exactly the texts that compress into rows, which keeps the two paths in
    // agreement.
    EXPECT_EQ(plugin.detect(slice_of(c.text)).claims, !c.rows.empty()) << c.name;
  }
}
