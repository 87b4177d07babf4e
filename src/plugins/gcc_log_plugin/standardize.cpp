// One build-log line to its short record, and the path rewriting every kept line goes through.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/dictionary/dictionary_manager.hpp"
#include "core/utils/cpu_features.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "core/utils/weak_owner.hpp"
#include "plugins/gcc_log_plugin/gcc_log_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::gcc_log {

namespace {

// The pattern the hand-written scanner below follows exactly on ASCII text; text with other
// bytes goes to the pattern itself, whose word class is Unicode-wide.
const Regex& PATH_RE() {
  return VT_REGEX(
      R"re((?P<pre>-[IL]|[ \t("'\(])(?P<path>(?:[a-zA-Z]:\\|[/.])[\w\.\-\+_~=@#]+(?:[/\\][\w\.\-\+_~=@#]+)*))re");
}

const Regex& LINKER_SOURCE_REF_RE() {
  return VT_REGEX(
      R"re(^(?P<file>.+):\((?P<offset>[^)]+)\): undefined reference to [`'](?P<sym>[^`']+)[`'])re");
}

absl::string_view as_absl(std::string_view s) noexcept { return absl::string_view(s.data(), s.size()); }

// Whether the path holds a "/" or a "\\", read byte by byte: a mention's separator stands a few
// bytes in, where find_first_of asked the library once for each byte before it.
bool holds_separator(std::string_view path) noexcept {
  return std::any_of(path.begin(), path.end(), [](char c) { return c == '/' || c == '\\'; });
}

// What append_paths_replaced asks of a text before it looks for paths: whether it holds a byte
// a path mention needs ("-", "/" or "\\") and whether it is all ASCII. One pass answers both,
// sixteen bytes at a time.
struct PathTextBytes {
  bool path_bytes;
  bool ascii;
};

PathTextBytes path_text_bytes(std::string_view s) noexcept {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 16) {
    const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i high = _mm_setzero_si128();
    __m128i lead = _mm_setzero_si128();
    const auto take = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      high = _mm_or_si128(high, v);
      lead = _mm_or_si128(lead, _mm_or_si128(_mm_or_si128(eq(v, '-'), eq(v, '/')), eq(v, '\\')));
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) take(i);
    // The last block laid over the end: a byte read twice changes no answer.
    if (i < n) take(n - 16);
    return {_mm_movemask_epi8(lead) != 0, _mm_movemask_epi8(high) == 0};
  }
#endif
  bool path_bytes = false;
  unsigned char high = 0;
  for (std::size_t i = 0; i < n; ++i) {
    path_bytes = path_bytes || p[i] == '-' || p[i] == '/' || p[i] == '\\';
    high |= static_cast<unsigned char>(p[i]);
  }
  return {path_bytes, high < 0x80};
}

constexpr bool is_path_name_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '+' || c == '~' || c == '=' || c == '@' || c == '#';
}

// End of a path that starts at `p` (drive, "/" or ".", then names joined by separators), or
// `p` when none starts there.
std::size_t ascii_path_end(std::string_view s, std::size_t p) noexcept {
  const std::size_t n = s.size();
  std::size_t q;
  if (p + 2 < n && ((s[p] >= 'a' && s[p] <= 'z') || (s[p] >= 'A' && s[p] <= 'Z')) && s[p + 1] == ':' &&
      s[p + 2] == '\\') {
    q = p + 3;
  } else if (p < n && (s[p] == '/' || s[p] == '.')) {
    q = p + 1;
  } else {
    return p;
  }
  // By byte: 1 a name's, 2 a separator's. A path is names joined by single separators, so a
  // separator counts only with a name's byte after it; one table look-up decides each byte.
  static constexpr std::array<std::uint8_t, 256> kKind = [] {
    std::array<std::uint8_t, 256> k{};
    for (int c = 0; c < 256; ++c) {
      if (is_path_name_char(static_cast<char>(c))) k[static_cast<std::size_t>(c)] = 1;
    }
    k['/'] = 2;
    k['\\'] = 2;
    return k;
  }();
  const auto kind = [&](std::size_t i) { return kKind[static_cast<unsigned char>(s[i])]; };
  if (q >= n || kind(q) != 1) return p;
  std::size_t r = q + 1;
#if defined(__SSE2__)
  // A compile command's paths run to dozens of bytes: sixteen are judged at once. A byte stays
  // in the path where it is a name's, or a separator with a name's byte after it; the path ends
  // at the first that is neither, as the walk below ends it.
  while (r + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + r));
    const auto eq = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const auto in_range = [](__m128i x, char low, std::uint8_t span) {
      const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(low));
      return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(static_cast<char>(span))), t);
    };
    const __m128i letter = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z' - 'a');
    // "-", "." and the digits stand around "/" in one range: the range but "/".
    const __m128i slash = eq('/');
    const __m128i dash_to_nine = _mm_andnot_si128(slash, in_range(v, '-', '9' - '-'));
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_or_si128(eq('_'), eq('+')), _mm_or_si128(eq('~'), eq('='))),
                                       _mm_or_si128(eq('@'), eq('#')));
    const unsigned name =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, dash_to_nine), marks)));
    const unsigned separator = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(slash, eq('\\'))));
    // The name bit of the byte after the block: asked only where the block's last byte is a
    // separator.
    const unsigned name_after = (separator >> 15) != 0 && r + 16 < n && kind(r + 16) == 1 ? 1u : 0u;
    const unsigned stays = name | (separator & ((name >> 1) | (name_after << 15)));
    const unsigned leaves = ~stays & 0xFFFFu;
    if (leaves != 0) return r + static_cast<std::size_t>(__builtin_ctz(leaves));
    r += 16;
  }
