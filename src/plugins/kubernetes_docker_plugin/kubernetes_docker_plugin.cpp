#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/strict_json/value.hpp"
#include "core/utils/aho_corasick.hpp"
#include "core/utils/json.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "plugins/kubernetes_docker_plugin/kubernetes_docker_plugin.hpp"
#include "plugins/common/logfmt.hpp"
#include "plugins/common/line_records.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel::plugins {

namespace {

constexpr float kMatchAbove = 0.3f;

const Regex& k8s_pod_pattern() {
  return VT_REGEX(R"((?P<ns>[\w\-]+)/(?P<pod>[\w\-]+-[a-z0-9]{5,10}-[a-z0-9]{5}))");
}
// A generated pod name as detection takes it: the replica set's hash and the pod's suffix in the
// alphabet Kubernetes writes them with (no vowels, no 0, 1 or 3), the name ending there. A
// hyphenated word of a path ("doc/en/basic-mariadb-articles") is no pod.
const Regex& generated_pod_pattern() {
  return VT_REGEX(
      R"((?:^|[^\w\-])[\w\-]+/[\w\-]+-[bcdfghjklmnpqrstvwxz2456789]{5,10}-[bcdfghjklmnpqrstvwxz2456789]{5}(?:[^\w\-]|$))");
}
const Regex& docker_id_pattern() { return VT_REGEX(R"(\b[0-9a-f]{12,64}\b)"); }
const Regex& docker_step_pattern() { return VT_REGEX(R"(Step \d+/\d+ : )"); }
const Regex& id_norm_pattern() { return VT_REGEX(R"(\b[a-f0-9]{12,64}\b)"); }
const Regex& ip_norm_pattern() { return VT_REGEX(R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)"); }

// The words the detector looks for in the lower-cased text, in groups.
enum Word : unsigned {
  kContainerId,
  kImage,
  kNames,
  kCommand,
  kBuildContext,
  kSuccessfullyBuilt,
  kDockerCiFirst,
  kDockerCiLast = kDockerCiFirst + 8,
  kK8sCiFirst,
  kK8sCiLast = kK8sCiFirst + 9,
  kWordCount,
};

constexpr std::string_view kWords[kWordCount] = {
    "container id",
    "image",
    "names",
    "command",
    "sending build context to docker daemon",
    "successfully built",
    // docker build, buildx and compose runs
    "docker build",
    "docker buildx",
    "docker compose",
    "docker-compose",
    "#1 [internal]",
    "=> [internal]",
    "writing image sha256:",
    "naming to docker.io/",
    "failed to solve:",
    // kubectl rollouts
    "kubectl rollout",
    "kubectl apply",
    "kubectl diff",
    "deployment.apps/",
    "statefulset.apps/",
    "daemonset.apps/",
    "service/",
    "configmap/",
    "waiting for deployment",
    "error: deployment",
};

const AhoCorasick& words_ac() {
  static const AhoCorasick ac(kWords, AhoCorasickOptions{.ascii_case_insensitive = true});
  return ac;
}

// A piece of each word that counts on its own (all but "image", "names" and "command", which
// count only beside "container id"), and the offset of two of its bytes that ordinary text
// rarely holds. A text without any of the pieces holds none of those words, so the automaton
// over all words need not run.
struct Piece {
  std::string_view text;
  std::size_t anchor;
};
constexpr Piece kPieces[] = {
    {"cker", 1},      // "docker": build context, build, buildx, compose, docker-compose, docker.io/
    {"kubec", 0},     // "kubectl": rollout, apply, diff
    {"l]", 0},        // "[internal]" of buildkit steps
    {".apps/", 0},    // deployment, statefulset and daemonset names
    {"ainer id", 0},  // "container id"
    {"ssfully", 2},   // "successfully built"
    {"a256:", 3},     // "writing image sha256:"
    {"lve:", 0},      // "failed to solve:"
    {"vice/", 0},     // "service/"
    {"gmap/", 0},     // "configmap/"
    {"oyment", 0},    // "waiting for deployment", "error: deployment"
};

bool piece_at(std::string_view text, std::size_t i, const Piece& piece) noexcept {
  if (i < piece.anchor || text.size() - (i - piece.anchor) < piece.text.size()) return false;
  const std::string_view here = text.substr(i - piece.anchor, piece.text.size());
  for (std::size_t k = 0; k < here.size(); ++k) {
    if (unicode::ascii_lower(here[k]) != piece.text[k]) return false;
  }
  return true;
}

bool is_pod_char(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Every match of the pod pattern ends in "-", 5 to 10 of [a-z0-9], "-" and 5 of [a-z0-9]: whether
// such a tail starts at the "-" at `pos`. A text without one cannot match, and the pattern need
// not run.
bool pod_tail_at(std::string_view text, std::size_t pos) noexcept {
  const std::size_t n = text.size();
  std::size_t k = pos + 1;
  while (k < n && k - pos <= 11 && is_pod_char(text[k])) ++k;
  const std::size_t run = k - pos - 1;
  if (run < 5 || run > 10 || k >= n || text[k] != '-' || n - k < 6) return false;
  for (std::size_t j = k + 1; j <= k + 5; ++j) {
    if (!is_pod_char(text[j])) return false;
  }
  return true;
}

// What one sweep over a slice finds: one of the pieces (ASCII letters compared without case),
// and a pod-name tail.
struct Signals {
  bool piece = false;
  bool pod_tail = false;
  // Whether an "S" or a "G" stands before the last byte: "Step " and the table headers ("  AGE",
  // "  IMAGE ID") hold one there, so without it their searches cannot succeed. Only a sweep that
  // read every block can say no.
  bool capital = false;
  bool swept = true;
};

// The anchor pairs are looked for sixteen bytes at a time with bit 0x20 set on every byte, which
// folds the letters (and makes some other bytes alike, which the full comparison then tells
// apart); the same blocks give the places of "-", where a pod-name tail may start.
Signals scan_signals(std::string_view text) noexcept {
  Signals found;
  const std::size_t n = text.size();
  if (n < 2) return found;
  auto check = [&](std::size_t i) {
    const char a = static_cast<char>(text[i] | 0x20);
    const char b = static_cast<char>(text[i + 1] | 0x20);
    for (const Piece& piece : kPieces) {
      if ((piece.text[piece.anchor] | 0x20) == a && (piece.text[piece.anchor + 1] | 0x20) == b &&
          piece_at(text, i, piece))
        return true;
    }
    return false;
  };
#if defined(__SSE2__)
  constexpr std::size_t kCount = std::size(kPieces);
  struct Pairs {
    __m128i firsts[kCount];
    __m128i seconds[kCount];
  };
  static const Pairs pairs = [] {
    Pairs p;
    for (std::size_t k = 0; k < kCount; ++k) {
      p.firsts[k] = _mm_set1_epi8(static_cast<char>(kPieces[k].text[kPieces[k].anchor] | 0x20));
      p.seconds[k] = _mm_set1_epi8(static_cast<char>(kPieces[k].text[kPieces[k].anchor + 1] | 0x20));
    }
    return p;
  }();
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i dash = _mm_set1_epi8('-');
  const __m128i capital_s = _mm_set1_epi8('S');
  const __m128i capital_g = _mm_set1_epi8('G');
  // The 16 places starting at `src` (17 readable bytes), which stand at `base`; only those whose
  // bit is in `keep` are looked at. True when both signals are found.
  const __m128i before_a = _mm_set1_epi8('a' - 1);
  const __m128i after_z = _mm_set1_epi8('z' + 1);
  const __m128i before_0 = _mm_set1_epi8('0' - 1);
  const __m128i after_9 = _mm_set1_epi8('9' + 1);
  auto block = [&](const char* src, std::size_t base, unsigned keep) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 1));
    if (!found.capital) {
      const __m128i capitals = _mm_or_si128(_mm_cmpeq_epi8(raw, capital_s), _mm_cmpeq_epi8(raw, capital_g));
      found.capital = (static_cast<unsigned>(_mm_movemask_epi8(capitals)) & keep) != 0;
    }
    if (!found.pod_tail) {
      // A tail's "-" has a pod-name byte after it: the runs of "-" in rules, bars and options are
      // passed over here. (Bytes from 0x80 compare as negative and are no such byte.)
      const __m128i pod_next =
          _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(next, before_a), _mm_cmpgt_epi8(after_z, next)),
                       _mm_and_si128(_mm_cmpgt_epi8(next, before_0), _mm_cmpgt_epi8(after_9, next)));
      const __m128i tail_start = _mm_and_si128(_mm_cmpeq_epi8(raw, dash), pod_next);
      for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(tail_start)) & keep; mask != 0;
           mask &= mask - 1) {
        if (pod_tail_at(text, base + static_cast<std::size_t>(__builtin_ctz(mask)))) {
          found.pod_tail = true;
          break;
        }
      }
    }
    if (!found.piece) {
      const __m128i first = _mm_or_si128(raw, fold);
      const __m128i second = _mm_or_si128(next, fold);
      __m128i hits = _mm_setzero_si128();
      for (std::size_t k = 0; k < kCount; ++k) {
        hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(first, pairs.firsts[k]),
                                                _mm_cmpeq_epi8(second, pairs.seconds[k])));
      }
      for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)) & keep; mask != 0; mask &= mask - 1) {
        if (check(base + static_cast<std::size_t>(__builtin_ctz(mask)))) {
          found.piece = true;
          break;
        }
      }
    }
    return found.piece && found.pod_tail;
  };
  if (n >= 17) {
    std::size_t i = 0;
    for (; i + 17 <= n; i += 16) {
      if (block(text.data() + i, i, 0xffffu)) {
        found.swept = false;
        return found;
      }
    }
    // The last 17 bytes once more, keeping only the places not looked at yet; a "-" in the last
    // place starts no tail.
    const std::size_t last = n - 17;
    if (i < n - 1) block(text.data() + last, last, 0xffffu & ~((1u << (i - last)) - 1));
    return found;
  }
  // A short text from a padded copy.
  alignas(16) char padded[33] = {};
  std::memcpy(padded, text.data(), n);
  block(padded, 0, (1u << (n - 1)) - 1);
  return found;
