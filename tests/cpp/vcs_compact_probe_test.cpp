// The test probe of the version-control compaction modules, run as the separate program it is.

#include <gtest/gtest.h>

#include <string>

#include "vcs_probe_support.hpp"

namespace {

using testsupport::ProbeRun;
using testsupport::run_probe;

TEST(VcsCompactProbe, LineEntriesAnswerOneLineEach) {
  const ProbeRun r = run_probe("line:hg.compact_hg_date_value",
                               "Mon Jan 5 10:30:00 2024\nMon jan 5 10:30:00 2024\n\nJan 15 10:30:00 2024 +0100");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "2024-01-05 10:30:00\n<none>\n<none>\n2024-01-15 10:30:00\n");
  // The CR before the line end is removed, and the status and the path come back joined by one
  // tab.
  EXPECT_EQ(run_probe("line:git.parse_simple_status_path", "M  src/a.rs\r\n").out, "M\tsrc/a.rs\n");
  EXPECT_EQ(run_probe("line:looks_like_hg_weekday", "Mon\nmon\n").out, "true\nfalse\n");
  EXPECT_EQ(run_probe("line:normalize_error_line", "").out, "");
}

TEST(VcsCompactProbe, ParserEntriesRunTheModulesDriver) {
  const std::string bytes = "fossil changes\nEDITED     src/\xc3\xa9.c\n\xff\n";
  const ProbeRun r = run_probe("--routes=test fossil:FossilChangesParser", bytes);
  EXPECT_EQ(r.exit_code, 0);
  // The driver drops the first line and returns the rest byte for byte, including the invalid byte
  // 0xff, but without the final line end the input had.
  EXPECT_EQ(r.out, "EDITED     src/\xc3\xa9.c\n\xff");
  // Nothing recognised: exactly the input, no line end added.
  EXPECT_EQ(run_probe("darcs:DarcsRecordParser", "darcs record\n---").out, "darcs record\n---");
}

TEST(VcsCompactProbe, UnknownEntryListsTheValidNames) {
  // Every argument set here, including the empty one and a two-word one, exits with status 2,
  // names the valid entries on stderr and writes nothing to stdout.
  for (const char* args : {"nosuch", "line:nosuch", "svn:NoParser", "", "a b"}) {
    const ProbeRun r = run_probe(args, "x");
    EXPECT_EQ(r.exit_code, 2) << args;
    EXPECT_NE(r.err.find("line:hg.compact_hg_date_value"), std::string::npos) << args;
    EXPECT_NE(r.err.find("darcs:DarcsWhatsnewParser"), std::string::npos) << args;
    EXPECT_EQ(r.out, "") << args;
  }
}

}  // namespace