#endif
  while (r < n) {
    const std::uint8_t k = kind(r);
    if (k == 1) {
      ++r;
    } else if (k == 2 && r + 1 < n && kind(r + 1) == 1) {
      r += 2;
    } else {
      break;
    }
  }
  return r;
}

struct PathMatch {
  std::size_t start;
  std::size_t pre_len;
  std::size_t end;
};

// The mention whose lead stands at `i`, if one does.
std::optional<PathMatch> ascii_path_mention_at(std::string_view s, std::size_t i) noexcept {
  const char c = s[i];
  if (c == '-' && i + 1 < s.size() && (s[i + 1] == 'I' || s[i + 1] == 'L')) {
    const std::size_t e = ascii_path_end(s, i + 2);
    if (e != i + 2) return PathMatch{i, 2, e};
  } else if (c == ' ' || c == '\t' || c == '(' || c == '"' || c == '\'') {
    const std::size_t e = ascii_path_end(s, i + 1);
    if (e != i + 1) return PathMatch{i, 1, e};
  }
  return std::nullopt;
}

std::optional<PathMatch> find_ascii_path_mention(std::string_view s, std::size_t from) noexcept {
  std::size_t i = from;
#if defined(__SSE2__)
  // A compile command holds a blank or a "-" every few bytes, and few of them lead a path: a
  // path opens with "/", "." or a drive ("C:\\"), so its lead is followed by "/" or "." at once,
  // or by ":" one byte later. Only the places sixteen at a time find so are asked in full, in
  // order, so the first mention found is the one a walk byte by byte finds.
  const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const char* p = s.data();
  // The places from `at` (at + 19 <= size) that may lead a mention.
  const auto leads = [&](std::size_t at) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 2));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 3));
    // A lead is a tab or a byte from " " to "(": the five leads and a few bytes that lead no path,
    // which the full test turns down. "." and "/" differ in the lowest bit alone.
    const __m128i from_blank = _mm_sub_epi8(v0, _mm_set1_epi8(' '));
    const __m128i lead = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(from_blank, _mm_set1_epi8('(' - ' ')), from_blank),
                                      eq(v0, '\t'));
    const auto dot_or_slash = [](__m128i v) { return _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), _mm_set1_epi8('/')); };
    const __m128i opens1 = _mm_or_si128(dot_or_slash(v1), eq(v2, ':'));
    const __m128i opens2 = _mm_or_si128(dot_or_slash(v2), eq(v3, ':'));
    const __m128i option = _mm_and_si128(eq(v0, '-'), _mm_or_si128(eq(v1, 'I'), eq(v1, 'L')));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_and_si128(lead, opens1), _mm_and_si128(option, opens2))));
  };
  for (; i + 19 <= s.size(); i += 16) {
    for (unsigned mask = leads(i); mask != 0; mask &= mask - 1) {
      if (auto m = ascii_path_mention_at(s, i + static_cast<std::size_t>(__builtin_ctz(mask)))) return m;
    }
  }
  // The places left but the last three, in one block laid over the end that drops those read.
  if (s.size() >= 19 && i + 3 < s.size()) {
    const std::size_t at = s.size() - 19;
    for (unsigned mask = leads(at) >> (i - at); mask != 0; mask &= mask - 1) {
      if (auto m = ascii_path_mention_at(s, i + static_cast<std::size_t>(__builtin_ctz(mask)))) return m;
    }
    i = s.size() - 3;
  }
