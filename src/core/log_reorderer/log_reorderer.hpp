#pragma once

// Regroups the interleaved lines of a parallel build (compiler jobs, make jobs, Xcode targets,
// shell traces, Android processes) so that each task's lines stand together: every line gets a
// group key, lines are buffered per group and handed back group by group, when the buffer
// overflows (oldest groups first) and at `flush`.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/regex.hpp"

namespace vantrel {

struct ReorderConfig {
  // Buffered lines above which groups are evicted.
  std::uint64_t max_buffered_lines = 100000;
  // When false, every line passes through at once.
  bool enabled = false;
  // A line without a key of its own joins the current group (otherwise the group "default").
  bool sticky_groups = true;
  // Evicted and flushed groups come out in byte order of their keys (otherwise in order of
  // first appearance).
  bool sort_groups = true;
};

// One group-key rule: the key is "<name>:<text of capture group `group`>".
struct ReorderRule {
  std::string name;
  Regex pattern;
  std::size_t group = 0;
};

// The built-in rules, tried in order: xcode_task, make_id, shell_trace, android_log, bracket_tag.
const std::vector<ReorderRule>& DEFAULT_RULES();

class LogReorderer {
 public:
  explicit LogReorderer(ReorderConfig config = {});

  // The lines to emit now: the line itself when reordering is off, otherwise the lines of the
  // groups that this line pushed out of the buffer (usually none).
  std::vector<std::string> process_line(std::string line);
  // Every buffered line, group by group; leaves the reorderer as after construction.
  std::vector<std::string> flush();

  // The key a line brings of its own (its build target, else the first rule whose group took
  // part), or nothing; continuation lines are not told apart here.
  std::optional<std::string> line_key(std::string_view line) const;

 private:
  std::vector<std::string> evict();

  std::vector<ReorderRule> own_rules_;  // empty: DEFAULT_RULES apply
  std::deque<std::string> order_;       // group keys in order of first appearance
  std::string current_key_ = "default";
  ReorderConfig config_;
  absl::flat_hash_map<std::string, std::vector<std::string>> groups_;
  std::uint64_t buffered_ = 0;
};

}  // namespace vantrel
