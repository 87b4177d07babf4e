// Detection, compression (summary or per-line form) and restoration of the web-log plugin.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <absl/functional/function_ref.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/path_references/path_compressor.hpp"
#include "core/utils/clock.hpp"
#include "core/failure_lines/failure_lines.hpp"
#include "core/utils/large_buffer.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/record_resolver.hpp"
#include "plugins/common/record_words.hpp"
#include "plugins/common/line_records.hpp"
#include "plugins/web_log_plugin/detail.hpp"
#include "plugins/web_log_plugin/web_log_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

using namespace web_log;

namespace {

constexpr std::size_t kDetectLines = 12;
constexpr float kDetectShare = 0.25f;

constexpr std::string_view kAccessTag = "$W|A|";
constexpr std::string_view kErrorTag = "$W|E|";
constexpr std::string_view kLineTag = "$W|L|";
constexpr std::string_view kTailTag = "$W|M|";  // an "$W|L|" record whose tail is the record before's
constexpr std::string_view kNginxTag = "$W|N|";
constexpr std::string_view kPrefixTag = "$W|C|";
constexpr std::string_view kApacheTag = "$W|P|";
constexpr std::string_view kJsonKeysTag = "$W|K|";
constexpr std::string_view kJsonTag = "$W|J|";
constexpr std::string_view kDictIp = "$W|DICT_IP|";
constexpr std::string_view kDictUa = "$W|DICT_UA|";
constexpr std::string_view kSummaryTag = "$W|SUMMARY|";


// An nginx error line opens with a date whose fourth character is followed by "/".
bool may_be_error_line(std::string_view line) noexcept {
  if (line.size() < 5) return false;
  for (std::size_t k = 0; k < 4; ++k) {
    if (unicode::is_non_ascii_byte(line[k])) return true;
    if (line[k] < '0' || line[k] > '9') return false;
  }
  return line[4] == '/' || unicode::is_non_ascii_byte(line[4]);
}

// Whether `line` is exactly `pieces` one after the other: a rendering compared without being
// written, since a line may be megabytes.
// A field read from the line is mostly the very bytes where the rendering needs them: a piece
// that starts where the rest of the line does and is no longer than it is those bytes, so it
// needs no comparison.
bool is_rendering(std::string_view line, std::initializer_list<std::string_view> pieces) noexcept {
  for (std::string_view p : pieces) {
    if (p.size() > line.size()) return false;
    // The other pieces are the few bytes of punctuation between the fields: compared in place,
    // byte by byte, where a library comparison would cost more than they hold.
    if (p.data() != line.data()) {
      for (std::size_t k = 0; k < p.size(); ++k) {
        if (line[k] != p[k]) return false;
      }
    }
    line.remove_prefix(p.size());
  }
  return line.empty();
}

void render_error_line(std::string& out, std::string_view time, std::string_view level,
                       std::string_view msg) {
  out += time;
  out += " [";
  out += level;
  out += "] 0#0: *0 ";
  out += msg;
}

bool has_bar(std::initializer_list<std::string_view> fields) noexcept {
  for (std::string_view f : fields) {
    if (f.find('|') != std::string_view::npos) return true;
  }
  return false;
}

// The access line of a "$W|L|" record: the combined format with any ident, user and protocol
// and an optional tail after the user agent (nginx's default format adds the forwarded-for
// address there). Fields that the record separates with "|" hold none, but the tail, its last.
struct AccessLine {
  AccessLineFields f;
  std::string_view user;   // "-" for "- -", the user alone after a "-" ident, else both
  std::string_view proto;  // the protocol after "HTTP/"
  std::string_view tail;
  // The path's directory as path_key gives it, found once by the plan of the lines for both
  // the count and the record.
  std::string_view directory;
};

// The fields of a "$W|L|" record in their order, the tail aside. The order puts first what
// changes from request to request: a field equal to the record before is left empty, and the
// empty fields that end a record are left out.
enum AccessField : std::size_t {
  kPath,
  kStatus,
  kBytes,
  kTime,
  kIp,
  kMethod,
  kUser,
  kReferer,
  kAgent,
  kProto,
  kFields
};

}  // namespace

namespace web_log {

// Where the date of a time ends (its first ':') and where its zone starts (its last ' ').
bool split_time(std::string_view time, std::size_t& date_end, std::size_t& zone_start) noexcept {
  date_end = time.find(':');
  zone_start = time.rfind(' ');
  return date_end != std::string_view::npos && zone_start != std::string_view::npos && zone_start > date_end;
}

// The time of day `clock` on the date and in the zone of `previous`.
bool rebuild_time(std::string_view previous, std::string_view clock, std::string& out) {
  std::size_t date_end = 0;
  std::size_t zone_start = 0;
  if (!split_time(previous, date_end, zone_start)) return false;
  out.append(previous.substr(0, date_end + 1));
  out += clock;
  out += previous.substr(zone_start);
  return true;
}

// Whether rebuild_time(previous, clock) gives `time`: the three pieces it joins compared with the
// time where they would stand, without writing them (a line's time is longer than a short
// string holds, and the question is asked of nearly every line).
bool rebuilds_time(std::string_view previous, std::string_view clock, std::string_view time) noexcept {
  std::size_t date_end = 0;
  std::size_t zone_start = 0;
  if (!split_time(previous, date_end, zone_start)) return false;
  return is_rendering(time, {previous.substr(0, date_end + 1), clock, previous.substr(zone_start)});
}

}  // namespace web_log

namespace {

// What a "$W|L|" record writes for `time` after a record of time `previous`: nothing for the same
// time, the time of day for the same date and zone, else the whole time, which holds a "/" so
// that it never reads as a time of day. Nothing when no record can say it.
std::optional<std::string_view> time_field(std::string_view time, std::string_view previous) {
  if (!previous.empty()) {
    if (time == previous) return std::string_view();
    std::size_t date_end = 0;
    std::size_t zone_start = 0;
    if (split_time(time, date_end, zone_start)) {
      const std::string_view clock = time.substr(date_end + 1, zone_start - date_end - 1);
      if (!clock.empty() && clock.find('/') == std::string_view::npos && rebuilds_time(previous, clock, time)) {
        return clock;
      }
    }
  }
  if (time.find('/') == std::string_view::npos) return std::nullopt;
  return time;
}

// The combined line as a "$W|L|" record reads it, when restoration gives it back exactly.
std::optional<AccessLine> read_access_line(std::string_view line) {
  if (line.size() < 10) return std::nullopt;
  const char first = line.front();
  // A "$" could be read back as a dictionary reference, so such lines stay as they are.
  if (line.find('$') != std::string_view::npos) return std::nullopt;
  if (!(unicode::ascii_lower(first) >= 'a' && unicode::ascii_lower(first) <= 'f') &&
      !(first >= '0' && first <= '9') && first != ':' && first != '.' && !unicode::is_non_ascii_byte(first)) {
    return std::nullopt;
  }
  auto f = match_access_line(line, true);
  if (!f) return std::nullopt;
  // The fields are views of the line: one without a "|" has none in its fields, which a single
  // search tells.
  if (line.find('|') != std::string_view::npos &&
      has_bar({f->ident, f->user, f->time, f->path, f->proto, f->referer, f->ua})) {
    return std::nullopt;
  }
  // The record has no empty field of its own: an empty field repeats the record before.
  if (f->referer.empty() || f->ua.empty()) return std::nullopt;
  if (!f->proto.starts_with("HTTP/") || f->proto.size() == 5) return std::nullopt;
  AccessLine a{*f, {}, f->proto.substr(5), f->tail.value_or(std::string_view()), {}};
  std::string_view before_user;
  if (f->ident != "-") {
    // Ident and user as they stand, one space between them.
    if (f->ident.data() + f->ident.size() + 1 != f->user.data()) return std::nullopt;
    a.user = std::string_view(f->ident.data(), f->ident.size() + 1 + f->user.size());
  } else {
    a.user = f->user;
    if (f->user != "-") before_user = "- ";
  }
  const std::string_view ident_user = f->ident == "-" && f->user == "-" ? std::string_view("- -") : a.user;
  const bool renders =
      a.tail.empty()
          ? is_rendering(line, {f->ip,     " ",      before_user, ident_user, " [",     f->time, "] \"",
                                f->method, " ",      f->path,     " ",        f->proto, "\" ",   f->status,
                                " ",       f->bytes, " \"",       f->referer, "\" \"",  f->ua,   "\""})
          : is_rendering(line,
                         {f->ip, " ",        before_user, ident_user, " [",  f->time,   "] \"", f->method,
                          " ",   f->path,    " ",         f->proto,   "\" ", f->status, " ",    f->bytes,
                          " \"", f->referer, "\" \"",     f->ua,      "\" ", a.tail});
  if (!renders) return std::nullopt;
  return a;
}

// The directory of a path as the readable path token names it.
// Asked twice of every access line: a plain walk back from the end, where find_last_of would
// search its set of two separators once per byte.
std::string_view path_key(std::string_view path) noexcept {
  if (path.empty() || path.back() == '/' || path.back() == '\\') return path;
  std::size_t sep = path.size() - 1;
  while (sep > 0 && path[sep] != '/' && path[sep] != '\\') --sep;
  if (sep == 0) return path;
  return path.substr(0, sep);
}

// The access lines of a text, and how often each value that a dictionary reference could stand
// for is written in their records (a field equal to the record before is not): a reference pays
// only for a value written again, since its entry is read once besides.
struct AccessPlan {
  struct Use {
    std::uint32_t count = 0;
    // The value's dictionary reference, once a record has named it: an address or a user agent
    // stands on line after line, and the dictionary's shared table (a lock and a hash of the
    // whole value) is asked once per value, not once per line. A reference never changes once
    // handed out.
    std::string reference;
    // The value's path reference, once a record has named it as a directory, for the same
    // reason: a directory stands in a log's paths line after line.
    std::string path_reference;
  };
  // Where a line's values stand in `uses`: the records ask for the same values the plan counted,
  // and an index found while counting spares a second hash of each of them per line.
  struct Slots {
    std::uint32_t ip = kNone;
    std::uint32_t ua = kNone;
    std::uint32_t referer = kNone;
    std::uint32_t directory = kNone;
  };
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::vector<std::optional<AccessLine>> lines;
  std::vector<Slots> slots;  // by line, beside `lines`
  absl::flat_hash_map<std::string_view, std::uint32_t> index;  // value -> its place in `uses`
  std::vector<Use> uses;

