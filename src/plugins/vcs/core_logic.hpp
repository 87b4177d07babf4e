#pragma once

// Acknowledgement lines of version-control and hosting-service tools ("Switched to branch
// 'x'", "Committed revision 5.", "Sending  src/a.c", labelled header lines, per-file status
// lines, reflog lines, echoed create commands) rewritten into short conventional forms. Used
// by the compact-mode line pipeline on every line that is not diff content.

#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_plugin {

// The line rewritten, the line unchanged, or the empty text (the caller treats the line as
// blank). A pure function of one line without its line end.
std::string compact_common_vcs_ack_line(std::string_view line);

// The candidate when it has fewer bytes than the line, else a copy of the line.
std::string prefer_shorter_line(std::string_view line, std::string candidate);

}  // namespace vantrel::plugins::vcs_plugin
