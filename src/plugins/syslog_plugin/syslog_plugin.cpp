#include <algorithm>
#include <array>
#include <string>
#include <vector>
#include <string_view>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/clock.hpp"
#include "core/failure_lines/failure_lines.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "plugins/common/gate_words.hpp"
#include "plugins/common/record_resolver.hpp"
#include "plugins/common/record_words.hpp"
#include "plugins/common/line_records.hpp"
#include "plugins/syslog_plugin/syslog_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kDetectLines = 5;
constexpr float kDetectShare = 0.5f;
constexpr std::string_view kTag = "$SYS|";
constexpr std::string_view kVariantTag = "$SYP|";  // a priority, or no host
constexpr std::string_view k5424Tag = "$SY5|";

// A BSD syslog line: the time (with or without fractions of a second, as journalctl's
// short-precise form writes it, or ISO as its short-iso forms do), the host, the process with its
// pid, the message. The process may name the module that wrote for it, as PAM's modules do
// ("CRON(pam_unix)[1234]:"), with its pid: without one, "handle(req):" is a call in a message. The priority ("<13>") opens it when it was read off a socket or from
// `logger -s`, and the host is missing from what a program hands the local socket.
const Regex& syslog_line_pattern() {
  return VT_REGEX(
      R"(^(?:<(?P<pri>\d{1,3})>)?(?P<time>[A-Z][a-z]{2}\s+\d+\s+\d{2}:\d{2}:\d{2}(?:\.\d+)?|\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)\s+(?:(?P<host>[a-zA-Z0-9_\-\.]+)\s+)?(?:(?P<proc>[a-zA-Z0-9_\-\.]+)(?:\[(?P<pid>\d+)\])?|(?P<mproc>[a-zA-Z0-9_\-\.]+\([a-zA-Z0-9_\-\.]+\))\[(?P<mpid>\d+)\]):\s+(?P<msg>.*)$)");
}

// An RFC 5424 line: "<34>1 2026-12-13T03:06:07.123Z host app 1234 ID47 - message", each header
// field "-" when it has no value, the structured data "-" or one or more "[...]" elements.
const Regex& rfc5424_line_pattern() {
  return VT_REGEX(
      R"(^<(?P<pri>\d{1,3})>1 (?P<time>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:\d{2})) (?P<host>\S+) (?P<app>\S+) (?P<procid>\S+) (?P<msgid>\S+) (?P<sd>-|(?:\[[^\]]*\])+) (?P<msg>.*)$)");
}

// The head of a BSD line, as syslog_line_pattern reads it up to the message; and of an RFC 5424
// line, as rfc5424_line_pattern does. Without groups, a match is found without the slower work
// of taking the fields apart.
const Regex& syslog_head_pattern() {
  return VT_REGEX(
      R"(^(?:<\d{1,3}>)?(?:[A-Z][a-z]{2}\s+\d+\s+\d{2}:\d{2}:\d{2}(?:\.\d+)?|\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)\s+(?:[a-zA-Z0-9_\-\.]+\s+)?(?:[a-zA-Z0-9_\-\.]+(?:\[\d+\])?|[a-zA-Z0-9_\-\.]+\([a-zA-Z0-9_\-\.]+\)\[\d+\]):\s+)");
}
const Regex& rfc5424_head_pattern() {
  return VT_REGEX(
      R"(^<\d{1,3}>1 \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:\d{2}) \S+ \S+ \S+ \S+ (?:-|(?:\[[^\]]*\])+) )");
}

// The line after its priority ("<13>"), or the line itself without one.
std::string_view after_priority(std::string_view line) noexcept {
  if (line.size() < 3 || line[0] != '<') return line;
  std::size_t i = 1;
  while (i < line.size() && i <= 4 && unicode::is_ascii_digit(line[i])) ++i;
  if (i == 1 || i >= line.size() || line[i] != '>') return line;
  return line.substr(i + 1);
}

// The pattern starts with a capital ASCII letter and two small ones and the White_Space after
// them ("May 14 08:00:01"; a byte beyond ASCII may open such a space), or with an ISO date and
// its "T" (journalctl's short-iso form, "2026-12-13T00:21:24+0000"), after the priority if there
// is one. The space keeps a history's "Date:   ..." lines from the pattern.
bool may_be_syslog_line(std::string_view line) noexcept {
  line = after_priority(line);
  if (line.size() < 16) return false;
  if (line[0] >= '0' && line[0] <= '9') return line.size() >= 21 && line[4] == '-' && line[10] == 'T';
  const auto c = static_cast<unsigned char>(line[3]);
  return line[0] >= 'A' && line[0] <= 'Z' && line[1] >= 'a' && line[1] <= 'z' && line[2] >= 'a' &&
         line[2] <= 'z' && (c == ' ' || (c >= '\t' && c <= '\r') || c >= 0x80);
}