  // The place of a value in `uses`, made on its first call.
  std::uint32_t slot(std::string_view value) {
    const auto [it, fresh] = index.try_emplace(value, static_cast<std::uint32_t>(uses.size()));
    if (fresh) uses.emplace_back();
    return it->second;
  }
  std::uint32_t count(std::uint32_t slot) const { return slot == kNone ? 0 : uses[slot].count; }
  // The reference of the value at `slot` when it is written `least` times or more; null for one
  // written fewer times.
  const std::string* reference(DictionaryManager& manager, std::string_view value, std::uint32_t slot,
                               std::uint32_t least) {
    if (slot == kNone || uses[slot].count < least) return nullptr;
    Use& use = uses[slot];
    if (use.reference.empty()) use.reference = manager.get_or_add_macro(value);
    return &use.reference;
  }
  // Writes `path` as its readable path token (to_readable_path_token), the reference of its
  // directory asked of the dictionary once per value: the directory at `slot` is `directory`.
  void path_token(DictionaryManager& manager, std::string_view path, std::string_view directory,
                  std::uint32_t slot, std::string& out) {
    out += to_readable_path_token(path, [&](std::string_view referenced) {
      // The directory the token names is the value counted for this line wherever the two are
      // the same text; any other asks the dictionary as before.
      if (slot == kNone || referenced != directory) return manager.get_or_add_path(referenced);
      Use& use = uses[slot];
      if (use.path_reference.empty()) use.path_reference = manager.get_or_add_path(referenced);
      return use.path_reference;
    });
  }
};

// The least number of writes, and the least length, for which a value goes to the dictionary.
constexpr std::uint32_t kAddressUses = 3;
constexpr std::uint32_t kPathUses = 4;
constexpr std::uint32_t kTextUses = 2;
constexpr std::size_t kShortValue = 8;

// The line feeds of a text, sixteen bytes to a step: the plan sizes its lists by them before
// reading a slice of many thousand lines.
std::size_t count_line_feeds(std::string_view text) noexcept {
  const char* const p = text.data();
  const std::size_t n = text.size();
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  std::size_t count = 0;
  std::size_t i = 0;
  // Each byte of `lanes` counts the line feeds at its place, up to 255 blocks before they are
  // summed: a match compares as -1, so subtracting it adds one.
  while (i + 16 <= n) {
    __m128i lanes = zero;
    for (std::size_t blocks = 0; blocks < 255 && i + 16 <= n; ++blocks, i += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, lf));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
  for (; i < n; ++i) count += p[i] == '\n' ? 1 : 0;
  return count;
}

AccessPlan plan_access_lines(std::string_view text) {
  AccessPlan plan;
  // One entry per line, made in place: a slice holds thousands of lines, and a list grown by
  // doubling would move every line read so far again and again.
  const std::size_t lines = count_line_feeds(text) + 1;
  plan.lines.reserve(lines);
  plan.slots.reserve(lines);
  // Most values of a log's lines are new ones (its clients' addresses): a table sized for about
  // two per line is rarely grown, and growing it hashes every value once more.
  plan.index.reserve(2 * lines);
  plan.uses.reserve(2 * lines);
  std::size_t last = SIZE_MAX;  // where the last access line is in the list
  std::string_view last_key;    // and its path's directory
  for (const Line& line : Lines(text)) {
    std::optional<AccessLine>& a = plan.lines.emplace_back(read_access_line(line.text));
    AccessPlan::Slots& at = plan.slots.emplace_back();
    if (!a) continue;
    const AccessLine* previous = last == SIZE_MAX ? nullptr : &*plan.lines[last];
    const AccessPlan::Slots* previous_at = last == SIZE_MAX ? nullptr : &plan.slots[last];
    // A value equal to the one before stands where that one does, and is not counted again.
    const auto count = [&](std::string_view value, std::string_view before, std::uint32_t before_at) {
      if (previous && value == before) return before_at;
      const std::uint32_t slot = plan.slot(value);
      ++plan.uses[slot].count;
      return slot;
    };
    at.ip = count(a->f.ip, previous ? previous->f.ip : std::string_view(), previous ? previous_at->ip : 0);
    at.ua = count(a->f.ua, previous ? previous->f.ua : std::string_view(), previous ? previous_at->ua : 0);
    if (a->f.referer.size() > 1) {
      at.referer = count(a->f.referer, previous ? previous->f.referer : std::string_view(),
                         previous ? previous_at->referer : 0);
    }
    const std::string_view key = a->directory = path_key(a->f.path);
    at.directory = count(key, last_key, previous ? previous_at->directory : 0);
    last = plan.lines.size() - 1;
    last_key = key;
  }
  return plan;
}

// The record fields of an access line, as they stand in the line.
std::array<std::string_view, kFields> access_values(const AccessLine& a) {
  std::array<std::string_view, kFields> v;
  v[kPath] = a.f.path;
  v[kStatus] = a.f.status;
  v[kBytes] = a.f.bytes;
  v[kTime] = a.f.time;
  v[kIp] = a.f.ip;
  v[kMethod] = a.f.method;
  v[kUser] = a.user;
  v[kReferer] = a.f.referer;
  v[kAgent] = a.f.ua;
  v[kProto] = a.proto;
  return v;
}

// Writes a record of fields carried from the record before it: a field equal to the one before
// is left empty, the empty fields that end the record are left out, the time at `time_at` is
// written as given (a clock::field) and `encode` writes every other field.
template <std::size_t N, typename Encode>
void write_carried(std::string_view tag, const std::array<std::string_view, N>& v,
                   const std::array<std::string_view, N>& previous, std::size_t time_at,
                   std::string_view time, std::string& out, Encode&& encode) {
  std::size_t last = N;
  while (last > 0 && v[last - 1] == previous[last - 1]) --last;
  out += tag;
  for (std::size_t i = 0; i < last; ++i) {
    if (i > 0) out += '|';
    if (i == time_at) {
      out += time;
    } else if (v[i] != previous[i]) {
      encode(i, v[i], out);
    }
  }
}

// Any other line that opens as an access line does, "<ip> <ident> <user> [<time>] <rest>" (the
// common format, Python's http.server with its messages): an "$W|C|rest|time|ip|ident user"
// record, fields equal to the record before left empty and left out at the end.
enum PrefixField : std::size_t { kRest, kPrefixTime, kPrefixIp, kPrefixUser, kPrefixFields };

std::optional<std::array<std::string_view, kPrefixFields>> read_prefixed_line(std::string_view line) {
  if (line.size() < 12 || line.find('|') != std::string_view::npos ||
      line.find('$') != std::string_view::npos) {
    return std::nullopt;
  }
  std::array<std::string_view, kPrefixFields> v;
  const std::size_t ip_end = line.find(' ');
  if (ip_end == std::string_view::npos || ip_end == 0) return std::nullopt;
  v[kPrefixIp] = line.substr(0, ip_end);
  const bool address = std::all_of(v[kPrefixIp].begin(), v[kPrefixIp].end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
  if (!address) return std::nullopt;
  const std::size_t ident_end = line.find(' ', ip_end + 1);
  if (ident_end == std::string_view::npos || ident_end == ip_end + 1) return std::nullopt;
  const std::size_t open = line.find(" [", ident_end + 1);
  if (open == std::string_view::npos || open == ident_end + 1) return std::nullopt;
  v[kPrefixUser] = line.substr(ip_end + 1, open - ip_end - 1);
  if (std::count(v[kPrefixUser].begin(), v[kPrefixUser].end(), ' ') != 1) return std::nullopt;
  const std::size_t close = line.find("] ", open + 2);
  if (close == std::string_view::npos || close == open + 2) return std::nullopt;
  v[kPrefixTime] = line.substr(open + 2, close - open - 2);
  if (v[kPrefixTime].find(']') != std::string_view::npos) return std::nullopt;
  v[kRest] = line.substr(close + 2);
  if (v[kRest].empty()) return std::nullopt;
  return v;
}

void prefixed_record(const std::array<std::string_view, kPrefixFields>& v,
                     const std::array<std::string_view, kPrefixFields>& previous, std::string_view time,
                     std::string& out) {
  write_carried(kPrefixTag, v, previous, kPrefixTime, time, out,
                [](std::size_t, std::string_view value, std::string& to) { to += value; });
}

// An Apache error line, "[<time>] [<module:level>] [pid <pid>:tid <tid>] [client <addr>] <msg>"
// (the process and client parts each may be missing): an "$W|P|msg|time|client|level|process"
// record, with "-" for a missing part, fields equal to the record before left empty and left out
// at the end.
enum ApacheField : std::size_t {
  kApacheMsg,
  kApacheTime,
  kApacheClient,
  kApacheLevel,
  kApacheProcess,
  kApacheFields
};

// The text of the bracket that opens `rest`, which then starts after the bracket and its space.
std::optional<std::string_view> take_bracket(std::string_view& rest) {
  if (!rest.starts_with('[')) return std::nullopt;
  const std::size_t close = rest.find("] ");
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  const std::string_view inner = rest.substr(1, close - 1);
  if (inner.find('[') != std::string_view::npos || inner.find(']') != std::string_view::npos)
    return std::nullopt;
  rest.remove_prefix(close + 2);
  return inner;
}

void render_apache_line(const std::array<std::string_view, kApacheFields>& v, std::string& out) {
  out += '[';
  out += v[kApacheTime];
  out += "] [";
  out += v[kApacheLevel];
  out += "] ";
  if (!v[kApacheProcess].empty()) {
    out += "[pid ";
    out += v[kApacheProcess];
    out += "] ";
  }
  if (!v[kApacheClient].empty()) {
    out += "[client ";
    out += v[kApacheClient];
    out += "] ";
  }
  out += v[kApacheMsg];
}

std::optional<std::array<std::string_view, kApacheFields>> read_apache_error_line(std::string_view line) {
  if (line.size() < 30 || line.front() != '[' || line.find('|') != std::string_view::npos ||
      line.find('$') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = line;
  std::array<std::string_view, kApacheFields> v{};
  const auto time = take_bracket(rest);
  if (!time || clock::clock_of(*time).empty()) return std::nullopt;
  v[kApacheTime] = *time;
  const auto level = take_bracket(rest);
  if (!level || level->find(' ') != std::string_view::npos) return std::nullopt;
  v[kApacheLevel] = *level;
  if (rest.starts_with("[pid ")) {
    std::string_view probe = rest;
    const auto process = take_bracket(probe);
    if (!process) return std::nullopt;
    v[kApacheProcess] = process->substr(4);
    rest = probe;
  }
  if (rest.starts_with("[client ")) {
    std::string_view probe = rest;
    const auto client = take_bracket(probe);
    if (!client) return std::nullopt;
    v[kApacheClient] = client->substr(7);
    rest = probe;
  }
  v[kApacheMsg] = rest;
  if (rest.empty() || v[kApacheProcess] == "-" || v[kApacheClient] == "-") return std::nullopt;
  std::string back;
  render_apache_line(v, back);
  if (back != line) return std::nullopt;
  return v;
}

// An Apache error line as detection takes it: a weekday opens the time and the level is one of
// Apache's, so that an application's "[2024-05-14 08:00:01] [INFO] ..." is not taken for one.
bool is_apache_error_line(std::string_view line) {
  const auto v = read_apache_error_line(line);
  if (!v) return false;
  const std::string_view time = (*v)[kApacheTime];
  if (time.size() < 4 || time[0] < 'A' || time[0] > 'Z' || time[3] != ' ') return false;
  std::string_view level = (*v)[kApacheLevel];
  if (const std::size_t colon = level.rfind(':'); colon != std::string_view::npos)
    level.remove_prefix(colon + 1);
  static constexpr std::array<std::string_view, 8> kLevels = {"emerg", "alert",  "crit", "error",
                                                              "warn",  "notice", "info", "debug"};
  return std::find(kLevels.begin(), kLevels.end(), level) != kLevels.end() ||
         (level.starts_with("trace") && level.size() == 6 && level[5] >= '1' && level[5] <= '8');
}

void apache_record(const std::array<std::string_view, kApacheFields>& v,
                   const std::array<std::string_view, kApacheFields>& previous, std::string_view time,
                   std::string& out) {
  write_carried(
      kApacheTag, v, previous, kApacheTime, time, out,
      [](std::size_t, std::string_view value, std::string& to) { to += value.empty() ? "-" : value; });
}

// An nginx error line cut where its records write it: "<time> [<level>] <pid>#<tid>: [*<conn> ]"
// then the message, whose context ("client: ...", "request: ...", "host: ...") comes in three
// pieces, each with its ", " separator, empty when the line has none. A proxy's request piece
// names the upstream it was passed to after the request ('request: "GET /a HTTP/1.1",
// upstream: "http://10.0.0.5:8080/a"'): where the upstream's address ends with the request's
// target, the piece keeps the request alone and `upstream` the address before the target.
struct ErrorLine {
  std::string_view time, level, pid, conn, head;
  std::array<std::string_view, 3> context;  // from ", client: ", ", request: ", ", host: "
  std::string_view upstream;
};

constexpr std::string_view kUpstreamOpen = ", upstream: \"";

// The target of the request that a request piece names (', request: "GET /a?b=1 HTTP/1.1"'):
// what stands between the first and the last space within its quotes.
std::optional<std::string_view> request_target(std::string_view piece) noexcept {
  constexpr std::string_view kOpen = ", request: \"";
  if (!piece.starts_with(kOpen) || piece.size() <= kOpen.size() || piece.back() != '"') return std::nullopt;
  const std::string_view inner = piece.substr(kOpen.size(), piece.size() - kOpen.size() - 1);
  const std::size_t first = inner.find(' ');
  const std::size_t last = inner.rfind(' ');
  if (first == std::string_view::npos || last == first) return std::nullopt;
  return inner.substr(first + 1, last - first - 1);
}

// Cuts the upstream off the request piece of `e` where its address ends with the request's
// target, as the restore puts it back.
void split_upstream(ErrorLine& e) {
  const std::string_view piece = e.context[1];
  const std::size_t at = piece.find(kUpstreamOpen);
  if (at == std::string_view::npos || at == 0 || piece.back() != '"') return;
  const std::string_view request = piece.substr(0, at);
  const std::string_view address = piece.substr(at + kUpstreamOpen.size(), piece.size() - at - kUpstreamOpen.size() - 1);
  const std::optional<std::string_view> target = request_target(request);
  if (!target || target->empty() || !address.ends_with(*target)) return;
  const std::string_view base = address.substr(0, address.size() - target->size());
  // A base of "-" would read as no upstream; one with a quote would end it.
  if (base.empty() || base == "-" || base.find('"') != std::string_view::npos) return;
  e.context[1] = request;
  e.upstream = base;
}

bool all_digits(std::string_view s) noexcept {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<ErrorLine> read_error_line(std::string_view line) {
  // "2024/01/15 10:00:00 [error] 1234#0: " at least
  if (line.size() < 30 || line.find('|') != std::string_view::npos ||
      line.find('$') != std::string_view::npos) {
    return std::nullopt;
  }
  static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd [";
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !(line[i] >= '0' && line[i] <= '9') : line[i] != kShape[i]) return std::nullopt;
  }
  ErrorLine e;
  e.time = line.substr(0, 19);
  const std::size_t level_end = line.find("] ", 21);
  if (level_end == std::string_view::npos) return std::nullopt;
  e.level = line.substr(21, level_end - 21);
  if (e.level.empty() ||
      !std::all_of(e.level.begin(), e.level.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return std::nullopt;
  }
  const std::size_t pid_end = line.find(": ", level_end + 2);
  if (pid_end == std::string_view::npos) return std::nullopt;
  e.pid = line.substr(level_end + 2, pid_end - level_end - 2);
  const std::size_t hash = e.pid.find('#');
  if (hash == std::string_view::npos || !all_digits(e.pid.substr(0, hash)) ||
      !all_digits(e.pid.substr(hash + 1))) {
    return std::nullopt;
  }
  std::string_view msg = line.substr(pid_end + 2);
  if (msg.starts_with('*')) {
    const std::size_t space = msg.find(' ');
    if (space == std::string_view::npos || !all_digits(msg.substr(1, space - 1))) return std::nullopt;
    e.conn = msg.substr(1, space - 1);
    msg.remove_prefix(space + 1);
  }
  static constexpr std::array<std::string_view, 3> kKeys = {", client: ", ", request: ", ", host: "};
  std::size_t end = msg.size();
  std::array<std::size_t, 3> at{};
  std::size_t from = 0;
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    at[k] = msg.find(kKeys[k], from);
    if (at[k] != std::string_view::npos) from = at[k] + kKeys[k].size();
  }
  for (std::size_t k = kKeys.size(); k-- > 0;) {
    if (at[k] == std::string_view::npos) continue;
    e.context[k] = msg.substr(at[k], end - at[k]);
    end = at[k];
  }
  e.head = msg.substr(0, end);
  if (e.head.empty()) return std::nullopt;
  split_upstream(e);
  return e;
}

// The fields of an "$W|N|" record in their order: a field equal to the record before is left
// empty, and the empty fields that end a record are left out. A context piece the line lacks
// is "-"; one it has is written without its ", ". A line without a connection number has "-",
// and so has one without an upstream cut off its request (the last field, which records of
// lines without one end before).
enum ErrorField : std::size_t {
  kHead,
  kRequest,
  kConn,
  kErrTime,
  kClient,
  kHost,
  kLevel,
  kPid,
  kUpstream,
  kErrFields
};

std::array<std::string_view, kErrFields> error_values(const ErrorLine& e) {
  std::array<std::string_view, kErrFields> v;
  v[kHead] = e.head;
  v[kRequest] = e.context[1];
  v[kConn] = e.conn;
  v[kErrTime] = e.time;
  v[kClient] = e.context[0];
  v[kHost] = e.context[2];
  v[kLevel] = e.level;
  v[kPid] = e.pid;
  v[kUpstream] = e.upstream;
  return v;
}

// An error-record field as written: a context piece without its ", ", "-" for an absent one.
std::string_view error_field_text(std::size_t i, std::string_view value) noexcept {
  if (value.empty()) return "-";
  return i == kRequest || i == kClient || i == kHost ? value.substr(2) : value;
}

void error_line_record(const std::array<std::string_view, kErrFields>& v,
                       const std::array<std::string_view, kErrFields>& previous, std::string_view time,
                       std::string& out) {
  write_carried(kNginxTag, v, previous, kErrTime, time, out,
                [](std::size_t i, std::string_view value, std::string& to) { to += error_field_text(i, value); });
}

// The fields of the nginx error lines that report a failure, counted over the text: such a
// line's record has to hold all its words (the dispatcher keeps failure lines readable), so it
// leaves no field to the record before; a long value written again goes to the dictionary
// instead, whose entry is read once.
struct ErrorPlan {
  absl::flat_hash_map<std::string_view, std::uint32_t> uses;

  std::uint32_t count(std::string_view value) const {
    const auto it = uses.find(value);
    return it == uses.end() ? 0 : it->second;
  }
};

ErrorPlan plan_error_lines(std::string_view text) {
  ErrorPlan plan;
  for (const Line& line : Lines(text)) {
    if (!may_be_error_line(line.text) || !reports_failure(line.text)) continue;
    const auto e = read_error_line(line.text);
    if (!e) continue;
    const auto v = error_values(*e);
    for (std::size_t i = 0; i < kErrFields; ++i) {
      if (i != kHead && i != kConn && i != kLevel) ++plan.uses[error_field_text(i, v[i])];
    }
  }
  return plan;
}

// The record of an nginx error line that reports a failure: it holds nearly all the words of the
// line, as the dispatcher asks of a failure line's reformatted copy. A field equal to the record
// before is left empty only while the words of the fields written still make up the line's; the
// others are written whole or, when long and written again, as a dictionary reference, the
// message aside: it is always written.
void failure_error_record(std::string_view line, const std::array<std::string_view, kErrFields>& v,
                          const std::array<std::string_view, kErrFields>& previous, const ErrorPlan& plan,
                          DictionaryManager* manager, std::string& out) {
  std::array<std::string_view, kErrFields> texts;
  std::vector<bool> may_carry(kErrFields, false);
  for (std::size_t i = 0; i < kErrFields; ++i) {
    texts[i] = error_field_text(i, v[i]);
    may_carry[i] = i != kHead && i != kConn && !v[i].empty() && v[i] == previous[i];
  }
  // The fields that change least go first: the process, the level, the context, the time.
  const std::vector<bool> carried =
      record_words::carried_fields(line, texts, may_carry,
                                   {kPid, kLevel, kUpstream, kHost, kClient, kErrTime, kRequest});
  std::size_t last = kErrFields;
  while (last > 0 && (carried[last - 1] || (v[last - 1].empty() && previous[last - 1].empty()))) --last;
  out += kNginxTag;
  for (std::size_t i = 0; i < last; ++i) {
    if (i > 0) out += '|';
    if (carried[i]) continue;
    const std::string_view field = error_field_text(i, v[i]);
    // A value an earlier slice of the run named already costs only its reference: a failure
    // line between repeated lines is a slice of its own, where no value comes twice. The
    // message stays written: the reader of the failure reads it where the line stands.
    if (manager != nullptr && i != kHead && i != kConn && i != kLevel && field.size() > kShortValue &&
        (plan.count(field) >= kTextUses || manager->has_macro(field))) {
      out += manager->get_or_add_macro(field);
    } else {
      out += field;
    }
  }
}

// A JSON access line, one flat object a line ({"time":"...","status":200,...}), cut into its
// values and the text between them: the keys with their marks and spacing ("{\"time\":",
// ",\"status\":", "}"). Written as a "$W|K|" line of those pieces, where they differ from the
// object before, and a "$W|J|" record of its values, each value (a string with its quotes) left
// empty where it equals the object before's. A line with a "|" or a "$", a nested value or more
// than kJsonValues values stays as it is.
//
// A keys line costs about what the line it serves does: it is written only for keys that serve
// two records or more, and a line whose keys serve it alone stays as written. Keys written
// already are named again by "$W|K|<n>", the keys line n back: a server that writes a map in
// any order (Caddy's request and response headers) comes back to the same few orders, and each
// would otherwise cost its keys line again at every change.
constexpr std::size_t kJsonValues = kCutValues;
// The most keys lines back that "$W|K|<n>" may name.
constexpr std::size_t kKeysKept = 16;

using JsonLine = FieldCut;

bool is_json_space(char c) noexcept { return c == ' ' || c == '\t'; }

std::optional<JsonLine> read_json_line(std::string_view line) {
  if (line.size() < 8 || line.front() != '{' || line.back() != '}' ||
      holds_any_of(line, '|', '$', '|', '$')) {
    return std::nullopt;
  }
  JsonLine j;
  std::size_t piece = 0;
  std::size_t i = 1;
  const auto skip_space = [&] {
    while (i < line.size() && is_json_space(line[i])) ++i;
  };
  for (;;) {
    skip_space();
    if (i >= line.size() || line[i] != '"') return std::nullopt;
    const std::size_t key_end = line.find('"', i + 1);
    if (key_end == std::string_view::npos || line.substr(i + 1, key_end - i - 1).find('\\') != std::string_view::npos)
      return std::nullopt;
    i = key_end + 1;
    skip_space();
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    ++i;
    skip_space();
    if (i >= line.size()) return std::nullopt;
    j.pieces.push_back(line.substr(piece, i - piece));
    const std::size_t value = i;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') ++i;
      }
      if (i >= line.size()) return std::nullopt;
      ++i;
    } else {
      while (i < line.size() && ((line[i] >= '0' && line[i] <= '9') || (line[i] >= 'a' && line[i] <= 'z') ||
                                 line[i] == '-' || line[i] == '+' || line[i] == '.' || line[i] == 'E'))
        ++i;
      if (i == value) return std::nullopt;
    }
    j.values.push_back(line.substr(value, i - value));
    if (j.values.size() > kJsonValues) return std::nullopt;
    piece = i;
    skip_space();
    if (i < line.size() && line[i] == ',') {
      ++i;
      continue;
    }
    if (i + 1 != line.size() || line[i] != '}') return std::nullopt;
    j.pieces.push_back(line.substr(piece));
    return j;
  }
}

// How often each long value has been written in the JSON records so far (a value equal to the
// object before's is not): a value written again goes to the dictionary. Counted as the records
// are written, so that a form cut short (a summary wins) reads no line past its end.
struct JsonPlan {
  absl::flat_hash_map<std::string_view, std::uint32_t> uses;
};

// The keys lines written in a slice, the last last (at most kKeysKept).
struct JsonKeys {
  std::vector<std::vector<std::string_view>> written;