#else
  found.swept = false;
  for (std::size_t i = 0; i + 1 < n && !(found.piece && found.pod_tail); ++i) {
    if (!found.piece && check(i)) found.piece = true;
    if (!found.pod_tail && text[i] == '-' && pod_tail_at(text, i)) found.pod_tail = true;
  }
  return found;
#endif
}

// Bit i set when kWords[i] occurs in the text, ASCII letters compared without case.
// kubectl names a resource "kind/name" as a word of its own ("service/web created"); inside a
// longer word it is a path ("shop-service/src/main/java").
bool is_resource_word(unsigned word) { return word >= kK8sCiFirst + 3 && word <= kK8sCiFirst + 7; }

bool inside_word(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  const char c = text[at - 1];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '/';
}

std::uint64_t words_in(std::string_view text) {
  std::uint64_t seen = 0;
  auto it = words_ac().find_overlapping_iter(text);
  while (auto m = it.next()) {
    if (is_resource_word(m->pattern) && inside_word(text, m->start)) continue;
    seen |= std::uint64_t{1} << m->pattern;
  }
  return seen;
}

std::uint64_t range_bits(unsigned first, unsigned last) {
  return ((std::uint64_t{1} << (last + 1)) - 1) & ~((std::uint64_t{1} << first) - 1);
}

