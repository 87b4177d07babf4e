#pragma once

// Records that leave out a field equal to the record before, for lines that report a failure.
//
// The dispatcher holds every plugin to keeping the words of a failure line in the line's
// reformatted copy (core/utils/failure_lines.hpp): a record that leans on the record before for
// the host or the process may miss too many of them, and then the line goes back in verbatim
// beside it. Such a record leaves a field out only while the fields it still writes hold nearly
// all the words of the line.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/failure_lines.hpp"

namespace vantrel::plugins::record_words {

// Which fields the record of `line` leaves out: `fields` are the texts the record writes for them
// (a reference's value, not the reference), `may_carry` says which ones equal the record before.
// Fields are tried in `order` (the ones that change least first); a line that reports no failure
// leaves out every field it may.
inline std::vector<bool> carried_fields(std::string_view line, std::span<const std::string_view> fields,
                                        const std::vector<bool>& may_carry,
                                        std::initializer_list<std::size_t> order) {
  if (!reports_failure(line)) return may_carry;
  std::vector<bool> carried(fields.size(), false);
  const std::vector<std::string> words = line_words(line);
  std::string written;
  const auto held = [&] {
    written.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (carried[i]) continue;
      written += fields[i];
      written += '|';
    }
    return holds_nearly_all(written, words);
  };
  for (std::size_t i : order) {
    if (i >= fields.size() || !may_carry[i]) continue;
    carried[i] = true;
    if (!held()) carried[i] = false;
  }
  return carried;
}

}  // namespace vantrel::plugins::record_words