  // Writes the keys line of `pieces`, or names it where it was written; false, writing nothing,
  // where a keys line would serve only the record it stands before: `serves_again` tells whether
  // a later line has the same keys.
  bool write(const std::vector<std::string_view>& pieces, absl::FunctionRef<bool()> serves_again,
             std::string& out) {
    const auto back = std::find(written.rbegin(), written.rend(), pieces);
    if (back != written.rend()) {
      out += kJsonKeysTag;
      out += std::to_string(back - written.rbegin() + 1);
      out += '\n';
      return true;
    }
    if (!serves_again()) return false;
    out += kJsonKeysTag;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (k > 0) out += '|';
      out += pieces[k];
    }
    out += '\n';
    if (written.size() == kKeysKept) written.erase(written.begin());
    written.push_back(pieces);
    return true;
  }
};

// Writes the records of a JSON access line after those of the object before (`previous`:
// its pieces and values, empty before the first); false, writing nothing, where its keys would
// need a keys line of their own for this record alone. A failure line is not given one: its
// record would lack the keys, so it stays as it is. A `whole` record leaves no value to the one
// before.
bool json_record(const JsonLine& j, const JsonLine& previous, JsonKeys& keys,
                 absl::FunctionRef<bool()> serves_again, JsonPlan& plan, DictionaryManager* manager,
                 std::string& out, bool whole) {
  const bool same_keys = j.pieces == previous.pieces;
  if (!same_keys && !keys.write(j.pieces, serves_again, out)) return false;
  std::vector<bool> same(j.values.size());
  for (std::size_t k = 0; k < j.values.size(); ++k)
    same[k] = !whole && same_keys && previous.values[k] == j.values[k];
  std::size_t last = j.values.size();
  while (last > 0 && same[last - 1]) --last;
  out += kJsonTag;
  for (std::size_t k = 0; k < last; ++k) {
    if (k > 0) out += '|';
    if (same[k]) continue;
    const std::string_view v = j.values[k];
    if (manager != nullptr && v.size() > kShortValue && plan.uses[v]++ + 1 >= kTextUses) {
      out += manager->get_or_add_macro(v);
    } else {
      out += v;
    }
  }
  return true;
}