#endif
  // A short text (the words between a command's runs) is read here whole: only a lead byte is
  // asked in full. The last two bytes lead none: a mention is a lead, "/" or "." and a name's
  // byte at least.
  for (; i + 2 < s.size(); ++i) {
    const char c = s[i];
    if (c != '-' && c != ' ' && c != '\t' && c != '(' && c != '"' && c != '\'') continue;
    if (auto m = ascii_path_mention_at(s, i)) return m;
  }
  return std::nullopt;
}

void append_path_replacement(std::string& out, std::string_view pre, std::string_view path,
                             PathForms& forms) {
  out.append(pre);
  const bool rewrite = holds_separator(path) || pre == "-I" || pre == "-L";
  if (!rewrite) {
    out.append(path);
    return;
  }
  // Written in place; only a form that is a bare reference has a skeleton to take its place.
  const std::size_t at = out.size();
  forms.append_path_form(out, path);
  const std::string_view form = std::string_view(out).substr(at);
  if (form.size() >= 3 && form.starts_with("$P") && is_ascii_digits(form.substr(2))) {
    std::string skeleton = forms.skeleton(form);
    out.resize(at);
    out.append(skeleton);
  }
}

std::string with_underscores(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == ' ') c = '_';
  }
  return out;
}

// The text before the first "]" and the "]" itself; empty without one.
std::string_view bracket_prefix(std::string_view w) noexcept {
  const std::size_t close = w.find(']');
  return close == std::string_view::npos ? std::string_view() : w.substr(0, close + 1);
}

// The line after a leading "[...]" tag, or the line itself.
std::string_view body_of(std::string_view w) noexcept {
  if (!w.starts_with('[')) return w;
  const std::size_t close = w.find(']');
  if (close == std::string_view::npos) return w;
  return unicode::trim_start(w.substr(close + 1));
}

std::string_view after(std::string_view s, std::string_view head) noexcept { return s.substr(head.size()); }

// The fields of make's "make[2]: Entering directory '/src/app'" as MAKE_DIRECTORY_RE captures
// them from the line `w`, whose body `a` (body_of) opens with "make[", read by hand where the
// line is plain ASCII from "make[" on and the pattern's match starts where `a` does (the line's
// start, or the first "]" with only spaces and tabs after it); nothing where it cannot say, and
// the pattern is asked then. A match that starts there is the leftmost: the pattern starts only
// at the line's start or at a "]". Its "(.*)'" runs to the line's last quote.
struct MakeDirectory {
  std::string_view level;
  std::string_view dir;
};

std::optional<MakeDirectory> ascii_make_directory(std::string_view w, std::string_view a) noexcept {
  if (a.data() != w.data()) {
    const std::size_t close = w.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    for (const char* p = w.data() + close + 1; p < a.data(); ++p) {
      if (*p != ' ' && *p != '\t') return std::nullopt;
    }
  }
  if (!is_plain_line(a)) return std::nullopt;
  const MakeDirectoryOpening opening = read_make_directory_opening(a);
  if (!opening.after_quote) return std::nullopt;
  const std::string_view rest = *opening.after_quote;
  const std::size_t quote = rest.rfind('\'');
  if (quote == std::string_view::npos) return std::nullopt;
  return MakeDirectory{opening.level, rest.substr(0, quote)};
}

std::optional<std::string> compress_ninja_line(std::string_view t, PathForms& forms) {
  if (!t.starts_with('[')) return std::nullopt;
  auto caps = NINJA_PROGRESS_RE().captures(t);
  if (!caps) return std::nullopt;
  const std::string_view step = *caps->name("step");
  const std::string_view msg = *caps->name("msg");
  struct Kind {
    std::string_view head;
    std::string_view tag;
  };
  static constexpr Kind kKinds[] = {{"Building CXX object ", "CXX"},
                                    {"Building C object ", "CC"},
                                    {"Linking CXX executable ", "LINK"},
                                    {"Running custom command ", "CUSTOM"}};
  for (const Kind& k : kKinds) {
    if (msg.starts_with(k.head))
      return fmt::format("$NINJA {} {} {}", step, k.tag, forms.path_form(after(msg, k.head)));
  }
  return fmt::format("$NINJA {} {}", step, msg);
}

