/*
 * Registers the compactors of the gh, glab, bitbucket, gerrit, az and repo plugins with the probe
 * under string keys. Whole-text functions are adapted by text_op and inserted into the caller's
 * TextEntries, and single-line helpers go into its LineEntries through PROBE_LINE. No parser
 * classes are registered here, and no state is kept.
 */
#include "plugins/vcs/az/vcs_az_compact.hpp"
#include "plugins/vcs/bitbucket/vcs_bitbucket_compact.hpp"
#include "plugins/vcs/gerrit/vcs_gerrit_compact.hpp"
#include "plugins/vcs/gh/vcs_gh_compact.hpp"
#include "plugins/vcs/glab/vcs_glab_compact.hpp"
#include "plugins/vcs/repo/vcs_repo_compact.hpp"
#include "probe.hpp"

namespace probe {

using namespace vantrel::plugins;

namespace {

// The function is a template argument, so each entry is a captureless lambda and a function with
// the wrong signature fails at compile time. Its std::string result always becomes an engaged
// optional.
template <std::string (*F)(std::string_view)>
TextOp text_op() {
  return [](std::string_view t) -> std::optional<std::string> { return F(t); };
}

}  // namespace

// gh, glab, bitbucket, gerrit, az and repo.
void add_hosting_entries(TextEntries& texts, LineEntries& lines) {
  // Each key is the function's own name, including the short bb names from vcs_bitbucket, so a
  // probe name maps directly to the function it runs. The URL abbreviators abbreviate_gh_url and
  // abbreviate_az_url are registered as whole-text operations, so the probe's entire input is
  // treated as the text to abbreviate.
  texts.insert({
      // entries
      {"compact_gh_log_for_ai", text_op<vcs_gh::compact_gh_log_for_ai>()},
      {"compact_gh_other_for_ai", text_op<vcs_gh::compact_gh_other_for_ai>()},
      {"compact_glab_log_for_ai", text_op<vcs_glab::compact_glab_log_for_ai>()},
      {"compact_glab_other_for_ai", text_op<vcs_glab::compact_glab_other_for_ai>()},
      {"compact_az_log_for_ai", text_op<vcs_az::compact_az_log_for_ai>()},
      {"compact_az_other_for_ai", text_op<vcs_az::compact_az_other_for_ai>()},
      {"compact_bitbucket_log_for_ai", text_op<vcs_bitbucket::compact_bitbucket_log_for_ai>()},
      {"compact_bitbucket_other_for_ai", text_op<vcs_bitbucket::compact_bitbucket_other_for_ai>()},
      {"compact_gerrit_log_for_ai", text_op<vcs_gerrit::compact_gerrit_log_for_ai>()},
      {"compact_gerrit_other_for_ai", text_op<vcs_gerrit::compact_gerrit_other_for_ai>()},
      {"compact_repo_status_for_ai", text_op<vcs_repo::compact_repo_status_for_ai>()},
      {"compact_repo_other_for_ai", text_op<vcs_repo::compact_repo_other_for_ai>()},
      // dispatchers (gerrit's is its log entry)
      {"compact_gh_dispatch", text_op<vcs_gh::compact_gh_dispatch>()},
      {"compact_glab_dispatch", text_op<vcs_glab::compact_glab_dispatch>()},
      {"compact_az_dispatch", text_op<vcs_az::compact_az_dispatch>()},
      {"compact_bb_dispatch", text_op<vcs_bitbucket::compact_bb_dispatch>()},
      {"compact_repo_log_for_ai", text_op<vcs_repo::compact_repo_log_for_ai>()},
      // compactors
      {"compact_gh_api", text_op<vcs_gh::compact_gh_api>()},
      {"compact_gh_auth", text_op<vcs_gh::compact_gh_auth>()},
      {"compact_gh_pr_list", text_op<vcs_gh::compact_gh_pr_list>()},
      {"compact_gh_issue_list", text_op<vcs_gh::compact_gh_issue_list>()},
      {"compact_gh_pr_merge", text_op<vcs_gh::compact_gh_pr_merge>()},
      {"compact_gh_pr_create", text_op<vcs_gh::compact_gh_pr_create>()},
      {"compact_gh_issue_create", text_op<vcs_gh::compact_gh_issue_create>()},
      {"compact_gh_run_list", text_op<vcs_gh::compact_gh_run_list>()},
      {"compact_gh_run_view", text_op<vcs_gh::compact_gh_run_view>()},
      {"abbreviate_gh_url", text_op<vcs_gh::abbreviate_gh_url>()},
      {"compact_glab_mr_list", text_op<vcs_glab::compact_glab_mr_list>()},
      {"compact_glab_mr_view", text_op<vcs_glab::compact_glab_mr_view>()},
      {"compact_glab_mr_create", text_op<vcs_glab::compact_glab_mr_create>()},
      {"compact_glab_issue_list", text_op<vcs_glab::compact_glab_issue_list>()},
      {"compact_glab_issue_view", text_op<vcs_glab::compact_glab_issue_view>()},
      {"compact_glab_issue_create", text_op<vcs_glab::compact_glab_issue_create>()},
      {"compact_bb_pr_list", text_op<vcs_bitbucket::compact_bb_pr_list>()},
      {"compact_bb_pr_view", text_op<vcs_bitbucket::compact_bb_pr_view>()},
      {"compact_bb_pr_create", text_op<vcs_bitbucket::compact_bb_pr_create>()},
      {"compact_bb_issue_list", text_op<vcs_bitbucket::compact_bb_issue_list>()},
      {"compact_gerrit_query", text_op<vcs_gerrit::compact_gerrit_query>()},
      {"compact_gerrit_review", text_op<vcs_gerrit::compact_gerrit_review>()},
      {"compact_gerrit_checkout", text_op<vcs_gerrit::compact_gerrit_checkout>()},
      {"compact_gerrit_push", text_op<vcs_gerrit::compact_gerrit_push>()},
      {"compact_az_list", text_op<vcs_az::compact_az_list>()},
      {"compact_az_show", text_op<vcs_az::compact_az_show>()},
      {"compact_az_create", text_op<vcs_az::compact_az_create>()},
      {"compact_az_delete", text_op<vcs_az::compact_az_delete>()},
      {"abbreviate_az_url", text_op<vcs_az::abbreviate_az_url>()},
      {"compact_repo_status_cmd", text_op<vcs_repo::compact_repo_status_cmd>()},
      {"compact_repo_sync", text_op<vcs_repo::compact_repo_sync>()},
      {"compact_repo_upload", text_op<vcs_repo::compact_repo_upload>()},
  });
  // Each expression uses l, the line supplied by PROBE_LINE. Predicates such as
  // is_glab_table_header and is_gerrit_noise sit beside key-value compactors such as compact_gh_kv
  // and compact_query_kv, and row parsers such as parse_gh_pr_row, all in the one lines registry.
  lines.insert({
      PROBE_LINE("compact_gh_kv", vcs_gh::compact_gh_kv(l)),
      PROBE_LINE("parse_gh_pr_row", vcs_gh::parse_gh_pr_row(l)),
      PROBE_LINE("compact_gh_result", vcs_gh::compact_gh_result(l)),
      PROBE_LINE("compact_glab_view_kv", vcs_glab::compact_glab_view_kv(l)),
      PROBE_LINE("parse_glab_mr_id", vcs_glab::parse_glab_mr_id(l)),
      PROBE_LINE("is_glab_table_header", vcs_glab::is_glab_table_header(l)),
      PROBE_LINE("is_glab_view_noise", vcs_glab::is_glab_view_noise(l)),
      PROBE_LINE("is_glab_desc_boundary", vcs_glab::is_glab_desc_boundary(l)),
      PROBE_LINE("line_has_preserved_keyword", vcs_glab::line_has_preserved_keyword(l)),
      PROBE_LINE("compact_bb_view_kv", vcs_bitbucket::compact_bb_view_kv(l)),
      PROBE_LINE("is_bb_table_header", vcs_bitbucket::is_bb_table_header(l)),
      PROBE_LINE("is_gerrit_noise", vcs_gerrit::is_gerrit_noise(l)),
      PROBE_LINE("compact_query_kv", vcs_gerrit::compact_query_kv(l)),
      PROBE_LINE("compact_gerrit_vote", vcs_gerrit::compact_gerrit_vote(l)),
      PROBE_LINE("compact_gerrit_ref_entry", vcs_gerrit::compact_gerrit_ref_entry(l)),
      PROBE_LINE("map_az_alert", vcs_az::map_az_alert(l)),
  });
}

}  // namespace probe
