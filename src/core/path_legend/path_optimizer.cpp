#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/functional/function_ref.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "core/dictionary/dictionary_manager.hpp"
#include "core/path_legend/path_optimizer.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel {

namespace {

constexpr std::string_view kBlockPrefix = "paths: ";
// Longer than a path can be on the common file systems (PATH_MAX).
constexpr std::size_t kMaxPrefixPathBytes = 4096;

struct Entry {
  std::string key;
  std::string value;
};

absl::string_view as_absl(std::string_view s) noexcept { return absl::string_view(s.data(), s.size()); }

bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Token order: by number, tokens without a valid number last.
bool number_less(std::string_view a, std::string_view b) noexcept {
  const auto na = path_token_number(a);
  const auto nb = path_token_number(b);
  if (na && nb) return *na < *nb;
  return na.has_value() && !nb.has_value();
}

// Whether the key is "$P" and digits only: such keys can all be expanded in one scan.
bool is_plain_numbered_token(std::string_view key) noexcept {
  return key.size() > 2 && key.starts_with("$P") && is_ascii_digits(key.substr(2));
}

// Each entry's key replaced by its value, longest key first (equal lengths: larger number
// first), every replacement on token boundaries only.
std::string expand_entries(std::string text, const std::vector<Entry>& entries) {
  // Text read back (every slice of a build log) comes with no entries: nothing to look for.
  if (entries.empty()) return text;
  bool one_scan = true;
  for (const Entry& e : entries) {
    if (!is_plain_numbered_token(e.key) || e.value.find('$') != std::string::npos) {
      one_scan = false;
      break;
    }
  }
  if (one_scan) {
    // No value brings a "$" in, so no replacement can create or hide another occurrence, and
    // of "$P1", "$P12", "$P123" only the one whose digits run to a boundary can stand there.
    absl::flat_hash_map<std::string_view, std::string_view> by_key;
    for (const Entry& e : entries) by_key.try_emplace(e.key, e.value);
    std::string out;
    std::size_t from = 0;
    std::size_t at = 0;
    while ((at = text.find("$P", at)) != std::string::npos) {
      std::size_t end = at + 2;
      while (end < text.size() && unicode::is_ascii_digit(text[end])) ++end;
      if (end > at + 2 && is_token_boundary_at(text, end)) {
        auto hit = by_key.find(std::string_view(text).substr(at, end - at));
        if (hit != by_key.end()) {
          if (out.empty()) out.reserve(text.size() * 2);
          out.append(text, from, at - from);
          out.append(hit->second);
          from = end;
        }
      }
      at = end;
    }
    if (from == 0) return text;
    out.append(text, from, std::string::npos);
    return out;
  }
  std::vector<const Entry*> order;
  for (const Entry& e : entries) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
    if (a->key.size() != b->key.size()) return a->key.size() > b->key.size();
    return number_less(b->key, a->key);
  });
  for (const Entry* e : order) text = replace_path_token_boundary(text, e->key, e->value);
  return text;
}

struct Chosen {
  std::string prefix;
  std::int64_t score = 0;
};

// Greedy choice of prefixes over the occurrences: each round takes the candidate with the
// highest score (equal scores: the bytewise first prefix) and assigns it to its still
// unassigned occurrences. `assigned` receives the chosen prefix index per occurrence.
template <typename Score>
std::vector<Chosen> choose_prefixes(const std::map<std::string, std::vector<std::size_t>>& candidates,
                                    std::size_t occurrence_count, std::int64_t min_uses, Score&& score_of,
                                    std::vector<std::optional<std::size_t>>& assigned) {
  std::vector<Chosen> chosen;
  assigned.assign(occurrence_count, std::nullopt);
  for (;;) {
    const std::string* best = nullptr;
    const std::vector<std::size_t>* best_list = nullptr;
    std::int64_t best_score = 0;
    for (const auto& [prefix, list] : candidates) {
      std::int64_t j = 0;
      for (std::size_t k : list) j += assigned[k] ? 0 : 1;
      // A prefix that would take no occurrence saves nothing (and, with unusual options,
      // would be chosen forever).
      if (j == 0 || j < min_uses) continue;
      const std::int64_t score = score_of(j, estimate_path_tokens(prefix));
      if (score < 0) continue;
      if (best == nullptr || score > best_score) {
        best = &prefix;
        best_list = &list;
        best_score = score;
      }
    }
    if (best == nullptr) break;
    for (std::size_t k : *best_list) {
      if (!assigned[k]) assigned[k] = chosen.size();
    }
    chosen.push_back(Chosen{*best, best_score});
  }
  return chosen;
}

