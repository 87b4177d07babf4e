#pragma once

// The record tags of one run, and the guarantee that a restore rewrites only records its own
// run wrote.
//
// A restore finds its records by their tags ("$JSON|" at a line start, a "PG|" row, a "$PL"
// prefix); it cannot tell a record from the user's own line that merely looks like one. So a run
// whose input holds a tag anywhere lets the tag's owner write no records, and names the owner
// in the document's dictionary (custom table kLiteralTagsTable, one key per owner); the restore
// of that document passes the owner over, and the user's line comes back as written. A document
// without the table (every document written before it, and every run whose input holds no tag)
// restores as it always did.
//
// Every tag any restore rewrites by is known here: the plugins declare theirs (PluginFacts in
// core/plugin_interface/plugin.hpp), and the restore's own passes are listed in record_tags.cpp.
// A record that ends a line rather than opens it (a count of equal lines, "... ×12") is found by
// its count mark (PluginFacts::count_mark) in the same way.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary.hpp"

namespace vantrel {

class WorkerPool;

// The dictionary's custom table naming the owners whose records a restore must pass over.
inline constexpr std::string_view kLiteralTagsTable = "literal_tags";

// The restore's own passes, named like plugins in that table.
inline constexpr std::string_view kPipelinePrefixPass = "pipeline_prefix";
inline constexpr std::string_view kFuzzyDuplicatePass = "fuzzy_duplicates";
inline constexpr std::string_view kLineTemplatePass = "line_templates";

// How many tags the plugins may declare together: the search keeps one bit per tag, the passes'
// included, in a 32-bit mask.
inline constexpr std::size_t kMaxPluginRecordTags = 29;
// Likewise how many plugins may declare a count mark.
inline constexpr std::size_t kMaxPluginCountMarks = 32;

// Whether `tag` has the shape a plugin's record tag must have: a "|" at its end and nowhere
// else, a capital or a digit right before it (the search stops only at such bars).
constexpr bool is_plugin_record_tag_shape(std::string_view tag) noexcept {
  if (tag.size() < 2 || tag.find('|') != tag.size() - 1) return false;
  const char before = tag[tag.size() - 2];
  return (before >= 'A' && before <= 'Z') || (before >= '0' && before <= '9');
}

struct RecordTag {
  std::string_view owner;  // a plugin's name, or one of the restore's passes
  std::string_view tag;
};

// Every owner's tags.
std::span<const RecordTag> record_tags();

struct CountMark {
  std::string_view owner;
  std::string_view mark;
};

// Every plugin's count mark, in registry order.
std::span<const CountMark> count_marks();

// Whether `text` holds `mark` right before an ASCII digit.
bool holds_count_mark(std::string_view text, std::string_view mark) noexcept;

// The owners (each once: the plugins in registry order, then the passes) of the tags `text`
// holds anywhere: a tag starting with "$" or "[" wherever it stands, a row tag ("PG|", "MY|") where
// no letter, digit or "_" stands right before it, and the owners of the count marks it holds
// (holds_count_mark). Anywhere rather than at a line start or end, since plugins take prefixes
// off lines (timestamps, escapes, indents) and cut their ends, and the restore would then meet
// the tag there.
std::vector<std::string_view> owners_of_literal_tags(std::string_view text);
// The same, the text searched in parts on `pool`'s threads at once.
std::vector<std::string_view> owners_of_literal_tags(std::string_view text, WorkerPool& pool);

// The same search made part by part, the caller reading every part of a text in turn (each
// starting at the text's start or just after a line feed: no tag or count mark holds one, and
// a line start reads as the start of a text), so that other searches may read each part while
// it is in the processor's cache.
class LiteralTagSearch {
 public:
  void read(std::string_view part);
  // owners_of_literal_tags's answer for the text that the parts read cover.
  std::vector<std::string_view> owners() const;

 private:
  std::uint32_t tags_ = 0;
  std::uint32_t marks_ = 0;
};

// The first place at or after `pos` where a tag may begin or end (a "|" after a capital or a
// digit, a "$" or "[" followed by the second byte its tags share), or the text's size when
// there is none. The search of owners_of_literal_tags steps from one to the next.
std::size_t next_tag_stop(std::string_view text, std::size_t pos) noexcept;

// Records `owners` in the dictionary's custom table (nothing when there are none).
void note_literal_tags(Dictionary& dictionary, std::span<const std::string_view> owners);

// Whether a restore of the document whose dictionary this is passes `owner`'s records over.
bool restore_passes_over(const Dictionary& dictionary, std::string_view owner);

}  // namespace vantrel
