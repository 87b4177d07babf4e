#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/dictionary/dictionary.hpp"
#include "core/failure_lines/failure_lines.hpp"
#include "core/utils/lines.hpp"
#include "plugins/syslog_plugin/syslog_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::Dictionary;
using vantrel::plugins::SyslogPlugin;

namespace {

// /var/log/syslog of a Debian host (rsyslog's traditional RFC 3164 file format).
const std::string kSyslog =
    "May 14 08:00:01 web01 CRON[21034]: (root) CMD (command -v debian-sa1 > /dev/null && debian-sa1 1 1)\n"
    "May 14 08:00:03 web01 kernel: [812345.123456] EXT4-fs error (device sda1): ext4_find_entry:1463: "
    "inode #2: comm nginx: reading directory lblock 0\n"
    "May 14 08:00:04 web01 systemd[1]: Started Session 4711 of user deploy.\n"
    "May 14 08:00:09 web01 sshd[21077]: error: PAM: Authentication failure for illegal user admin from "
    "203.0.113.9\n"
    "May  4 08:00:10 web01 postgres-exporter[977]: level=error msg=\"Error opening connection to database\" "
    "| "
    "retrying\n"
    "May 14 08:00:11 web01.prod.example.com dockerd[812]: time=\"2024-05-14T08:00:11Z\" level=fatal "
    "msg=\"failed to start daemon\"\n";

}  // namespace

TEST(SyslogPlugin, RecordsRestoreTheLog) {
  const SyslogPlugin plugin;
  PluginRun run;
  const std::string out = run.compress(plugin, kSyslog);
  // What equals the record before is left out; a time on another date is written whole. A line
  // that reports a failure leaves out its head as any line does (the sshd error its date and
  // host), its message written as it stands, and stays as it is when its record would be no
  // shorter (the dockerd line).
  EXPECT_EQ(
      out,
      "$SYS|May 14 08:00:01|web01|CRON|21034|(root) CMD (command -v debian-sa1 > /dev/null && debian-sa1 "
      "1 1)\n"
      "$SYS|08:00:03||kernel||[812345.123456] EXT4-fs error (device sda1): ext4_find_entry:1463: "
      "inode #2: comm nginx: reading directory lblock 0\n"
      "$SYS|08:00:04||systemd|1|Started Session 4711 of user deploy.\n"
      "$SYS|08:00:09||sshd|21077|error: PAM: Authentication failure for illegal user admin from "
      "203.0.113.9\n"
      "$SYS|May  4 08:00:10||postgres-exporter|977|level=error msg=\"Error opening connection to database\" "
      "| "
      "retrying\n"
      "May 14 08:00:11 web01.prod.example.com dockerd[812]: time=\"2024-05-14T08:00:11Z\" level=fatal "
      "msg=\"failed to start daemon\"\n");
  EXPECT_EQ(run.decompress(plugin, out), kSyslog);
  // What equals the record before is left out, and a time on the same date is its clock, a line
  // that reports a failure's as well.
  const std::string log =
      "May 14 08:00:01 web01 CRON[21034]: (root) CMD (command -v debian-sa1 > /dev/null && debian-sa1 1 1)\n"
      "May 14 08:00:03 web01 kernel: [812345.123456] EXT4-fs error (device sda1): ext4_find_entry:1463: "
      "inode #2: comm nginx: reading directory lblock 0\n"
      "May 14 08:00:04 web01 systemd[1]: Started Session 4711 of user deploy.\n"
      "May 14 08:00:04 web01 systemd[1]: Started Session 4712 of user deploy.\n"
      "May 14 08:00:05 web01 systemd[1]: Started Session 4713 of user deploy.\n"
      "May 14 08:00:09 web01 sshd[21077]: error: PAM: Authentication failure for illegal user admin from "
      "203.0.113.9\n"
      "May 14 08:00:09 web01 sshd[21077]: Connection closed by 203.0.113.9 port 52214\n"
      "May  4 08:00:10 web01 postgres-exporter[977]: msg=\"Collecting metrics\" | retrying\n";
  const std::string records = run.compress(plugin, log);
  EXPECT_EQ(
      records,
      "$SYS|May 14 08:00:01|web01|CRON|21034|(root) CMD (command -v debian-sa1 > /dev/null && debian-sa1 1 "
      "1)\n"
      "$SYS|08:00:03||kernel||[812345.123456] EXT4-fs error (device sda1): "
      "ext4_find_entry:1463: inode #2: comm nginx: reading directory lblock 0\n"
      "$SYS|08:00:04||systemd|1|Started Session 4711 of user deploy.\n"
      "$SYS|||||Started Session 4712 of user deploy.\n"
      "$SYS|08:00:05||||Started Session 4713 of user deploy.\n"
      "$SYS|08:00:09||sshd|21077|error: PAM: Authentication failure for illegal user admin "
      "from 203.0.113.9\n"
      "$SYS|||||Connection closed by 203.0.113.9 port 52214\n"
      "$SYS|May  4 08:00:10||postgres-exporter|977|msg=\"Collecting metrics\" | retrying\n");
  EXPECT_EQ(run.decompress(plugin, records), log);
}

