#pragma once

// Turns the reader's lines into slices: single lines, paragraphs of consecutive non-blank lines,
// lines recognised as markup, template, framework syntax or diff, and runs of line feeds
// standing for blank lines. Each slice is examined for compiler flags and compiler command
// lines, which go to the run's dictionary manager.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary_manager.hpp"
#include "core/tracing/diagnostics.hpp"
#include "core/stream_reader/stream_reader.hpp"
#include "core/text_slicer/config_loader.hpp"
#include "core/text_slicer/slice.hpp"

namespace vantrel {

// What a text handed to the manager: its compiler flags and command lines are all that is
// looked for, since nothing reads any other mark of a slice's content.
struct SpecialContentFlags {
  bool has_macros = false;
  bool has_compile_command = false;

  bool operator==(const SpecialContentFlags&) const = default;
};

// Long compiler flags already handed to one manager. A flag once registered stays so (the
// manager forgets entries only in keep_only, called once the chunk's slicer is done), so handing
// it on again would only find it there, by a hashed and locked look-up; the compile lines of a
// build name the same few flags slice after slice. Each of a fixed number of slots holds the
// last flag that fell on it (flags up to a few hundred bytes), so the memo stays small whatever
// the input.
class RegisteredFlags {
 public:
  // Whether `flag` was noted for `manager` (a memo of another manager is forgotten first).
  bool holds(std::string_view flag, const DictionaryManager* manager) noexcept;
  // Notes `flag`, just registered with the manager last asked about.
  void note(std::string_view flag);
  // Forgets the manager (a slicer whose manager moves on to another one).
  void forget() noexcept { manager_ = nullptr; }

 private:
  static constexpr std::size_t kSlots = 64;
  static_assert(kSlots == std::size_t{1} << 6, "slot_of keeps six bits");
  static constexpr std::size_t kMaxFlagBytes = 256;
  static std::uint64_t key_of(std::string_view flag) noexcept;
  static std::size_t slot_of(std::uint64_t key) noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 58);
  }
  const DictionaryManager* manager_ = nullptr;
  std::array<std::uint64_t, kSlots> keys_{};
  std::array<std::string, kSlots> flags_;
};

// Registers every compiler flag and compiler command line of `text` with the manager, and says
// whether there were any; without a manager there is nothing to do.
SpecialContentFlags detect_and_add_special_content(std::string_view text,
                                                   const std::shared_ptr<DictionaryManager>& manager);
// The same, skipping the flags `registered` holds for the manager and noting those it hands on.
SpecialContentFlags detect_and_add_special_content(std::string_view text,
                                                   const std::shared_ptr<DictionaryManager>& manager,
                                                   RegisteredFlags& registered);

// What the search for flags and command lines asks of a slice's bytes: whether it holds a flag's
// opening dash, and "-c" and "-o" (which the compile command pattern needs literally). Every
// slice is examined, so these are gathered in one pass instead of a search for each.
struct TriggerBytes {
  bool flag_dash = false;
  bool dash_c = false;
  bool dash_o = false;

  bool operator==(const TriggerBytes&) const = default;
};
// How trigger_bytes reads: the widest blocks the processor offers (what the slicer uses), at most
// sixteen bytes at a time, or one byte at a time. All give the same answer.
enum class TriggerScan : std::uint8_t { Widest, Sixteen, Bytes };
TriggerBytes trigger_bytes(std::string_view text, TriggerScan scan = TriggerScan::Widest) noexcept;

// The compiler flags in `text` that detect_and_add_special_content registers, in order: "-D",
// "-I", "-U", "-L", "-f", "-W", "-o" or "-m" with what follows, "-std=", "-O" levels, "-pipe".
std::vector<std::string> compiler_flags_in(std::string_view text);

inline constexpr std::uint8_t kSlicingPerLine = 0;
inline constexpr std::uint8_t kSlicingParagraph = 1;
// Any other mode value selects structured slicing; this is the one the code names.
inline constexpr std::uint8_t kSlicingStructured = 2;

// Paragraphs are cut once they reach either limit (tested after a line is added).
inline constexpr std::uint64_t kParagraphMaxLines = 2000;
inline constexpr std::uint64_t kParagraphMaxBytes = 131072;
inline constexpr std::size_t kParagraphBufferCapacity = 4096;

// One slicer serves one run or one chunk, on one thread at a time.
class TextSlicer {
 public:
  static TextSlicer with_dict_manager(bool suppress_newline_slices, std::uint8_t slicing_mode,
                                      std::shared_ptr<DictionaryManager> dict_manager);

  TextSlicer(TextSlicer&& other) noexcept;
  TextSlicer& operator=(TextSlicer&& other) noexcept;
  TextSlicer(const TextSlicer&) = delete;
  TextSlicer& operator=(const TextSlicer&) = delete;

  // Appends the zero, one or two slices that this input line completes, in order. Called once
  // per input line, in input order. Slices may borrow the input's text.
  void push_slices_by_mode(const SliceInput& input, std::vector<Slice>& out);
  // Whether the line last given to push_slices_by_mode (or slice_paragraph) went into a paragraph
  // as a line of it. A line of white space only is a blank line between paragraphs, except
  // inside a diff's hunk, where a single blank opens the context line of an empty source line,
  // and inside one test's report of a pytest failure section, whose blank lines part the frames
  // and source excerpts of that one report.
  bool last_line_had_content() const noexcept { return last_line_content_; }
  // The paragraph still buffered after the last line (zero or one slice).
  std::vector<Slice> flush();