std::optional<std::string> compress_ctest_line(std::string_view t) {
  if (t == "The following tests FAILED:") return std::string("$CTEST failed:");
  // Every other record but a numbered row and a "Start " line needs a "Test" ("CTest", "Test #",
  // " Test "): one search turns the other lines away, instead of one for each.
  const bool numbered = !t.empty() && t[0] >= '0' && t[0] <= '9';
  if (!numbered && !t.starts_with("Start ") && !holds_word(t, "Test")) return std::nullopt;
  if (contains(t, "Errors while running CTest")) return std::string("$CTEST error");

  // The row's number opens the trimmed line: a line that opens otherwise has no number before
  // its first " - " and is not searched for one.
  if (const std::size_t dash = numbered ? find_text(t, " - ") : std::string_view::npos;
      dash != std::string_view::npos) {
    const std::string_view number = unicode::trim(t.substr(0, dash));
    if (is_ascii_digits(number)) {
      const std::string_view rest = t.substr(dash + 3);
      std::string_view status;
      if (contains(rest, "Timeout")) {
        status = "timeout";
      } else if (contains(rest, "Failed")) {
        status = "fail";
      } else {
        return std::nullopt;
      }
      const std::string_view name = unicode::trim(rest.substr(0, rest.find('(')));
      return fmt::format("$CTEST {} {} {}", status, number, with_underscores(name));
    }
  }

  const std::size_t test_hash = t.find("Test #");
  if (test_hash == std::string_view::npos && !t.starts_with("Start ") && !holds_word(t, " Test "))
    return std::nullopt;
  std::string_view status;
  if (contains(t, "***Failed")) {
    status = "fail";
  } else if (contains(t, "***Timeout") || contains(t, "Timeout")) {
    status = "timeout";
  } else if (contains(t, " Passed ") || t.ends_with(" Passed")) {
    status = "pass";
  } else if (t.starts_with("Start ")) {
    status = "start";
  } else {
    return std::nullopt;
  }
  if (test_hash == std::string_view::npos) return fmt::format("$CTEST {} {}", status, with_underscores(t));
  const std::string_view rest = t.substr(test_hash + 6);
  const std::size_t colon = rest.find(':');
  const std::string_view number = unicode::trim(rest.substr(0, colon));
  std::string_view source = rest;
  if (colon != std::string_view::npos) {
    source = rest.substr(colon + 1);
    source = source.substr(0, source.find(':'));
  }
  const std::string_view name = unicode::trim(source.substr(0, source.find("...")));
  return fmt::format("$CTEST {} #{} {}", status, number, with_underscores(name));
}

std::optional<std::string> compress_cmake_line(std::string_view body, PathForms& forms) {
  std::string_view b = unicode::trim(body);
  if (!b.starts_with("-- ")) return std::nullopt;
  while (b.starts_with("-- ")) b.remove_prefix(3);
  const std::string_view m = unicode::trim(b);

  if (contains(m, "compiler identification")) {
    const std::string_view language = m.size() > 7 && m.starts_with("The CXX ") ? "CXX" : "C";
    std::string_view id = m;
    if (const std::size_t is = m.find(" is "); is != std::string_view::npos) {
      id = m.substr(is + 4);
      id = id.substr(0, id.find(" is "));
    }
    return fmt::format("$CMAKE {}={}", language, unicode::trim(id));
  }
  if (m.size() > 9 && m.starts_with("Detecting ") && (m.ends_with(" - done") || m.ends_with(" - skipped"))) {
    const std::string_view status = m.ends_with(" - done") ? "ok" : "skip";
    std::string_view what = m;
    while (what.starts_with("Detecting ")) what.remove_prefix(10);
    while (what.ends_with(" - done")) what.remove_suffix(7);
    while (what.ends_with(" - skipped")) what.remove_suffix(10);
    return fmt::format("$CMAKE detect:{} {}", status, what);
  }
  if (m.size() > 17 && m.starts_with("Check for working ") && m.ends_with(" - skipped")) {
    return std::string("$CMAKE check:skip compiler");
  }
  if (m == "Generating done") return std::string("$CMAKE generated");
  if (m == "Configuring done") return std::string("$CMAKE configured");
  constexpr std::string_view kWritten = "Build files have been written to: ";
  if (m.size() >= kWritten.size() && m.starts_with(kWritten)) {
    return fmt::format("$CMAKE build_dir {}", forms.path_form(after(m, kWritten)));
  }
  return std::nullopt;
}

}  // namespace