// The order in which chosen prefixes get their numbers: first line that uses the prefix
// (prefixes no line uses last), then shorter first, then bytewise. Repeats are dropped.
std::vector<std::string> number_order(const std::vector<Chosen>& chosen,
                                      const std::vector<VcsPathOccurrence>& occurrences) {
  struct Keyed {
    std::optional<std::size_t> first_line;
    std::string prefix;
  };
  std::vector<Keyed> keyed;
  for (const Chosen& c : chosen) {
    std::optional<std::size_t> first;
    for (const auto& occ : occurrences) {
      if (occ.path.size() > c.prefix.size() && occ.path.starts_with(c.prefix) &&
          occ.path[c.prefix.size()] == '/') {
        if (!first || occ.line_index < *first) first = occ.line_index;
      }
    }
    keyed.push_back(Keyed{first, c.prefix});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.first_line.has_value() != b.first_line.has_value()) return a.first_line.has_value();
    if (a.first_line && *a.first_line != *b.first_line) return *a.first_line < *b.first_line;
    if (a.prefix.size() != b.prefix.size()) return a.prefix.size() < b.prefix.size();
    return a.prefix < b.prefix;
  });
  std::vector<std::string> out;
  for (auto& k : keyed) {
    if (std::find(out.begin(), out.end(), k.prefix) == out.end()) out.push_back(std::move(k.prefix));
  }
  return out;
}

// A prefix with its hash, taken byte by byte along the path, so that the many long prefixes of
// one path are hashed in one pass over it rather than each on its own.
struct Prefix {
  std::string_view text;
  std::uint64_t hash;
};
struct PrefixHash {
  std::size_t operator()(const Prefix& p) const noexcept { return static_cast<std::size_t>(p.hash); }
};
struct PrefixEq {
  bool operator()(const Prefix& a, const Prefix& b) const noexcept { return a.text == b.text; }
};
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
constexpr std::uint64_t fnv_step(std::uint64_t h, char c) noexcept {
  return (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
}
Prefix hashed(std::string_view text) noexcept {
  std::uint64_t h = kFnvOffset;
  for (char c : text) h = fnv_step(h, c);
  return {text, h};
}

// Calls `f` with each prefix that generate_prefix_candidates gives the path, as a view of the
// path's own leading bytes: with no "//" after the leading separators and no rename, each "/"
// after them ends one. False, with nothing called, for a path where that may not hold.
template <typename F>
bool for_each_leading_prefix(std::string_view path, F&& f) {
  if (path.size() > kMaxPrefixPathBytes || path.find(" -> ") != std::string_view::npos) return false;
  std::string_view rest = path;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::size_t leading = 0;
  while (leading < rest.size() && rest[leading] == '/') ++leading;
  if (rest.find("//", leading) != std::string_view::npos) return false;
  std::uint64_t h = kFnvOffset;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i >= leading && rest[i] == '/') f(Prefix{path.substr(0, i), h});
    h = fnv_step(h, rest[i]);
  }
  return true;
}

// Whether no path's first part (its leading separators and the bytes up to the next one) is the
// first part of `min_uses` paths. Every prefix of a path is its first part, alone or followed by
// a separator, so two prefixes are equal only where their paths' first parts are: no prefix then
// stands in front of `min_uses` occurrences. A few occurrences (a slice of a build log has one
// or two archive commands) are told apart in a moment, where their prefixes are many.
bool no_first_part_shared(const std::vector<VcsPathOccurrence>& occurrences, std::int64_t min_uses) {
  constexpr std::size_t kMostCompared = 64;
  if (min_uses < 2 || occurrences.size() > kMostCompared) return false;
  std::array<std::string_view, kMostCompared> parts;
  const std::size_t n = occurrences.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::string_view path = occurrences[k].path;
    const std::size_t leading = std::min(path.find_first_not_of('/'), path.size());
    parts[k] = path.substr(0, path.find('/', leading));
  }
  std::sort(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(n));
  std::int64_t run = 1;
  for (std::size_t k = 1; k < n; ++k) {
    run = parts[k] == parts[k - 1] ? run + 1 : 1;
    if (run >= min_uses) return false;
  }
  return true;
}