// Writes the "$W|L|" record of an access line after the record whose fields are `previous`
// (empty views before the first), with `time` as `time_field` gives it.
void access_record(const AccessLine& a, const AccessPlan::Slots& slots, AccessPlan& plan,
                   DictionaryManager* manager, std::string_view time, const std::array<std::string_view, kFields>& previous,
                   std::string_view previous_tail, std::string& out) {
  const std::array<std::string_view, kFields> v = access_values(a);
  // A tail equal to the record before's (nginx's forwarded-for "-" on every line) is left out
  // with the other fields: the record says so by its tag.
  const bool same_tail = !a.tail.empty() && a.tail == previous_tail;
  std::size_t last = kFields;  // one past the last field written
  if (a.tail.empty() || same_tail) {
    while (last > 0 && v[last - 1] == previous[last - 1]) --last;
  }
  out += same_tail ? kTailTag : kLineTag;
  for (std::size_t i = 0; i < last; ++i) {
    if (i > 0) out += '|';
    const std::string_view value = v[i];
    if (i == kTime) {
      out += time;
    } else if (value == previous[i]) {
      // the field of the record before
    } else if (manager == nullptr) {
      out += value;
    } else if (i == kPath) {
      const std::string_view dir = a.directory;
      if (dir.size() > kShortValue && plan.count(slots.directory) >= kPathUses) {
        plan.path_token(*manager, value, dir, slots.directory, out);
      } else {
        out += value;
      }
    } else if (const std::string* reference =
                   i == kIp && value.size() > 4 ? plan.reference(*manager, value, slots.ip, kAddressUses)
                   : (i == kReferer || i == kAgent) && value.size() > kShortValue
                       ? plan.reference(*manager, value, i == kReferer ? slots.referer : slots.ua, kTextUses)
                       : nullptr) {
      out += *reference;
    } else {
      out += value;
    }
  }
  if (!a.tail.empty() && !same_tail) {
    out += '|';
    out += a.tail;
  }
}