std::string PathForms::path_form(std::string_view path) {
  std::string out;
  append_path_form(out, path);
  return out;
}

void PathForms::append_path_form(std::string& out, std::string_view path) {
  if (writing_ == PathWriting::AsWritten) {
    note_path(path);
    out.append(path);
    return;
  }
  // As to_readable_path_token writes it: the directory's reference, then the rest of the path.
  const std::optional<std::string_view> directory = engine_.is_bound() ? referenced_directory(path) : std::nullopt;
  if (!directory) {
    out.append(path);
    return;
  }
  out.append(form_of(*directory).reference);
  out.append(path.substr(directory->size()));
}

void PathForms::note_path(std::string_view path) {
  if (!engine_.is_bound()) return;
  const std::optional<std::string_view> directory = referenced_directory(path);
  if (!directory) return;
  // The reference is made all the same, in the same order: the dictionary's entries and their
  // numbers are those of the compaction with the references.
  const Form& form = form_of(*directory);
  if (form.reading != Reading::Itself) {
    references_ = true;
    // A bare reference may meet any byte after it, or its skeleton: the compaction with the
    // references is made then.
    if (form.reading == Reading::Unsure || path.size() == directory->size()) read_back_ = false;
  }
}

// The forms this thread already made for one dictionary's directories. A dictionary never drops
// a reference nor gives it another value, so a form stays what it was: the slices of a build log
// name the same few directories, and asking the shared tables again for each costs a hash, a
// bucket lock and a copy. Bounded: emptied when full, and when another dictionary comes along
// (the weak owner tells a new dictionary apart from an old one that happens to reuse its address).
struct DirectoryForms {
  static constexpr std::size_t kMaxEntries = 1024;
  // Longer directories are rare and looked up in the dictionary directly: the forms live on
  // with their thread, and a directory of megabytes would stay among them after the run.
  static constexpr std::size_t kMaxKeyBytes = 4096;
  std::weak_ptr<DictionaryManager> owner;
  absl::flat_hash_map<std::string, PathForms::Form> forms;
  // The entries taken last, newest first: a build names the same few directories line after line
  // and slice after slice, and comparing them here costs less than hashing them. Emptied with
  // every change of `forms`, which may move its entries.
  static constexpr std::size_t kRecent = 4;
  std::array<const std::pair<const std::string, PathForms::Form>*, kRecent> recent{};

  void forget_recent() noexcept { recent.fill(nullptr); }
  void take_recent(const std::pair<const std::string, PathForms::Form>* entry) noexcept {
    std::copy_backward(recent.begin(), recent.end() - 1, recent.end());
    recent[0] = entry;
  }
};

namespace {

// The thread's memo, reached through a call of its own: inlined, its address was fetched again
// (a call into the loader) at each use in form_of.
[[gnu::noinline]] DirectoryForms& directory_forms() {
  thread_local DirectoryForms memo;
  return memo;
}

}  // namespace

const PathForms::Form& PathForms::form_of(std::string_view directory) {
  const std::shared_ptr<DictionaryManager>& manager = engine_.manager();
  const auto make = [&] {
    std::string reference = manager->get_or_add_path(directory);
    const Reading reading = reading_of(reference, directory);
    return Form{std::move(reference), reading};
  };
  if (directory.size() > DirectoryForms::kMaxKeyBytes) return long_form_ = make();
  if (directory_forms_ == nullptr) directory_forms_ = &directory_forms();
  DirectoryForms& memo = *directory_forms_;
  if (!same_owner(memo.owner, manager)) {
    memo.forms.clear();
    memo.forget_recent();
    memo.owner = manager;
  }
  // A recent entry is the memo's own, unmoved since it was taken: the answer its look-up gives.
  for (const auto* entry : memo.recent) {
    if (entry != nullptr && entry->first.size() == directory.size() &&
        std::memcmp(entry->first.data(), directory.data(), directory.size()) == 0)
      return entry->second;
  }
  auto it = memo.forms.find(as_absl(directory));
  if (it == memo.forms.end()) {
    if (memo.forms.size() >= DirectoryForms::kMaxEntries) memo.forms.clear();
    memo.forget_recent();
    it = memo.forms.try_emplace(std::string(directory), make()).first;
  }
  memo.take_recent(&*it);
  return it->second;
}

