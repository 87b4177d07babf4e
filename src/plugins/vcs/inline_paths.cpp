// The inline path dictionary of compact-mode texts.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary/dictionary.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/path_legend/path_optimizer.hpp"
#include "core/path_legend/token_boundary.hpp"
#include "core/utils/regex.hpp"
#include "plugins/vcs/line_forms.hpp"
#include "plugins/vcs/path_tests.hpp"
#include "plugins/vcs/text_compact.hpp"

namespace vantrel::plugins::vcs_plugin {
namespace {

// A reference is "$P" followed by decimal digits, e.g. "$P12"; callers check the token boundary
// after each match.
const Regex& PATH_TOKEN_RE() { return VT_REGEX(R"(\$P\d+)"); }

// A dictionary reference and the path it stands for, as written into the "[paths]" line.
struct Mapping {
  std::string reference;
  std::string path;
};

// The number after "$P"; references whose number does not fit sort after all others.
std::uint64_t reference_number(std::string_view reference) {
  // Skips the two-character "$P". "$P12" gives 12; too many digits for 64 bits makes from_chars
  // report out of range, so the maximum is returned.
  const std::string_view digits = reference.substr(2);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::numeric_limits<std::uint64_t>::max();
  return n;
}

std::string_view without_leading_line_ends(std::string_view text) {
  while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  return text;
}

// A reference that no longer occurs in the text and lives on inside exactly one other
// mapping's path is folded into that path; the scan restarts after each fold.
void fold_dead_references(std::vector<Mapping>& mappings, std::string_view text) {
  // Each fold erases one mapping, so the loop makes at most one pass per mapping plus a final pass
  // with no change.
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::size_t i = 0; i < mappings.size(); ++i) {
      if (contains_path_token_boundary(text, mappings[i].reference)) continue;
      // holders counts the other mappings whose path contains the reference; with none, or with
      // two or more, the mapping stays.
      std::size_t holder = mappings.size();
      std::size_t holders = 0;
      for (std::size_t j = 0; j < mappings.size(); ++j) {
        if (j != i && contains_path_token_boundary(mappings[j].path, mappings[i].reference)) {
          holder = j;
          ++holders;
        }
      }
      if (holders != 1) continue;
      // Example: if $P3 is absent from the text, $P3 = "//depot/a" and $P5 = "$P3/lib", then $P5
      // becomes "//depot/a/lib" and $P3 is removed.
      mappings[holder].path = replace_path_token_boundary(mappings[holder].path, mappings[i].reference, mappings[i].path);
      // Erasing shifts the later indices, so the scan restarts instead of continuing from i.
      mappings.erase(mappings.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
      break;
    }
  }
}

// Depot paths below a mapped path are written from its reference ("$P4/src/a.c").
std::string alias_depot_paths(std::string text, const std::vector<Mapping>& mappings) {
  std::vector<const Mapping*> by_length;
  for (const Mapping& m : mappings) by_length.push_back(&m);
  // Longest path first (stable for equal lengths), so a deeper mapped path is tried before a
  // shorter path that is its prefix.
  std::stable_sort(by_length.begin(), by_length.end(),
                   [](const Mapping* a, const Mapping* b) { return a->path.size() > b->path.size(); });
  for (const Mapping* m : by_length) {
    if (m->path.find('/') == std::string::npos) continue;
    text = P4_DEPOT_PATH_RE().replace_all_with(text, [&](const Captures& caps, std::string& out) {
      const std::string_view hit = caps.str();
      // Example with path "//depot/proj": "//depot/proj/src/a.c" becomes "$P4/src/a.c", while
      // "//depot/project" stays as it is because the next character is no separator.
      if (hit == m->path) {
        out += m->reference;
      } else if (hit.size() > m->path.size() && hit.starts_with(m->path) &&
                 (hit[m->path.size()] == '/' || hit[m->path.size()] == '\\')) {
        out += m->reference;
        out += hit.substr(m->path.size());
      } else {
        out += hit;
      }
    });
  }
  return text;
}

}  // namespace