// The prefixes of the occurrences' paths, each with the occurrences it stands in front of. A
// prefix in front of fewer than `min_uses` occurrences can never be chosen and is left out: a
// build line of a dozen object files offers a hundred prefixes, each in front of that line alone.
std::map<std::string, std::vector<std::size_t>> build_candidates(
    const std::vector<VcsPathOccurrence>& occurrences, bool nested, std::int64_t min_uses) {
  // Most prefixes stand in front of one occurrence: that one is kept in the slot, and a list is
  // made only for a prefix that comes again.
  constexpr std::size_t kNoList = static_cast<std::size_t>(-1);
  struct Slot {
    std::size_t first;
    std::size_t list;
  };
  // An occurrence stands behind each of its prefixes once: with fewer occurrences than the uses
  // asked for, no prefix can have them (a slice whose one status-like line is an archive
  // command of a hundred prefixes is the common case).
  if (static_cast<std::int64_t>(occurrences.size()) < min_uses) return {};
  if (no_first_part_shared(occurrences, min_uses)) return {};
  absl::flat_hash_map<Prefix, Slot, PrefixHash, PrefixEq> slots;
  {
    // Each separator of a path ends at most one of its prefixes: room for that many spares the
    // table its rehashes on an archive command of a hundred objects. A path too long to offer
    // any prefix is not counted.
    std::size_t separators = 0;
    for (const VcsPathOccurrence& occ : occurrences) {
      if (occ.path.size() > kMaxPrefixPathBytes) continue;
      for (const char* p = occ.path.data(), *end = p + occ.path.size();
           (p = static_cast<const char*>(std::memchr(p, '/', static_cast<std::size_t>(end - p)))) != nullptr; ++p) {
        ++separators;
      }
    }
    slots.reserve(separators);
  }
  std::vector<std::vector<std::size_t>> lists;
  std::deque<std::string> generated;  // the prefixes that are no view of their path
  for (std::size_t k = 0; k < occurrences.size(); ++k) {
    const std::string_view path = occurrences[k].path;
    auto add = [&](const Prefix& prefix) {
      const std::string_view p = prefix.text;
      if (nested && !(p.size() >= 2 && p.starts_with("$P") && p.find('/') != std::string_view::npos)) return;
      // A prefix that is a view of the path's own leading bytes starts it: only the byte after
      // it is left to ask of it, and a long archive command has a hundred of them.
      if (!(path.size() > p.size() && (p.data() == path.data() || path.starts_with(p)) && path[p.size()] == '/'))
        return;
      const auto [it, fresh] = slots.try_emplace(prefix, Slot{k, kNoList});
      if (fresh) return;
      if (it->second.list == kNoList) {
        it->second.list = lists.size();
        lists.emplace_back(1, it->second.first);
      }
      lists[it->second.list].push_back(k);
    };
    if (for_each_leading_prefix(path, add)) continue;
    for (std::string& p : generate_prefix_candidates(path)) add(hashed(generated.emplace_back(std::move(p))));
  }
  std::map<std::string, std::vector<std::size_t>> candidates;
  for (const auto& [prefix, slot] : slots) {
    // A prefix of one occurrence (most of them) is passed over before a list is made for it.
    const std::size_t size = slot.list == kNoList ? 1 : lists[slot.list].size();
    if (static_cast<std::int64_t>(size) < min_uses) continue;
    std::vector<std::size_t> list = slot.list == kNoList ? std::vector<std::size_t>{slot.first} : std::move(lists[slot.list]);
    candidates.emplace(std::string(prefix.text), std::move(list));
  }
  return candidates;
}

// Gives each chosen prefix its token. Without a namer the tokens are numbered from
// `first_number`; with one, the namer names the prefix's full path (a prefix of the second pass
// written out through its first-pass token) and a prefix it cannot name is left unused.
using PrefixNamer = absl::FunctionRef<std::optional<std::string>(std::string_view full_prefix)>;

// Rewrites the lines of the assigned occurrences and adds (token, prefix) entries.
void rewrite_assigned(std::vector<std::string>& lines, const std::vector<VcsPathOccurrence>& occurrences,
                      const std::vector<Chosen>& chosen,
                      const std::vector<std::optional<std::size_t>>& assigned, std::size_t first_number,
                      std::vector<Entry>& entries, const PrefixNamer* namer) {
  const std::vector<std::string> ordered = number_order(chosen, occurrences);
  absl::flat_hash_map<std::string_view, std::string> token_of;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    std::string token;
    if (namer == nullptr) {
      token = "$P" + std::to_string(first_number + i);
    } else {
      // A nested prefix starts with a token of an entry already made: name its full path.
      std::string full = ordered[i];
      for (const Entry& e : entries) {
        if (full.starts_with(e.key) && full.size() > e.key.size() && full[e.key.size()] == '/') {
          full = e.value + full.substr(e.key.size());
          break;
        }
      }
      std::optional<std::string> named = full.starts_with("$") ? std::nullopt : (*namer)(full);
      if (!named) continue;
      token = std::move(*named);
    }
    const bool known =
        std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == token; });
    if (!known) entries.push_back(Entry{token, ordered[i]});
    token_of.emplace(ordered[i], std::move(token));
  }
  for (std::size_t k = 0; k < occurrences.size(); ++k) {
    if (!assigned[k]) continue;
    const VcsPathOccurrence& occ = occurrences[k];
    const std::string& prefix = chosen[*assigned[k]].prefix;
    auto token = token_of.find(std::string_view(prefix));
    if (token == token_of.end()) continue;
    std::string line = occ.status;
    line.append(token->second);
    line.push_back('/');
    line.append(occ.path, prefix.size() + 1, std::string::npos);
    line.append(occ.suffix);
    lines[occ.line_index] = std::move(line);
  }
}

std::string optimize_blocks(std::string_view text, const PathDictionaryOptions& options,
                            const PrefixNamer* namer);
std::string optimize_lines(std::string joined, const std::vector<Entry>& entries,
                           const PathDictionaryOptions& options, const PrefixNamer* namer,
                           std::size_t first_path_line = 0);

}  // namespace

