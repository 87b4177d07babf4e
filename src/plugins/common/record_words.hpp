#pragma once

// Records that leave out a field equal to the record before, and the lines that report a
// failure.
//
// The dispatcher holds every plugin's output to keeping the failure lines of its slice, and it
// counts a line its record gives back on restore as kept: so the record itself must show the
// reader the line's words. A record that leans on the record before for the host, the date or
// the process may miss some; a failure line's record leaves a field out only while the fields
// it writes still hold nearly all the words of the line. A record that writes the message as the
// line does (a syslog record) may leave out any field of the line's head instead, as long as the
// words that make the line a failure line stay written: the dispatcher finds the line by its
// message (Plugin::line_head).

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure_lines/failure_lines.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::record_words {

// The fields a record writes (those not carried), each closed by "|".
inline std::string written_fields(std::span<const std::string_view> fields, const std::vector<bool>& carried) {
  std::string written;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (carried[i]) continue;
    written += fields[i];
    written += '|';
  }
  return written;
}

// Whether the fields a record writes (those not carried) hold nearly all of `words`.
inline bool holds_words(std::span<const std::string> words, std::span<const std::string_view> fields,
                        const std::vector<bool>& carried) {
  return holds_nearly_all(written_fields(fields, carried), words);
}

// The fields tried in `order` (the ones that change least first), each left out only while
// `still_readable(carried)` holds with it left out.
template <typename StillReadable>
std::vector<bool> carry_while(std::size_t count, const std::vector<bool>& may_carry,
                              std::initializer_list<std::size_t> order, StillReadable&& still_readable) {
  std::vector<bool> carried(count, false);
  for (std::size_t i : order) {
    if (i >= count || !may_carry[i]) continue;
    carried[i] = true;
    if (!still_readable(carried)) carried[i] = false;
  }
  return carried;
}

// Which fields the record of `line` leaves out: `fields` are the texts the record writes for
// them (a reference's value, not the reference), `may_carry` says which ones equal the record
// before. For a failure line the fields are tried in `order` (the ones that change least first)
// and one is left out only while the rest still hold the line's words.
inline std::vector<bool> carried_fields(std::string_view line, std::span<const std::string_view> fields,
                                        const std::vector<bool>& may_carry, std::initializer_list<std::size_t> order) {
  if (!reports_failure(line)) return may_carry;
  const std::vector<std::string> words = line_words(line);
  return carry_while(fields.size(), may_carry, order,
                     [&](const std::vector<bool>& carried) { return holds_words(words, fields, carried); });
}

// Which fields the record of `line` leaves out where the record writes the line's message as it
// stands and the fields it may leave out are the line's head (time, host, process, pid): the
// reader finds a failure line's message where it stands, so a field of the head equal to the
// record before is left out unless the fields written would then lack a word that makes the
// line a failure line (a process named for errors). `order` as for carried_fields.
inline std::vector<bool> carried_head_fields(std::string_view line, std::span<const std::string_view> fields,
                                             const std::vector<bool>& may_carry,
                                             std::initializer_list<std::size_t> order) {
  if (!reports_failure(line)) return may_carry;
  const std::vector<std::string_view> failure_words = failure_words_of(line);
  std::vector<std::string> lower;
  lower.reserve(failure_words.size());
  for (std::string_view w : failure_words) {
    std::string& l = lower.emplace_back(w);
    for (char& c : l) c = unicode::ascii_lower(c);
  }
  return carry_while(fields.size(), may_carry, order, [&](const std::vector<bool>& carried) {
    const std::string written = written_fields(fields, carried);
    return std::all_of(lower.begin(), lower.end(),
                       [&](const std::string& w) { return unicode::contains_ascii_ci(written, w); });
  });
}

}  // namespace vantrel::plugins::record_words