// "<pri>1 " opens an RFC 5424 line.
bool may_be_rfc5424_line(std::string_view line) noexcept {
  const std::string_view rest = after_priority(line);
  return rest.size() != line.size() && rest.size() > 24 && rest[0] == '1' && rest[1] == ' ';
}

// journalctl's own lines between the entries: "-- Journal begins at ... --", "-- Boot 3f2a... --",
// "-- No entries --". They belong to the format, though no record stands for them.
bool is_journal_marker(std::string_view line) noexcept {
  return line.size() > 6 && line.starts_with("-- ") && line.ends_with(" --");
}

// The fields of a BSD line; `pri` and `host` are empty when the line has none.
struct Fields {
  std::string_view pri, time, host, proc, pid, msg;
};

// The line as decompression writes it back from its fields.
void rebuild(std::string_view pri, std::string_view time, std::string_view host, std::string_view proc,
             std::string_view pid, std::string_view msg, std::string& out) {
  if (!pri.empty()) {
    out += '<';
    out += pri;
    out += '>';
  }
  out += time;
  out += ' ';
  if (!host.empty()) {
    out += host;
    out += ' ';
  }
  out += proc;
  if (!pid.empty()) {
    out += '[';
    out += pid;
    out += ']';
  }
  out += ": ";
  out += msg;
}

bool restores_exactly(std::string_view line, const Fields& f) {
  std::string back;
  back.reserve(line.size());
  rebuild(f.pri, f.time, f.host, f.proc, f.pid, f.msg, back);
  return back == line;
}

// The fields of an RFC 5424 line in the order its record writes them.
enum Rfc5424Field : std::size_t { kPri, kTime, kHost, kApp, kProcId, kMsgId, kSd, kMsg, k5424Fields };

void rebuild_5424(const std::array<std::string_view, k5424Fields>& f, std::string& out) {
  out += '<';
  out += f[kPri];
  out += ">1";
  for (std::size_t i = kTime; i < k5424Fields; ++i) {
    out += ' ';
    out += f[i];
  }
}

// Whether a line of the text starts with one of the record tags.
bool has_record(std::string_view text, RestoreAllowance* restore) noexcept {
  if (!line_records::contains_tag(text, 1, {kTag, kVariantTag, k5424Tag}, restore)) return false;
  for (std::size_t at = text.find("$SY"); at != std::string_view::npos; at = text.find("$SY", at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with(kTag) || rest.starts_with(kVariantTag) || rest.starts_with(k5424Tag)) return true;
  }
  return false;
}

// What was last read back of each field: a record leaves empty a field equal to the record
// before it, writes the clock alone of a time on the same date and in the same zone, and with the
// process name left empty, leaves the pid empty when it is the same too. RFC 5424 records carry
// their own fields.
struct Carry {
  std::string time, host, proc, pid;
  bool any = false;
  std::array<std::string, k5424Fields> rfc5424;
  bool any_5424 = false;
};

// A "$SYS|" or "$SYP|" line rebuilt as the syslog line it stands for. A "$SYP|" record writes the
// priority first (empty for none) and "-" for a line without a host.
bool expand_record(std::string_view line, RecordResolver& fields, Carry& carry, std::string& out) {
  const bool variant = line.starts_with(kVariantTag);
  if (!variant && !line.starts_with(kTag)) return false;
  const std::size_t n = variant ? 7 : 6;
  auto f = line_records::split_fields(line, n);
  if (f.size() != n) return false;
  std::string_view pri;
  if (variant) {
    pri = f[1];
    if (pri.size() > 3 || !std::all_of(pri.begin(), pri.end(), unicode::is_ascii_digit)) return false;
    f.erase(f.begin() + 1);
  }
  if ((f[2].empty() || f[3].empty()) && !carry.any) return false;
  auto time = clock::read(f[1], carry.time);
  if (!time) return false;
  Carry next = std::move(carry);
  next.any = true;
  next.time = std::move(*time);
  if (!f[2].empty()) next.host = variant && f[2] == "-" ? std::string() : std::string(fields.resolve_or_self(f[2]));
  if (!variant && next.host.empty()) return false;
  if (!f[3].empty()) next.proc = fields.resolve_or_self(f[3]);
  if (!f[3].empty() || !f[4].empty()) next.pid = f[4];
  rebuild(pri, next.time, next.host, next.proc, next.pid, f[5], out);
  carry = std::move(next);
  return true;
}