bool blank_inside_before_trim(std::string_view line) noexcept {
  // parse_vcs_path_line reads no status where neither the second nor the third byte is a blank.
  // Its trim then keeps a visible first byte, and the byte after the first blank, where that is
  // visible too, so the trimmed line holds that blank, which turns it away.
  if (line.size() < 3 || line[1] == ' ' || line[2] == ' ' || !unicode::is_visible_ascii(line[0])) return false;
  const void* blank = std::memchr(line.data() + 3, ' ', line.size() - 3);
  if (blank == nullptr) return false;
  const std::size_t after = static_cast<std::size_t>(static_cast<const char*>(blank) - line.data()) + 1;
  return after < line.size() && unicode::is_visible_ascii(line[after]);
}

namespace {

// The path a line offers to the legend, if any.
std::optional<VcsPathOccurrence> path_occurrence(std::string_view line, bool nested) {
  // A command line of a build log, or any line with a blank inside that opens with no status,
  // offers none; its first blank stands a few bytes in. The path is a part of the line: a line
  // without a "/" has none to offer, and most other lines of a log are not read any further.
  if (blank_inside_before_trim(line)) return std::nullopt;
  if (line.find('/') == std::string_view::npos) return std::nullopt;
  auto occ = parse_vcs_path_line(line);
  if (!occ || occ->path.find('/') == std::string::npos) return std::nullopt;
  if (nested && !(occ->path.size() >= 2 && occ->path.starts_with("$P"))) return std::nullopt;
  return occ;
}

template <typename Line>
std::vector<VcsPathOccurrence> find_occurrences(const std::vector<Line>& lines, bool nested,
                                                std::size_t from = 0) {
  std::vector<VcsPathOccurrence> out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    auto occ = path_occurrence(lines[i], nested);
    if (!occ) continue;
    occ->line_index = i;
    out.push_back(std::move(*occ));
  }
  return out;
}

// The lines that offer optimize_lines a path, of a text without a "\r" cut at each "\n" (none
// after a last line end): the number of the first, and whether a second follows it.
struct PathLines {
  std::size_t first;
  bool second;
};
std::optional<PathLines> first_path_lines(std::string_view text) {
  const char* const base = text.data();
  std::optional<PathLines> found;
  std::size_t index = 0;
  for (std::size_t pos = 0; pos < text.size(); ++index) {
    const void* lf = std::memchr(base + pos, '\n', text.size() - pos);
    const std::size_t end =
        lf == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(lf) - base);
    if (path_occurrence(text.substr(pos, end - pos), false)) {
      if (found) {
        found->second = true;
        return found;
      }
      found = PathLines{index, false};
    }
    pos = end + 1;
  }
  return found;
}

// The line a read-back legend starts reading paths from, of `body` (the text less one last line
// end); nothing where optimize_lines would give the text back as it is without naming a prefix.
// Only a text with no "\r" and no line end left at its end is read for its path lines here.
inline std::optional<std::size_t> read_back_first_line(std::string_view body, const PathDictionaryOptions& options) {
  if (body.ends_with('\n') || std::memchr(body.data(), '\r', body.size()) != nullptr) return std::size_t{0};
  const std::optional<PathLines> lines = first_path_lines(body);
  if (!lines || (!lines->second && options.min_prefix_uses >= 2)) return std::nullopt;
  return lines->first;
}

// Calls `f` with the namer of the legend's prefixes (none: the legend numbers its own tokens).
template <typename F>
std::string with_legend_namer(const std::shared_ptr<DictionaryManager>& manager, LegendNames names, F&& f) {
  // The legend's tokens stand in the text that the decompression resolves through the run's
  // dictionary, so each prefix gets the run's own reference for its path: a locally numbered
  // "$P1" would be read back as whatever path the run gave that id.
  auto name = [&](std::string_view full) -> std::optional<std::string> {
    std::string ref = manager->get_or_add_path(full);
    if (!ref.starts_with("$P")) return std::nullopt;
    return ref;
  };
  const PrefixNamer namer(name);
  return f(!manager || names == LegendNames::Local ? nullptr : &namer);
}

// optimize_lines of the text's lines: the text without its last line end.
// `first_path_line`: no line before it offers a path.
std::string optimize_text_lines(std::string_view text, const std::vector<Entry>& entries,
                                const std::shared_ptr<DictionaryManager>& manager,
                                const PathDictionaryOptions& options, LegendNames names,
                                std::size_t first_path_line = 0) {
  return with_legend_namer(manager, names, [&](const PrefixNamer* naming) {
    return optimize_lines(std::string(text.ends_with('\n') ? text.substr(0, text.size() - 1) : text), entries,
                          options, naming, first_path_line);
  });
}

}  // namespace

PathDictionaryOptions current_path_dictionary_options() {
  // Nothing changes them: every call reads the defaults. A plain constant, where a lock that no
  // writer ever took had every thread of a large input write its line on every slice.
  static constexpr PathDictionaryOptions kOptions{};
  return kOptions;
}

