#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary_manager/dictionary.hpp"
#include "core/observability/observability.hpp"
#include "core/path_compressor/types.hpp"
#include "core/utils/unicode.hpp"

namespace vantrel {

namespace {

constexpr std::string_view kDiffHeaderPrefixes[] = {
    "--- ",     "+++ ",         "*** ",       "=== ",       "Index: ",  "diff --git ",
    "diff -r ", "rename from ", "rename to ", "copy from ", "copy to ",
};

bool has_separator(std::string_view s) noexcept {
  for (char c : s) {
    if (c == '/' || c == '\\') return true;
  }
  return false;
}

bool ends_with(std::string_view s, std::string_view suffix) noexcept {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether the character at `pos` would be read as part of a "$" reference that ends just
// before it. Asks the reference reader itself, with the byte before `pos` standing in for the
// "$", so both sides agree on which characters continue a reference.
bool continues_reference(std::string_view text, std::size_t pos) noexcept {
  if (pos == 0 || pos >= text.size()) return false;
  return reference_run_end(text.substr(pos - 1), 0) > 1;
}

// A path match whose only separator is its first byte becomes a bare reference ('$P4'), with
// no separator behind it to end the reference.
bool becomes_bare_reference(std::string_view path) noexcept { return path.find_last_of("/\\") == 0; }

// Rewrites the paths of one line (without its line end) into `out`, which mirrors `text` up
// to `copied`. Returns whether anything was replaced.
bool rewrite_line(std::string_view text, std::size_t line_start, std::size_t line_end,
                  DictionaryManager& manager, std::string& out, std::size_t& copied) {
  const std::string_view line = text.substr(line_start, line_end - line_start);
  bool changed = false;
  auto matches = PATH_SCANNER_RE().find_iter(line);
  while (std::optional<Match> m = matches.next()) {
    const std::string_view before = line.substr(0, m->start);
    if (ends_with(before, "http:") || ends_with(before, "https:")) continue;
    if (m->text.find_first_of("@=") != std::string_view::npos) continue;
    // A bare reference directly followed by a character the reference reader would take
    // ('/abcdefghijk²') could not be resolved back; such a path stays as written.
    if (becomes_bare_reference(m->text) && continues_reference(line, m->end)) continue;
    std::string token = to_readable_path_token(manager, m->text);
    if (token == m->text) continue;
    if (out.empty()) out.reserve(text.size());
    out.append(text, copied, line_start + m->start - copied);
    out += token;
    copied = line_start + m->end;
    changed = true;
  }
  return changed;
}

// The number of a "$P{n}" token, for a stable order among tokens of equal prefixes.
std::uint64_t token_number(std::string_view token) noexcept {
  std::uint64_t n = 0;
  for (std::size_t i = 2; i < token.size(); ++i) {
    const char c = token[i];
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

bool is_path_continuation(std::string_view text, std::size_t pos) noexcept {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("#+-.=@_~").find(static_cast<char>(c)) != std::string_view::npos;
  }
  std::size_t i = pos;
  return unicode::is_alphanumeric(unicode::decode_utf8(text, i));
}

// Every occurrence of `prefix` that no path character follows, replaced by `token`.
std::string replace_prefix(const std::string& text, std::string_view prefix, std::string_view token) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(prefix, pos);
    if (hit == std::string::npos) break;
    const std::size_t after = hit + prefix.size();
    out.append(text, pos, hit - pos);
    if (after == text.size() || !is_path_continuation(text, after)) {
      out += token;
    } else {
      out += prefix;
    }
    pos = after;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

const Regex& PATH_SCANNER_RE() {
  return VT_REGEX(R"((?:[a-zA-Z]:\\|//|\./|\.\./|/|[\w\.-]+/)[\w\.\-\+_~=@#]+(?:[/\\][\w\.\-\+_~=@#]+)*)");
}

bool is_vcs_diff_header_line(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  for (std::string_view prefix : kDiffHeaderPrefixes) {
    if (t.starts_with(prefix)) return true;
  }
  return false;
}

CowStr replace_paths_in_text_scoped(std::string_view text, const DictionaryEngine& engine, Arena* arena) {
  if (!has_separator(text)) return CowStr::borrowed(text);
  // Without a dictionary every match is kept, so the text cannot change.
  if (!engine.is_bound()) return CowStr::borrowed(text);
  VT_SPAN("replace_paths_in_text_scoped");
  DictionaryManager& manager = *engine.manager();

  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
    const std::size_t next =
        nl == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    std::size_t end = next;
    if (end > start && text[end - 1] == '\r') --end;
    const std::string_view line = text.substr(start, end - start);
    // Every match holds a separator, so a line without one is copied as it is.
    if (has_separator(line) && !is_vcs_diff_header_line(line)) {
      changed = rewrite_line(text, start, end, manager, out, copied) || changed;
    }
    start = next + 1;
  }
  if (!changed) return CowStr::borrowed(text);
  out.append(text, copied, std::string_view::npos);
  if (arena != nullptr) return CowStr::borrowed(arena_copy(*arena, out));
  return CowStr(std::move(out));
}

std::string PathCompressor::extract_and_compress_from_text(std::string_view text) {
  const Regex& re = VT_REGEX(R"((/[a-zA-Z0-9_./-]+))");
  std::vector<std::string> paths;
  for (const Match& m : re.find_iter(text)) paths.emplace_back(m.text);
  if (paths.empty()) return std::string(text);
  extract_common_prefixes(paths);

  std::vector<std::pair<std::string_view, std::string_view>> pairs;  // (token, prefix)
  pairs.reserve(prefix_tokens.size());
  for (const auto& [token, prefix] : prefix_tokens) {
    // An empty prefix would match everywhere and replace nothing meaningful.
    if (!prefix.empty()) pairs.emplace_back(token, prefix);
  }
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.second.size() != b.second.size()) return a.second.size() > b.second.size();
    if (a.second != b.second) return a.second < b.second;
    return token_number(a.first) < token_number(b.first);
  });