bool has(std::uint64_t seen, unsigned word) { return (seen >> word) & 1u; }

// Byte classes of the container-id scan: 0 no ASCII word character, 1 a digit or a-f, 2 any
// other ASCII word character.
constexpr std::array<std::uint8_t, 256> kIdBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = 1;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = c <= 'f' ? 1 : 2;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 2;
  t['_'] = 2;
  return t;
}();

// Whether the text, without its leading white space, starts with "{". ASCII blanks are skipped
// byte by byte; only a non-ASCII byte after them needs the Unicode trim.
bool starts_with_brace(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i == text.size()) return false;
  if (static_cast<unsigned char>(text[i]) < 0x80) return text[i] == '{';
  return unicode::trim_start(text.substr(i)).starts_with('{');
}

// A JSON record in a container log's own form: the docker json-file record ("log" beside
// "stream"), or one a log shipper filled with the pod's metadata ("kubernetes", "pod_name"). A
// JSON line with only a "message" is any application's structured log, not this format's: the
// plugin would swap the whole record for its message.
bool is_container_json_record(std::string_view text) noexcept {
  const unsigned keys = line_records::which_anchored(
      text, {{"\"log\"", 3}, {"\"stream\"", 6}, {"\"kubernetes\"", 1}, {"\"pod_name\"", 4}});
  return (keys & 3u) == 3u || (keys & 12u) != 0;
}