// No per-line text of `text` is shorter than this: a record holds its tag, its bars and at
// least a byte of most fields (three of the status), however short the dictionary makes them;
// other lines stay whole.
std::size_t per_line_floor(std::string_view text) {
  constexpr std::size_t kShortestRecord = 20;
  std::size_t floor = 0;
  for (const Line& line : Lines(text)) floor += std::min(line.text.size(), kShortestRecord) + line.end.size();
  return floor;
}

// --- Restoration ----------------------------------------------------------------------------

bool is_dict_line(std::string_view line) noexcept {
  return line.starts_with(kDictIp) || line.starts_with(kDictUa);
}

// The start of the next line at or after `from` that begins with "$W|" or "!$W|", or npos. The
// scan jumps from "|" to "|": the bar is rare outside the plugin's own records.
std::size_t next_own_line(std::string_view text, std::size_t from,
                          const RestoreAllowance::Offsets* dollars = nullptr) noexcept {
  const char* const base = text.data();
  const std::size_t size = text.size();
  if (dollars != nullptr) {
    // The same lines found from the text's list of "$" instead of its "|".
    for (auto it = RestoreAllowance::first_at(*dollars, from); it != dollars->end(); ++it) {
      std::size_t start = it->at;
      if (start + 2 >= size || it->around[1] != 'W' || it->around[2] != '|') continue;
      if (start > from && it->before() == '!') --start;
      if (start == 0 || base[start - 1] == '\n') return start;
    }
    return std::string_view::npos;
  }
  for (std::size_t pos = from + 2; pos < size;) {
    const void* hit = std::memchr(base + pos, '|', size - pos);
    if (hit == nullptr) return std::string_view::npos;
    const std::size_t bar = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    pos = bar + 1;
    if (bar < from + 2 || base[bar - 1] != 'W' || base[bar - 2] != '$') continue;
    std::size_t start = bar - 2;
    if (start > from && base[start - 1] == '!') --start;
    if (start == 0 || base[start - 1] == '\n') return start;
  }
  return std::string_view::npos;
}

// The tokens of one summary. At each position the longest defined token wins ("$IP10" over
// "$IP1"); the lookup tries each distinct token length once, longest first, so a crafted
// dictionary line with many entries costs no more than a few of them per byte.
struct TokenScope {
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::size_t> lengths;  // distinct key lengths, longest first
  std::array<bool, 256> first_bytes{};

  void seal() {
    lengths.clear();
    first_bytes.fill(false);
    for (const auto& [k, v] : values) {
      lengths.push_back(k.size());
      first_bytes[static_cast<unsigned char>(k.front())] = true;
    }
    std::sort(lengths.begin(), lengths.end(), std::greater<>());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  }
  bool empty() const noexcept { return values.empty(); }
  const std::string* find(std::string_view key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
  }
  // Each value put back counts against the call's allowance; past it tokens stay as written.
  void replace_in(std::string_view line, RecordResolver& allowance, std::string& out) const {
    std::size_t i = 0;
    while (i < line.size()) {
      const std::string* hit = nullptr;
      std::size_t len = 0;
      if (first_bytes[static_cast<unsigned char>(line[i])]) {
        for (std::size_t l : lengths) {
          if (l > line.size() - i) continue;
          if ((hit = find(line.substr(i, l))) != nullptr) {
            len = l;
            break;
          }
        }
      }
      if (hit != nullptr && allowance.take(hit->size())) {
        out += *hit;
        i += len;
      } else {
        out += line[i++];
      }
    }
  }
};

// Reads the entries of one dictionary line into the scope.
void read_dict_line(std::string_view line, TokenScope& scope) {
  std::string_view rest = unicode::trim_end(line.substr(kDictIp.size()));
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(',', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view entry = rest.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = unicode::trim(entry.substr(0, eq));
    if (key.empty()) continue;
    std::string_view value = unicode::trim(entry.substr(eq + 1));
    if (value.ends_with(')') && value.find('(') != std::string_view::npos)
      value = value.substr(0, value.rfind('('));
    scope.values.insert_or_assign(std::string(key), std::string(value));
  }
}

