#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/dictionary_manager/dictionary.hpp"
#include "plugins/syslog_plugin/types.hpp"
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
  const std::string host = run.manager->get_or_add_macro("web01.prod.example.com");
  const std::string proc = run.manager->get_or_add_macro("postgres-exporter");
  EXPECT_EQ(
      out,
      "$SYS|May 14 08:00:01|web01|CRON|21034|(root) CMD (command -v debian-sa1 > /dev/null && debian-sa1 1 "
      "1)\n"
      "$SYS|May 14 08:00:03|web01|kernel||[812345.123456] EXT4-fs error (device sda1): ext4_find_entry:1463: "
      "inode #2: comm nginx: reading directory lblock 0\n"
      "$SYS|May 14 08:00:04|web01|systemd|1|Started Session 4711 of user deploy.\n"
      "$SYS|May 14 08:00:09|web01|sshd|21077|error: PAM: Authentication failure for illegal user admin from "
      "203.0.113.9\n"
      "$SYS|May  4 08:00:10|web01|" +
          proc +
          "|977|level=error msg=\"Error opening connection to database\" | "
          "retrying\n"
          "$SYS|May 14 08:00:11|" +
          host +
          "|dockerd|812|time=\"2024-05-14T08:00:11Z\" level=fatal "
          "msg=\"failed to start daemon\"\n");
  EXPECT_EQ(run.decompress(plugin, out), kSyslog);
}

TEST(SyslogPlugin, LinesTheRecordCannotRestoreStayAsTheyAre) {
  const SyslogPlugin plugin;
  PluginRun run;
  const std::string host = run.manager->get_or_add_macro("ci-runner-0042.internal");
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
       "$SYS|May 14 08:00:01|" + host + "|cron|1|a\r\n$SYS|May 14 08:00:02|" + host + "|cron|1|b"},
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
  auto [m, c] = plugin.detect(slice_of(sys + other + sys + other + sys));
  EXPECT_TRUE(m);
  EXPECT_FLOAT_EQ(c, 0.6f);
  EXPECT_FALSE(plugin.detect(slice_of(sys + other + sys + other + other)).first);
  auto [m2, c2] = plugin.detect(slice_of(sys + other));
  EXPECT_TRUE(m2);
  EXPECT_FLOAT_EQ(c2, 0.5f);
  EXPECT_FALSE(plugin.detect(slice_of("")).first);
  // journalctl's own lines: its header and boot markers, and the iso forms of its entries.
  const std::string journal = "-- Journal begins at Mon 2024-03-04 08:00:01 UTC, ends at Tue 2024-03-12 10:58:12 UTC. --\n";
  auto [m3, c3] = plugin.detect(slice_of(journal + sys + sys + "-- Boot 5d1c0a7e2f6b4c3d --\n" + sys));
  EXPECT_TRUE(m3);
  EXPECT_FLOAT_EQ(c3, 1.0f);
  const std::string iso = "2024-03-12T10:55:01+0000 web-01 systemd[1]: Starting Shop API...\n";
  const std::string precise = "2024-03-12T10:55:01.123456+00:00 web-01 kernel: eth0: link up\n";
  auto [m4, c4] = plugin.detect(slice_of(iso + precise + iso + other));
  EXPECT_TRUE(m4);
  EXPECT_FLOAT_EQ(c4, 0.75f);
  EXPECT_FALSE(plugin.detect(slice_of("-- Journal of mine --\n-- a note --\n" + other)).first);
  // RFC 5424 lines ("<34>1 2024-05-14T08:00:01Z host app ...") are not this plugin's.
  EXPECT_FALSE(plugin.detect(slice_of("<34>1 2024-05-14T08:00:01.003Z web01 sshd 21077 - - error\n")).first);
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