// Whether dropping `whole` for `message` would lose the only error, fatal or panic word.
bool hides_error_word(std::string_view whole, std::string_view message) {
  static constexpr std::string_view kErrorWords[] = {"error", "fatal", "panic"};
  return contains_any_ascii_ci(whole, kErrorWords) && !contains_any_ascii_ci(message, kErrorWords);
}

// The message of the JSON object in `text`, when it may stand for the whole text.
std::optional<std::string> message_for(std::string_view text, std::string_view object) {
  auto message = KubernetesDockerPlugin::message_field_of_json(object);
  if (!message || hides_error_word(text, *message)) return std::nullopt;
  return message;
}

}  // namespace

KubernetesDockerPlugin::KubernetesDockerPlugin()
    : pod_re_(k8s_pod_pattern()),
      docker_id_re_(docker_id_pattern()),
      docker_step_re_(docker_step_pattern()) {}

bool KubernetesDockerPlugin::is_docker_ci_output(std::string_view lower) {
  return (words_in(lower) & range_bits(kDockerCiFirst, kDockerCiLast)) != 0;
}

bool KubernetesDockerPlugin::is_kubernetes_ci_output(std::string_view lower) {
  return (words_in(lower) & range_bits(kK8sCiFirst, kK8sCiLast)) != 0;
}

bool KubernetesDockerPlugin::has_container_id(std::string_view text) noexcept {
  // A match is a whole run of ASCII word characters (\b is the ASCII boundary), 12 to 64 bytes
  // long, made only of digits and small letters a-f.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (kIdBytes[p[i]] == 0) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    unsigned kinds = 0;
    for (; i < n && kIdBytes[p[i]] != 0; ++i) kinds |= kIdBytes[p[i]];
    const std::size_t len = i - start;
    if (kinds == 1 && len >= 12 && len <= 64) return true;
  }
  return false;
}

namespace {

// Every score needs one of these: "/" for a pod name or a build step ("Step 1/4 : "), the
// words that score (or a piece of them; "image", "names" and "command" count only beside
// "container id", and the other words holding a "/" are covered by it), or a key of a container
// log's JSON record.
// A "/" leads to a claim only as may_claim_without_words tests, and so does the bar after a
// compose container's name: neither is a word of its own, since nearly every text holds a "/"
// and every diffstat a " | ".
constexpr std::string_view kDetectWords[] = {"container id",
                                             "successfully built",
                                             "sending build context",
                                             "docker build",
                                             "docker compose",
                                             "docker-compose",
                                             "[internal]",
                                             "writing image sha256:",
                                             "failed to solve:",
                                             "kubectl rollout",
                                             "kubectl apply",
                                             "kubectl diff",
                                             "waiting for deployment",
                                             "error: deployment",
                                             "\"stream\"",
                                             "\"kubernetes\"",
                                             "\"pod_name\"",
                                             "  AGE",
                                             "  IMAGE ID"};

constexpr float kTableScore = 0.8f;
constexpr float kComposeScore = 0.6f;

// How many of the opening lines docker compose's output is judged by, and the share of them that
// must be its own.
constexpr std::size_t kComposeLines = 24;
constexpr float kComposeShare = 0.6f;

bool is_service_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// A container's name as compose gives it: the service's name, then "-N" (or "_N" for the first
// compose).
bool is_container_name(std::string_view name) noexcept {
  if (name.size() < 3 || !std::all_of(name.begin(), name.end(), is_service_char)) return false;
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  return digits != name.size() && digits >= 2 && (name[digits - 1] == '-' || name[digits - 1] == '_');
}

// Where the bar of a line that `docker compose up` or `logs` prefixes with its container's name
// stands ("web-1  | ...", "shop_db_1   | ..."): blanks pad the name to the bar. Nothing for any
// other line.
std::optional<std::size_t> service_bar(std::string_view line) noexcept {
  const std::size_t end = line.find(' ');
  if (end == std::string_view::npos || !is_container_name(line.substr(0, end))) return std::nullopt;
  std::size_t bar = end;
  while (bar < line.size() && line[bar] == ' ') ++bar;
  if (bar == line.size() || line[bar] != '|') return std::nullopt;
  if (bar + 1 < line.size() && line[bar + 1] != ' ') return std::nullopt;
  return bar;
}

// compose's own lines around the containers' output: "[+] Running 3/3", "[+] Building 12.1s
// (9/9) FINISHED", " ✔ Container shop-web-1  Started", "Attaching to db-1, web-1", "Gracefully
// stopping... (press Ctrl+C again to force)", "db-1 exited with code 0".
bool is_compose_status(std::string_view line) {
  if (line.starts_with("[+] ") || line.starts_with("Attaching to ") || line.starts_with("Gracefully stopping")) {
    return true;
  }
  const std::string_view trimmed = unicode::trim(line);
  for (std::string_view mark : {"\xe2\x9c\x94 ", "\xe2\xa0\xbf ", "\xe2\x9c\x98 "}) {  // ✔ ⠿ ✘
    if (!trimmed.starts_with(mark)) continue;
    const std::string_view rest = trimmed.substr(mark.size());
    return rest.starts_with("Container ") || rest.starts_with("Network ") || rest.starts_with("Volume ") ||
           rest.starts_with("Image ");
  }
  // A container's name holds no blank, so the words can only follow the line's first blank: looking
  // there alone spares a search through every blank of the diffstat and table lines that reach here.
  const std::size_t end = line.find(' ');
  return end != std::string_view::npos && line.substr(end).starts_with(" exited with code ") &&
         is_container_name(line.substr(0, end));
}

// Whether the line is white space alone; one whose first byte past its ASCII blanks is a visible
// ASCII byte is not, without the Unicode trim.
bool is_blank_line(std::string_view line) noexcept {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] > ' ' && line[i] < '\x7f') return false;
  return unicode::trim(line).empty();
}

