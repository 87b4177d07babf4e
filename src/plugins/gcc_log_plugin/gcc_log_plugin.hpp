#pragma once

// The "gcc_log" plugin, made for the output of native C and C++ builds: compiler diagnostics
// (file:line:col: level: message), make's directory changes, ninja and CMake progress, CMake
// configure messages, CTest results and linker errors, and, as a road of its own, the listings
// of the object-file tools (objdump, nm, size, readelf, ar).
//
// A build log becomes a summary: each line turns into a short record ("$GCC", "$MAKE",
// "$NINJA", "$CMAKE", "$CTEST", "$LD", "$SKIP") or keeps its text with its paths as dictionary
// references; the source excerpts and carets under a diagnostic are dropped and counted;
// warnings seen more than three times with the same flag and text are folded into one line;
// a "[SUMMARY]" line counts errors, warnings and notes, and a "paths: " legend lets the text be
// read on its own. Every error line of the input keeps its place in the summary. An object-file
// listing becomes one tagged line per kept item. Nothing of this is restored on decompression
// (only the pipeline resolves the references).

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/aho_corasick.hpp"
#include "core/utils/byte_search.hpp"
#include "core/utils/cow_str.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

namespace gcc_log {

// How the compaction writes a path whose directory has a reference: as the reference and the
// rest of the path, or as it came (the reference made all the same), for the legend step, which
// reads the references back as their paths first, to take it as it is.
enum class PathWriting : std::uint8_t { References, AsWritten };

// What one read of a text tells the compaction (text_marks): may_write_reference_marks, whether
// it holds a "\r" (a line end to normalise), and whether it is all ASCII (its parts then need no
// look at their bytes before their paths are read).
struct TextMarks {
  bool reference_marks;
  bool carriage_return;
  bool ascii;
};

}  // namespace gcc_log

class GccLogPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "gcc_log";
  static constexpr std::uint8_t kPriority = 150;
  static constexpr CategoryClaim kCategories[] = {{"gcc"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  GccLogPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  // The summary is not restored; the pipeline resolves the references it holds.
  std::string decompress(std::string text, const RestoreContext& context) const override;
  // The kept lines' directories become references, as they do in text the path plugin takes.
  const std::vector<std::string>& next_plugins() const override {
    static const std::vector<std::string> kNext{"smart_path"};
    return kNext;
  }
  // "[SUMMARY] 2 errors, 5 warnings, 1 notes": written once per document, counted over the
  // whole log.
  std::string_view summary_tag() const override { return kSummaryTag; }
  bool is_summary_line(std::string_view line) const override;
  std::optional<std::string> document_summary(std::string_view text) const override;
  static constexpr std::string_view kSummaryTag = "[SUMMARY] ";

  // The detection score of a text before the cap at 1.0 (once it reaches 1.0 the remaining,
  // only-adding steps are skipped).
  float detection_score(std::string_view text) const;
  std::span<const std::string_view> detect_words() const override;
  bool has_byte_test() const override { return true; }
  bool may_claim_without_words(std::string_view text) const override;
  bool is_compiled_source_diagnostic(std::string_view line) const;
  // `source_diagnostic`, when given, is set to the opening line where that line is a compiler's
  // diagnostic on a compiled source (and left alone otherwise).
  bool opens_with_diagnostic(std::string_view text,
                             std::optional<std::string_view>* source_diagnostic = nullptr) const;
  // The whole compaction of a text whose line ends are already normalised. The paths are
  // written as they came where the legend step gives the same text from that as from their
  // references (the compaction is made again with the references where that is not sure);
  // References makes it with them at once.
  std::string compress_text(std::string_view text, const DictionaryEngine& engine, TimestampConverter* converter,
                            gcc_log::PathWriting writing = gcc_log::PathWriting::AsWritten) const;

 private:
  // compress_text with the text's marks (gcc_log::text_marks) read already.
  std::string compress_text(std::string_view text, gcc_log::TextMarks marks, const DictionaryEngine& engine,
                            TimestampConverter* converter, gcc_log::PathWriting writing) const;
  // detection_score's steps that read the toolchain's lines and the level words, for one text.
  class ScoreSteps;
  float score(ScoreSteps& steps) const;

  const Regex tool_re_;
  const Regex make_dir_re_;
  const Regex progress_re_;
  const Regex diagnostic_re_;
};

namespace gcc_log {

// "\r\n" becomes "\n" and any other "\r" goes; a text without "\r" comes back borrowed.
CowStr normalize_crlf(std::string_view text);

// The process-wide patterns of the plugin.
const Regex& MAKE_DIRECTORY_RE();
const Regex& DIAGNOSTIC_RE();
const Regex& NINJA_PROGRESS_RE();
// "error:", "warning:", "note:", "fatal error:".
const AhoCorasick& AC_MARKERS();

// A compiler's diagnostic ("src/a.c:12:5: error: msg"), its parts as DIAGNOSTIC_RE captures them.
struct Diagnostic {
  std::string_view file;
  std::string_view line;
  std::string_view col;
  std::string_view level;
  std::string_view message;
};
// Whether `pattern` (MAKE_DIRECTORY_RE) matches in the text, as its is_match answers: read by
// hand at each "make[" where the bytes the pattern reads there are ASCII, else by the pattern.
bool holds_make_directory(std::string_view text, const Regex& pattern);

// The opening of make's directory line, "make[<level>]: Entering directory '" (or "Leaving"),
// read at the start of `s`: the level's ASCII digits (empty where none stand after "make["), and,
// where the rest of the opening follows them, what comes after its quote (the directory, the
// closing quote and anything after). The detection gate and the line's record both read the
// line here.
struct MakeDirectoryOpening {
  std::string_view level;
  std::optional<std::string_view> after_quote;
};
MakeDirectoryOpening read_make_directory_opening(std::string_view s) noexcept;

// Whether the text holds only ASCII and no line end: the text that the patterns of a
// diagnostic and of make's directory line are read by hand for.
bool is_plain_line(std::string_view text) noexcept;

// The match of `pattern` (DIAGNOSTIC_RE) in the text. A line in ASCII is read by hand, as the
// pattern reads it; other text is left to the pattern.
std::optional<Diagnostic> match_diagnostic(std::string_view text, const Regex& pattern);

// ---- Line standardisation ----------------------------------------------------------------

// The forms of directories that a thread has made (standardize.cpp).
struct DirectoryForms;

// Path forms through the run's dictionary, remembered for one compaction: directories and
// path references repeat on almost every line of a build log.
class PathForms {
 public:
  explicit PathForms(const DictionaryEngine& engine, PathWriting writing = PathWriting::References)
      : engine_(engine), writing_(writing) {}
  const DictionaryEngine& engine() const noexcept { return engine_; }
  // The reference of the path's directory, the separator and the file name (add_path_layered);
  // AsWritten: the path itself, its directory's reference made and noted all the same.
  std::string path_form(std::string_view path);
  // The same, appended to `out`.
  void append_path_form(std::string& out, std::string_view path);
  // AsWritten: what append_path_form does but the writing (the path as it came): the directory's
  // reference made and noted. A caller that has the path in its text already copies that whole.
  void note_path(std::string_view path);
  bool writes_as_written() const noexcept { return writing_ == PathWriting::AsWritten; }
  // A lossy "first/.../last" skeleton of a bare path reference (skeletonize_path).
  std::string skeleton(std::string_view reference);
  // The text the compaction reads, where the caller knows it to be all ASCII: a part of it is
  // read for paths without a look at its bytes first (append_paths_replaced).
  void note_ascii_text(std::string_view text) noexcept { ascii_text_ = text; }
  // Whether `part` lies inside the text noted by note_ascii_text.
  bool within_ascii_text(std::string_view part) const noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(part.data());
    const auto from = reinterpret_cast<std::uintptr_t>(ascii_text_.data());
    return !ascii_text_.empty() && at >= from && at - from <= ascii_text_.size() &&
           part.size() <= ascii_text_.size() - (at - from);
  }

  // How the legend step reads a directory's reference back: as the directory itself (no
  // reference made), as the directory (a "$P" reference of a plain value), or unsure.
  enum class Reading : std::uint8_t { Itself, Path, Unsure };
  struct Form {
    std::string reference;
    Reading reading;
  };

  // AsWritten: whether some path stands where References writes a reference.
  bool wrote_references() const noexcept { return references_; }
  // AsWritten: whether every such path is one whose reference the legend step reads back as the
  // path's own text: a "$P" reference with more of the path after it (so a separator, a token
  // boundary, follows it), of a directory that is a plain legend value (not empty, no blank at
  // either end, no ";", line end or "$").
  bool references_read_back() const noexcept { return read_back_; }

 private:
  static Reading reading_of(std::string_view reference, std::string_view directory) noexcept;
  // The form of a directory of the bound dictionary; valid until the next call.
  const Form& form_of(std::string_view directory);

  const DictionaryEngine& engine_;
  const PathWriting writing_;
  bool references_ = false;
  bool read_back_ = true;
  Form long_form_;  // of a directory too long to be remembered
  // This thread's forms, once asked for: a compaction asks for a form at every path, and the
  // address of a thread's variable costs a call into the loader in a shared module.
  DirectoryForms* directory_forms_ = nullptr;
  absl::flat_hash_map<std::string, std::string> skeletons_;
  std::string_view ascii_text_;
};

// Whether the legend step (finalize_gcc_compaction) gives the same text from `compacted`, made
// with `forms` AsWritten, as from the compaction made with the references: every reference
// reads back as its path (PathForms::references_read_back), and the text holds no "$P" of its
// own, no "\r" and no legend line, so that the references are all that the legend step expands
// and it reads the lines without a round trip through a legend of its own.
bool reads_as_its_references(const PathForms& forms, std::string_view compacted) noexcept;
// Whether the compaction of `text`, its lines as they came, can hold a "$P" or a "\r": the bytes
// the writing adds hold no "\r", and a "$" only before another letter ("$GCC", "$MAKE", "$LD",
// "$NINJA", "$CTEST", "$CMAKE", "$SKIP", a macro's "$M<digits>"), so only a "$" or "\r" of the
// text's own can make one.
bool may_write_reference_marks(std::string_view text) noexcept;
TextMarks text_marks(std::string_view text) noexcept;
// The same, answered from what the compaction's writing knows of the text: `marks_unsure` false
// says it can hold no "$P" and no "\r" (the whole text is searched otherwise), `opens_legend`
// whether one of its lines opens with the legend's "paths: ".
bool reads_as_its_references(const PathForms& forms, std::string_view compacted, bool marks_unsure,
                             bool opens_legend) noexcept;

// The short record of one build-log line, or the line with its paths rewritten.
std::string compress_line_standardized(const Regex& make_dir_re, const Regex& diagnostic_re,
                                       std::string_view line, PathForms& forms);
// The same, appended to `out`. `may_report_undefined_reference` false says the line cannot hold
// "undefined reference" (the text it comes from does not), which spares the search for it.
void append_line_standardized(std::string& out, const Regex& make_dir_re, const Regex& diagnostic_re,
                              std::string_view line, PathForms& forms, bool may_report_undefined_reference = true);

// Each path mention of the text (behind "-I", "-L", a blank, a tab, a parenthesis or a quote)
// replaced by its dictionary form; a text without "-", "/" and "\" is not scanned.
std::string replace_paths_in_text(std::string_view text, PathForms& forms);
void append_paths_replaced(std::string& out, std::string_view text, PathForms& forms);

// The runs of bound options that the compile commands of one log share ("-O2 -g -Wall -Wextra",
// "-isystem /usr/include/openssl -MMD -MP -MF"): each run that stands often enough to pay for
// its entry becomes a macro reference in every command that holds it. The reference resolves
// to the run's exact text, so a command reads back as it was written.
class CommandRuns {
 public:
  CommandRuns();
  ~CommandRuns();
  CommandRuns(const CommandRuns&) = delete;
  CommandRuns& operator=(const CommandRuns&) = delete;
  // The runs refer to the commands' text, which must outlive this object.
  void learn(std::span<const std::string_view> commands);
  // Appends command number `command` of those learnt (`line`, the same text) with its runs as
  // references and the rest with its paths rewritten; false, with nothing appended, when it
  // holds no run worth one.
  bool append(std::string& out, std::size_t command, std::string_view line, PathForms& forms);

 private:
  struct Run {
    std::string_view text;
    std::uint32_t number;  // the same for the same text
  };
  // The runs of all commands in one list, command after command, each in line order: a slice's
  // few commands would each allocate a list of their own. `first_run_`: where each command's
  // runs start, then the end (empty where nothing was learnt).
  std::vector<Run> runs_;
  std::vector<std::size_t> first_run_;
  std::vector<std::optional<std::string>> references_;  // by run number, once asked
  // Whether the lists hold the thread's spare room, to be given back: taken only by a learn
  // that has commands enough to find a run in.
  bool lent_ = false;
  // The lists' room, kept by each thread from one slice's runs to the next.
  struct Lists {
    std::vector<Run> runs;
    std::vector<std::size_t> first_run;
    std::vector<std::optional<std::string>> references;
  };
  static Lists& spare_lists();
  void borrow_lists();
};

// ---- Statistics, folding and the final form -----------------------------------------------

// Whether the line holds a ":", which every level word ("error:", "warning:", "note:") ends
// in: one byte search instead of one per word on the lines without one.
inline bool holds_colon(std::string_view line) noexcept {
  return std::memchr(line.data(), ':', line.size()) != nullptr;
}

// Where `word` first stands in `text` at or after `from` (npos where it does not), as
// std::string_view::find answers. The search by the word's first byte stops at each of the many
// "e", "-" or " " of a compile command, and the library's memmem walks a short line byte by byte
// after building its tables: this one tests sixteen places at once by the word's first and last
// bytes (find_by_two_bytes), and compares the word only where both stand.
std::size_t find_text(std::string_view text, std::string_view word, std::size_t from = 0) noexcept;

// Whether a word stands in the line. Every line of a log is asked for several.
inline bool holds_word(std::string_view line, std::string_view word) noexcept {
  return find_text(line, word) != std::string_view::npos;
}
inline bool holds_any_word(std::string_view text, std::span<const std::string_view> words) noexcept {
  for (std::string_view w : words) {
    if (holds_word(text, w)) return true;
  }
  return false;
}
inline bool holds_any_word(std::string_view text, std::initializer_list<std::string_view> words) noexcept {
  return holds_any_word(text, std::span<const std::string_view>(words.begin(), words.size()));
}

// Whether the text holds "error:", "warning:", "note:" or "fatal error:", the question
// AC_MARKERS answers. All four end in ":", which is rare next to letters, so looking back
// from each ":" asks the same question faster on long text.
inline bool has_marker_word(std::string_view t) noexcept {
  for (std::size_t at = t.find(':'); at != std::string_view::npos; at = t.find(':', at + 1)) {
    const std::string_view before = t.substr(0, at);
    if (before.ends_with("error") || before.ends_with("warning") || before.ends_with("note")) return true;
  }
  return false;
}

// The level word that decides a line's kind, read from its colons in one walk: the first
// "error:" or "warning:" decides (an error's message may quote the other word); without either,
// whether "note:" stands anywhere. One walk where a search per word read a line's colons up to
// three times.
enum class LevelWord : std::uint8_t { None, Error, Warning, Note };
inline LevelWord first_level_word(std::string_view line) noexcept {
  bool note = false;
  LevelWord level = LevelWord::None;
  // The colons in order, sixteen places at a time: a diagnostic's line holds several before its
  // level word, each of which was a search of its own.
  for_each_byte(line, ':', [&](std::size_t at) {
    const std::string_view before = line.substr(0, at);
    if (before.ends_with("error")) {
      level = LevelWord::Error;
    } else if (before.ends_with("warning")) {
      level = LevelWord::Warning;
    } else if (before.ends_with("note")) {
      note = true;
    }
    return level != LevelWord::None;
  });
  if (level != LevelWord::None) return level;
  return note ? LevelWord::Note : LevelWord::None;
}

// What a line of a build log counts as in its statistics; the line alone decides.
enum class LineKind : std::uint8_t {
  None,
  UndefinedReference,
  // make's report that a recipe failed ("*** [...] Error 1"), or the linker driver's report of
  // a failed link; MakeStatusTwo where make's exit status is 2.
  StepFailure,
  MakeStatusTwo,
  Error,
  Warning,
  Note,
};
LineKind line_kind(std::string_view line);
// The same for a line whose answer to is_gcc_diagnostic_context_line the caller holds already.
LineKind line_kind(std::string_view line, bool context_line);
// The full tests line_kind asks once a line holds their bytes: make's exit status of a failed
// recipe ("*** [...] Error 2" gives "2"), and the linker driver's report of a failed link.
std::optional<std::string_view> make_failure_status(std::string_view line);
bool is_link_failure_line(std::string_view line);
// Where from `from` on `text` first stands a pair of bytes that a line needs for line_kind to
// give it a kind other than None: "**" (make's "*** "), "r:", "g:" or "e:" (the level words
// "error:", "warning:", "note:"), or the bytes every failure report word holds side by side
// ("d r", "d w", "Er"); text.size() where none is left. A line holding none of them is None
// whatever else it holds, so a reader counting kinds may pass straight over it.
std::size_t next_kind_mark(std::string_view text, std::size_t from) noexcept;

// The errors of a log, counted in line order: make's and the linker driver's report of a step
// whose errors were counted is no error of its own.
class FailureCount {
 public:
  void note_command() noexcept { pending_ = false; }
  // Only the failure kinds count here; the others leave it as it is.
  void add(LineKind kind) noexcept;
  std::uint64_t errors() const noexcept { return errors_; }
  std::uint64_t undefined_references() const noexcept { return undefined_references_; }

 private:
  std::uint64_t errors_ = 0;
  std::uint64_t undefined_references_ = 0;
  // An error has been counted since the last command: make's "*** [...] Error 1" for the
  // target, the enclosing makes' "Error 2" and collect2's "ld returned 1 exit status" that
  // follow it report that same failure.
  bool pending_ = false;
};

// The summary line of a log with these counts; nothing where it holds no issue.
std::optional<std::string> build_summary(std::uint64_t errors, std::uint64_t warnings, std::uint64_t notes);
// The same line appended to `out` (without a line end); false, with nothing appended, where
// build_summary gives nothing.
bool append_build_summary(std::string& out, std::uint64_t errors, std::uint64_t warnings, std::uint64_t notes);

class BuildStats {
 public:
  // The line's kind, as line_kind reads it. The lines given stay readable while the stats are
  // asked: the first warnings' signatures are taken only once more warnings come than are shown.
  LineKind classify(std::string_view line, std::size_t line_number);
  // The same, where the caller holds whether the line is a source excerpt
  // (is_gcc_diagnostic_context_line): the plugin asks it of every line for itself as well.
  LineKind classify(std::string_view line, std::size_t line_number, bool context_line);
  // A compiler or linker command starts a new step: a make or linker failure line after it
  // reports that step's failure, not one already counted.
  void note_command() noexcept { failures_.note_command(); }
  bool should_fold_warning(std::size_t line_number, std::string_view signature) const;
  // Whether should_fold_warning holds for any line: false while no warning has come more often
  // than it is shown, and then no line's signature needs to be taken to ask.
  bool folds_any_warning() const noexcept { return folds_any_; }
  std::optional<std::string> generate_fold_summary(std::string_view signature) const;
  bool has_issues() const noexcept;
  std::optional<std::string> generate_summary() const;
  // generate_summary's line appended to `out`; false where there is none.
  bool append_summary(std::string& out) const;

  std::uint64_t errors() const noexcept { return failures_.errors(); }
  std::uint64_t notes() const noexcept { return notes_; }
  std::uint64_t undefined_references() const noexcept { return failures_.undefined_references(); }
  std::uint64_t warning_count() const noexcept { return warning_count_; }

  // As many warnings as are shown before one is folded.
  static constexpr std::size_t kShownWarnings = 3;

 private:
  // Counts the line as of `kind`, which it hands back.
  LineKind note_kind(std::string_view line, std::size_t line_number, LineKind kind);
  struct WarningLine {
    std::string_view line;
    std::size_t line_number = 0;
  };
  void add_warning(std::string_view line, std::size_t line_number);

  // The lines of each signature, taken once more than kShownWarnings warnings have come: no
  // signature can be folded before, and most slices of a build hold a warning or two.
  absl::flat_hash_map<std::string, std::vector<std::size_t>> warnings_;
  WarningLine first_warnings_[kShownWarnings];
  std::uint64_t warning_count_ = 0;
  bool folds_any_ = false;
  FailureCount failures_;
  std::uint64_t notes_ = 0;
};

// "[-Wflag] message" of a warning line ("[unknown]" without a flag); nothing without "warning:".
std::optional<std::string> gcc_warning_signature(std::string_view line);
bool is_gcc_diagnostic_header_line(std::string_view line);
// A source excerpt or caret line ("  12 | code", "     |   ^~~").
bool is_gcc_diagnostic_context_line(std::string_view line);

// The compacted text with its path legend when that is shorter than the input, else the
// compacted text with its paths written out when that is, else the input.
std::string finalize_gcc_compaction(std::string_view input, std::string compacted,
                                    const DictionaryEngine& engine);
// The same for a compaction made AsWritten where reads_as_its_references holds: the text as the
// legend step reads it back from the references, given as it is. `references`: whether the
// compaction with the references holds any (PathForms::wrote_references).
std::string finalize_gcc_compaction_as_written(std::string_view input, std::string compacted,
                                               const DictionaryEngine& engine, bool references);
std::string expand_gcc_path_tokens(std::string_view compacted, const DictionaryEngine& engine);

// ---- Object-file tool listings ------------------------------------------------------------

struct RelocationRow {
  std::string_view type;
  std::string_view target;
};

struct ObjdumpSymbolRow {
  std::string_view scope;
  std::string_view flags;  // empty when the row has exactly five words
  std::string_view name;
};

// What one walk over the lines learns about every listing kind.
struct ListingScan {
  bool disasm_header = false;
  std::size_t disasm_labels = 0;
  std::size_t disasm_instructions = 0;
  bool reloc_header = false;
  std::size_t reloc_rows = 0;
  std::size_t longest_objdump_symbol_run = 0;
  std::size_t longest_nm_run = 0;
  bool ar_command = false;
  std::size_t ar_create_members = 0;
  std::size_t ar_candidates = 0;
  std::size_t ar_member_matches = 0;
  bool size_header = false;
  bool section_header = false;
  // Lines matched by the size, section or readelf section header pattern.
  std::size_t listing_header_lines = 0;

  bool has_disasm_block() const noexcept {
    return disasm_header || disasm_labels > 1 || disasm_instructions > 2;
  }
  bool has_reloc_block() const noexcept { return reloc_header && reloc_rows >= 1; }
  bool has_objdump_symbols() const noexcept { return longest_objdump_symbol_run >= 2; }
  bool has_nm_symbols() const noexcept { return longest_nm_run >= 2; }
  bool has_ar_create() const noexcept { return ar_command && ar_create_members >= 1; }
  bool has_ar_members() const noexcept {
    return ar_candidates >= 3 && ar_member_matches >= 3 && ar_candidates - ar_member_matches <= 2;
  }
};

// Calls `f` with the text of each line as for_each_line cuts them (LineRule::CrLf: a "\r" before
// the "\n" belongs to the line end, a last line without one counts), in order; `f` returns true
// to stop, and the result says whether it stopped. The line feeds are found sixty-four bytes at a
// time, then sixteen, the last sixteen laid over the end, and taken one by one from their bits: a
// text of short lines (a commit log's) paid one search, with its set-up, per line. `f` is called
// from one place, so that its body is laid out once.
template <typename F>
bool for_each_line_by_blocks(std::string_view text, F&& f) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t start = 0;  // where the line being read opens
  std::size_t base = 0;   // the bytes before it are read
  for (;;) {
    // The line feeds among the bytes from `at`, bit k for the byte at + k.
    std::uint64_t feeds = 0;
    const std::size_t at = base;
#if defined(__SSE2__)
    const auto block = [p](std::size_t from) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)), _mm_set1_epi8('\n')))));
    };
    if (base + 64 <= n) {
      feeds = block(base) | block(base + 16) << 16 | block(base + 32) << 32 | block(base + 48) << 48;
      base += 64;
    } else if (base + 16 <= n) {
      feeds = block(base);
      base += 16;
    } else if (base < n && n >= 16) {
      feeds = block(n - 16) >> (base - (n - 16));
      base = n;
    } else
