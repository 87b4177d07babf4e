// The test probe of the version-control compaction modules, run as the separate program it is.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct ProbeRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ProbeRun run_probe(const std::string& args, const std::string& input) {
  const auto dir = std::filesystem::temp_directory_path() / ("vcs_probe_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in", std::ios::binary);
    in << input;
  }
  const std::string cmd = std::string("'") + VCS_COMPACT_PROBE + "' " + args + " < '" + (dir / "in").string() + "' > '" +
                          (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  const int status = std::system(cmd.c_str());
  ProbeRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(dir / "out");
  run.err = slurp(dir / "err");
  std::filesystem::remove_all(dir);
  return run;
}

TEST(VcsCompactProbe, LineEntriesAnswerOneLineEach) {
  const ProbeRun r = run_probe("line:hg.compact_hg_date_value",
                               "Mon Jan 5 10:30:00 2024\nMon jan 5 10:30:00 2024\n\nJan 15 10:30:00 2024 +0100");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "2024-01-05 10:30:00\n<none>\n<none>\n2024-01-15 10:30:00\n");
  EXPECT_EQ(run_probe("line:git.parse_simple_status_path", "M  src/a.rs\r\n").out, "M\tsrc/a.rs\n");
  EXPECT_EQ(run_probe("line:looks_like_hg_weekday", "Mon\nmon\n").out, "true\nfalse\n");
  EXPECT_EQ(run_probe("line:normalize_error_line", "").out, "");
}

TEST(VcsCompactProbe, ParserEntriesRunTheModulesDriver) {
  const std::string bytes = "fossil changes\nEDITED     src/\xc3\xa9.c\n\xff\n";
  const ProbeRun r = run_probe("--routes=test fossil:FossilChangesParser", bytes);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "EDITED     src/\xc3\xa9.c\n\xff");
  // Nothing recognised: exactly the input, no line end added.
  EXPECT_EQ(run_probe("darcs:DarcsRecordParser", "darcs record\n---").out, "darcs record\n---");
}

TEST(VcsCompactProbe, UnknownEntryListsTheValidNames) {
  for (const char* args : {"nosuch", "line:nosuch", "svn:NoParser", "", "a b"}) {
    const ProbeRun r = run_probe(args, "x");
    EXPECT_EQ(r.exit_code, 2) << args;
    EXPECT_NE(r.err.find("line:hg.compact_hg_date_value"), std::string::npos) << args;
    EXPECT_NE(r.err.find("darcs:DarcsWhatsnewParser"), std::string::npos) << args;
    EXPECT_EQ(r.out, "") << args;
  }
}

}  // namespace
