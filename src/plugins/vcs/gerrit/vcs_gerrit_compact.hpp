#pragma once

// Compact mode for the output of the code-review tool `gerrit` and of `git push` to a review
// server: query results become one line per change, review votes one line, a checkout its
// command, branch and tracking state, a push its command lines, one line of pushed references
// and the "Pushed" line; any other output goes through a filter that drops noise and progress,
// shortens service addresses and marks error lines. Terminal escapes are removed first; the
// entries return the result as it is, also when it is longer than the input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::plugins::vcs_gerrit {

// The entry and dispatcher in one.
std::string compact_gerrit_log_for_ai(std::string_view text);
std::string compact_gerrit_other_for_ai(std::string_view text);

// These take text without terminal escapes.
std::string compact_gerrit_query(std::string_view text);
std::string compact_gerrit_review(std::string_view text);
std::string compact_gerrit_checkout(std::string_view text);
std::string compact_gerrit_push(std::string_view text);

bool is_gerrit_noise(std::string_view line);
// Appends the change's fields as one line and empties them; nothing for no fields.
void flush_change(std::vector<std::string>& out, std::vector<std::string>& fields);
// One "key: value" line of a query result as its field ("PRJ:demo").
std::optional<std::string> compact_query_kv(std::string_view line);
// One review line as its vote ("CR@+2").
std::optional<std::string> compact_gerrit_vote(std::string_view line);
// One pushed reference "src -> dst" as its entry ("main->refs/for/main").
std::optional<std::string> compact_gerrit_ref_entry(std::string_view line);

}  // namespace vantrel::plugins::vcs_gerrit