std::int64_t estimate_path_tokens(std::string_view text) noexcept {
  return static_cast<std::int64_t>((unicode::char_count(text) + 3) / 4);
}

std::optional<std::uint64_t> path_token_number(std::string_view token) noexcept {
  if (!token.starts_with("$P")) return std::nullopt;
  return parse_decimal<std::uint64_t>(token.substr(2));
}

bool ends_with_path_legend(std::string_view text) noexcept {
  if (!text.ends_with('\n')) return false;
  text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  return text.substr(start == std::string_view::npos ? 0 : start + 1).starts_with(kBlockPrefix);
}

std::string append_optimized_inline_path_dictionary_with_options(std::string_view text,
                                                                 const DictionaryEngine& engine,
                                                                 const PathDictionaryOptions& options,
                                                                 LegendNames names) {
  if (!options.enabled) return std::string(text);

  absl::flat_hash_map<std::string_view, std::uint64_t> uses;
  for (std::size_t i = 0; i < text.size();) {
    const void* hit = std::memchr(text.data() + i, '$', text.size() - i);
    if (hit == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (i + 2 < text.size() && text[i + 1] == 'P' && unicode::is_ascii_digit(text[i + 2])) {
      std::size_t end = i + 2;
      while (end < text.size() && unicode::is_ascii_digit(text[end])) ++end;
      if (end < text.size() && (is_ascii_letter(text[end]) || text[end] == '-' || text[end] == '_')) {
        i = end;
        continue;
      }
      ++uses[text.substr(i, end - i)];
      i = end;
    } else {
      ++i;
    }
  }
  if (uses.empty()) return std::string(text);

  std::vector<std::string_view> kept;
  for (const auto& [token, count] : uses) {
    if (count >= options.min_token_uses) kept.push_back(token);
  }
  std::sort(kept.begin(), kept.end(), [](std::string_view a, std::string_view b) {
    if (number_less(a, b)) return true;
    if (number_less(b, a)) return false;
    return a < b;
  });

  const std::shared_ptr<DictionaryManager>& manager = engine.manager();
  std::optional<Dictionary> snapshot;
  std::vector<Entry> entries;
  for (std::string_view token : kept) {
    if (!manager) break;
    std::optional<std::string> value = manager->lookup_path(token);
    if (!value) continue;
    if (value->find('$') != std::string::npos) {
      // A value that holds references itself is resolved the way the output's dictionary would.
      if (!snapshot) snapshot = manager->snapshot();
      auto it = snapshot->paths.find(as_absl(token));
      if (it == snapshot->paths.end()) continue;
      value = snapshot->resolve_or_self(it->second);
    }
    entries.push_back(Entry{std::string(token), std::move(*value)});
  }
  if (entries.empty()) return std::string(text);

  // The legend line written and read back gives these very entries and lines where the text has
  // no line end but "\n" and no legend line of its own, and every value reads back as itself
  // (nothing to trim, no ";" that would part it): then the entries go to the optimiser as they
  // are, without the round trip through a copy of the text.
  const bool round_trip_is_plain =
      std::memchr(text.data(), '\r', text.size()) == nullptr && !text.starts_with(kBlockPrefix) &&
      text.find("\npaths: ") == std::string_view::npos &&
      std::all_of(entries.begin(), entries.end(), [](const Entry& e) {
        const std::string_view v = e.value;
        return !v.empty() && v.find_first_of(";\n\r") == std::string_view::npos && unicode::trim(v) == v;
      });
  if (round_trip_is_plain) return optimize_text_lines(text, entries, manager, options, names);
  std::string out(text);
  if (!out.ends_with('\n')) out.push_back('\n');
  out.append(kBlockPrefix);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out.append("; ");
    out.append(entries[i].key);
    out.push_back('=');
    out.append(entries[i].value);
  }
  out.push_back('\n');
  return with_legend_namer(manager, names,
                           [&](const PrefixNamer* naming) { return optimize_blocks(out, options, naming); });
}

std::optional<std::string> optimize_read_back_path_lines(std::string_view text, const DictionaryEngine& engine,
                                                         const PathDictionaryOptions& options, LegendNames names) {
  // optimize_lines gives a text with no "\r" and no path line back as it is, less a last line
  // end, without naming any prefix: where that leaves the text less its one last line end (a
  // build log's slices, one after another), the caller already holds it and gets no copy.
  // Where there is a path line, optimize_lines cuts the same lines and need not read those
  // before the first again.
  // A prefix is chosen only where it stands in front of min_prefix_uses paths: where that asks
  // for two or more, a text with one path line comes back as it is, too.
  const std::string_view body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  const std::optional<std::size_t> first_line = read_back_first_line(body, options);
  if (!first_line) return std::nullopt;
  // optimize_lines reads the entries only to read their references back, which the text has
  // done: with none it takes the text as it is.
  return optimize_text_lines(text, {}, engine.manager(), options, names, *first_line);
}