// The first `c` in `text` at or after `from`, or npos. Record fields are mostly a few bytes,
// where a plain walk costs less than a library call; a longer rest goes to memchr.
std::size_t find_byte(std::string_view text, char c, std::size_t from = 0) noexcept {
  const std::size_t size = text.size();
  const std::size_t walk = std::min(size, from + 16);
  for (std::size_t i = from; i < walk; ++i) {
    if (text[i] == c) return i;
  }
  if (walk == size) return std::string_view::npos;
  const void* hit = std::memchr(text.data() + walk, c, size - walk);
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// The line cut at "|" into at most N parts, the last keeping the rest of the line; the number of
// parts found. A record is read sixteen bytes at a time where the processor allows: records
// are most of a large access log's restore.
template <std::size_t N>
std::size_t split_bars(std::string_view line, std::array<std::string_view, N>& parts) {
  static_assert(N >= 2, "a split keeps room for the part after the last bar");
  std::size_t n = 0;
  std::size_t start = 0;
  for_each_byte(line, '|', [&](std::size_t at) {
    parts[n++] = line.substr(start, at - start);
    start = at + 1;
    return n + 1 == N;
  });
  parts[n++] = line.substr(start);
  return n;
}

bool has_dollar(std::string_view value) noexcept { return find_byte(value, '$') != std::string_view::npos; }

// A record value with its dictionary references put back: the value itself, a value the
// resolver keeps, or `spare` holding the value. Each lives as long as the value, the resolver
// and `spare`.
std::string_view resolved_value(std::string_view value, RecordResolver& references, std::string& spare) {
  if (!has_dollar(value)) return value;
  // The usual value is one reference, or a directory reference followed by "/" and a name: one
  // lookup, where resolving the whole text would scan it pass by pass.
  if (value.front() == '$') {
    const std::size_t end = reference_run_end(value, 0);
    const std::string_view rest = value.substr(end);
    if (!has_dollar(rest)) {
      if (const std::string* v = references.resolve(value.substr(0, end))) {
        if (rest.empty()) return *v;
        spare.assign(*v);
        spare += rest;
        return spare;
      }
    }
  }
  return references.resolve_or_self(value);
}

// A record value with its token or dictionary references put back.
void append_value(std::string& out, std::string_view value, const TokenScope* scope,
                  RecordResolver& references) {
  if (scope != nullptr) {
    if (const std::string* v = scope->find(value); v != nullptr && references.take(v->size())) {
      out += *v;
      return;
    }
  }
  std::string spare;
  out += resolved_value(value, references, spare);
}

bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_word(std::string_view s) noexcept {
  static constexpr auto kSpace = [] {
    std::array<bool, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = is_ascii_space(static_cast<char>(c));
    return t;
  }();
  for (char c : s) {
    if (kSpace[static_cast<unsigned char>(c)]) return false;
  }
  return !s.empty();
}

// Restoration takes only records of the shape compression writes: a line that merely starts
// with the tag (a pasted compressed text, say) stays as it is.
bool restore_access(std::string_view line, const TokenScope& scope, RecordResolver& references,
                    std::string& out) {
  std::array<std::string_view, 10> p;
  if (split_bars(line, p) < 10) return false;
  const bool method = !p[4].empty() && std::all_of(p[4].begin(), p[4].end(), is_upper);
  if (!is_word(p[2]) || p[3].empty() || !method || !is_word(p[5]) || !is_word(p[6]) || !is_word(p[7])) {
    return false;
  }
  append_value(out, p[2], &scope, references);
  out += " - - [";
  out += p[3];
  out += "] \"";
  out += p[4];
  out += ' ';
  append_value(out, p[5], nullptr, references);
  out += " HTTP/1.1\" ";
  out += p[6];
  out += ' ';
  out += p[7];
  out += " \"";
  out += p[8];
  out += "\" \"";
  append_value(out, p[9], &scope, references);
  out += '"';
  return true;
}

bool restore_error(std::string_view line, std::string& out) {
  std::array<std::string_view, 5> p;
  if (split_bars(line, p) != 5) return false;
  std::string head(p[2]);
  head += " [";
  head += p[3];
  head += "] 0#0: *0 ";
  const auto f = match_error_line(head);
  if (!f || f->time != p[2] || f->level != p[3] || !f->msg.empty()) return false;
  render_error_line(out, p[2], p[3], p[4]);
  return true;
}

// The fields of the record read last and the buffers the next one is read into: a record is
// read into `next`, which takes the place of `now` once the record is whole, so that reading a
// log reuses the same strings instead of making ten new ones a line.
template <std::size_t N>
struct Carried {
  std::array<std::string, N> now, next;

  void take_next() noexcept { now.swap(next); }
};

// Reads the fields of a record that write_carried wrote into `v`: an empty or missing field is the one
// before, the time at `time_at` goes through clock::read and `decode` reads every other field. False for a
// record of more fields or a time it cannot rebuild.
// A field that starts with "$" is a dictionary reference, read through `references` when given (no
// line with a "$" of its own gets a record).
template <std::size_t N, typename Decode>
bool read_carried(std::string_view line, Carried<N>& carried, std::size_t time_at, Decode&& decode,
                  RecordResolver* references = nullptr) {
  std::array<std::string_view, N + 2> p;
  const std::size_t n = split_bars(line, p);
  if (n > N + 2) return false;
  for (std::size_t i = 0; i < N; ++i) {
    std::string_view field = i + 2 < n ? p[i + 2] : std::string_view();
    if (references != nullptr && field.starts_with('$')) field = references->resolve_or_self(field);
    std::string& v = carried.next[i];
    v.clear();
    if (i == time_at) {
      auto time = clock::read(field, carried.now[time_at]);
      if (!time) return false;
      v = std::move(*time);
    } else if (field.empty()) {
      v = carried.now[i];
    } else {
      decode(i, field, v);
    }
  }
  return true;
}

// The fields of the "$W|L|" record read last, as views: of the text being restored, of the
// resolver's values, or of one of two buffers per field, one held by the record before and the
// other free for the next record. Access logs run to millions of records; carrying views
// instead of copies keeps each one to a few stores.
struct CarriedAccess {
  std::array<std::string_view, kFields> now{}, next{};
  std::array<std::array<std::string, 2>, kFields> buffers;
  std::array<std::int8_t, kFields> held{}, next_held{};  // the buffer a view is of, or -1
  std::string_view tail;  // of the record before: a view of the text being restored

  CarriedAccess() {
    held.fill(-1);
    next_held.fill(-1);
  }
  // The buffer of field `i` that the record before does not hold, emptied.
  std::string& spare(std::size_t i, std::int8_t& index) {
    index = held[i] == 0 ? 1 : 0;
    std::string& b = buffers[i][static_cast<std::size_t>(index)];
    b.clear();
    return b;
  }
  void take_next() noexcept {
    now = next;
    held = next_held;
  }
};

// A "$W|L|" record rebuilt as its access line; `carried` holds the fields of the record
// before (all empty before the first) and takes this one's.
bool restore_line(std::string_view line, RecordResolver& references, CarriedAccess& carried, bool same_tail,
                  std::string& out) {
  std::array<std::string_view, kFields + 3> p;
  const std::size_t n = split_bars(line, p);
  // The restore's passes before this one leave the references of these records to it (see
  // infra_tools_common): every field that holds one is read through `references` before it is
  // judged or rebuilt. One look for "$" spares that to a record without any.
  const bool references_left = find_byte(line, '$', 1) != std::string_view::npos;
  std::array<std::string_view, kFields>& v = carried.next;
  std::array<bool, kFields> fresh{};  // a field of this record, not carried from the one before
  std::string resolved_time;  // the time field's value, when it is a reference
  for (std::size_t i = 0; i < kFields; ++i) {
    std::string_view field = i + 2 < n ? p[i + 2] : std::string_view();
    std::int8_t& held = carried.next_held[i];
    held = -1;
    fresh[i] = !field.empty();
    if (references_left && (i == kTime || i == kStatus || i == kBytes || i == kMethod || i == kProto) &&
        has_dollar(field)) {
      // A view of a value the resolver keeps, or of the scratch string: a time read from it is
      // rebuilt into a buffer of its own below, anything else is kept in the field's buffer.
      field = resolved_value(field, references, resolved_time);
      const bool rebuilt = i == kTime && field.find('/') == std::string_view::npos;
      if (!rebuilt && !field.empty() && field.data() == resolved_time.data()) {
        std::int8_t index = 0;
        std::string& spare = carried.spare(i, index);
        spare.assign(field);
        field = spare;
        held = index;
      }
    }
    if (field.empty()) {
      v[i] = carried.now[i];
      held = carried.held[i];
    } else if (i == kTime) {
      if (field.find('/') != std::string_view::npos) {
        v[i] = field;  // `held` says whose buffer it is
      } else {
        std::string& time = carried.spare(i, held);
        if (!rebuild_time(carried.now[kTime], field, time)) return false;
        v[i] = time;
      }
    } else if (i == kStatus || i == kBytes || i == kMethod || i == kProto) {
      v[i] = field;
    } else if (!references_left) {
      v[i] = field;
    } else {
      std::int8_t index = 0;
      std::string& spare = carried.spare(i, index);
      v[i] = resolved_value(field, references, spare);
      if (v[i].data() == spare.data()) held = index;
    }
    if (v[i].empty()) return false;
  }
  if (same_tail && (n == kFields + 3 || carried.tail.empty())) return false;
  const std::string_view tail = same_tail ? carried.tail : n == kFields + 3 ? p[kFields + 2] : std::string_view();
  // A carried field passed these checks with the record it came from.
  const auto word = [&](std::size_t i) { return !fresh[i] || is_word(v[i]); };
  const bool method = !fresh[kMethod] || std::all_of(v[kMethod].begin(), v[kMethod].end(), is_upper);
  if (!method || !word(kIp) || !word(kPath) || !word(kStatus) || !word(kBytes)) return false;
  const bool bare_user = v[kUser] == "-";
  const bool lone_user = !bare_user && find_byte(v[kUser], ' ') == std::string_view::npos;
  const std::string_view user_lead = bare_user || lone_user ? " - " : " ";
  // The line's length first, then its pieces copied in place: one growth of `out` a line. The
  // 21 bytes are those of the line's fixed text: ' [', '] "', ' ', ' HTTP/', '" ', ' ', ' "',
  // '" "' and '"'.
  std::size_t size = 21 + user_lead.size() + (tail.empty() ? 0 : tail.size() + 1);
  for (std::string_view f : v) size += f.size();
  const std::size_t start = out.size();
  out.resize(start + size);
  char* w = out.data() + start;
  const auto put = [&w](std::string_view piece) {
    std::memcpy(w, piece.data(), piece.size());
    w += piece.size();
  };
  const auto put_fixed = [&w]<std::size_t K>(const char(&piece)[K]) {
    std::memcpy(w, piece, K - 1);
    w += K - 1;
  };
  put(v[kIp]);
  put(user_lead);
  put(v[kUser]);
  put_fixed(" [");
  put(v[kTime]);
  put_fixed("] \"");
  put(v[kMethod]);
  put_fixed(" ");
  put(v[kPath]);
  put_fixed(" HTTP/");
  put(v[kProto]);
  put_fixed("\" ");
  put(v[kStatus]);
  put_fixed(" ");
  put(v[kBytes]);
  put_fixed(" \"");
  put(v[kReferer]);
  put_fixed("\" \"");
  put(v[kAgent]);
  put_fixed("\"");
  if (!tail.empty()) {
    put_fixed(" ");
    put(tail);
  }
  carried.tail = tail;
  carried.take_next();
  return true;
}

// An "$W|N|" record rebuilt as its nginx error line; `carried` holds the fields of the record
// before (all empty before the first) and takes this one's.
bool restore_error_line(std::string_view line, RecordResolver& references, Carried<kErrFields>& carried,
                        std::string& out) {
  const std::array<std::string, kErrFields>& v = carried.next;
  const bool read = read_carried(
      line, carried, kErrTime,
      [](std::size_t i, std::string_view field, std::string& to) {
        if (field == "-") return;
        if (i == kRequest || i == kClient || i == kHost) to = ", ";
        to += field;
      },
      &references);
  if (!read) return false;
  if (v[kHead].empty() || v[kLevel].empty() || v[kPid].empty() || !is_word(v[kPid]) || !is_word(v[kLevel])) {
    return false;
  }
  if (!v[kConn].empty() && !all_digits(v[kConn])) return false;
  std::optional<std::string_view> target;
  if (!v[kUpstream].empty()) {
    target = request_target(v[kRequest]);
    if (!target) return false;
  }
  out += v[kErrTime];
  out += " [";
  out += v[kLevel];
  out += "] ";
  out += v[kPid];
  out += ": ";
  if (!v[kConn].empty()) {
    out += '*';
    out += v[kConn];
    out += ' ';
  }
  out += v[kHead];
  out += v[kClient];
  out += v[kRequest];
  if (target) {
    out += kUpstreamOpen;
    out += v[kUpstream];
    out += *target;
    out += '"';
  }
  out += v[kHost];
  carried.take_next();
  return true;
}

// The pieces of the JSON objects that follow a "$W|K|" line, and the values of the last
// "$W|J|" record; the last kKeysKept keys lines read, the last last, for "$W|K|<n>" to name.
// Shared, so that naming a keys line again copies none of it.
struct CarriedJson {
  using Pieces = std::shared_ptr<const std::vector<std::string>>;
  Pieces pieces;  // none before the first keys line
  std::vector<std::string> values;
  std::deque<Pieces> read;

  void take(Pieces keys) {
    values.assign(keys->size() - 1, std::string());
    pieces = std::move(keys);
  }
};

bool read_json_keys(std::string_view line, CarriedJson& carried) {
  const std::string_view rest = line.substr(kJsonKeysTag.size());
  if (!rest.empty() && rest.size() <= 2 && is_ascii_digits(rest)) {
    // A keys line read before, n back, as the compressor writes n: no leading zero.
    if (rest.front() == '0') return false;
    std::size_t n = 0;
    for (char c : rest) n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n > carried.read.size()) return false;
    carried.take(carried.read[carried.read.size() - n]);
    return true;
  }
  const auto f = line_records::split_fields(rest, kJsonValues + 2);
  if (f.size() < 2 || f.size() > kJsonValues + 1) return false;
  auto keys = std::make_shared<const std::vector<std::string>>(f.begin(), f.end());
  if (carried.read.size() == kKeysKept) carried.read.pop_front();
  carried.read.push_back(keys);
  carried.take(std::move(keys));
  return true;
}

