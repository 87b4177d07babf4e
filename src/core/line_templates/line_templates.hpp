#pragma once

// Lines that share a shape, written as their shape once and their fields per line.
//
// A line is cut into constant text and fields: a field is a run of bytes between the
// delimiters (white space and = , ; " ' ( ) [ ] { } < > | : / - # @ + * & ? %) that holds a
// digit (numbers, ids, addresses, times, hex values); the rest is constant text. Lines whose
// constant text is the same share a template: that text with "<*>" for each field whose value
// differs between its lines (a field that never changes stays in the template as written, and
// so do the bytes that all values of a field start or end with, each value keeping one).
//
// A template goes into the document's dictionary (custom table kTable, the key its number); a
// run of consecutive lines of templates is written as a block: a header line "$L|<count>", then
// per line its template's number and its fields, each after one space; an empty line (lines of
// one shape written a blank line apart) or a line that opens with "$" may stand between them,
// line references alone on their line written as text ("$M3", or "$M2$M1" for two repeated
// lines that alternate) or a plugin's record that does not fold (a failure line's, which stays
// in the line the model reads where it stood; one of a shape no other line has, or without a
// digit), which the count leaves out and the restore copies as it is (a record starts with a
// digit). So a failure line does not end the block of the lines
// around it. Lines that are all the same fold too where they stand among other lines of the
// block: a template without a field, whose record is its number alone. A field is written as
// it is, or as "=" when it equals the field of the same place in the line folded just before
// (any template), or as "=" and the end that differs when only its end does ("=6106" after
// "55.074980" reads "55.076106"): no field holds "=", so the codes cannot be a field's own text.
//
// Only the lines that the road fences are folded (see Fold below; a block may run on past a
// fence, the lines between deciding), and of those only lines that
// report no failure (a template would take its words out of the line the model reads), hold a
// digit, no "<*>", no block tag and no control byte other than a tab (a field holding a reference
// is written whole, and a template names its references as text does). A template is used only
// where its lines, their headers and its dictionary entry cost the reader fewer tokens than the
// lines as written, by the estimate's margin, in blocks of two lines or more. The fold runs last, over the tokens as the document writes them; the restore
// gives the lines back byte for byte before every other restore step, so those see the text
// they always saw.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document.hpp"
#include "core/plugin_interface/record_tags.hpp"
#include "core/dictionary/dictionary.hpp"
#include "core/utils/worker_pool.hpp"

namespace vantrel::line_templates {

// The dictionary's custom table of templates, by number.
inline constexpr std::string_view kTable = kLineTemplatesTable;
// The tag of a block header, and the owner named for it among the record tags.
inline constexpr std::string_view kBlockTag = "$L|";
inline constexpr std::string_view kOwner = kLineTemplatePass;
inline constexpr std::string_view kFieldMark = "<*>";

// The road's fences around the output of the slices whose lines may fold. Within an open fence
// that keeps indented lines (the text of a slice that its plugin left as written), a line that
// starts with white space stays as written too: the frames of a stack trace around its failure
// lines. Within one of record lines, only the records of a lossless per-line form fold (a
// syslog record, which its own restore reads as before once the block is written out); every
// other line of that output stays as the plugin wrote it.
enum class Fold : std::uint8_t { None, Lines, UnindentedLines, RecordLines };
// A fence writes nothing: its text stays empty, so that the steps between the roads and the fold
// (which look at the next byte written after a reference) read past it; an open fence tells its
// kind of lines by its count, which no step reads on a marker.
inline Token open_fence(Fold fold) {
  Token fence = Token::make_marker(MarkerKind::FoldOpen, CowStr(std::string()));
  fence.repeat = static_cast<std::uint32_t>(fold);
  return fence;
}
inline Token close_fence() { return Token::make_marker(MarkerKind::FoldClose, CowStr(std::string())); }
inline bool is_fence(const Token& t) noexcept {
  return t.is_marker() && (t.marker_kind == MarkerKind::FoldOpen || t.marker_kind == MarkerKind::FoldClose);
}

// Whether a plugin's record line may fold by its shape (see PluginFacts::records_fold_by_shape).
bool is_folding_record(std::string_view line) noexcept;

// Stands for a field in a line's shape key: a line that may fold holds no control byte but the tab.
inline constexpr char kKeyField = '\x01';

// The line's shape key (the line with kKeyField in place of each field) and its fields appended
// to `fields`, in order: a field is a run of bytes between the delimiters that holds a digit.
// False, with `fields` as it was, for a line that stays as written whatever its shape: one that
// holds a control byte other than the tab, the field mark or the block tag.
bool cut_line(std::string_view line, std::string& key, std::vector<std::string_view>& fields);

// Folds the fenced lines of `tokens` where it pays, the templates going into `table`; with
// `enabled` false (the input holds the block tag itself) nothing folds. The fences leave the
// list either way, and neighbouring text tokens are joined.
// With `named`, where the fold folds some lines, it is also handed the references the tokens
// name once folded (each once, in the order of their first use, as a walk over the list reads
// them), read as the fences leave; otherwise, or where the texts joined there are too few to be
// shared out between threads, it is left empty.
// With `freeing`, the texts joined there may still be freed on the pool when it returns: the
// errands that free them are added to it, for the caller to wait for after its next work.
void fold(std::vector<Token>& tokens, StringMap& table, bool enabled,
          std::optional<std::vector<LiteralReference>>* named = nullptr,
          std::vector<WorkerPool::Errand>* freeing = nullptr);

// fold with its heavy passes cut into `parts` parts side by side on the worker pool (1: all on
// the calling thread); the result is the same whatever the count. fold picks it by the list's
// size and the pool's threads.
void fold_in_parts(std::vector<Token>& tokens, StringMap& table, bool enabled, std::size_t parts,
                   std::optional<std::vector<LiteralReference>>* named = nullptr,
                   std::vector<WorkerPool::Errand>* freeing = nullptr);

// What the model reads of `text` with its lines folded on their own, templates learned from
// them alone: the records, the lines that stay as written and the templates' entries, in
// estimated tokens; nothing where no line folds.
std::optional<std::uint64_t> folded_cost(std::string_view text);

// The text with every block written out again. A block whose header or lines do not read as
// the form's (a template the table lacks, a field count that does not match) stays as written
// from that line on. The lines written out add at most `room` bytes beyond their records, which
// is lowered by what they add; a document of a few records of a huge template stops there.
std::string restore(std::string text, const StringMap& table, std::size_t& room);

}  // namespace vantrel::line_templates