namespace {

std::string optimize_blocks(std::string_view text, const PathDictionaryOptions& options,
                            const PrefixNamer* namer) {
  std::vector<std::string_view> kept;
  std::vector<Entry> entries;
  for_each_line(text, [&](std::string_view line) {
    if (!line.starts_with(kBlockPrefix)) {
      kept.push_back(line);
      return;
    }
    std::string_view rest = line.substr(kBlockPrefix.size());
    while (true) {
      const std::size_t semi = rest.find(';');
      const std::string_view piece = rest.substr(0, semi);
      const std::size_t eq = piece.find('=');
      if (eq != std::string_view::npos) {
        const std::string_view key = unicode::trim(piece.substr(0, eq));
        const std::string_view value = unicode::trim(piece.substr(eq + 1));
        if (key.size() >= 2 && key.starts_with("$P") && !value.empty()) {
          entries.push_back(Entry{std::string(key), std::string(value)});
        }
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  });
  if (entries.empty()) return std::string(text);

  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return number_less(a.key, b.key); });
  {
    // The first block wins for a repeated key.
    absl::flat_hash_set<std::string> seen;
    std::vector<Entry> unique;
    for (Entry& e : entries) {
      if (seen.insert(e.key).second) unique.push_back(std::move(e));
    }
    entries = std::move(unique);
  }

  std::string joined;
  {
    std::size_t size = 0;
    for (std::string_view l : kept) size += l.size() + 1;
    joined.reserve(size);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i != 0) joined.push_back('\n');
      joined.append(kept[i]);
    }
  }
  return optimize_lines(std::move(joined), entries, options, namer);
}

// The views of a text's lines, kept by each thread from call to call: a build log's slices come
// one after another, and each would grow its own list anew. Out of line, so that the address of
// the thread's variable is taken once.
[[gnu::noinline]] std::vector<std::string_view>& line_view_scratch() {
  thread_local std::vector<std::string_view> views;
  return views;
}

// The scratch list, empty, for one call; given back empty, and with its room let go where one
// long text made it large.
struct LineViewLease {
  static constexpr std::size_t kKeptViews = 1 << 16;
  std::vector<std::string_view>& views = line_view_scratch();

  LineViewLease() noexcept { views.clear(); }
  ~LineViewLease() {
    views.clear();
    if (views.capacity() > kKeptViews) std::vector<std::string_view>().swap(views);
  }
  LineViewLease(const LineViewLease&) = delete;
  LineViewLease& operator=(const LineViewLease&) = delete;
};

// What optimize_lines settles before it names a prefix (no step of it reads a name): the text
// it gives under any naming where no prefix is chosen, else the lines with the occurrences and
// the prefixes the first pass chose for them.
struct FirstPass {
  std::optional<std::string> settled;
  std::vector<std::string> lines;
  std::vector<VcsPathOccurrence> occurrences;
  std::vector<Chosen> chosen;
  std::vector<std::optional<std::size_t>> assigned;
};

FirstPass choose_first_pass(std::string joined, const std::vector<Entry>& entries,
                            const PathDictionaryOptions& options, std::size_t first_path_line) {
  FirstPass pass;
  std::string expanded = expand_entries(std::move(joined), entries);
  // Most texts hold no path line at all: their lines are only viewed, never copied.
  const LineViewLease lease;
  std::vector<std::string_view>& line_views = lease.views;
  // The lines as for_each_line cuts them (a "\r" before a line feed belongs to the line's end),
  // each end found by the C library's search: a build log's command lines run to hundreds of
  // bytes, past what the short search reads itself.
  {
    const char* const base = expanded.data();
    const std::size_t size = expanded.size();
    for (std::size_t pos = 0; pos < size;) {
      const void* lf = std::memchr(base + pos, '\n', size - pos);
      if (lf == nullptr) {
        line_views.emplace_back(base + pos, size - pos);
        break;
      }
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
      const std::size_t text_end = end > pos && base[end - 1] == '\r' ? end - 1 : end;
      line_views.emplace_back(base + pos, text_end - pos);
      pos = end + 1;
    }
  }
  // The lines joined by "\n" as they stand. Without a "\r" the lines are the text cut at each
  // "\n" (none after a last line end), so their join is the text less that last line end, and
  // the text itself is handed back: a build log's slices take this road one after another.
  const auto lines_as_they_stand = [&]() {
    if (std::memchr(expanded.data(), '\r', expanded.size()) != nullptr) return join(line_views, "\n");
    if (expanded.ends_with('\n')) expanded.pop_back();
    return std::move(expanded);
  };
  pass.occurrences = find_occurrences(line_views, false, first_path_line);
  if (pass.occurrences.empty()) {
    pass.settled = lines_as_they_stand();
    return pass;
  }

  const auto candidates = build_candidates(pass.occurrences, false, options.min_prefix_uses);
  const std::int64_t extra = options.prefix_extra_cost;
  pass.chosen = choose_prefixes(
      candidates, pass.occurrences.size(), options.min_prefix_uses,
      [extra](std::int64_t j, std::int64_t t) { return j * (t - 1) - t - 1 - extra; }, pass.assigned);
  std::int64_t total = 0;
  for (const Chosen& c : pass.chosen) total += c.score;
  if (pass.chosen.empty() || total < options.min_total_saving) {
    pass.settled = lines_as_they_stand();
    return pass;
  }
  pass.lines.assign(line_views.begin(), line_views.end());
  return pass;
}

