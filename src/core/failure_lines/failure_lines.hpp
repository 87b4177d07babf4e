#pragma once

// Lines that report an error or a failure, and whether another text still holds one of them.
//
// A line reports a failure when it holds one of the failure words (error, fail, fatal,
// exception, panic, traceback, denied, refused, timed out, abort, segfault, "caused by:", and the
// reports that hold none of these: "Segmentation fault", "core dumped", the linker's "undefined
// reference", the shell's "command not found", "No such file or directory", npm's "ERR!") in
// any letter case: that covers the Python, Java, Go and Rust failure headers ("Traceback (most
// recent call last):", "Exception in thread", "Caused by:", "panic:", "--- FAIL", "thread 'x'
// panicked at", "error[E0308]"). Not counted: a word inside a command-line option ("-Werror",
// "--fail-fast"), and a line that reports a pass ("PASSED", "ok", a check mark) whose failure
// words are all parts of longer names ("test_error_handling PASSED").
// A line reports a failure too when its level is one above "error": "CRITICAL", "CRIT", "ALERT",
// "EMERG" in capitals standing alone ("[CRITICAL]", "| CRITICAL |", "CRITICAL:root:"), or
// nginx's "[crit]", "[alert]", "[emerg]"; the same words elsewhere ("a critical section",
// "CRITICAL_TEMP", "logging.CRITICAL") report nothing.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/aho_corasick.hpp"
#include "core/utils/lines.hpp"

namespace vantrel {

// Whether the line (without its line end) reports an error or a failure.
bool reports_failure(std::string_view line) noexcept;

// The lines of the text (without their line ends) that report an error or a failure, in order.
// Only the lines that hold a failure word are looked at.
std::vector<std::string_view> failure_lines(std::string_view text);

// failure_lines(text) for a caller that asks about short texts too, each often twice in turn: a
// plugin's form and its follow-up's are held to the failure lines of their texts, and where the
// first plugin handed its slice on as it came the two texts are the same bytes. The last short
// text's lines are remembered, apart from those of the long texts that failure_lines remembers.
std::vector<std::string_view> failure_lines_asked_again(std::string_view text);

// Tells, line after line of a text, which lines report a failure: one search of the whole text
// (failure_lines) instead of one per line. The lines are asked in order, each as Lines(text)
// gives it (LineRule::CrLf); lines may be skipped, none asked twice.
class FailureLineCursor {
 public:
  explicit FailureLineCursor(std::string_view text) : failures_(failure_lines(text)) {}
  // From failure_lines(text), found already.
  explicit FailureLineCursor(std::vector<std::string_view> failures) : failures_(std::move(failures)) {}
  // reports_failure(line.text) for the next line asked.
  bool reports_failure(const Line& line) noexcept;

 private:
  std::vector<std::string_view> failures_;
  std::size_t next_ = 0;
};

// The words of the line (without its line end) that make it report a failure, as the line writes
// them, in order: the failure words outside command-line options ("error", "Failed", "refused")
// and the failure levels ("CRITICAL", "crit").
std::vector<std::string_view> failure_words_of(std::string_view line);

// The failure words' matches in the line, in order, as reports_failure and failure_words_of read
// them; and the same from the automaton's walk over every byte, which they must equal.
std::vector<AcMatch> failure_word_matches(std::string_view line);
std::vector<AcMatch> failure_word_matches_by_walk(std::string_view line);

// Whether `out` (an output line, its references read) keeps the failure line `line` whose head
// (time, host, process, pid: what a record may write as a field, leave to the record before or
// hold as a reference) is its first `head` bytes: `out` holds the message after the head as the
// line writes it, and every word that makes the line a failure line (in ASCII letter case as
// written or not). Nothing keeps a line by its message where the head is 0 or the message blank.
bool holds_message(std::string_view out, std::string_view line, std::size_t head);

// The words and numbers of a line that a reformatted copy of it keeps, in ASCII lower case, each
// once and the longest first:
// runs of letters and digits (bytes outside ASCII count as letters), leaving out timestamps, the
// letter that an escape ("\n", "\t") puts before a word, and the tags of a line of markup.
std::vector<std::string> line_words(std::string_view line);

// Whether `text` holds nearly all of `words` (lower case; at most one in ten missing), each
// anywhere in it and without regard to ASCII letter case.
bool holds_nearly_all(std::string_view text, std::span<const std::string> words) noexcept;

// holds_nearly_all(text, words) for one list of words asked of text after text (the output lines
// near a failure line): each word's two rarest bytes are picked once for the list, not once per
// text, and a line is searched for the starts where both stand at once (a text longer than a few
// lines by memchr, for the rarest). The words a text missed are asked first of the next: lines
// near each other miss the same words, and one that misses more than one word in ten is told so
// after as few looks. The answer is a count of misses, the same in any order. The words are
// viewed, not copied: they outlive the list.
class NearlyAllWords {
 public:
  explicit NearlyAllWords(std::span<const std::string> words);
  bool empty() const noexcept { return words_.empty(); }
  bool held_by(std::string_view text) noexcept;

 private:
  // A byte of the word, by where it stands in it: a text's byte `b` there may match where
  // `(b | fold) == byte` (fold: 0x20 for a small letter, else 0).
  struct Probe {
    std::size_t at;
    char byte;
    char fold;
  };
  struct Word {
    std::string_view lower;
    Probe probes[2];  // its rarest byte and the next rarest (the same where it has one)
  };
  static bool held(std::string_view text, const Word& word) noexcept;
  std::vector<Word> words_;
  std::size_t allowed_missing_;
};

}  // namespace vantrel