PathForms::Reading PathForms::reading_of(std::string_view reference, std::string_view directory) noexcept {
  // A directory the dictionary keeps as it is (short, or a reference itself) is written as it
  // is either way.
  if (reference == directory) return Reading::Itself;
  // The dictionary gives a reference the very value it was made for, so the legend step reads
  // "$P<digits>" back as the directory where the reference stands on a token boundary (the
  // separator after it) and the value needs no resolving and no trimming.
  const bool numbered = reference.size() > 2 && reference.starts_with("$P") && is_ascii_digits(reference.substr(2));
  // The four bytes tested at each byte of the directory: find_first_of asked the library for
  // each byte in turn.
  const bool plain = !directory.empty() &&
                     std::none_of(directory.begin(), directory.end(),
                                  [](char c) { return c == ';' || c == '\n' || c == '\r' || c == '$'; }) &&
                     unicode::trim(directory) == directory;
  return numbered && plain ? Reading::Path : Reading::Unsure;
}

namespace {

// Whether the text holds a "$P", a "\r" or a "paths: " after a line end: one pass, sixteen
// places at a time, instead of a search for each; a line end, which every line has, is asked
// for the legend's word where it stands.
bool holds_reference_mark_or_legend(std::string_view t) noexcept {
  const char* p = t.data();
  const std::size_t n = t.size();
  // Whether the place `at` opens one of them; `at` holds "$", "\r" or "\n".
  const auto opens_at = [t](std::size_t at) {
    switch (t[at]) {
      case '\r': return true;
      case '$': return at + 1 < t.size() && t[at + 1] == 'P';
      default: return t.substr(at + 1).starts_with("paths: ");
    }
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i marks = _mm_or_si128(_mm_or_si128(eq(v, '$'), eq(v, '\r')), eq(v, '\n'));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(marks)); mask != 0; mask &= mask - 1) {
      if (opens_at(i + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
    }
  }
#endif
  for (; i < n; ++i) {
    if ((p[i] == '$' || p[i] == '\r' || p[i] == '\n') && opens_at(i)) return true;
  }
  return false;
}

}  // namespace

bool reads_as_its_references(const PathForms& forms, std::string_view compacted) noexcept {
  if (!forms.wrote_references()) return true;  // the same text, made the same way
  if (!forms.references_read_back()) return false;
  // The text's own "$P" (or one that a reference would meet) would be expanded too; a "\r" or a
  // legend line sends the legend step through a round trip of its own. A reference is none of
  // these bytes, nor makes any of them with its neighbours: it is "$P<digits>" before a separator.
  return !compacted.starts_with("paths: ") && !holds_reference_mark_or_legend(compacted);
}

bool may_write_reference_marks(std::string_view text) noexcept {
  return std::memchr(text.data(), '$', text.size()) != nullptr || std::memchr(text.data(), '\r', text.size()) != nullptr;
}

namespace {

#if defined(__x86_64__)
// text_marks' blocks sixty-four bytes a step where the processor has AVX2, from `at` while they
// fit: bit 1 for a "$" found, bit 2 for a "\r", bit 4 for a byte beyond ASCII; `at` is left at
// the first byte not read.
__attribute__((target("avx2"))) unsigned text_marks_in_wide_blocks(const char* p, std::size_t n,
                                                                  std::size_t& at) noexcept {
  __m256i dollars = _mm256_setzero_si256();
  __m256i crs = _mm256_setzero_si256();
  __m256i high = _mm256_setzero_si256();
  const __m256i dollar = _mm256_set1_epi8('$');
  const __m256i cr = _mm256_set1_epi8('\r');
  for (; at + 64 <= n; at += 64) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32));
    dollars = _mm256_or_si256(dollars, _mm256_or_si256(_mm256_cmpeq_epi8(v0, dollar), _mm256_cmpeq_epi8(v1, dollar)));
    crs = _mm256_or_si256(crs, _mm256_or_si256(_mm256_cmpeq_epi8(v0, cr), _mm256_cmpeq_epi8(v1, cr)));
    high = _mm256_or_si256(high, _mm256_or_si256(v0, v1));
  }
  return (_mm256_movemask_epi8(dollars) != 0 ? 1u : 0u) | (_mm256_movemask_epi8(crs) != 0 ? 2u : 0u) |
         (_mm256_movemask_epi8(high) != 0 ? 4u : 0u);
}
#endif

}  // namespace

