#pragma once

// What a language model reads of a document: its tokens joined as written, then a legend of the
// dictionary entries they name. `vantrel.render` returns it and the benchmarks count it.
//
// The layout, fixed:
//   - the tokens in order: a text token's text, a reference as written ("$P3"; a counted one
//     "$M1×40"), a marker's value;
//   - where any entry is named: a line end if the joined text does not end with one, one empty
//     line, then one line per named entry, "$P3 value", in the dictionary's order of kinds
//     (paths, packages, macros, directories, flags) and by number within a kind. A value that
//     ends with a line end gets no second one.
// An entry is named where a reference token holds it, where the joined text holds its reference
// as the restore reads one (the "$" and the letters, digits and "_" after it, in the form the
// dictionary hands out: "$P3/x" names $P3, "$M12026" names no $M1), or where the value of a
// named entry holds it. Entries no one names, the custom tables (notes for the restore, such
// as the literal record tags) and the file and alias maps are not written: the reader needs none.

#include <string>
#include <string_view>

#include "core/strict_json/reader.hpp"
#include "core/utils/result.hpp"

namespace vantrel {

// The model's text of `document`, or the reader's error for a text that is not a document (the
// same checks and messages as the restore's).
Result<std::string, json::ReadError> render_document(std::string_view document);

}  // namespace vantrel