TEST(SyslogPlugin, LinesTheRecordCannotRestoreStayAsTheyAre) {
  const SyslogPlugin plugin;
  PluginRun run;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // Two spaces before the host, or after the colon: the line stays.
      {"May 14 08:00:01  ci-runner-0042.internal cron[1]: job done\n",
       "May 14 08:00:01  ci-runner-0042.internal cron[1]: job done\n"},
      {"May 14 08:00:01 ci-runner-0042.internal cron[1]:  job done\n",
       "May 14 08:00:01 ci-runner-0042.internal cron[1]:  job done\n"},
      // Line ends as they were: CRLF, and no line break at the end.
      {"May 14 08:00:01 ci-runner-0042.internal cron[1]: a\r\nMay 14 08:00:02 ci-runner-0042.internal "
       "cron[1]: b",
       "$SYS|May 14 08:00:01|ci-runner-0042.internal|cron|1|a\r\n$SYS|08:00:02||||b"},
  };
  for (const Case& c : cases) {
    const std::string out = run.compress(plugin, c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(run.decompress(plugin, out), c.in) << c.in;
  }
}

TEST(SyslogPlugin, Detection) {
  const SyslogPlugin plugin;
  const std::string sys = "May 14 08:00:01 web01 cron[1]: job done\n";
  const std::string other = "something else\n";
  auto [m, c, note] = plugin.detect(slice_of(sys + other + sys + other + sys));
  EXPECT_TRUE(m);
  EXPECT_FLOAT_EQ(c, 0.6f);
  EXPECT_FALSE(plugin.detect(slice_of(sys + other + sys + other + other)).claims);
  auto [m2, c2, n2] = plugin.detect(slice_of(sys + other));
  EXPECT_TRUE(m2);
  EXPECT_FLOAT_EQ(c2, 0.5f);
  EXPECT_FALSE(plugin.detect(slice_of("")).claims);
  // journalctl's header and boot lines count as its own.
  const std::string journal =
      "-- Journal begins at Mon 2024-03-04 08:00:01 UTC, ends at Tue 2024-03-12 10:58:12 UTC. --\n";
  auto [m3, c3, n3] = plugin.detect(slice_of(journal + sys + sys + "-- Boot 3f2a9c --\n" + sys));
  EXPECT_TRUE(m3);
  EXPECT_FLOAT_EQ(c3, 1.0f);
  EXPECT_FALSE(plugin.detect(slice_of("-- a --\n-- b --\n" + other + other + other)).claims);
  EXPECT_FALSE(plugin.detect(slice_of("-- No entries --\n")).claims);
  // RFC 5424 lines, and lines with a priority or without a host, are syslog too.
  EXPECT_TRUE(plugin.detect(slice_of("<34>1 2024-05-14T08:00:01.003Z web01 sshd 21077 - - error\n")).claims);
  EXPECT_TRUE(plugin.detect(slice_of("<13>Dec 13 03:18:13 shop-api: plain\n" + other)).claims);
  EXPECT_TRUE(plugin.detect(slice_of("Dec 13 03:18:13 shop-api[12]: plain\n" + other)).claims);
  EXPECT_FALSE(plugin.detect(slice_of("<34>1 2024-05-14 web01 sshd 21077 - - error\n")).claims);
  // A process with its module and pid claims; a call written out in a message (no pid after it),
  // or a module with a space or a comma in it, does not.
  struct Case {
    std::string line;
    bool claims;
  };
  const Case tags[] = {
      {"Dec 13 10:00:01 web01 CRON(pam_unix)[1234]: session opened for user root\n", true},
      {"Dec 13 10:00:01 web01 sshd(pam_unix)[2201]: check pass; user unknown\n", true},
      {"Dec 13 10:00:01 web01 su(pam_unix)[2210]: session closed for user postgres\n", true},
      {"Dec 13 10:00:01 web01 su(pam_unix): session closed for user postgres\n", false},
      {"Dec 13 10:00:01 INFO handle(req): request done in 3ms\n", false},
      {"Dec 13 10:00:01 web01 CRON (pam_unix)[1234]: session opened\n", false},
      {"Dec 13 10:00:01 web01 call(a, b)[3]: returned\n", false},
      {"Dec 13 10:00:01 web01 f(x)(y)[3]: returned\n", false},
      {"Called CRON(pam_unix)[1234]: session opened for user root\n", false},
  };
  for (const Case& c : tags) {
    EXPECT_EQ(plugin.detect(slice_of(c.line + c.line)).claims, c.claims) << c.line;
  }
}