// A "$SY5|" line rebuilt as its RFC 5424 line.
bool expand_5424(std::string_view line, RecordResolver& fields, Carry& carry, std::string& out) {
  if (!line.starts_with(k5424Tag)) return false;
  const auto f = line_records::split_fields(line.substr(k5424Tag.size() - 1), k5424Fields + 1);
  if (f.size() != k5424Fields + 1) return false;
  std::array<std::string, k5424Fields> next = carry.rfc5424;
  for (std::size_t i = 0; i < k5424Fields; ++i) {
    const std::string_view field = f[i + 1];
    if (i == kMsg) {
      next[i] = field;
    } else if (i == kTime) {
      auto time = clock::read(field, carry.any_5424 ? std::string_view(carry.rfc5424[kTime]) : std::string_view());
      if (!time) return false;
      next[i] = std::move(*time);
    } else if (!field.empty()) {
      next[i] = i == kPri || i == kSd ? std::string(field) : std::string(fields.resolve_or_self(field));
    } else if (!carry.any_5424) {
      return false;
    }
  }
  std::array<std::string_view, k5424Fields> views;
  for (std::size_t i = 0; i < k5424Fields; ++i) views[i] = next[i];
  rebuild_5424(views, out);
  carry.rfc5424 = std::move(next);
  carry.any_5424 = true;
  return true;
}

}  // namespace

SyslogPlugin::SyslogPlugin() : line_re_(syslog_line_pattern()), rfc5424_re_(rfc5424_line_pattern()) {}

bool SyslogPlugin::is_syslog_line(std::string_view line) const {
  if (may_be_rfc5424_line(line)) return rfc5424_re_.is_match(line);
  return may_be_syslog_line(line) && line_re_.is_match(line);
}

bool SyslogPlugin::append_record(std::string_view line, std::string& out, LineCarry& carry) const {
  if (may_be_rfc5424_line(line)) return append_5424_record(line, out, carry);
  if (!may_be_syslog_line(line)) return false;
  const auto caps = line_re_.captures(line);
  if (!caps) return false;
  const auto module_proc = caps->name("mproc");
  const Fields f{caps->name("pri").value_or(""),
                 *caps->name("time"),
                 caps->name("host").value_or(""),
                 module_proc ? *module_proc : *caps->name("proc"),
                 module_proc ? *caps->name("mpid") : caps->name("pid").value_or(""),
                 *caps->name("msg")};
  // Runs of white space between the fields would come back as single spaces: such a line
  // stays as it is. So does one whose host reads as the mark of no host.
  if (!restores_exactly(line, f)) return false;
  const bool variant = !f.pri.empty() || f.host.empty();
  if (variant && f.host == "-") return false;
  const auto time = clock::field(f.time, carry.time);
  if (!time) return false;

  // What the record may leave to the one before: the host, the date (a clock alone), the
  // process and its pid, the head of the line; the message is written as it stands, so a
  // failure line's record keeps only the words that make it one.
  enum { kHostAt, kTimeAt, kProcAt, kPidAt, kMsgAt, kPriAt, kAt };
  const bool same_proc = carry.any && f.proc == carry.proc;
  const std::array<std::string_view, kAt> texts = {f.host, f.time, f.proc, f.pid, f.msg, f.pri};
  const std::vector<bool> may = {carry.any && f.host == carry.host, *time != f.time, same_proc,
                                 same_proc && f.pid == carry.pid, false, false};
  const std::vector<bool> carried =
      record_words::carried_head_fields(line, texts, may, {kHostAt, kTimeAt, kProcAt, kPidAt});

  // A failure line that keeps so much of itself is no shorter as a record: it stays as it is,
  // unless no record stands before it yet (the records after it lean on the first).
  const std::size_t mark = out.size();
  out += variant ? kVariantTag : kTag;
  if (variant) {
    out += f.pri;
    out += '|';
  }
  out += carried[kTimeAt] ? *time : f.time;
  out += '|';
  if (!carried[kHostAt]) out += f.host.empty() ? std::string_view("-") : f.host;
  out += '|';
  const bool pid_left = carried[kProcAt] && carried[kPidAt];
  // With the process name left out, an empty pid reads as the pid before: a line without a
  // pid after one with a pid names its process again.
  if (!carried[kProcAt] || (!pid_left && f.pid.empty())) out += f.proc;
  out += '|';
  if (!pid_left) out += f.pid;
  out += '|';
  out += f.msg;
  if (carry.any && out.size() - mark >= line.size() && reports_failure(line)) {
    out.resize(mark);
    return false;
  }
  carry = LineCarry{f.time, f.host, f.proc, f.pid, true, carry.rfc5424, carry.any_5424};
  return true;
}

