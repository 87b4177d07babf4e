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
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_config_loader/types.hpp"
#include "plugins/vcs_bzr_plugin/parser.hpp"
#include "plugins/vcs_cvs_plugin/parser.hpp"
#include "plugins/vcs_darcs_plugin/parser.hpp"
#include "plugins/vcs_fossil_plugin/parser.hpp"
#include "plugins/vcs_git_plugin/parser.hpp"
#include "plugins/vcs_hg_plugin/parser.hpp"
#include "plugins/vcs_p4_plugin/parser.hpp"
#include "plugins/vcs_svn_plugin/parser.hpp"

using namespace vantrel;
using namespace vantrel::plugins;

namespace {

using TextOp = std::function<std::optional<std::string>(std::string_view)>;
using LineOp = std::function<std::string(std::string_view)>;

std::string show(bool b) { return b ? "true" : "false"; }
std::string show(std::string s) { return s; }
std::string show(std::string_view s) { return std::string(s); }
std::string show(int v) { return std::to_string(v); }
template <typename A, typename B>
std::string show(std::pair<A, B> p) {
  std::string out;
  if constexpr (std::is_same_v<A, char>) {
    out.push_back(p.first);
  } else {
    out = show(p.first);
  }
  return out + "\t" + show(p.second);
}
template <typename T>
std::string show(std::optional<T> v) {
  return v ? show(std::move(*v)) : std::string("<none>");
}
std::string show(std::optional<vcs_compact::VcsRecord> r) {
  return r ? vcs_compact::print_record(vcs_compact::PrintStyle::P4Darcs, *r) : std::string("<none>");
}

template <typename Parser>
TextOp parser_entry(std::string (*driver)(const vcs_compact::VcsParser&, std::string_view)) {
  return [driver](std::string_view text) -> std::optional<std::string> { return driver(Parser{}, text); };
}

#define LINE(name, expr) {name, [](std::string_view l) { return show(expr); }}

std::map<std::string, TextOp> text_entries() {
  return {
      {"darcs:DarcsRecordParser", parser_entry<vcs_darcs::DarcsRecordParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsAmendParser", parser_entry<vcs_darcs::DarcsAmendParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsObliterateParser", parser_entry<vcs_darcs::DarcsObliterateParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsWhatsnewParser", parser_entry<vcs_darcs::DarcsWhatsnewParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsStatusParser", parser_entry<vcs_darcs::DarcsStatusParser>(&vcs_darcs::process_parser)},
      {"fossil:FossilTimelineParser", parser_entry<vcs_fossil::FossilTimelineParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilUndoParser", parser_entry<vcs_fossil::FossilUndoParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilStashParser", parser_entry<vcs_fossil::FossilStashParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilMergeParser", parser_entry<vcs_fossil::FossilMergeParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilSyncParser", parser_entry<vcs_fossil::FossilSyncParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilChangesParser", parser_entry<vcs_fossil::FossilChangesParser>(&vcs_fossil::process_parser)},
      {"git.first_non_empty_line",
       [](std::string_view t) -> std::optional<std::string> { return std::string(vcs_git::first_non_empty_line(t)); }},
      {"hg.first_non_empty_line",
       [](std::string_view t) -> std::optional<std::string> { return std::string(vcs_hg::first_non_empty_line(t)); }},
  };
}

std::map<std::string, LineOp> line_entries() {
  return {
      // git
      LINE("git.looks_like_vcs_path", vcs_git::looks_like_vcs_path(l)),
      LINE("git.parse_simple_status_path", vcs_git::parse_simple_status_path(l)),
      LINE("is_git_hint_line", vcs_git::is_git_hint_line(l)),
      LINE("normalize_error_line", vcs_git::normalize_error_line(l)),
      LINE("collapse_multi_spaces", vcs_git::collapse_multi_spaces(l)),
      LINE("compact_diff_stat_line", vcs_git::compact_diff_stat_line(l)),
      LINE("compact_git_summary_line", vcs_git::compact_git_summary_line(l)),
      LINE("extract_author_local", vcs_git::extract_author_local(l)),
      LINE("normalize_git_datetime", vcs_git::normalize_git_datetime(l)),
      // svn
      LINE("svn.looks_like_vcs_path", vcs_svn::looks_like_vcs_path(l)),
      LINE("svn.parse_simple_status_path", vcs_svn::parse_simple_status_path(l)),
      LINE("svn.collapse_inline_whitespace", vcs_svn::collapse_inline_whitespace(l)),
      LINE("looks_like_hhmm_token", vcs_svn::looks_like_hhmm_token(l)),
      // hg
      LINE("hg.looks_like_vcs_path", vcs_hg::looks_like_vcs_path(l)),
      LINE("hg.parse_simple_status_path", vcs_hg::parse_simple_status_path(l)),
      LINE("hg.collapse_inline_whitespace", vcs_hg::collapse_inline_whitespace(l)),
      LINE("split_on_repeated_whitespace", vcs_hg::split_on_repeated_whitespace(l)),
      LINE("compact_hg_branch_line", vcs_hg::compact_hg_branch_line(l)),
      LINE("extract_hg_author", vcs_hg::extract_hg_author(l)),
      LINE("hg.compact_hg_date_value", vcs_hg::compact_hg_date_value(l)),
      LINE("hg_month_number", vcs_hg::hg_month_number(l)),
      LINE("looks_like_hg_weekday", vcs_hg::looks_like_hg_weekday(l)),
      LINE("looks_like_hg_year", vcs_hg::looks_like_hg_year(l)),
      LINE("looks_like_hg_time_token", vcs_hg::looks_like_hg_time_token(l)),
      // p4
      LINE("split_first_token", vcs_p4::split_first_token(l)),
      LINE("parse_p4_depot_spec", vcs_p4::parse_p4_depot_spec(l)),
      LINE("parse_p4_change_number", vcs_p4::parse_p4_change_number(l)),
      LINE("parse_p4_action_path_line", vcs_p4::parse_p4_action_path_line(l)),
      LINE("p4.collapse_inline_whitespace", vcs_p4::collapse_inline_whitespace(l)),
      LINE("compact_info_timestamp", vcs_p4::compact_info_timestamp(l)),
      // bzr, cvs, darcs, fossil
      LINE("bzr.looks_like_vcs_path", vcs_bzr::looks_like_vcs_path(l)),
      LINE("cvs.looks_like_vcs_path", vcs_cvs::looks_like_vcs_path(l)),
      LINE("darcs.looks_like_vcs_path", vcs_darcs::looks_like_vcs_path(l)),
      LINE("fossil.looks_like_vcs_path", vcs_fossil::looks_like_vcs_path(l)),
      LINE("bzr.collapse_inline_whitespace", vcs_bzr::collapse_inline_whitespace(l)),
      LINE("cvs.collapse_inline_whitespace", vcs_cvs::collapse_inline_whitespace(l)),
      LINE("parse_cvs_quoted_path", vcs_cvs::parse_cvs_quoted_path(l)),
      LINE("darcs.parse_simple_status_path", vcs_darcs::parse_simple_status_path(l)),
      LINE("fossil.parse_simple_status_path", vcs_fossil::parse_simple_status_path(l)),
      LINE("darcs.parse_status_word_and_path", vcs_darcs::parse_status_word_and_path(l)),
      LINE("fossil.parse_status_word_and_path", vcs_fossil::parse_status_word_and_path(l)),
      LINE("parse_darcs_hunk_record", vcs_darcs::parse_darcs_hunk_record(l)),
  };
}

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

int usage(const std::map<std::string, TextOp>& texts, const std::map<std::string, LineOp>& lines) {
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
  const auto texts = text_entries();
  const auto lines = line_entries();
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
