/*
 * Registers the Perforce module's probe entries into the two shared tables: whole-text entries
 * under their function or "p4:Parser" names, and per-line entries for the line helpers. Every
 * result passes through probe's show overloads, so booleans, strings, pairs and optionals print
 * the same way as in the other modules. std::map::insert leaves an existing key alone, so a name
 * that an earlier add_*_entries call already registered keeps the earlier operation. The dotted
 * "p4." prefix keeps collapse_inline_whitespace apart from the SVN module's helper of the same
 * name.
 */
#include "plugins/vcs/p4/p4_output_parser.hpp"
#include "plugins/vcs/p4/vcs_p4_compact.hpp"
#include "probe.hpp"

namespace probe {

using namespace vantrel::plugins;

namespace {

template <typename R>
TextOp text_entry(R (*fn)(std::string_view)) {
  // The lambda always returns an engaged optional, even when fn gave an empty optional, so these
  // entries never report "no result". fn is a plain function pointer captured by value, with no
  // state of its own.
  return [fn](std::string_view t) -> std::optional<std::string> { return show(fn(t)); };
}

}  // namespace

// main calls this once, after the git, hosting, SVN and hg entries and before the rest. Any name
// it shares with one of those earlier modules is therefore not replaced by the Perforce operation.
void add_p4_entries(TextEntries& texts, LineEntries& lines) {
  // Each parser entry hands a fresh default-constructed parser to vcs_p4::process_parser on every
  // call, so no parser state carries from one input to the next. The compact_ and is_ names map
  // one to one onto the module's functions of the same name.
  texts.insert({
      {"p4:P4WhereParser", parser_entry<vcs_p4::P4WhereParser>(&vcs_p4::process_parser)},
      {"p4:P4InfoParser", parser_entry<vcs_p4::P4InfoParser>(&vcs_p4::process_parser)},
      {"p4:P4LabelsParser", parser_entry<vcs_p4::P4LabelsParser>(&vcs_p4::process_parser)},
      {"p4:P4DirsParser", parser_entry<vcs_p4::P4DirsParser>(&vcs_p4::process_parser)},
      {"p4:P4UnshelveParser", parser_entry<vcs_p4::P4UnshelveParser>(&vcs_p4::process_parser)},
      {"p4:P4ResolveParser", parser_entry<vcs_p4::P4ResolveParser>(&vcs_p4::process_parser)},
      {"p4:P4RevertParser", parser_entry<vcs_p4::P4RevertParser>(&vcs_p4::process_parser)},
      // status family
      {"compact_p4_status_for_ai", text_entry(&vcs_p4::compact_p4_status_for_ai)},
      {"compact_p4_opened_for_ai", text_entry(&vcs_p4::compact_p4_opened_for_ai)},
      {"compact_p4_sync_for_ai", text_entry(&vcs_p4::compact_p4_sync_for_ai)},
      {"compact_p4_move_for_ai", text_entry(&vcs_p4::compact_p4_move_for_ai)},
      {"compact_p4_copy_for_ai", text_entry(&vcs_p4::compact_p4_copy_for_ai)},
      {"compact_p4_copy_cmd", text_entry(&vcs_p4::compact_p4_copy_cmd)},
      {"compact_p4_edit_for_ai", text_entry(&vcs_p4::compact_p4_edit_for_ai)},
      {"compact_p4_simple_status", text_entry(&vcs_p4::compact_p4_simple_status)},
      {"compact_p4_generic", text_entry(&vcs_p4::compact_p4_generic)},
      {"is_p4_sync_block", text_entry(&vcs_p4::is_p4_sync_block)},
      {"is_p4_move_block", text_entry(&vcs_p4::is_p4_move_block)},
      {"is_p4_copy_block", text_entry(&vcs_p4::is_p4_copy_block)},
      {"is_p4_edit_block", text_entry(&vcs_p4::is_p4_edit_block)},
      {"is_p4_add_block", text_entry(&vcs_p4::is_p4_add_block)},
      {"is_p4_delete_block", text_entry(&vcs_p4::is_p4_delete_block)},
      // change history
      {"compact_p4_log_family_for_ai", text_entry(&vcs_p4::compact_p4_log_family_for_ai)},
      {"compact_p4_changes_for_ai", text_entry(&vcs_p4::compact_p4_changes_for_ai)},
      {"compact_p4_describe_for_ai", text_entry(&vcs_p4::compact_p4_describe_for_ai)},
      {"compact_p4_filelog_for_ai", text_entry(&vcs_p4::compact_p4_filelog_for_ai)},
      {"compact_p4_labels_for_ai", text_entry(&vcs_p4::compact_p4_labels_for_ai)},
      {"compact_p4_shelve_for_ai", text_entry(&vcs_p4::compact_p4_shelve_for_ai)},
      {"compact_p4_submit_cmd", text_entry(&vcs_p4::compact_p4_submit_cmd)},
      {"compact_p4_unshelve_for_ai", text_entry(&vcs_p4::compact_p4_unshelve_for_ai)},
      {"is_p4_shelve_block", text_entry(&vcs_p4::is_p4_shelve_block)},
      {"is_p4_unshelve_block", text_entry(&vcs_p4::is_p4_unshelve_block)},
      {"is_p4_filelog_block", text_entry(&vcs_p4::is_p4_filelog_block)},
      // queries
      {"compact_p4_other_for_ai", text_entry(&vcs_p4::compact_p4_other_for_ai)},
      {"compact_p4_fstat_for_ai", text_entry(&vcs_p4::compact_p4_fstat_for_ai)},
      {"compact_p4_fstat", text_entry(&vcs_p4::compact_p4_fstat)},
      {"compact_p4_where_for_ai", text_entry(&vcs_p4::compact_p4_where_for_ai)},
      {"compact_p4_info_for_ai", text_entry(&vcs_p4::compact_p4_info_for_ai)},
      {"compact_p4_dirs_for_ai", text_entry(&vcs_p4::compact_p4_dirs_for_ai)},
      {"maybe_factor_p4_dirs_root", text_entry(&vcs_p4::maybe_factor_p4_dirs_root)},
      {"compact_p4_users_for_ai", text_entry(&vcs_p4::compact_p4_users_for_ai)},
      {"compact_p4_users", text_entry(&vcs_p4::compact_p4_users)},
      {"compact_p4_workspaces_for_ai", text_entry(&vcs_p4::compact_p4_workspaces_for_ai)},
      {"compact_p4_workspaces", text_entry(&vcs_p4::compact_p4_workspaces)},
      {"compact_p4_depot_for_ai", text_entry(&vcs_p4::compact_p4_depot_for_ai)},
      {"compact_p4_depot", text_entry(&vcs_p4::compact_p4_depot)},
      {"compact_p4_context_diff_for_ai", text_entry(&vcs_p4::compact_p4_context_diff_for_ai)},
      {"compact_p4_context_diff", text_entry(&vcs_p4::compact_p4_context_diff)},
      {"compact_p4_files_for_ai", text_entry(&vcs_p4::compact_p4_files_for_ai)},
      {"compact_p4_files", text_entry(&vcs_p4::compact_p4_files)},
      {"is_p4_context_diff_block", text_entry(&vcs_p4::is_p4_context_diff_block)},
      {"is_p4_files_block", text_entry(&vcs_p4::is_p4_files_block)},
      // tag, branch and label, resolve, revert
      {"compact_p4_tag_for_ai", text_entry(&vcs_p4::compact_p4_tag_for_ai)},
      {"compact_p4_branch_label_for_ai", text_entry(&vcs_p4::compact_p4_branch_label_for_ai)},
      {"compact_p4_resolve_for_ai", text_entry(&vcs_p4::compact_p4_resolve_for_ai)},
      {"compact_p4_revert_for_ai", text_entry(&vcs_p4::compact_p4_revert_for_ai)},
      {"is_p4_tag_block", text_entry(&vcs_p4::is_p4_tag_block)},
      {"is_p4_resolve_block", text_entry(&vcs_p4::is_p4_resolve_block)},
      {"is_p4_revert_block", text_entry(&vcs_p4::is_p4_revert_block)},
  });
  // Each PROBE_LINE runs its expression once per input line, bound to l, so these helpers see a
  // single line without its "\n". A pair result prints as its two parts joined by a tab, with a
  // char first part printed as the character itself.
  lines.insert({
      PROBE_LINE("split_first_token", vcs_p4::split_first_token(l)),
      PROBE_LINE("parse_p4_depot_spec", vcs_p4::parse_p4_depot_spec(l)),
      PROBE_LINE("parse_p4_change_number", vcs_p4::parse_p4_change_number(l)),
      PROBE_LINE("parse_p4_action_path_line", vcs_p4::parse_p4_action_path_line(l)),
      PROBE_LINE("p4.collapse_inline_whitespace", vcs_p4::collapse_inline_whitespace(l)),
      PROBE_LINE("compact_info_timestamp", vcs_p4::compact_info_timestamp(l)),
      PROBE_LINE("is_p4_narrative_noise", vcs_p4::is_p4_narrative_noise(l)),
      PROBE_LINE("detect_p4_opened_action_from_line", vcs_p4::detect_p4_opened_action_from_line(l)),
      PROBE_LINE("compact_p4_diff_head", vcs_p4::compact_p4_diff_head(l)),
      PROBE_LINE("extract_change_field_on", vcs_p4::extract_change_field_on(l)),
      PROBE_LINE("extract_change_field_by", vcs_p4::extract_change_field_by(l)),
      PROBE_LINE("abbreviate_fstat_key", vcs_p4::abbreviate_fstat_key(l)),
  });
}

}  // namespace probe
