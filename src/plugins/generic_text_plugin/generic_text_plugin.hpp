#pragma once

// The plain-text fallback: claims every non-blank slice with a confidence just above the
// dispatcher's threshold, so it runs only when no specialised plugin does better. It tidies the
// text line by line (terminal escapes, carriage-return redraws, trailing blanks, blank-line
// runs, leading clock times, repeated lines). The tidying is lossy by design and comes back as it
// stands; a run of equal lines, folded into one line with its count ("{line} ×{count}"), comes
// back as the lines it stood for. A run whose input holds the count's mark before a digit asks
// this plugin nothing and its restore passes it over (PluginFacts::count_mark), so a user's own
// "... ×12" is never taken for a fold.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

class GenericTextPlugin final : public Plugin {
 public:
  // The registered configuration: five tidying steps and the word references on, the three
  // others off.
  GenericTextPlugin();

  static constexpr std::string_view kName = "generic_text";
  static constexpr std::uint8_t kPriority = 160;
  // " ×" (U+00D7 MULTIPLICATION SIGN) before the count of a fold.
  static constexpr std::string_view kCountMark = " \xC3\x97";
  static constexpr PluginFacts kFacts{.count_mark = kCountMark, .role = PluginRole::CatchAll};
  // The most lines one fold stands for; a longer run is written as several folds, so that no
  // count read back from a document sizes more than this many lines.
  static constexpr std::size_t kMaxFoldedLines = 4096;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  float highest_confidence() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  // Writes each fold out as the lines it stands for, within the restore's allowance (past it a
  // fold stays as written); every other byte comes back as it was.
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // The line rewriting behind compress; `dedup` is used only when dedup_lines is set.
  CompressResult compress_generic_text(const Slice& slice, const DictionaryEngine& engine,
                                       DedupEngine& dedup) const;
  // Whether the line rewriting would give back every line of `text` as it stands (then the
  // text, joined again, is its own output), and if so whether some word of it may pay for a
  // reference (any_word_may_pay; false with reference_repeated_words off); nothing where some
  // line may change. One reading of the text answers both.
  std::optional<bool> kept_text_may_pay(std::string_view text) const noexcept;

  // A blank line right after a kept blank line is dropped.
  bool squeeze_blank_lines = true;
  // Spaces and tabs at line ends are removed.
  bool trim_line_ends = true;
  // Every tab becomes one space. Off: the text reaches this plugin because no format was
  // proven, and a tab may be the text's own (a table's columns, a recipe's indent).
  bool tabs_to_spaces = false;
  // Runs of identical lines become one line with " ×N". The count is written after the steps
  // that may put references in place of words or lines, so that the restore finds it.
  bool fold_repeats = true;
  // A clock time at the start of a line, its zone included, becomes "[T] ", so that lines that
  // differ only in their time fold into one. Off: the times of a log no plugin knows are what
  // its reader orders and measures it by, and the text is no proven format whose times may go.
  bool mark_timestamps = false;
  // Rules and progress bars (is_noise_line) are removed.
  bool drop_noise_lines = false;
  // Lines of more than 23 bytes may become macro references.
  bool macro_long_lines = false;
  // Lines are offered to the run's duplicate table.
  bool dedup_lines = false;
  // Words that stand often enough (a package's name and version in every line of a package
  // log, a listing's shared status) become macro references where their uses pay; they read
  // back exactly.
  bool reference_repeated_words = true;

 private:
  // Shared handle on the process-wide compiled escape pattern.
  Regex ansi_regex_;
};

// End of the clock time at the start of the line, with its zone and the white space after it:
// what "^(?:\d{4}-\d{2}-\d{2}[T ])?\d{1,2}:\d{2}:\d{2}(?:[.,]\d+)?(?:ZONE)?\s*" matches (\d any
// Unicode decimal digit, \s Unicode white space), where ZONE is "Z" or "[+-][0-9]{2}(?::?[0-9]{2})?"
// joined to the time, or one blank and "[+-][0-9]{2}:?[0-9]{2}" or a common zone abbreviation
// ("UTC", "GMT", "CEST", ...), each ending a word; nothing when the line does not start with a
// clock time.
// Written out by hand because a regex run on every line doubled the cost of the whole plugin.
std::optional<std::size_t> leading_clock_time_end(std::string_view line);

// Whether some word of `text` (a run between blanks, tabs and line ends) may pay for a
// reference: false only when none does. For a text of up to 64 words the answer is exact; a
// longer text may get a yes for a word that would pay were it used as often as the text has
// words.
bool any_word_may_pay(std::string_view text);
// any_word_may_pay for a text that holds no carriage return, which it does not look for: the
// caller has found none.
bool any_word_may_pay_without_returns(std::string_view text);

// Whether the line, trimmed, is a rule of separator characters or a percentage progress bar.
bool is_noise_line(std::string_view line);

// The macro reference of a line longer than 23 bytes when the engine has a dictionary and the
// reference is shorter; otherwise the line.
std::string dictionary_line(const DictionaryEngine& engine, std::string_view line);

namespace collapse_repeat_lines {
// Appends to `out` the line of a run of `count` identical lines: the line itself for a run of
// one, "{line} ×{count}" for a longer run.
void push_repeat(std::string& out, std::string_view line, std::size_t count);
}  // namespace collapse_repeat_lines

}  // namespace vantrel::plugins