// The rest of optimize_lines: the chosen prefixes named, the lines rewritten (the nested pass
// reads the names, whose lengths weigh in its scores) and the legend written.
std::string name_and_write(std::vector<std::string> lines, const FirstPass& pass, const PathDictionaryOptions& options,
                           const PrefixNamer* namer) {
  const std::vector<VcsPathOccurrence>& occurrences = pass.occurrences;
  std::vector<Entry> legend;
  rewrite_assigned(lines, occurrences, pass.chosen, pass.assigned, 1, legend, namer);

  if (options.nested_prefixes) {
    const std::vector<VcsPathOccurrence> nested = find_occurrences(lines, true);
    if (!nested.empty()) {
      const auto nested_candidates = build_candidates(nested, true, options.min_nested_prefix_uses);
      const std::int64_t nested_extra = options.nested_reference_extra_cost;
      std::vector<std::optional<std::size_t>> nested_assigned;
      const std::vector<Chosen> nested_chosen = choose_prefixes(
          nested_candidates, nested.size(), options.min_nested_prefix_uses,
          [nested_extra](std::int64_t j, std::int64_t t) { return j * (t - 1 - nested_extra) - t - 1; },
          nested_assigned);
      if (!nested_chosen.empty()) {
        rewrite_assigned(lines, nested, nested_chosen, nested_assigned, legend.size() + 1, legend, namer);
      }
    }
  }

  // A namer may name none of the chosen prefixes (a run gives a short one no reference of its
  // own): then no line was rewritten, and a legend without entries would stay in the text. The
  // lines are then those cut from the text, whose join is the text as it stands.
  if (legend.empty()) return join_lines(lines);
  std::string out = join_lines(lines);
  if (!out.ends_with('\n')) out.push_back('\n');

  // Entries that the text does not use and that exactly one other entry builds on are folded
  // into that entry; the list is in token order, so the lowest such token goes first. The text
  // does not change while folding, so whether it uses a token is asked once.
  std::vector<bool> used(legend.size());
  for (std::size_t a = 0; a < legend.size(); ++a) used[a] = contains_path_token_boundary(out, legend[a].key);
  for (bool folded = true; folded;) {
    folded = false;
    for (std::size_t a = 0; a < legend.size() && !folded; ++a) {
      if (used[a]) continue;
      std::size_t users = 0;
      std::size_t user = 0;
      for (std::size_t b = 0; b < legend.size(); ++b) {
        if (b != a && contains_path_token_boundary(legend[b].value, legend[a].key)) {
          ++users;
          user = b;
        }
      }
      if (users != 1) continue;
      legend[user].value = replace_path_token_boundary(legend[user].value, legend[a].key, legend[a].value);
      legend.erase(legend.begin() + static_cast<std::ptrdiff_t>(a));
      used.erase(used.begin() + static_cast<std::ptrdiff_t>(a));
      folded = true;
    }
  }

  // The list is in the order the prefixes were numbered (first use). The run's references, when
  // they name the prefixes, are handed out per thread and differ from run to run, so the
  // legend keeps that order instead of theirs.
  if (namer == nullptr) {
    std::stable_sort(legend.begin(), legend.end(),
                     [](const Entry& a, const Entry& b) { return number_less(a.key, b.key); });
  }
  std::vector<std::string> texts;
  texts.reserve(legend.size());
  for (const Entry& e : legend) texts.push_back(e.key + "=" + e.value);
  out.append(kBlockPrefix);
  out.append(join(texts, "; "));
  out.push_back('\n');
  return out;
}

// The lines without their legend, joined by "\n", and the legend's entries (in token order,
// each key once): the rest of optimize_blocks.
std::string optimize_lines(std::string joined, const std::vector<Entry>& entries,
                           const PathDictionaryOptions& options, const PrefixNamer* namer,
                           std::size_t first_path_line) {
  FirstPass pass = choose_first_pass(std::move(joined), entries, options, first_path_line);
  if (pass.settled) return std::move(*pass.settled);
  std::vector<std::string> lines = std::move(pass.lines);
  return name_and_write(std::move(lines), pass, options, namer);
}

}  // namespace

struct ReadBackPathLegend::State {
  FirstPass pass;
  std::shared_ptr<DictionaryManager> manager;
  PathDictionaryOptions options;
};

