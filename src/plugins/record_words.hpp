#pragma once

// Records that leave out a field equal to the record before, and the lines that report a
// failure.
//
// The dispatcher holds every plugin's output to keeping the failure lines of its slice: a line
// whose words a reformatted copy does not hold counts as missing, and when the missing lines
// would cost more than the form saves, the slice stands as it came (core/plugin_dispatcher/
// frame.hpp). A record that leans on the record before for the host, the date or the process
// may miss a few of those words. So a plugin writes its records first as usual, leaving out
// every field it may, and counts what the failure lines whose records miss words would cost;
// where that is more than the records save, it writes them again keeping words: a failure
// line's record then leaves a field out only while the fields it writes still hold nearly all
// the words of the line.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/failure_lines.hpp"
#include "core/utils/token_count.hpp"

namespace vantrel::plugins::record_words {

// Whether the fields a record writes (those not carried) hold nearly all of `words`.
inline bool holds_words(std::span<const std::string> words, std::span<const std::string_view> fields,
                        const std::vector<bool>& carried) {
  std::string written;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (carried[i]) continue;
    written += fields[i];
    written += '|';
  }
  return holds_nearly_all(written, words);
}

// How a text's records are written, and what the failure lines among them would cost the reader
// if the dispatcher found their words missing.
class Writer {
 public:
  explicit Writer(bool keep_words) : keep_words_(keep_words) {}

  // Which fields the record of `line` leaves out: `fields` are the texts the record writes for
  // them (a reference's value, not the reference), `may_carry` says which ones equal the record
  // before. When keeping words, the fields of a failure line are tried in `order` (the ones that
  // change least first); else every field that may is left out, and a failure line whose record
  // then misses words is counted.
  std::vector<bool> carried_fields(std::string_view line, std::span<const std::string_view> fields,
                                   const std::vector<bool>& may_carry, std::initializer_list<std::size_t> order) {
    if (!reports_failure(line)) return may_carry;
    const std::vector<std::string> words = line_words(line);
    if (!keep_words_) {
      if (!holds_words(words, fields, may_carry)) missing_ += model_token_count(line) + 1;
      return may_carry;
    }
    std::vector<bool> carried(fields.size(), false);
    for (std::size_t i : order) {
      if (i >= fields.size() || !may_carry[i]) continue;
      carried[i] = true;
      if (!holds_words(words, fields, carried)) carried[i] = false;
    }
    return carried;
  }

  // A record that holds none of the line's keys or labels: a failure line's is counted missing.
  // False, nothing counted, for a failure line when words are kept: it is to stay as it is.
  bool record_without_labels(std::string_view line) {
    if (!reports_failure(line)) return true;
    if (keep_words_) return false;
    missing_ += model_token_count(line) + 1;
    return true;
  }

  // Whether the records keep the words of failure lines.
  bool keeps_words() const noexcept { return keep_words_; }

  // Whether the records written without keeping words miss failure lines that cost more than
  // the records save on `text` (its form `out`): then they are to be written keeping words.
  bool misses_too_much(std::string_view text, std::string_view out) const noexcept {
    if (keep_words_ || missing_ == 0) return false;
    // Far from the line either way by the bytes (about four to a token), the count is spared.
    const std::size_t saved = text.size() > out.size() ? text.size() - out.size() : 0;
    if (missing_ * 16 < saved) return false;
    if (missing_ > saved) return true;
    // The dispatcher's margin: a form has to save a fiftieth of the slice besides.
    const std::uint64_t budget = model_token_count(text) * 49 / 50;
    const std::uint64_t form = model_token_count(out);
    return form >= budget || missing_ > budget - form;
  }

 private:
  bool keep_words_;
  std::uint64_t missing_ = 0;
};

}  // namespace vantrel::plugins::record_words