TEST(SyslogPlugin, DecompressTouchesOnlyWholeRecords) {
  const SyslogPlugin plugin;
  Dictionary dict;
  dict.macros["$M1"] = "build-server-07";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"$SYS|Jan  2 03:04:05|$M1|kernel||oops | twice\n",
       "Jan  2 03:04:05 build-server-07 kernel: oops | twice\n"},
      {"$SYS|Jan  2 03:04:05|host|proc|5\n", "$SYS|Jan  2 03:04:05|host|proc|5\n"},
      {"before\r\n$SYS|Jan  2 03:04:05|h|p|9|m\r\nafter", "before\r\nJan  2 03:04:05 h p[9]: m\r\nafter"},
      {"  $SYS|Jan  2 03:04:05|h|p|9|m\n", "  $SYS|Jan  2 03:04:05|h|p|9|m\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.decompress(c.in, dict), c.out) << c.in;
  for (const char* kept : {"no records\r\nhere", "a $SYS|Jan  2 03:04:05|h|p|9|m inside a line"}) {
    std::string text = kept;
    const char* data = text.data();
    const std::string back = plugin.decompress(std::move(text), dict);
    EXPECT_EQ(back, kept);
    EXPECT_EQ(back.data(), data);
  }
}

TEST(SyslogPlugin, PeelDocument) {
  const SyslogPlugin plugin;
  const std::string title = "== /var/log/syslog ==\n";
  const std::string a = "May 14 08:00:01 web01 cron[1]: job done\n";
  const std::string b = "May 14 08:00:02 web01 kernel: eth0 link up\n";
  EXPECT_FALSE(plugin.peel_document(title + a + b).has_value());
  EXPECT_FALSE(plugin.peel_document(a).has_value());
  auto peeled = plugin.peel_document(title + a + "  continued\n" + b);
  ASSERT_TRUE(peeled.has_value());
  EXPECT_EQ(peeled->first, title + "$SYS|May 14 08:00:01|web01|cron|1|job done\n");
  // The lines after the first other line keep their order.
  EXPECT_EQ(peeled->second, "  continued\n" + b);
}

