/*
 * Checks two logfmt predicates against tables of inputs: is_record on a single line and is_log on
 * a whole text, each row giving the answer expected.
 */
#include "plugins/common/logfmt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace logfmt = vantrel::plugins::logfmt;

TEST(Logfmt, Records) {
  struct Case {
    std::string line;
    bool record;
  };
  // Records pass with a quoted value holding escaped quotes, an empty value, a trailing CR or
  // trailing blanks; the near misses below show that key=value pairs alone are not enough.
  const std::vector<Case> cases = {
      {"time=2026-12-13T10:00:01.000Z level=info msg=\"starting server\" addr=:8080", true},
      {"level=warn ts=2026-12-13T10:00:02Z caller=cache.go:117 msg=\"miss ratio high\"", true},
      {"time=\"2026-12-13T10:00:01Z\" level=error msg=\"say \\\"no\\\"\" error=", true},
      {"t=2026-12-13T10:00:01+0000 lvl=info msg=\"HTTP Server Listen\" logger=http.server\r", true},
      {"level=info msg=started   ", true},
      // Near misses: a key line of a settings file, shell assignments, a value holding "=",
      // no logger key, an unclosed quote, prose before the pairs.
      {"level = info", false},
      {"ExecStart=/usr/bin/api --port=8080", false},
      {"Environment=GOMAXPROCS=4 GOGC=50", false},
      {"CFLAGS=-O2 LDFLAGS=-s", false},
      {"a=1 b=2 c=3", false},
      {"msg=\"unclosed level=info", false},
      {"server: time=10ms level=info msg=ok", false},
      {"msg=ok", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(logfmt::is_record(c.line), c.record) << c.line;
}

TEST(Logfmt, Logs) {
  struct Case {
    std::string text;
    bool log;
  };
  // One record alone is not a log, and three prose lines ahead of two records make the text fail,
  // while one prose line and a blank line do not.
  const std::vector<Case> cases = {
      {"level=info msg=a\nlevel=info msg=b\n", true},
      {"starting\nlevel=info msg=a\n\nlevel=info msg=b\n", true},
      {"level=info msg=a\n", false},  // one record
      {"a\nb\nc\nlevel=info msg=a\nlevel=info msg=b\n", false},
      {"[api]\nlevel = info\nmsg = \"x\"\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(logfmt::is_log(c.text), c.log) << c.text;
}
