// Test probe of the version-control compaction modules: runs one entry over standard input
// and writes exactly what it returns. Built with the tests, never installed.
//
//   vcs_compact_probe [--routes=test] ENTRY < input
//
//   NAME          an operation from one text to a text; no result: exit 3
//   TOOL:Parser   that module's process_parser with the parser ("darcs:DarcsRecordParser")
//   line:NAME     applied to each input line (cut at "\n"), one output line each: the text,
//                 "<none>", a pair joined by a tab, or "true"/"false"; a name several modules
//                 define is "line:TOOL.NAME"
//
// An unknown entry exits 2 and lists the valid names on standard error. --routes=test installs
// a route capability for "vcs" before anything reads the route table.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_config_loader/plugin_config_loader.hpp"
#include "probe.hpp"

using namespace vantrel;
using probe::LineEntries;
using probe::TextEntries;

namespace {

std::vector<RunRouteCapability> test_routes() {
  RunRouteCapability vcs;
  vcs.name = "vcs";
  vcs.enabled = true;
  vcs.is_fallback = false;
  vcs.route.command_keywords = {"git", "svn", "hg", "p4", "cvs", "bzr", "fossil", "darcs",
                                "gh",  "glab", "az", "bitbucket", "gerrit", "repo"};
  for (const char* alias : {"gh", "glab", "az", "bitbucket", "gerrit", "repo"}) vcs.run_tool_aliases[alias] = "git";
  return {vcs, builtin_run_route_capabilities()[0]};
}

std::string read_stdin() {
  std::string data;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.append(buf, n);
  return data;
}

void write_stdout(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

int usage(const TextEntries& texts, const LineEntries& lines) {
  std::fprintf(stderr, "usage: vcs_compact_probe [--routes=test] ENTRY < input\nentries:\n");
  for (const auto& [name, op] : texts) std::fprintf(stderr, "  %s\n", name.c_str());
  for (const auto& [name, op] : lines) std::fprintf(stderr, "  line:%s\n", name.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view entry;
  bool routes = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--routes=test") {
      routes = true;
    } else if (entry.empty()) {
      entry = arg;
    } else {
      entry = {};
      break;
    }
  }
  TextEntries texts;
  LineEntries lines;
  probe::add_git_entries(texts, lines);
  probe::add_hosting_entries(texts, lines);
  probe::add_svn_entries(texts, lines);
  probe::add_hg_entries(texts, lines);
  probe::add_p4_entries(texts, lines);
  probe::add_bzr_cvs_darcs_fossil_entries(texts, lines);
  probe::add_vcs_entries(texts, lines);
  if (routes && !preset_route_capabilities_for_testing(test_routes())) {
    std::fprintf(stderr, "vcs_compact_probe: the route table was read before it could be preset\n");
    return 1;
  }
  if (entry.starts_with("line:")) {
    const auto it = lines.find(std::string(entry.substr(5)));
    if (it == lines.end()) return usage(texts, lines);
    const std::string input = read_stdin();
    std::string_view rest = input;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      write_stdout(it->second(line));
      write_stdout("\n");
    }
    return 0;
  }
  const auto it = texts.find(std::string(entry));
  if (it == texts.end()) return usage(texts, lines);
  const std::optional<std::string> out = it->second(read_stdin());
  if (!out) return 3;
  write_stdout(*out);
  return 0;
}
