#pragma once

// JSON lines whose objects share their keys, written with the keys once.
//
// A line that is one JSON object as a whole is cut into its skeleton (the line with every value
// taken out: keys, punctuation, spacing, a string value's quotes) and its values (a string's
// text between its quotes as written, any other value, nested ones too, as written). A skeleton
// used often enough is written once as a "$JK|n|" line, and each line of it as a "$J|n" record
// of its values, each after a tab: strict JSON holds no raw tab inside a string, a number or a
// literal, so the tab cannot be part of a value (a nested value spaced with tabs stays as
// written). The restore puts the values back between the skeleton's pieces, byte for byte.
//
// A skeleton is used only where the lines it shortens save more tokens than its own line costs,
// and a line that reports a failure stays as written, readable with all its words.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/common/record_resolver.hpp"

namespace vantrel::plugins::json_lines {

inline constexpr std::string_view kKeysTag = "$JK|";
inline constexpr std::string_view kRecordTag = "$J|";

// The text between the values of an object line (one more than its values), and its values.
struct Cut {
  std::vector<std::string_view> pieces;
  std::vector<std::string_view> values;
};

// A line (without its line end) that is one strict JSON object with at least one member, cut
// into pieces and values; nothing for anything else, or when a value holds a tab.
std::optional<Cut> cut_line(std::string_view line);

// The pieces of a skeleton as a "$JK|" line writes it (the pieces joined); nothing when it does
// not read as one.
std::optional<std::vector<std::string_view>> cut_skeleton(std::string_view skeleton);

// The slice's lines with the form applied where it pays; nothing when no skeleton pays.
std::optional<std::string> compress(std::string_view text);

// Restores the key lines and records of a text, line by line and in order: a key line is
// taken in (and written nowhere), a record is written as its object line. A record of a number
// no key line gave, or whose values do not fit its skeleton, stays as written.
class Restorer {
 public:
  explicit Restorer(RecordResolver& references) : references_(references) {}
  // Whether `line` (without its end) was one of the form's lines; then `out` has what it gives
  // back, its line end included.
  bool line(std::string_view line, std::string_view end, std::string& out);

 private:
  struct Skeleton {
    std::string text;
    std::vector<std::string_view> pieces;  // into `text`
  };
  RecordResolver& references_;
  std::map<std::uint32_t, Skeleton> skeletons_;  // by number; node-based, the pieces stay put
  std::vector<std::size_t> tabs_;  // where the values of the record being restored start, less one
};

}  // namespace vantrel::plugins::json_lines
