#pragma once

// Compact mode of the version-control plugin: which per-tool compactor a branch hands the text
// to, and the revision marker lines that the diff body adds. The bodies themselves are
// VcsPlugin members (compact_routing.cpp); they run only where the compress context asks for
// the compact mode.

#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs/settings.hpp"
#include "plugins/vcs/vcs_plugin.hpp"

namespace vantrel::plugins::vcs_plugin {

// One compactor: its name (the function or parser type) and a call of it on the slice text.
struct CompactRoute {
  std::string_view compactor;
  std::string (*run)(std::string_view text);
};

// The compactor of `branch` for `text` written by `tool`, by the echoed command's tool word,
// subcommand and first argument (those tests need a route capability for "vcs"; without one
// every text takes its tool's last row).
CompactRoute compact_route(VcsBranch branch, std::optional<VcsTool> tool, std::string_view text);

// The "mode" metadata value of the compact body of `branch` for `text`.
std::string_view compact_mode_name(VcsBranch branch, std::optional<VcsTool> tool, std::string_view text);

// Revision lines of the raw diff ("revs: 3 -> 5", "old-rev: 12", "new-rev: working-copy") that
// the compacted text `compacted` does not hold yet (ASCII case ignored), inserted after the
// echoed command line.
std::string add_revision_markers(std::string_view raw, std::string compacted);

}  // namespace vantrel::plugins::vcs_plugin