// A "$W|J|" record rebuilt as its JSON line; a value left empty is the one of the record before
// (none before the first record after a "$W|K|" line).
bool restore_json(std::string_view line, RecordResolver& references, CarriedJson& carried, std::string& out) {
  if (!carried.pieces) return false;
  const std::vector<std::string>& pieces = *carried.pieces;
  const std::size_t n = carried.values.size();
  const auto f = line_records::split_fields(line.substr(kJsonTag.size()), n + 1);
  if (f.size() > n) return false;
  std::vector<std::string> values = carried.values;
  for (std::size_t k = 0; k < n; ++k) {
    const std::string_view field = k < f.size() ? f[k] : std::string_view();
    if (field.empty()) {
      if (values[k].empty()) return false;
    } else {
      values[k] = field.starts_with('$') ? references.resolve_or_self(field) : field;
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    out += pieces[k];
    out += values[k];
  }
  out += pieces[n];
  carried.values = std::move(values);
  return true;
}

// An "$W|C|" record rebuilt as its line; `carried` holds the fields of the record before (all
// empty before the first) and takes this one's.
bool restore_prefixed(std::string_view line, Carried<kPrefixFields>& carried, std::string& out) {
  const std::array<std::string, kPrefixFields>& v = carried.next;
  const bool read = read_carried(line, carried, kPrefixTime,
                                 [](std::size_t, std::string_view field, std::string& to) { to = field; });
  if (!read || std::any_of(v.begin(), v.end(), [](const std::string& f) { return f.empty(); })) return false;
  if (!is_word(v[kPrefixIp]) || std::count(v[kPrefixUser].begin(), v[kPrefixUser].end(), ' ') != 1)
    return false;
  out += v[kPrefixIp];
  out += ' ';
  out += v[kPrefixUser];
  out += " [";
  out += v[kPrefixTime];
  out += "] ";
  out += v[kRest];
  carried.take_next();
  return true;
}

// An "$W|P|" record rebuilt as its Apache error line; `carried` holds the fields of the record
// before (all empty before the first) and takes this one's.
bool restore_apache(std::string_view line, Carried<kApacheFields>& carried, std::string& out) {
  const std::array<std::string, kApacheFields>& v = carried.next;
  const bool read =
      read_carried(line, carried, kApacheTime, [](std::size_t i, std::string_view field, std::string& to) {
        // "-" is a missing process or client part; a message or a level may be "-"
        // itself.
        if (field != "-" || i == kApacheMsg || i == kApacheLevel) to = field;
      });
  if (!read) return false;
  if (v[kApacheMsg].empty() || v[kApacheLevel].empty()) return false;
  std::array<std::string_view, kApacheFields> views;
  for (std::size_t i = 0; i < kApacheFields; ++i) views[i] = v[i];
  render_apache_line(views, out);
  carried.take_next();
  return true;
}

}  // namespace

WebLogPlugin::WebLogPlugin()
    : combined_re_(combined_pattern()),
      common_re_(common_pattern()),
      nginx_error_re_(nginx_error_pattern()),
      uvicorn_re_(uvicorn_pattern()),
      envoy_re_(envoy_pattern()),
      alb_re_(alb_pattern()),
      stream_export_re_(stream_export_pattern()),
      table_row_re_(table_row_pattern()) {}

namespace {

// Detection claims only a text with a line it reads, and each way to such a line holds one of
// these words: a W3C field list opens with "#Fields:"; a CSV header names a "message" or
// "status" column (spelt so once its quotes are taken out, so with a quote when it is not
// spelt so as written); an access record without a header before it quotes its request, and a
// record read by a header needs that header; an nginx error line has its "[level]" (and
// "pid#tid"), an Apache error line opens with "[". Of the layouts cut into values, nginx's
// key=value lines name their status, HAProxy's logs bracket their date, Caddy's quote their keys
// and Squid's name the hierarchy code ("HIER_DIRECT"). A text without any of them has no hit and
// is never claimed. A bare "#" stands in every "(#123)" of a commit history's subjects, which
// asked detection about each of them for nothing.
constexpr std::string_view kDetectWords[] = {"\"", "#fields:", "[", "hier_", "message", "status"};

}  // namespace

std::span<const std::string_view> WebLogPlugin::detect_words() const { return kDetectWords; }

Detection WebLogPlugin::detect(const Slice& slice) const {
  std::optional<CsvState> w3c;
  std::optional<CsvState> csv;
  std::size_t lines = 0;
  std::size_t hits = 0;
  for_each_line(slice.view(), [&](std::string_view line) {
    ++lines;
    const std::string_view t = unicode::trim(line);
    if (auto fields = w3c_header(t)) {
      w3c = std::move(fields);
      ++hits;
    } else if (t.starts_with('#')) {
      // a comment, or a field list without a method and a status
    } else if (auto header = csv_header(t)) {
      csv = std::move(header);
      ++hits;
    } else if (const auto r = read_record(line, csv ? &*csv : nullptr, w3c ? &*w3c : nullptr);
               r && r->proven_access) {
      // An application's JSON line that merely names a request (a method and a status, no path
      // or no client) is no access record: its stream goes to the JSON plugins, whose shared-keys
      // form suits it, rather than to records this plugin may not summarise.
      ++hits;
    } else if (may_be_error_line(line) && match_error_line(line)) {
      ++hits;
    } else if (line.starts_with('[') && is_apache_error_line(line)) {
      ++hits;
    } else if (read_access_layout_line(line)) {
      ++hits;
    }
    return lines == kDetectLines;
  });
  if (lines == 0) return {false, 0.0f};
  const float ratio = static_cast<float>(hits) / static_cast<float>(lines);
  return {ratio >= kDetectShare, std::min(ratio + 0.2f, 1.0f)};
}

namespace {

// A field value that no line gives: no field holds a line end.
constexpr std::string_view kNoField = "\n";

// A line that reports no failure and that the per-line form cuts into values: a JSON access
// line, or a line of a layout read strictly (`access`: the line is a combined access line, which
// has a record of its own instead). `whole` where its record names all its values (a request
// answered with an error); `as_written` where the line stays as it is instead: its values stand
// between single spaces, and a record naming them all would be the line itself with a tag and a
// "|" for each space.
struct CutLine {
  FieldCut cut;
  bool whole = false;
  bool as_written = false;
};

std::optional<CutLine> cut_line(std::string_view line, bool access) {
  if (line.starts_with('{')) {
    if (auto j = read_json_line(line)) return CutLine{std::move(*j)};
  }
  if (access) return std::nullopt;
  auto l = read_access_layout_line(line);
  if (!l) return std::nullopt;
  return CutLine{std::move(l->cut), l->error_answer, l->error_answer && l->spaced_values};
}

// The lines of a slice as the per-line form cuts them, asked in order; and, where the form asks
// whether keys serve a later record, read ahead as far as it takes to find one. The lines read
// ahead are counted by their keys, and the first of them kept for the form: a log whose keys
// stay the same reads each line once, and no line is read more than twice.
class CutLines {
 public:
  CutLines(std::string_view text, const AccessPlan& plan, const std::vector<std::string_view>& failures)
      : plan_(plan), failures_(failures), ahead_(Lines(text).begin()), end_(Lines(text).end()) {}

  // The cut of line number `at`, `line`; lines that report a failure are not asked.
  std::optional<CutLine> cut(std::size_t at, const Line& line) {
    if (at >= ahead_at_) return cut_line(line.text, plan_.lines[at].has_value());
    while (!kept_.empty() && kept_.front().first < at) kept_.pop_front();
    std::optional<CutLine> c;
    if (!kept_.empty() && kept_.front().first == at) {
      c = std::move(kept_.front().second);
      kept_.pop_front();
    } else {
      c = cut_line(line.text, plan_.lines[at].has_value());
    }
    // Counted when read ahead: the count is of the lines after the ones asked.
    if (c && !c->as_written) {
      if (const auto it = counts_.find(c->cut.pieces); it != counts_.end() && it->second > 0) --it->second;
    }
    return c;
  }

  // Whether a line after line number `at` is cut with the keys `pieces`.
  bool serves_again(std::size_t at, const std::vector<std::string_view>& pieces) {
    if (!failure_at_) failure_at_.emplace(failures_);
    for (; ahead_at_ <= at && ahead_ != end_; ++ahead_at_) ++ahead_;
    for (;;) {
      if (const auto it = counts_.find(pieces); it != counts_.end() && it->second > 0) return true;
      if (ahead_ == end_) return false;
      const Line& line = *ahead_;
      std::optional<CutLine> c;
      if (!failure_at_->reports_failure(line)) c = cut_line(line.text, plan_.lines[ahead_at_].has_value());
      if (c && !c->as_written) ++counts_[c->cut.pieces];
      if (kept_.size() < kKept) kept_.emplace_back(ahead_at_, std::move(c));
      ++ahead_;
      ++ahead_at_;
    }
  }

 private:
  static constexpr std::size_t kKept = 64;  // lines read ahead kept for the form; later ones are read again