// compose's opening lines: how many, how many its own, how many a container's, and whether
// those have their bars in one column. The status lines are read only with `status`.
struct ComposeLines {
  std::size_t taken = 0;
  std::size_t own = 0;
  std::size_t prefixed = 0;
  bool aligned = true;
};

ComposeLines read_compose_lines(std::string_view text, bool status) {
  ComposeLines r;
  std::optional<std::size_t> column;
  for_each_line(text, [&](std::string_view line) {
    if (is_blank_line(line)) return false;
    ++r.taken;
    if (const auto bar = service_bar(line)) {
      ++r.own;
      ++r.prefixed;
      if (column && *column != *bar) r.aligned = false;
      column = bar;
    } else if (status && is_compose_status(line)) {
      ++r.own;
    }
    return r.taken == kComposeLines;
  });
  return r;
}

// Whether the text holds " | " or " |\n", and some "|" that a container's line could have as its
// bar: blanks before it, a digit (the name's last byte) before them, and after it a blank, a line
// end or the text's end. A line with no such "|" has no service_bar, so a text without one is no
// compose output. Both are read from the "|" bytes in one pass: a search for " | " would stop at
// every blank.
bool may_hold_service_bars(std::string_view text) noexcept {
  bool spaced = false;
  bool after_digit = false;
  for (std::size_t bar = text.find('|'); bar != std::string_view::npos; bar = text.find('|', bar + 1)) {
    if (bar == 0 || text[bar - 1] != ' ') continue;
    const bool last = bar + 1 == text.size();
    if (!last && text[bar + 1] != ' ' && text[bar + 1] != '\n') continue;
    spaced = spaced || !last;
    if (!after_digit) {
      // A diffstat pads its names to the bar: the blanks are passed over eight at a time.
      constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
      std::size_t name_end = bar - 1;
      for (std::uint64_t w; name_end >= 8; name_end -= 8) {
        std::memcpy(&w, text.data() + name_end - 8, sizeof w);
        if (w != kBlanks) break;
      }
      while (name_end > 0 && text[name_end - 1] == ' ') --name_end;
      after_digit = name_end > 0 && text[name_end - 1] >= '0' && text[name_end - 1] <= '9';
    }
    if (spaced && after_digit) return true;
  }
  return false;
}