  std::string current(text);
  for (const auto& [token, prefix] : pairs) current = replace_prefix(current, prefix, token);
  return current;
}

void PathCompressor::extract_common_prefixes(const std::vector<std::string>& paths) {
  absl::flat_hash_map<std::string_view, std::uint64_t> counts;
  for (const std::string& path : paths) {
    const std::string_view p(path);
    std::size_t slash = 0;
    while (true) {
      const std::size_t next = p.find('/', slash);
      const std::size_t len = next == std::string_view::npos ? p.size() : next;
      // The empty prefix before a leading "/" is never a candidate, whatever the minimum.
      if (len > 0 && len >= min_prefix_len) ++counts[p.substr(0, len)];
      if (next == std::string_view::npos) break;
      slash = next + 1;
    }
  }

  std::vector<std::string_view> shared;
  for (const auto& [prefix, count] : counts) {
    if (count >= min_count) shared.push_back(prefix);
  }
  std::sort(shared.begin(), shared.end(), [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  });

  // In byte order the paths that start with a prefix stand together, from its lower bound on.
  std::vector<std::string_view> sorted(paths.begin(), paths.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<char> covered(sorted.size(), 0);
  for (std::string_view prefix : shared) {
    const std::size_t lo =
        static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), prefix) - sorted.begin());
    std::size_t hi = lo;
    bool taken = false;
    while (hi < sorted.size() && sorted[hi].starts_with(prefix)) {
      taken = taken || covered[hi] != 0;
      ++hi;
    }
    if (taken) continue;
    std::string token = fmt::format("$P{}", next_id);
    ++next_id;
    prefix_tokens.insert_or_assign(std::move(token), std::string(prefix));
    std::fill(covered.begin() + static_cast<std::ptrdiff_t>(lo),
              covered.begin() + static_cast<std::ptrdiff_t>(hi), 1);
  }
}

}  // namespace vantrel