TextMarks text_marks(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    // The "$", the "\r" and the high bits of each block gathered, asked once at the end (a build
    // log holds no such byte, and every byte is read either way).
    unsigned wide = 0;
#if defined(__x86_64__)
    if (n >= 64 && cpu_has_avx2()) wide = text_marks_in_wide_blocks(p, n, i);
#endif
    const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i dollars = _mm_setzero_si128();
    __m128i crs = _mm_setzero_si128();
    __m128i high = _mm_setzero_si128();
    const auto take = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      dollars = _mm_or_si128(dollars, eq(v, '$'));
      crs = _mm_or_si128(crs, eq(v, '\r'));
      high = _mm_or_si128(high, v);
    };
    for (; i + 64 <= n; i += 64) {
      take(i);
      take(i + 16);
      take(i + 32);
      take(i + 48);
    }
    for (; i + 16 <= n; i += 16) take(i);
    // The last block laid over the end: a byte read twice changes no answer.
    if (i < n) take(n - 16);
    const bool carriage_return = (wide & 2u) != 0 || _mm_movemask_epi8(crs) != 0;
    return {(wide & 1u) != 0 || _mm_movemask_epi8(dollars) != 0 || carriage_return, carriage_return,
            (wide & 4u) == 0 && _mm_movemask_epi8(high) == 0};
  }
#endif
  bool dollar = false;
  bool carriage_return = false;
  unsigned char high = 0;
  for (; i < n; ++i) {
    dollar = dollar || p[i] == '$';
    carriage_return = carriage_return || p[i] == '\r';
    high |= static_cast<unsigned char>(p[i]);
  }
  return {dollar || carriage_return, carriage_return, high < 0x80};
}

bool reads_as_its_references(const PathForms& forms, std::string_view compacted, bool marks_unsure,
                             bool opens_legend) noexcept {
  if (marks_unsure) return reads_as_its_references(forms, compacted);
  if (!forms.wrote_references()) return true;
  if (!forms.references_read_back()) return false;
  return !opens_legend;
}

std::string PathForms::skeleton(std::string_view reference) {
  // Only a whole "$P<digits>" reference has a skeleton; anything else passes through.
  if (!engine_.is_bound() || reference.size() < 3 || !reference.starts_with("$P") ||
      !is_ascii_digits(reference.substr(2))) {
    return std::string(reference);
  }
  auto it = skeletons_.find(as_absl(reference));
  if (it != skeletons_.end()) return it->second;
  std::string s = engine_.skeletonize_path(reference);
  skeletons_.emplace(std::string(reference), s);
  return s;
}

void append_paths_replaced(std::string& out, std::string_view text, PathForms& forms) {
  // A part of a text known to be ASCII is read for mentions at once: where it holds no "-", "/"
  // or "\\", the mentions found have no separator and no "-I" or "-L" before them, so none is
  // rewritten or noted, and the text goes out as it came either way.
  const PathTextBytes bytes = forms.within_ascii_text(text) ? PathTextBytes{true, true} : path_text_bytes(text);
  if (!bytes.path_bytes) {
    out.append(text);
    return;
  }
  if (forms.writes_as_written()) {
    // Every mention is written as it came, so the text goes out whole; each one that
    // append_path_replacement would rewrite has its directory's reference made, in the same
    // order. No skeleton stands in for one: a mention opens with a drive, "/" or ".", never "$P".
    out.append(text);
    const auto note = [&forms](std::string_view pre, std::string_view path) {
      if (holds_separator(path) || pre == "-I" || pre == "-L") forms.note_path(path);
    };
    if (bytes.ascii) {
      std::size_t from = 0;
      while (auto m = find_ascii_path_mention(text, from)) {
        note(text.substr(m->start, m->pre_len), text.substr(m->start + m->pre_len, m->end - m->start - m->pre_len));
        from = m->end;
      }
    } else {
      for (const Captures& caps : PATH_RE().captures_iter(text)) note(*caps.name("pre"), *caps.name("path"));
    }
    return;
  }
  std::size_t last = 0;
  if (bytes.ascii) {
    std::size_t from = 0;
    while (auto m = find_ascii_path_mention(text, from)) {
      out.append(text.substr(last, m->start - last));
      append_path_replacement(out, text.substr(m->start, m->pre_len),
                              text.substr(m->start + m->pre_len, m->end - m->start - m->pre_len), forms);
      last = from = m->end;
    }
  } else {
    for (const Captures& caps : PATH_RE().captures_iter(text)) {
      const Match& whole = caps.whole();
      out.append(text.substr(last, whole.start - last));
      append_path_replacement(out, *caps.name("pre"), *caps.name("path"), forms);
      last = whole.end;
    }
  }
  out.append(text.substr(last));
}