#endif
    if (base < n) {
      const std::size_t stop = n - base < 64 ? n : base + 64;
      for (std::size_t k = base; k < stop; ++k) feeds |= std::uint64_t{p[k] == '\n'} << (k - base);
      base = stop;
    } else {
      break;
    }
    for (; feeds != 0; feeds &= feeds - 1) {
      const std::size_t lf = at + static_cast<std::size_t>(__builtin_ctzll(feeds));
      const std::size_t end = lf > start && p[lf - 1] == '\r' ? lf - 1 : lf;
      if (f(std::string_view(p + start, end - start))) return true;
      start = lf + 1;
    }
  }
  return start < n && f(std::string_view(p + start, n - start));
}

ListingScan scan_listing(std::string_view text);
// The same count of the text's lines (for_each_line's) where they are already at hand.
ListingScan scan_listing(std::span<const std::string_view> lines);
// True only where scan_listing's count of the lines passes no listing kind (compress_binutils_block
// gives nothing), told from each line's opening bytes and a blank inside it: a build's slice of
// commands and diagnostics. False says nothing.
bool holds_no_listing(std::span<const std::string_view> lines) noexcept;
// The listing rows that no word of their own announces, as scan_listing counts them: whether
// the line is an nm or objdump symbol row, and whether it is an archive member.
bool is_symbol_row(std::string_view line);
bool is_archive_member_line(std::string_view line);
// False only where is_symbol_row is, read from the line's opening bytes without a call: an nm row
// opens with its eight-digit address or sixteen blanks, an objdump row (past ASCII blanks) with
// an address of four hexadecimal digits or more, or with a byte beyond ASCII where Unicode white
// space may stand. Most lines of prose and logs fail here, words that open with a letter from
// "a" to "f" ("add", "decoder", "buffer") by their second to fourth byte.
inline bool may_be_symbol_row(std::string_view line) noexcept {
  std::size_t k = 0;
  while (k < line.size() && (line[k] == ' ' || (line[k] >= '\t' && line[k] <= '\r'))) ++k;
  if (k >= 16) return true;
  if (k == line.size()) return false;
  if (static_cast<unsigned char>(line[k]) >= 0x80) return true;
  if (line.size() - k < 4) return false;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  return hex(line[k]) && hex(line[k + 1]) && hex(line[k + 2]) && hex(line[k + 3]);
}
// False only where is_archive_member_line is, without a call: a member's name ends in one of the
// extensions is_ar_member takes, so in "o", "j", "a", "c", "p", "s" or "b". Where the line's last
// byte that is no ASCII white space is another ASCII byte, the trimmed line ends with it, and the
// line is no member.
inline bool may_be_archive_member_line(std::string_view line) noexcept {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || (line[end - 1] >= '\t' && line[end - 1] <= '\r'))) --end;
  if (end == 0) return false;
  switch (line[end - 1]) {
    case 'o':
    case 'j':
    case 'a':
    case 'c':
    case 'p':
    case 's':
    case 'b':
      return true;
    default:
      return static_cast<unsigned char>(line[end - 1]) >= 0x80;
  }
}