// The records read in order: a process that loses its pid, the same process under another pid,
// a host change and the same time again all come back, with ordinary lines between them.
TEST(SyslogPlugin, RecordsCarryTheFieldsOfTheRecordBefore) {
  const SyslogPlugin plugin;
  PluginRun run;
  const std::string log =
      "May 14 08:00:01 web01 sshd[7]: a\n"
      "May 14 08:00:01 web01 sshd: b\n"
      "  an ordinary line\n"
      "May 14 08:00:01 web01 sshd[8]: c\n"
      "May 14 08:00:01 web02 sshd[8]: d\n"
      "May 15 00:00:00 web02 sshd[8]: e\n";
  const std::string out = run.compress(plugin, log);
  EXPECT_EQ(out,
            "$SYS|May 14 08:00:01|web01|sshd|7|a\n"
            "$SYS|||sshd||b\n"
            "  an ordinary line\n"
            "$SYS||||8|c\n"
            "$SYS||web02|||d\n"
            "$SYS|May 15 00:00:00||||e\n");
  EXPECT_EQ(run.decompress(plugin, out), log);
  // A record that leans on one before it, with none before it, stays as it is.
  for (const std::string orphan : {"$SYS|||sshd|1|x\n", "$SYS|08:00:02|h|p|1|x\n"}) {
    EXPECT_EQ(run.decompress(plugin, orphan), orphan);
  }
}

// journalctl's short-iso form: the ISO time takes the place of the classic one, and the records
// write its clock alone on the same date and in the same zone.
TEST(SyslogPlugin, IsoTimes) {
  const SyslogPlugin plugin;
  const std::string log =
      "2026-12-13T00:21:24+0000 vm nginx[11273]: nginx: [emerg] unknown directive\n"
      "2026-12-13T00:21:30+0000 vm shop-api[11662]: Worker was sent SIGKILL!\n"
      "2026-12-13T00:21:30.125+00:00 vm shop-api[11662]: with fractions and another zone form\n"
      "2026-12-14T00:00:00Z vm CRON[1]: next day\n";
  EXPECT_TRUE(plugin.detect(slice_of(log)).claims);
  PluginRun run;
  const std::string out = run.compress(plugin, log);
  EXPECT_EQ(out,
            "$SYS|2026-12-13T00:21:24+0000|vm|nginx|11273|nginx: [emerg] unknown directive\n"
            "$SYS|00:21:30||shop-api|11662|Worker was sent SIGKILL!\n"
            "$SYS|2026-12-13T00:21:30.125+00:00||||with fractions and another zone form\n"
            "$SYS|2026-12-14T00:00:00Z||CRON|1|next day\n");
  EXPECT_EQ(run.decompress(plugin, out), log);
  // A date without its time of day is no syslog line.
  EXPECT_FALSE(plugin.detect(slice_of("2026-12-13 vm nginx[1]: x\n2026-12-13T vm nginx[1]: x\n")).claims);
}