// docker compose's output: most of the opening lines its own, two or more of them a container's
// lines with their bars in one column, as compose aligns them. The containers' lines are read
// first, from each line's first word: the bars of a diffstat or a table open no line with a
// container's name, and their texts stop there before any status line is read.
bool is_compose_output(std::string_view text) {
  if (!may_hold_service_bars(text)) return false;
  const ComposeLines bars = read_compose_lines(text, false);
  if (bars.prefixed < 2 || !bars.aligned) return false;
  const ComposeLines all = read_compose_lines(text, true);
  return static_cast<float>(all.own) >= kComposeShare * static_cast<float>(all.taken);
}

// The header of a `kubectl get` or `docker images` table: column titles in capitals (a title may
// hold single spaces: "NOMINATED NODE", "IMAGE ID"), two or more spaces apart. A kubectl table
// opens with NAME (or NAMESPACE, for all namespaces) and has an AGE column; docker's image list
// opens with REPOSITORY and has IMAGE ID and CREATED columns.
bool is_table_header(std::string_view line) {
  const bool kubectl = line.starts_with("NAME ") || line.starts_with("NAMESPACE ");
  if (!kubectl && !line.starts_with("REPOSITORY ")) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  bool age = false;
  bool image_id = false;
  bool created = false;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t end = i;
    while (end < line.size() && !(line[end] == ' ' && (end + 1 >= line.size() || line[end + 1] == ' '))) {
      const char c = line[end];
      if (!((c >= 'A' && c <= 'Z') || c == '-' || c == '(' || c == ')' || c == ' ' || c == '/')) return false;
      ++end;
    }
    const std::string_view title = line.substr(i, end - i);
    age = age || title == "AGE";
    image_id = image_id || title == "IMAGE ID";
    created = created || title == "CREATED";
    i = end;
    if (i < line.size() && line.substr(i, 2) != "  ") return false;
    while (i < line.size() && line[i] == ' ') ++i;
  }
  return kubectl ? age : image_id && created;
}

// A kubectl or docker table: a header line with at least one row under it.
bool has_container_table(std::string_view text) {
  // Searched by their "G": the blanks they open with fill the padded columns of most output.
  if (!contains_anchored(text, "  AGE", 3) && !contains_anchored(text, "  IMAGE ID", 5)) return false;
  bool header = false;
  return for_each_line(text, [&](std::string_view line) {
    if (header && !unicode::trim(line).empty()) return true;
    header = is_table_header(line);
    return false;
  });
}

// Docker's classic builder ends with "Successfully built 8f1c2b9d0e3a", the image's short id;
// pip and setuptools end theirs with "Successfully built shop-api", the packages' names.
bool has_built_image_line(std::string_view text) {
  constexpr std::string_view kBuilt = "Successfully built ";
  constexpr std::size_t kShortId = 12;
  for (std::size_t at = text.find(kBuilt); at != std::string_view::npos; at = text.find(kBuilt, at + 1)) {
    const std::string_view id = text.substr(at + kBuilt.size());
    std::size_t n = 0;
    while (n < id.size() && ((id[n] >= '0' && id[n] <= '9') || (id[n] >= 'a' && id[n] <= 'f'))) ++n;
    if (n >= kShortId && (n == id.size() || !inside_word(id, n + 1))) return true;
  }
  return false;
}

}  // namespace

std::span<const std::string_view> KubernetesDockerPlugin::detect_words() const { return kDetectWords; }

namespace {

// The bytes of [\w-] (ASCII word bytes and "-"), as the patterns read them.
constexpr std::array<bool, 256> kNameBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  }
  return t;
}();

bool is_name_byte(char c) noexcept { return kNameBytes[static_cast<unsigned char>(c)]; }