std::string replace_paths_in_text(std::string_view text, PathForms& forms) {
  std::string out;
  append_paths_replaced(out, text, forms);
  return out;
}

void append_line_standardized(std::string& out, const Regex& make_dir_re, const Regex& diagnostic_re,
                              std::string_view w, PathForms& forms, bool may_report_undefined_reference) {
  const std::string_view t = unicode::trim(w);
  if (t.empty()) return;

  if (auto r = compress_ninja_line(t, forms)) {
    out.append(*r);
    return;
  }
  if (auto r = compress_ctest_line(t)) {
    out.append(*r);
    return;
  }
  const std::string_view a = body_of(w);
  if (auto r = compress_cmake_line(a, forms)) {
    out.append(*r);
    return;
  }

  const bool undefined_reference = may_report_undefined_reference && holds_word(a, "undefined reference");
  if (undefined_reference && contains(a, "/usr/bin/ld:")) {
    constexpr std::string_view kLd = "/usr/bin/ld:";
    const std::string_view r = unicode::trim_start(w.substr(w.find(kLd) + kLd.size()));
    const std::size_t colon = r.find(':');
    if (colon == std::string_view::npos) {
      out.append(w);
      return;
    }
    const std::string_view object = unicode::trim(r.substr(0, colon));
    const std::string_view e = unicode::trim(r.substr(colon + 1));
    if (e.size() >= 11 && e.starts_with("in function")) {
      const std::size_t q1 = e.find('\'');
      const std::size_t q2 = q1 == std::string_view::npos ? q1 : e.find('\'', q1 + 1);
      if (q2 != std::string_view::npos) {
        std::string_view tail = unicode::trim(e.substr(q2 + 1));
        if (tail.starts_with(':')) tail = unicode::trim(tail.substr(1));
        out.append(fmt::format("$LD {}:{} {}", forms.path_form(object), e.substr(q1 + 1, q2 - q1 - 1), tail));
        return;
      }
    }
    out.append(fmt::format("$LD {} {}", forms.path_form(object), e));
    return;
  }
  if (undefined_reference) {
    if (auto caps = LINKER_SOURCE_REF_RE().captures(a)) {
      out.append(fmt::format("$LD {} {} undef {}", forms.path_form(*caps->name("file")),
                             *caps->name("offset"), *caps->name("sym")));
      return;
    }
  }

  // The level words all end in ":", which few other lines hold: looked for from the colons.
  if (has_marker_word(a)) {
    if (auto d = match_diagnostic(w, diagnostic_re)) {
      if (w.starts_with('[') && w.find(']') != std::string_view::npos) {
        out.append(bracket_prefix(w));
        out.push_back(' ');
      }
      out.append("$GCC ");
      forms.append_path_form(out, d->file);
      out.push_back(':');
      out.append(d->line);
      out.push_back(':');
      out.append(d->col);
      out.push_back(' ');
      out.append(d->level);
      out.push_back(' ');
      append_paths_replaced(out, d->message, forms);
      return;
    }
  }

  if (a.size() >= 5 && a.starts_with("make[")) {
    const auto append_make = [&](std::string_view level, std::string_view dir) {
      out.append(bracket_prefix(w));
      out.append(" $MAKE ");
      out.append(level);
      out.append(contains(a, "Entering") ? " Entering " : " Leaving ");
      forms.append_path_form(out, dir);
    };
    if (const auto fields = ascii_make_directory(w, a)) {
      append_make(fields->level, fields->dir);
      return;
    }
    if (auto caps = make_dir_re.captures(w)) {
      append_make(*caps->name("lv"), *caps->name("dir"));
      return;
    }
  }
  if (a.size() >= 9 && a.starts_with("skipping ")) {
    out.append(fmt::format("{} $SKIP {}", bracket_prefix(w), forms.path_form(a.substr(9))));
    return;
  }
  append_paths_replaced(out, w, forms);
}

std::string compress_line_standardized(const Regex& make_dir_re, const Regex& diagnostic_re,
                                       std::string_view line, PathForms& forms) {
  std::string out;
  append_line_standardized(out, make_dir_re, diagnostic_re, line, forms);
  return out;
}

}  // namespace vantrel::plugins::gcc_log