std::optional<std::string> compress_binutils_block(std::string_view text);
// The same, with the text's scan_listing at hand.
std::optional<std::string> compress_binutils_block(std::string_view text, const ListingScan& scan);
bool has_objdump_disasm_block(std::string_view text);
bool has_objdump_reloc_block(std::string_view text);
std::pair<bool, std::size_t> count_consecutive_objdump_symbol_rows(std::string_view text);
std::pair<bool, std::size_t> count_consecutive_nm_symbol_lines(std::string_view text);
std::pair<bool, std::size_t> has_ar_create_block(std::string_view text);
std::pair<bool, std::size_t> find_ar_member_block(std::string_view text);

std::optional<std::string> parse_objdump_disasm_instruction(std::string_view line);
std::optional<RelocationRow> parse_objdump_reloc_row(std::string_view line);
std::optional<ObjdumpSymbolRow> parse_objdump_symbol_row(std::string_view line);
bool is_machine_byte_token(std::string_view word) noexcept;
bool is_nm_type_token(std::string_view word) noexcept;

std::string compact_objdump_disasm(std::string_view text);
std::string compact_objdump_relocations(std::string_view text);
std::string compact_objdump_symbols(std::string_view text);
std::string compact_nm_symbols(std::string_view text);
std::string compact_size_table(std::string_view text);
// The section table's rows, or nothing when a line is neither a row nor the table's furniture.
std::optional<std::string> compact_binutils_sections(std::string_view text);
std::string compact_ar_create(std::string_view text);
std::string compact_ar_members(std::string_view text);

}  // namespace gcc_log

}  // namespace vantrel::plugins