// Whether a way to a claim that holds none of kDetectWords may pass through the "/" at `at`:
// - the generated pod pattern: "[\w-]+/" and, in the run of [\w-] after it, a "-" that opens a
//   pod's tail ("-" 5 to 10 name bytes "-" 5 name bytes, as pod_tail_at reads it);
// - the build step pattern "Step \d+/\d+ : ";
// - the words of kWords that hold a "/" ("naming to docker.io/", "deployment.apps/",
//   "statefulset.apps/", "daemonset.apps/", "service/", "configmap/"), read without case as
//   words_in reads them.
// Every other way to a score holds one of kDetectWords.
bool slash_may_lead_to_claim(std::string_view text, std::size_t at) noexcept {
  if (at == 0) return false;
  // Each way has its own byte before the "/": the words end in "o", "s", "e" or "p" (of either
  // case), a step's count in a digit, a namespace in an ASCII word byte or "-".
  static constexpr std::pair<char, std::string_view> kWordsBeforeSlash[] = {
      {'o', "docker.io"}, {'s', ".apps"}, {'e', "service"}, {'p', "configmap"}};
  const char last = text[at - 1];
  const std::string_view before = text.substr(0, at);
  for (const auto& [end, word] : kWordsBeforeSlash) {
    if ((last | 0x20) == end && ends_with_ascii_ci(before, word)) return true;
  }
  if (last >= '0' && last <= '9') {
    std::size_t digits = at - 1;
    while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
    if (text.substr(0, digits).ends_with("Step ")) return true;
  }
  if (!is_name_byte(last)) return false;
  std::size_t k = at + 1;
#if defined(__SSE2__)
  // The run of name bytes sixteen at a time, its "-" tried in the order the loop below tries
  // them: a history's stat lines hold a path per line, and a branch per byte of each of its
  // names was guessed wrong at every name's end. (Bytes from 0x80 compare as negative and are no
  // name byte, with bit 0x20 set or not.)
  const __m128i before_a = _mm_set1_epi8('a' - 1);
  const __m128i after_z = _mm_set1_epi8('z' + 1);
  const __m128i before_0 = _mm_set1_epi8('0' - 1);
  const __m128i after_9 = _mm_set1_epi8('9' + 1);
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i dash = _mm_set1_epi8('-');
  const __m128i underscore = _mm_set1_epi8('_');
  for (; k + 16 <= text.size(); k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + k));
    const __m128i lower = _mm_or_si128(v, fold);
    const __m128i dashes = _mm_cmpeq_epi8(v, dash);
    const __m128i names = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(lower, before_a), _mm_cmpgt_epi8(after_z, lower)),
                     _mm_and_si128(_mm_cmpgt_epi8(v, before_0), _mm_cmpgt_epi8(after_9, v))),
        _mm_or_si128(dashes, _mm_cmpeq_epi8(v, underscore)));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(names)) & 0xFFFFu;
    // The places before the first byte that is no name byte.
    const unsigned run = others == 0 ? 0xFFFFu : (others & (0u - others)) - 1;
    for (unsigned d = static_cast<unsigned>(_mm_movemask_epi8(dashes)) & run; d != 0; d &= d - 1) {
      if (pod_tail_at(text, k + static_cast<std::size_t>(__builtin_ctz(d)))) return true;
    }
    if (others != 0) return false;
  }
#endif
  for (; k < text.size() && is_name_byte(text[k]); ++k) {
    if (text[k] == '-' && pod_tail_at(text, k)) return true;
  }
  return false;
}

}  // namespace

bool KubernetesDockerPlugin::may_claim_without_words(std::string_view text) const {
  // Compose output scores only where is_compose_output finds its bars, which it looks for first.
  if (may_hold_service_bars(text)) return true;
  for (const char* p = static_cast<const char*>(std::memchr(text.data(), '/', text.size())); p != nullptr;) {
    const auto at = static_cast<std::size_t>(p - text.data());
    if (slash_may_lead_to_claim(text, at)) return true;
    p = static_cast<const char*>(std::memchr(p + 1, '/', text.size() - at - 1));
  }
  return false;
}

Detection KubernetesDockerPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  float score = 0.0f;
  const Signals signals = scan_signals(text);
  if (signals.pod_tail && contains(text, "/") && generated_pod_pattern().is_match(text)) score += 0.5f;
  const std::uint64_t seen = signals.piece ? words_in(text) : 0;
  if (has(seen, kContainerId) && has(seen, kImage) && (has(seen, kNames) || has(seen, kCommand)))
    score += 0.5f;
  const bool capital = signals.capital || !signals.swept;
  if ((capital && contains(text, "Step ") && docker_step_re_.find(text)) || has(seen, kBuildContext) ||
      (has(seen, kSuccessfullyBuilt) && has_built_image_line(text)))
    score += 0.5f;
  if ((seen & range_bits(kDockerCiFirst, kDockerCiLast)) != 0) score += 0.5f;
  if ((seen & range_bits(kK8sCiFirst, kK8sCiLast)) != 0) score += 0.5f;
  if (starts_with_brace(text) && is_container_json_record(text)) score += 0.6f;
  if (capital && has_container_table(text)) score += kTableScore;
  if (score == 0.0f && is_compose_output(text)) score += kComposeScore;
  // A container id alone scores 0.3, which is no match: the id scan is needed only beside
  // another signal.
  if (score == 0.0f) return {false, 0.0f};
  // A logfmt log names pods and services in its values ("pod=shop/api-7d4b9c8f6d-x2kq9",
  // "target=service/api"): it is the logger's format, not a container tool's output.
  if (logfmt::is_log(text)) return {false, 0.0f};
  if (has_container_id(text)) score += 0.3f;
  return {score > kMatchAbove, std::min(score, 1.0f)};
}