  std::optional<Slice> slice_paragraph(const SliceInput& input);
  std::optional<Slice> slice_by_tags(const SliceInput& input);
  // As above, trying the given framework configurations instead of the process-wide ones.
  std::optional<Slice> slice_by_tags(const SliceInput& input,
                                     std::span<const FrameworkDetectionConfig> configs);
  std::optional<Slice> slice_by_indent(const SliceInput& input);
  // The paragraph collected so far as a slice. Empty lines at its end (only a test's report
  // holds them) stay out of its text, which a plugin's line end could not be told apart from,
  // and are counted in the slice's empty_lines_after instead.
  std::optional<Slice> flush_paragraph_buffer(std::uint64_t end_line, const std::string* source);
  Slice create_tag_slice(const SliceInput& input, SliceType type);
  Slice slice_explicit_newlines(const SliceInput& input, std::uint64_t count);
  static bool contains_html_entities(std::string_view text);

  // The next slice id (also for slices the pipeline makes itself).
  std::uint64_t take_slice_id() noexcept { return next_slice_id_++; }
  std::uint64_t next_slice_id() const noexcept { return next_slice_id_; }
  const std::shared_ptr<DictionaryManager>& dict_manager() const noexcept { return dict_manager_; }
  bool suppress_newline_slices() const noexcept { return suppress_newline_slices_; }
  std::uint8_t slicing_mode() const noexcept { return slicing_mode_; }

  // The text that lines given to push_slices_by_mode may borrow from and that outlives every
  // slice made from them (the road's input): while a paragraph's lines lie in it back to back,
  // one line feed apart, the paragraph is a view of it instead of a copy. A paragraph still
  // viewing the text it had is copied when this changes. Empty: every paragraph is copied.
  void set_backing_text(std::string_view text);
  // Ends the use of the backing text where the road may be left by an exception: as
  // set_backing_text(""), except that a paragraph that cannot be copied is dropped rather than
  // left viewing text that may be gone.
  void release_backing_text() noexcept;

  // The paragraph being collected.
  std::string_view paragraph_buffer() const noexcept {
    return paragraph_view_.data() != nullptr ? paragraph_view_ : std::string_view(paragraph_buffer_);
  }
  std::size_t paragraph_buffer_capacity() const noexcept { return paragraph_buffer_.capacity(); }
  std::optional<std::uint64_t> paragraph_start_line() const noexcept { return paragraph_start_line_; }
  std::optional<std::uint64_t> paragraph_byte_offset() const noexcept { return paragraph_byte_offset_; }
  std::uint64_t paragraph_line_count() const noexcept { return paragraph_line_count_; }
  std::uint64_t paragraph_byte_count() const noexcept { return paragraph_byte_count_; }

 private:
  TextSlicer(bool suppress_newline_slices, std::uint8_t slicing_mode,
             std::shared_ptr<DictionaryManager> dict_manager);

  // A slice of the whole input line with its flags computed.
  Slice line_slice(const SliceInput& input, SliceType type);
  // Whether the line counts as a paragraph's line (see last_line_had_content); follows the
  // hunks of a diff from line to line.
  bool note_line(std::string_view line) noexcept;
  // Follows pytest's report of failures from a content line to the next (see test_report_).
  void note_test_report(std::string_view line) noexcept;
  std::optional<Slice> paragraph_step(const SliceInput& input, bool content);
  bool only_lengthens_view(std::string_view text, bool content) const noexcept;
  // Appends one line to the paragraph, as a wider view where it can.
  void append_paragraph_line(const SliceInput& input);
  // Copies a paragraph that is a view into paragraph_buffer_.
  void own_paragraph();
  bool paragraph_empty() const noexcept { return paragraph_view_.data() == nullptr && paragraph_buffer_.empty(); }
  // `configs` null: the process-wide configurations, fetched only when a line reaches them.
  std::optional<Slice> slice_by_tags_in(const SliceInput& input,
                                        const std::span<const FrameworkDetectionConfig>* configs);

  std::optional<std::uint64_t> paragraph_start_line_;
  std::optional<std::uint64_t> paragraph_byte_offset_;
  std::string paragraph_buffer_;
  // The paragraph while it is a view of the backing text (then paragraph_buffer_ is empty).
  std::string_view paragraph_view_;
  std::string_view backing_;
  // One thread uses a slicer at a time, as for the paragraph it holds: a plain count, since a
  // locked add per slice costs more than the rest of making a short line's slice.
  std::uint64_t next_slice_id_ = 1;
  std::uint64_t paragraph_line_count_ = 0;
  std::uint64_t paragraph_byte_count_ = 0;
  std::shared_ptr<DictionaryManager> dict_manager_;
  bool suppress_newline_slices_ = false;
  std::uint8_t slicing_mode_ = kSlicingParagraph;
  bool in_hunk_ = false;  // the last line was a hunk header or a line of a hunk
  bool last_line_content_ = false;
  // Where the lines stand in pytest's report of failures: after its "=== FAILURES ===" (or
  // "=== ERRORS ===") rule, and inside one test's report, from its "____ name ____" header to
  // the next header or "=" rule.
  enum class TestReport : std::uint8_t { None, Opened, InTest };
  TestReport test_report_ = TestReport::None;
  // The profile's counts of the paragraph steps' outcomes, one step per line; a moved slicer's
  // start afresh (they only keep the way to the counts).
  static std::array<std::string_view, obs::ProfileCounters::kMaxNames> paragraph_step_names() noexcept;
  obs::ProfileCounters step_counts_{paragraph_step_names()};
  // The long flags this slicer's texts handed to dict_manager_.
  RegisteredFlags registered_flags_;
};

}  // namespace vantrel