ReadBackPathLegend::ReadBackPathLegend(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
ReadBackPathLegend::ReadBackPathLegend(ReadBackPathLegend&&) noexcept = default;
ReadBackPathLegend& ReadBackPathLegend::operator=(ReadBackPathLegend&&) noexcept = default;
ReadBackPathLegend::~ReadBackPathLegend() = default;

std::optional<ReadBackPathLegend> ReadBackPathLegend::prepare(std::string_view text, const DictionaryEngine& engine,
                                                              const PathDictionaryOptions& options) {
  // The same roads as optimize_read_back_path_lines, up to the first name.
  const std::string_view body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  const std::optional<std::size_t> first_line = read_back_first_line(body, options);
  if (!first_line) return std::nullopt;
  auto state = std::make_unique<State>();
  state->pass = choose_first_pass(std::string(body), {}, options, *first_line);
  state->manager = engine.manager();
  state->options = options;
  return ReadBackPathLegend(std::move(state));
}

std::string ReadBackPathLegend::write(LegendNames names) const& {
  const FirstPass& pass = state_->pass;
  if (pass.settled) return *pass.settled;
  return with_legend_namer(state_->manager, names, [&](const PrefixNamer* naming) {
    return name_and_write(pass.lines, pass, state_->options, naming);
  });
}

std::string ReadBackPathLegend::write(LegendNames names) && {
  FirstPass& pass = state_->pass;
  if (pass.settled) return std::move(*pass.settled);
  std::vector<std::string> lines = std::move(pass.lines);
  return with_legend_namer(state_->manager, names, [&](const PrefixNamer* naming) {
    return name_and_write(std::move(lines), pass, state_->options, naming);
  });
}

std::string optimize_path_dictionary_blocks_with_options(std::string_view text,
                                                         const PathDictionaryOptions& options) {
  if (!options.enabled) return std::string(text);
  return optimize_blocks(text, options, nullptr);
}

std::optional<VcsPathOccurrence> parse_vcs_path_line(std::string_view line) {
  if (line.size() >= 3 && line[0] == '?' && line[1] == '?' && line[2] == ' ')
    return split_path_with_suffix(line.substr(0, 3), line.substr(3));
  if (line.size() >= 2 && line[1] == ' ') return split_path_with_suffix(line.substr(0, 2), line.substr(2));
  if (line.size() >= 3 && line[2] == ' ') return split_path_with_suffix(line.substr(0, 3), line.substr(3));

  const std::string_view t = unicode::trim(line);
  if (t.empty()) return std::nullopt;
  // Every way below but the last ends without a path, so a line that the last turns away (a
  // blank inside, as in every line of a build log's commands) is turned away first, without
  // the eleven comparisons with the heads.
  // A blank turns the line away whatever else it holds, and stands early in a command line.
  if (t.find(' ') != std::string_view::npos) return std::nullopt;
  const bool path_like =
      t.find('/') != std::string_view::npos || t.find('\\') != std::string_view::npos || t.starts_with('.');
  if (!path_like) return std::nullopt;
  for (std::string_view head :
       {"commit ", "Author:", "Date:", "branch:", "changes:", "untracked:", "diff --"}) {
    if (t.starts_with(head)) return std::nullopt;
  }
  if (t.size() > 1) {
    for (std::string_view head : {"@@", "+++", "---", "paths: "}) {
      if (t.starts_with(head)) return std::nullopt;
    }
  }
  return VcsPathOccurrence{"", std::string(t), "", 0};
}

std::optional<VcsPathOccurrence> split_path_with_suffix(std::string_view status, std::string_view rest) {
  const std::string_view t = unicode::trim(rest);
  if (t.empty()) return std::nullopt;
  if (t.ends_with(')')) {
    const std::size_t open = t.rfind(" (");
    if (open != std::string_view::npos) {
      const std::string_view path = unicode::trim(t.substr(0, open));
      if (!path.empty())
        return VcsPathOccurrence{std::string(status), std::string(path), std::string(t.substr(open)), 0};
    }
  }
  return VcsPathOccurrence{std::string(status), std::string(t), "", 0};
}

std::vector<std::string> generate_prefix_candidates(std::string_view path) {
  std::vector<std::string> out;
  // Every prefix is a copy, so a path of n bytes costs up to n^2 / 2 bytes of candidates: a
  // "path" longer than any file system allows offers none rather than a quadratic pile.
  if (path.size() > kMaxPrefixPathBytes || path.find(" -> ") != std::string_view::npos) return out;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::size_t leading = 0;
  while (leading < path.size() && path[leading] == '/') ++leading;
  std::vector<std::string_view> components;
  std::string_view rest = path.substr(leading);
  for (std::size_t from = 0;;) {
    const std::size_t slash = rest.find('/', from);
    components.push_back(
        rest.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  if (components.size() < 2) return out;
  std::string built(leading, '/');
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    if (!built.empty() && !built.ends_with('/')) built.push_back('/');
    built.append(components[i]);
    out.push_back(built);
  }
  return out;
}

}  // namespace vantrel