bool SyslogPlugin::append_5424_record(std::string_view line, std::string& out, LineCarry& carry) const {
  const auto caps = rfc5424_re_.captures(line);
  if (!caps) return false;
  std::array<std::string_view, k5424Fields> f;
  static constexpr std::array<std::string_view, k5424Fields> kNames = {"pri", "time",  "host", "app",
                                                                       "procid", "msgid", "sd", "msg"};
  for (std::size_t i = 0; i < k5424Fields; ++i) f[i] = caps->name(kNames[i]).value_or("");
  // A header field with a bar or a "$" would not read back as one field.
  for (std::size_t i = 0; i < kMsg; ++i) {
    if (f[i].find_first_of("|$") != std::string_view::npos) return false;
  }
  std::string back;
  rebuild_5424(f, back);
  if (back != line) return false;
  const auto time = clock::field(f[kTime], carry.any_5424 ? carry.rfc5424[kTime] : std::string_view());
  if (!time) return false;
  std::vector<bool> may(k5424Fields, false);
  std::array<std::string_view, k5424Fields> texts = f;
  for (std::size_t i = 0; i < kMsg; ++i) may[i] = carry.any_5424 && f[i] == carry.rfc5424[i];
  may[kTime] = *time != f[kTime];
  const std::vector<bool> carried =
      record_words::carried_head_fields(line, texts, may, {kHost, kApp, kSd, kMsgId, kTime, kPri, kProcId});
  const std::size_t mark = out.size();
  out += k5424Tag;
  for (std::size_t i = 0; i < k5424Fields; ++i) {
    if (i > 0) out += '|';
    if (i == kTime) {
      out += carried[i] ? *time : f[i];
    } else if (!carried[i]) {
      out += f[i];
    }
  }
  if (carry.any_5424 && out.size() - mark >= line.size() && reports_failure(line)) {
    out.resize(mark);
    return false;
  }
  carry.rfc5424 = f;
  carry.any_5424 = true;
  return true;
}

std::size_t SyslogPlugin::line_head(std::string_view line) const {
  std::optional<Match> head;
  if (may_be_rfc5424_line(line)) {
    head = rfc5424_head_pattern().find(line);
  } else if (may_be_syslog_line(line)) {
    head = syslog_head_pattern().find(line);
  }
  return head && head->start == 0 ? head->end : 0;
}

// Detection claims only a text with a syslog line (journal markers alone are no journal), and
// the time of both forms holds a digit before a ":" (\d{2}:\d{2}): a lone ":" asked detection
// about every "scope: subject" line of a commit history.
std::span<const std::string_view> SyslogPlugin::detect_words() const {
  static constexpr std::string_view kColon[] = {":"};
  static const GateWords words(decimal_digit_endings(), kColon);
  return words.words();
}

Detection SyslogPlugin::detect(const Slice& slice) const {
  std::size_t taken = 0;
  std::size_t matched = 0;
  std::size_t markers = 0;  // a text of markers alone is no journal
  for_each_line(slice.view(), [&](std::string_view line) {
    ++taken;
    if (is_syslog_line(line)) {
      ++matched;
    } else if (is_journal_marker(line)) {
      ++matched;
      ++markers;
    }
    return taken == kDetectLines;
  });
  if (taken == 0) return {false, 0.0f};
  const float share = static_cast<float>(matched) / static_cast<float>(taken);
  return {share >= kDetectShare && matched > markers, share};
}

CompressResult SyslogPlugin::compress(const Slice& slice, const CompressContext&) const {
  const std::string_view text = slice.view();
  std::string out;
  LineCarry carry;
  out.reserve(text.size());
  // Every line keeps its own line end, so the records give the text back exactly.
  for (const Line& line : Lines(text)) {
    if (!append_record(line.text, out, carry)) out += line.text;
    out += line.end;
  }
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(text, std::move(out)))));
  result.plugin = std::string(kName);
  return result;
}

std::string SyslogPlugin::decompress(std::string text, const RestoreContext& context) const {
  if (!has_record(text, context.allowance)) return text;
  RecordResolver fields(context, text.size());
  Carry carry;
  return line_records::rewrite_lines(text, [&](std::string_view line, std::string& out) {
    return expand_record(line, fields, carry, out) || expand_5424(line, fields, carry, out);
  });
}

std::optional<std::pair<std::string, std::string>> SyslogPlugin::peel_document(std::string_view text) const {
  Lines lines(text);
  auto it = lines.begin();
  if (it == lines.end()) return std::nullopt;
  std::string head(it->full());
  LineCarry carry;
  // The head ends at the first line after the opening one that is no syslog line, so that the
  // lines keep their order: the rest of the text, from that line on, is sliced as usual.
  for (++it; it != lines.end(); ++it) {
    if (!is_syslog_line(it->text)) return std::pair{std::move(head), std::string(text.substr(it->offset))};
    if (!append_record(it->text, head, carry)) head += it->text;
    head += it->end;
  }
  return std::nullopt;
}

}  // namespace vantrel::plugins