// The other forms syslog lines come in: with the priority of the socket ("logger -s"), without a
// host (what a program hands the local socket), with fractions of a second (journalctl's
// short-precise) and RFC 5424's. Each becomes records that come back exactly, ordinary lines
// between them included; a failure line's record holds its message as written and the words
// that make it a failure line.
TEST(SyslogPlugin, VariantsBecomeRecordsThatRestore) {
  const SyslogPlugin plugin;
  struct Case {
    std::string log;
    std::string tag;
  };
  const Case cases[] = {
      {"<14>Dec 13 03:20:38 shop-api[27138]: GET /api/orders/118271 200 in 121ms\n"
       "<14>Dec 13 03:20:38 shop-api[27139]: GET /api/orders/118272 200 in 122ms\n"
       "not a syslog line\n"
       "<11>Dec 13 03:20:38 shop-api[27140]: order 118274 failed: payment gateway timed out after 30000ms\n"
       "<78>Dec 13 03:20:39 CRON: (root) CMD (/usr/local/bin/backup.sh --incremental)\n",
       "$SYP|"},
      {"<11>Dec 13 03:20:38 vm shop-api[27140]: order 118274 failed: gateway timed out\n"
       "<14>Dec 13 03:20:38 vm shop-api[27141]: GET /api/cart 200 in 8ms\n"
       "Dec 13 03:20:39 vm CRON[27142]: (root) CMD (/usr/local/bin/backup.sh --incremental)\n",
       "$SYP|"},
      {"Dec 13 03:18:07.423968 vm shop-api[9101]: GET /api/orders/118271 200 in 121ms\n"
       "Dec 13 03:18:07.432848 vm shop-api[9103]: GET /api/orders/118272 200 in 122ms\n"
       "Dec 13 03:18:07.448709 vm sshd[9107]: Failed password for invalid user admin from 127.0.0.1 port 52144 "
       "ssh2\n",
       "$SYS|"},
      {"<14>1 2026-12-13T03:20:39.017010+00:00 vm shop-api 27149 - [timeQuality tzKnown=\"1\" isSynced=\"0\"] "
       "GET /api/orders/118271 200 in 121ms\n"
       "<14>1 2026-12-13T03:20:39.019094+00:00 vm shop-api 27151 - [timeQuality tzKnown=\"1\" isSynced=\"0\"] "
       "GET /api/orders/118272 200 in 122ms\n"
       "-- an ordinary line --\n"
       "<11>1 2026-12-13T03:20:39.021112+00:00 vm shop-api 27152 - [timeQuality tzKnown=\"1\" "
       "isSynced=\"0\"] order 118274 failed: payment gateway timed out after 30000ms\n"
       "<14>1 2026-12-14T00:00:00Z vm shop-api 27153 ID47 - GET / 200 | 3ms\n",
       "$SY5|"},
      // A process that names the module writing for it, as PAM's modules do.
      {"Dec 13 10:00:01 web01 CRON(pam_unix)[1234]: session opened for user root by (uid=0)\n"
       "Dec 13 10:00:01 web01 CRON(pam_unix)[1234]: session closed for user root\n"
       "Dec 13 10:00:02 web01 sshd(pam_unix)[2201]: authentication failure; logname= uid=0 euid=0 tty=ssh "
       "ruser= rhost=10.0.0.7 user=admin\n"
       "Dec 13 10:00:04 web01 su(pam_unix)[2210]: session opened for user postgres by deploy(uid=1001)\n",
       "$SYS|"},
      {"<38>1 2026-12-13T10:00:01.003Z host app 1234 ID47 [exampleSDID@32473 iut=\"3\" "
       "eventSource=\"Application\"] An application event log entry\n"
       "<38>1 2026-12-13T10:00:01.010Z host app 1234 ID47 [exampleSDID@32473 iut=\"3\" "
       "eventSource=\"Application\"] Another application event log entry\n",
       "$SY5|"},
  };
  for (const Case& c : cases) {
    PluginRun run;
    const std::string out = run.compress(plugin, c.log);
    EXPECT_LT(out.size(), c.log.size()) << out;
    EXPECT_NE(out.find(c.tag), std::string::npos) << out;
    EXPECT_EQ(run.decompress(plugin, out), c.log) << out;
    const auto in_lines = vantrel::split_lines(c.log);
    const auto out_lines = vantrel::split_lines(out);
    ASSERT_EQ(in_lines.size(), out_lines.size()) << out;
    for (std::size_t i = 0; i < in_lines.size(); ++i) {
      if (!vantrel::reports_failure(in_lines[i])) continue;
      const std::size_t head = plugin.line_head(in_lines[i]);
      EXPECT_GT(head, 0u) << in_lines[i];
      EXPECT_TRUE(vantrel::holds_message(out_lines[i], in_lines[i], head)) << out_lines[i];
      // The head ends where the record's message field starts.
      const std::string_view message = in_lines[i].substr(head);
      EXPECT_TRUE(out_lines[i].ends_with(message) && out_lines[i].size() > message.size() &&
                  out_lines[i][out_lines[i].size() - message.size() - 1] == '|')
          << out_lines[i];
    }
  }
  // Lines a record could not give back stay as they are: a host that reads as "no host", a bar
  // in an RFC 5424 header field, an escaped bracket in its structured data.
  for (const std::string line : {
           "<14>Dec 13 03:20:38 - shop-api[1]: a message long enough to be a record\n",
           "<14>1 2026-12-13T03:20:39Z vm shop|api 1 - - a message long enough to be a record\n",
           "<14>1 2026-12-13T03:20:39Z vm shop-api 1 - [x a=\"b\\]\"] a message long enough\n",
       }) {
    PluginRun run;
    EXPECT_EQ(run.compress(plugin, line), line);
  }
  // A record that leans on one before it, with none there, stays as written.
  PluginRun run;
  for (const std::string orphan : {"$SY5||03:20:39||||||x\n", "$SYP|14|03:20:39||a|1|x\n"}) {
    EXPECT_EQ(run.decompress(plugin, orphan), orphan);
  }
}