  const AccessPlan& plan_;
  const std::vector<std::string_view>& failures_;
  std::optional<FailureLineCursor> failure_at_;  // of the lines read ahead
  Lines::iterator ahead_, end_;
  std::size_t ahead_at_ = 0;  // the number of the line `ahead_` stands at
  absl::flat_hash_map<std::vector<std::string_view>, std::uint32_t> counts_;
  std::deque<std::pair<std::size_t, std::optional<CutLine>>> kept_;
};

// The per-line form. Stops once the form is longer than `limit` (a summary that wins anyway),
// and then sets `stopped`. `error_records` is set where it wrote a record of an nginx error line.
std::string per_line_records(std::string_view text, AccessPlan& plan, const DictionaryEngine& engine,
                             std::size_t limit, bool& error_records, bool& stopped) {
  DictionaryManager* const manager = engine.manager().get();
  std::string out;
  out.reserve(text.size());
  std::array<std::string_view, kFields> previous{};               // the fields of the last record written
  std::string_view previous_tail;                                 // and its tail
  std::array<std::string_view, kErrFields> error_previous{};      // and of the last error record
  // The record before this slice's first, in the restore, may have named an upstream: the
  // first record says whether it has one.
  error_previous[kUpstream] = kNoField;
  std::array<std::string_view, kPrefixFields> prefix_previous{};  // and of the last other one
  std::array<std::string_view, kApacheFields> apache_previous{};  // and of the last Apache error
  std::optional<ErrorPlan> error_plan;  // made at the first nginx error line that reports a failure
  JsonPlan json_plan;        // the values the JSON records have written
  JsonLine json_previous;    // the pieces and values of the last JSON record
  JsonKeys json_keys;        // the keys lines written
  std::size_t at = 0;
  const std::vector<std::string_view> failures = failure_lines(text);
  FailureLineCursor failure_at(failures);
  CutLines cut_lines(text, plan, failures);
  for (const Line& line : Lines(text)) {
    if (out.size() > limit) {
      stopped = true;
      break;
    }
    const std::size_t number = at;
    const std::optional<AccessLine>& a = plan.lines[at];
    const AccessPlan::Slots& slots = plan.slots[at++];
    // A line that reports a failure is written against a record whose fields no line holds, so
    // that it names every field and its whole time: the reader of the error needs them on its own
    // line. Restoring it still carries the fields to the records after it.
    const bool whole = failure_at.reports_failure(line);
    const auto against = [whole](const auto& fields) {
      if (!whole) return fields;
      std::decay_t<decltype(fields)> none;
      none.fill(kNoField);
      return none;
    };
    if (!whole) {
      // The other layouts go the way of the JSON lines; a request answered with an error names
      // all its values, none left to the line before. A line that stays as written leaves the
      // next record to follow the one before it.
      if (auto c = cut_lines.cut(number, line)) {
        if (!c->as_written) {
          const auto serves_again = [&] { return cut_lines.serves_again(number, c->cut.pieces); };
          if (json_record(c->cut, json_previous, json_keys, serves_again, json_plan, manager, out,
                          c->whole)) {
            json_previous = std::move(c->cut);
            out += line.end;
            continue;
          }
        }
        out += line.full();
        continue;
      }
    }
    if (a) {
      const auto v = access_values(*a);
      // An empty field repeats the record before: a line with an empty field stays whole.
      const bool writable = std::all_of(v.begin(), v.end(), [](std::string_view f) { return !f.empty(); });
      auto before = against(previous);
      // A request answered with an error names its path and status on its own line, even where
      // they equal the record before's: the reader of the log looks for those lines.
      if (a->f.status.starts_with('4') || a->f.status.starts_with('5')) {
        before[kPath] = kNoField;
        before[kStatus] = kNoField;
      }
      const auto time = writable ? time_field(a->f.time, before[kTime]) : std::nullopt;
      if (time) {
        access_record(*a, slots, plan, manager, *time, before, whole ? kNoField : previous_tail, out);
        previous = v;
        previous_tail = a->tail;
        out += line.end;
        continue;
      }
    } else if (const auto c = read_prefixed_line(line.text)) {
      const auto before = against(prefix_previous);
      if (const auto time = clock::field((*c)[kPrefixTime], before[kPrefixTime])) {
        prefixed_record(*c, before, *time, out);
        prefix_previous = *c;
        out += line.end;
        continue;
      }
    } else if (const auto p = read_apache_error_line(line.text)) {
      const auto before = against(apache_previous);
      if (const auto time = clock::field((*p)[kApacheTime], before[kApacheTime])) {
        apache_record(*p, before, *time, out);
        apache_previous = *p;
        out += line.end;
        continue;
      }
    } else if (may_be_error_line(line.text)) {
      if (const auto e = read_error_line(line.text)) {
        const auto v = error_values(*e);
        if (whole) {
          if (!error_plan) error_plan = plan_error_lines(text);
          failure_error_record(line.text, v, error_previous, *error_plan, manager, out);
          error_records = true;
          error_previous = v;
          out += line.end;
          continue;
        }
        if (const auto time = clock::field(e->time, error_previous[kErrTime])) {
          error_line_record(v, error_previous, *time, out);
          error_records = true;
          error_previous = v;
          out += line.end;
          continue;
        }
      }
    }
    out += line.full();
  }
  return out;
}

}  // namespace

// The repeats of a line reporting a failure that its records keep. Its record is written nearly
// whole, though its time, process, client and host stand as references or are left out: about
// half of what the line's reference entry costs (the line once more). Records are written while
// they have cost less than the entry would, as one rents until the rent paid reaches the price:
// two of them, and the reference from the third repeat on.
constexpr std::uint32_t kFailureRepeatsKept = 2;

std::uint32_t WebLogPlugin::repeats_kept(std::string_view line) const {
  bool record = false;
  if (const std::optional<AccessLine> a = read_access_line(line)) {
    // A record that could follow any other: no empty field (an empty field repeats the record
    // before), and a time that may be written whole.
    const auto v = access_values(*a);
    record = std::none_of(v.begin(), v.end(), [](std::string_view f) { return f.empty(); }) &&
             a->f.time.find('/') != std::string_view::npos;
  } else if (may_be_error_line(line)) {
    record = read_error_line(line).has_value();
  } else if (const auto c = read_prefixed_line(line)) {
    // Any other line that opens as an access line does (Python's http.server, its messages):
    // its record leaves out the client and time the record before names, as an nginx error
    // line's does. A combined line whose record would have an empty field is none of those.
    record = !match_access_line(line, true) && clock::field((*c)[kPrefixTime], {}).has_value();
  } else if (const auto p = read_apache_error_line(line)) {
    record = clock::field((*p)[kApacheTime], {}).has_value();
  }
  if (!record) return 0;
  return reports_failure(line) ? kFailureRepeatsKept : kAllRepeats;
}

std::string WebLogPlugin::per_line_form(std::string_view text, const DictionaryEngine& engine, std::size_t limit,
                                        bool* stopped) const {
  AccessPlan plan = plan_access_lines(text);
  bool error_records = false;
  bool cut = false;
  std::string out = per_line_records(text, plan, engine, limit, error_records, cut);
  if (stopped != nullptr) *stopped = cut;
  // The messages of nginx error records name the server's files ('open() "/srv/www/a.html"
  // failed'): each directory that pays goes by its path reference, as the path plugin writes it,
  // and a directory an earlier slice named costs only its reference. The document's restore
  // reads the references after the records. An unfinished form goes through it too: the paths
  // it names keep the numbers of the references after it as they have always been.
  if (!error_records) return out;
  CowStr pathed = replace_paths_in_text_scoped(out, engine, nullptr, PathReferences::Repaid);
  if (!pathed.is_owned()) return out;
  return std::move(pathed).into_string();
}

CompressResult WebLogPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const std::string_view text = slice.view();
  std::optional<std::string> summary = compress_access_records(text);
  // A summary shorter than any per-line text the slice could give wins without building one,
  // which would only fill the dictionary with values nobody reads.
  if (summary && summary->size() < per_line_floor(text)) {
    CompressResult result;
    result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(text, std::move(*summary)))));
    result.plugin = std::string(kName);
    return result;
  }
  bool stopped = false;
  std::string per_line =
      per_line_form(text, context.engine, summary ? summary->size() : std::string::npos, &stopped);
  // The summary drops the lines it counts, so it has to be the shorter of the two to win. A
  // per-line form that stopped past the summary's size lacks the lines after that point: its
  // paths made references may have brought it under the summary's size, but it never stands.
  std::string candidate = summary && (stopped || summary->size() < per_line.size()) ? std::move(*summary)
                                                                                   : std::move(per_line);
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(text, std::move(candidate)))));
  result.plugin = std::string(kName);
  return result;
}

std::string WebLogPlugin::decompress(std::string text, const RestoreContext& context) const {
  RestoreAllowance* const restore = context.allowance;
  const RestoreAllowance::Offsets* const dollars = restore != nullptr ? restore->dollars(text) : nullptr;
  std::size_t at = next_own_line(text, 0, dollars);
  if (at == std::string_view::npos) return text;

  // The dictionary lines of each summary define the tokens of that summary only: numbering
  // starts afresh in every summary, so "$IP1" of one is not "$IP1" of the next.
  std::vector<TokenScope> scopes(1);
  if (contains_anchored(text, "$W|DICT_", 7)) {
    for (const Line& line : Lines(text)) {
      if (line.text.starts_with(kSummaryTag)) {
        scopes.emplace_back();
      } else if (is_dict_line(line.text)) {
        read_dict_line(line.text, scopes.back());
      }
    }
    for (TokenScope& s : scopes) s.seal();
  }
  const bool scoped = scopes.size() > 1 || !scopes.front().empty();

  RecordResolver references(context, text.size());
  std::string out;
  reserve_large(out, text.size() + text.size() / 4);
  std::size_t scope = 0;
  CarriedAccess previous_fields;             // of the last "$W|L|" record
  Carried<kErrFields> previous_error;        // of the last "$W|N|" record
  Carried<kPrefixFields> previous_prefixed;  // of the last "$W|C|" record
  Carried<kApacheFields> previous_apache;    // of the last "$W|P|" record
  CarriedJson previous_json;                 // of the last "$W|K|" line and "$W|J|" record
  std::size_t copied = 0;                    // text before this offset is in `out`
  bool no_more_lf = false;
  for (; at != std::string_view::npos; at = next_own_line(text, copied, dollars)) {
    const Line line = line_at(text, at, LineRule::CrLf, no_more_lf);
    const std::string_view l = line.text;
    out.append(text, copied, at - copied);
    copied = line.next_offset();
    if (scoped && l.starts_with(kSummaryTag)) ++scope;
    const TokenScope& tokens = scopes[scoped ? scope : 0];
    if (is_dict_line(l)) continue;
    // The keys of the JSON records that follow: a line of the document's own, gone on restore.
    if (l.starts_with(kJsonKeysTag) && read_json_keys(l, previous_json)) continue;
    const auto restored = [&] {
      if (l.starts_with(kJsonTag)) return restore_json(l, references, previous_json, out);
      if (l.starts_with(kLineTag)) return restore_line(l, references, previous_fields, false, out);
      if (l.starts_with(kTailTag)) return restore_line(l, references, previous_fields, true, out);
      if (l.starts_with(kNginxTag)) return restore_error_line(l, references, previous_error, out);
      if (l.starts_with(kPrefixTag)) return restore_prefixed(l, previous_prefixed, out);
      if (l.starts_with(kApacheTag)) return restore_apache(l, previous_apache, out);
      if (l.starts_with(kAccessTag)) return restore_access(l, tokens, references, out);
      return l.starts_with(kErrorTag) && restore_error(l, out);
    };
    if (restored()) {
      out += line.end;
      continue;
    }
    if (tokens.empty()) {
      out += l;
    } else {
      tokens.replace_in(l, references, out);
    }
    out += line.end;
    if (copied >= text.size()) break;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace vantrel::plugins