std::optional<std::string> KubernetesDockerPlugin::message_field_of_json(std::string_view object_text) {
  // What docker's json-file driver writes around a line, and what shippers (fluentd, fluent-bit,
  // vector) add of the pod. `kContainerKeys` only a container's record carries; the others (a
  // time, a host) any log may hold.
  static constexpr std::string_view kContainerKeys[] = {
      "_p", "attrs", "container_id", "container_image", "container_name", "docker",
      "kubernetes", "logtag", "namespace_name", "pod_name", "stream"};
  static constexpr std::string_view kOtherEnvelopeKeys[] = {
      "@timestamp", "file", "host", "hostname", "source_type", "tag", "time", "timestamp"};
  const auto among = [](std::string_view key, std::span<const std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  const std::optional<json::Value> doc = json::parse_value(object_text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const std::string* message = nullptr;
  bool container = false;
  for (const json::Member& m : doc->members) {
    if (m.key == "log" || m.key == "message") {
      if (message != nullptr || !m.value.is_string()) return std::nullopt;
      message = &m.value.text;
    } else if (among(m.key, kContainerKeys)) {
      container = true;
    } else if (!among(m.key, kOtherEnvelopeKeys)) {
      return std::nullopt;
    }
  }
  if (message == nullptr || message->empty() || !container) return std::nullopt;
  return *message;
}

std::string KubernetesDockerPlugin::unwrap_messages(std::string_view text) const {
  std::string_view body = text;
  while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
  if (!contains(body, "\n")) {
    if (auto object = extract_json_object(text)) {
      if (auto message = message_for(text, *object)) return std::move(*message);
    }
    return std::string(text);
  }
  const std::string_view trimmed = unicode::trim(text);
  if (trimmed.starts_with('{')) {
    if (auto object = extract_json_object(text); object && unicode::trim(*object) == trimmed) {
      if (auto message = message_for(text, *object)) return std::move(*message);
    }
  }
  std::string out;
  bool replaced = false;
  for (const Line& line : Lines(text)) {
    std::optional<std::string> message;
    if (unicode::trim_start(line.text).starts_with('{')) {
      if (auto object = extract_json_object(line.text)) message = message_for(line.text, *object);
    }
    if (message) {
      out += *message;
      replaced = true;
    } else {
      out += line.text;
    }
    out += line.end;
  }
  return replaced ? out : std::string(text);
}

CompressResult KubernetesDockerPlugin::compress(const Slice& slice, const CompressContext& context) const {
  std::string text = unwrap_json_messages_ ? unwrap_messages(slice.view()) : std::string(slice.view());
  if (tokenize_pods_ && contains(text, "/")) {
    text = pod_re_.replace_all_with(text, [&](const Captures& caps, std::string& out) {
      out += context.engine.add_package(*caps.name("ns"));
      out += '/';
      out += context.engine.add_path_layered(*caps.name("pod"));
    });
  }
  if (tokenize_container_ids_ && has_container_id(text)) {
    text = docker_id_re_.replace_all_with(text, [&](const Captures& caps, std::string& out) {
      out += context.engine.add_path_layered(caps.str());
    });
  }
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(std::move(text))));
  result.plugin = std::string(kName);
  return result;
}

std::string KubernetesDockerPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

std::string KubernetesDockerPlugin::normalize(std::string_view text) const {
  const std::string ids = id_norm_pattern().replace_all(text, "[ID]");
  return ip_norm_pattern().replace_all(ids, "[IP]");
}

}  // namespace vantrel::plugins