// A failure line is a record like any other: its head (time, host, process, pid) is left to the
// record before where it is the same, its message written as it stands, so the reader finds the
// failure where it was in fewer tokens. The words that make it a failure line stay written
// wherever they are, in a process name too. The sshd line stayed as written before.
TEST(SyslogPlugin, FailureLinesKeepTheirMessageWhereTheyStand) {
  const SyslogPlugin plugin;
  struct Case {
    std::string before;
    std::string failure;
    std::string record;
  };
  const Case cases[] = {
      {"Dec 13 17:07:50 vm sshd[4957]: Accepted publickey for alice from 192.168.2.66 port 64116 ssh2",
       "Dec 13 17:07:50 vm sshd[7580]: Failed password for invalid user oracle from 192.168.3.207 port 54112 ssh2",
       "$SYS||||7580|Failed password for invalid user oracle from 192.168.3.207 port 54112 ssh2"},
      {"Dec 13 17:07:50 vm app[3007]: pool of 8 connections ready",
       "Dec 13 17:07:50 vm app[3057]: ERROR could not connect to database at 127.0.0.1:5432: connection refused",
       "$SYS||||3057|ERROR could not connect to database at 127.0.0.1:5432: connection refused"},
      {"Dec 13 17:07:50 vm CRON[4608]: (root) CMD (/usr/local/bin/rotate --keep 6 /var/log/app)",
       "Dec 13 17:07:51 vm kernel: [4597.381696] EXT4-fs (sda1): warning: mounting fs with errors, running e2fsck "
       "is recommended",
       "$SYS|17:07:51||kernel||[4597.381696] EXT4-fs (sda1): warning: mounting fs with errors, running e2fsck is "
       "recommended"},
      {"Dec 13 17:07:50 vm error-reporter[12]: started", "Dec 13 17:07:50 vm error-reporter[12]: report sent",
       "$SYS|||error-reporter|12|report sent"},
      {"<14>1 2026-12-13T03:20:39.017010+00:00 vm shop-api 27149 - [timeQuality tzKnown=\"1\" isSynced=\"0\"] "
       "GET /api/orders/118271 200 in 121ms",
       "<11>1 2026-12-13T03:20:39.021112+00:00 vm shop-api 27152 - [timeQuality tzKnown=\"1\" isSynced=\"0\"] "
       "order 118274 failed: payment gateway timed out after 30000ms",
       "$SY5|11|03:20:39.021112|||27152|||order 118274 failed: payment gateway timed out after 30000ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    PluginRun run;
    const std::string log = c.before + "\n" + c.failure + "\n";
    const std::string out = run.compress(plugin, log);
    const auto out_lines = vantrel::split_lines(out);
    ASSERT_EQ(out_lines.size(), 2u) << out;
    EXPECT_EQ(out_lines[1], c.record);
    EXPECT_TRUE(vantrel::holds_message(out_lines[1], c.failure, plugin.line_head(c.failure)));
    EXPECT_EQ(run.decompress(plugin, out), log);
  }
}