std::string append_inline_path_dictionary(std::string_view text, const DictionaryEngine& engine) {
  const PathDictionaryOptions options = current_path_dictionary_options();
  if (!options.enabled) return std::string(text);
  // A negative min_prefix_uses is clamped to 0 before the unsigned cast, so it sets no limit.
  const std::uint64_t min_uses = static_cast<std::uint64_t>(std::max<std::int64_t>(options.min_prefix_uses, 0));
  const std::uint64_t min_token_uses = options.min_token_uses;
  // A reference is frequent only when it meets both thresholds.
  const auto frequent = [&](std::uint64_t n) { return n >= min_uses && n >= min_token_uses; };

  // Use counts, in order of first use.
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  for (const Match& m : PATH_TOKEN_RE().find_iter(text)) {
    // Matches that do not end at a token boundary are not counted.
    if (!is_token_boundary_at(text, m.end)) continue;
    // The linear lookup keeps first-use order, at the cost of one scan of the list per match.
    const auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == m.text; });
    if (it == counts.end()) {
      counts.emplace_back(std::string(m.text), 1);
    } else {
      ++it->second;
    }
  }
  if (counts.empty()) return std::string(text);

  // An unbound engine gives an empty dictionary, so no reference is resolved.
  const Dictionary dictionary = engine.is_bound() ? engine.manager()->snapshot() : Dictionary{};
  std::string t(text);
  if (!dictionary.paths.empty()) {
    for (const auto& [reference, n] : counts) {
      // Infrequent references are written out in place as their full path; references missing from
      // the dictionary stay as they are.
      if (frequent(n)) continue;
      const auto entry = dictionary.paths.find(reference);
      if (entry != dictionary.paths.end()) t = replace_path_token_boundary(t, reference, entry->second);
    }
  }

  std::vector<std::string> candidates;
  for (const auto& [reference, n] : counts) {
    if (frequent(n)) candidates.push_back(reference);
  }
  if (candidates.empty()) return t;
  // Sorted by number rather than by text, so "$P2" comes before "$P10".
  std::stable_sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
    return reference_number(a) < reference_number(b);
  });

  std::vector<Mapping> mappings;
  for (const std::string& reference : candidates) {
    const auto entry = dictionary.paths.find(reference);
    // A frequent reference with no dictionary entry gets no mapping and stays unresolved in the
    // text.
    if (entry != dictionary.paths.end()) mappings.push_back({reference, dictionary.resolve_or_self(entry->second)});
  }
  fold_dead_references(mappings, t);
  t = alias_depot_paths(std::move(t), mappings);

  // Builds a line such as "[paths] $P1=//depot/a; $P2=src/lib".
  std::string line = "[paths] ";
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    if (i > 0) line += "; ";
    line += mappings[i].reference;
    line += '=';
    line += mappings[i].path;
  }

  const std::string_view u = without_leading_line_ends(t);
  std::string with_line;
  const std::size_t nl = u.find('\n');
  // The line goes right after an echoed command line, so that line stays first; with no command
  // line, or no line feed after it, the line goes on top.
  if (first_explicit_command_line(u) && nl != std::string_view::npos) {
    with_line.append(u.substr(0, nl + 1)).append(line).append("\n").append(u.substr(nl + 1));
  } else {
    with_line.append(line).append("\n").append(u);
  }

  // The alternative writes every mapping out inline. It wins ties, and it always wins when
  // mappings is empty, because the bare "[paths] " line only adds length.
  std::string written_out = t;
  for (const Mapping& m : mappings) written_out = replace_path_token_boundary(written_out, m.reference, m.path);
  const std::string_view w = without_leading_line_ends(written_out);
  if (w.size() <= with_line.size()) return std::string(w);
  return with_line;
}

}  // namespace vantrel::plugins::vcs_plugin
