#pragma once

// Two path rewriters: one that swaps every file-system path of a text for its readable path
// token in the run's dictionary, and a self-contained common-prefix compressor for lists of
// absolute paths that keeps its own token map.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/cow_str.hpp"
#include "core/utils/regex.hpp"

namespace vantrel {

// The path scanner: a drive, "//", "./", "../", "/" or a "word/" start, then path characters,
// then further components behind "/" or "\". Every match holds a separator. Built once.
const Regex& PATH_SCANNER_RE();

// The next match of PATH_SCANNER_RE in `line` at or after `from`, as [start, end), found by a
// hand-written scanner; for a line of ASCII bytes only, it finds exactly what the regex finds
// (leftmost start, then the alternatives in order, each part as long as it goes).
// Lines with other bytes go to find_utf8_path, or to the regex where they are no valid UTF-8.
std::optional<std::pair<std::size_t, std::size_t>> find_ascii_path(std::string_view line, std::size_t from) noexcept;
// The same for a line of valid UTF-8 beyond ASCII: a wider character counts as a word character
// where the pattern's \w takes it, which the regex layer tells for each character met.
std::optional<std::pair<std::size_t, std::size_t>> find_utf8_path(std::string_view line, std::size_t from);

// Which directories of a text get a reference.
enum class PathReferences {
  // Every directory, wherever it stands: for callers that hand in one path at a time.
  Every,
  // Only a directory that stands often enough in the text for its uses to pay for its
  // dictionary entry: a directory met once would cost the reader its value and a reference.
  Repaid,
};

// Every path of the text replaced by its readable path token ('$P3/main.rs'), except URL
// remainders, words holding "@" or "=", and the header lines of diffs. The input itself comes
// back when nothing changed; otherwise the new text lives in `arena` when one is given, and is
// owned when not. Line ends come out as they came in.
CowStr replace_paths_in_text_scoped(std::string_view text, const DictionaryEngine& engine,
                                    Arena* arena = nullptr, PathReferences which = PathReferences::Every);


// The text as tokens, each line that stands two or more times in it (24 bytes or more) a
// reference at every place, its value the line with its paths as path tokens; the other lines
// and every line end stay text. A tool that lists its diagnostics again in a closing summary
// then carries each one once. The references resolve when the document's tokens are joined,
// before any plugin restores its records, so only a plugin whose output is plain text (no
// records of its own) should hand its lines to this. An unbound engine gives the text back.
std::vector<Token> reference_repeated_lines(std::string_view text, const DictionaryEngine& engine);

// Whether the line, after its leading white space, opens like a header line of a diff
// ("--- ", "+++ ", "diff --git ", "rename from ", ...), whose paths must stay readable.
bool is_vcs_diff_header_line(std::string_view line);

// Finds directory prefixes that several absolute paths share and numbers them "$P1", "$P2", ...
// in its own map. Used by one thread at a time; the map and the counter only grow, so a later
// call reuses and extends the tokens of earlier ones.
class PathCompressor {
 public:
  PathCompressor() = default;

  // The text with every known prefix replaced by its token where the prefix is not followed by
  // a further path character. Adds the prefixes that the text's paths share.
  std::string extract_and_compress_from_text(std::string_view text);
  // Gives a token to the longest shared prefix of each path of the list (every occurrence
  // counts), so that each path is served by at most one token of this call.
  void extract_common_prefixes(const std::vector<std::string>& paths);

  // Token ("$P1") -> the prefix it stands for.
  std::map<std::string, std::string> prefix_tokens;
  std::uint64_t next_id = 1;
  // A prefix shorter than this many bytes is never counted.
  std::size_t min_prefix_len = 10;
  // How often a prefix must occur to get a token.
  std::size_t min_count = 2;
};

}  // namespace vantrel
