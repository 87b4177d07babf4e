#include <string>
#include <string_view>

#include "core/dictionary_engine/types.hpp"
#include "core/utils/clock.hpp"
#include "core/utils/failure_lines.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/roi.hpp"
#include "plugins/record_resolver.hpp"
#include "plugins/stack_trace_common.hpp"
#include "plugins/syslog_plugin/types.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kDetectLines = 5;
constexpr float kDetectShare = 0.5f;
constexpr std::string_view kTag = "$SYS|";

const Regex& syslog_line_pattern() {
  return VT_REGEX(
      R"(^(?P<time>[A-Z][a-z]{2}\s+\d+\s+\d{2}:\d{2}:\d{2}|\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)\s+(?P<host>[a-zA-Z0-9_\-\.]+)\s+(?P<proc>[a-zA-Z0-9_\-\.]+)(?:\[(?P<pid>\d+)\])?:\s+(?P<msg>.*)$)");
}

// The pattern starts with a capital ASCII letter and two small ones ("May 14 08:00:01"), or
// with an ISO date and its "T" (journalctl's short-iso form, "2026-12-13T00:21:24+0000").
bool may_be_syslog_line(std::string_view line) noexcept {
  if (line.size() < 16) return false;
  if (line[0] >= '0' && line[0] <= '9') return line.size() >= 21 && line[4] == '-' && line[10] == 'T';
  return line[0] >= 'A' && line[0] <= 'Z' && line[1] >= 'a' && line[1] <= 'z' && line[2] >= 'a' &&
         line[2] <= 'z';
}

// journalctl's own lines between the entries: "-- Journal begins at ... --", "-- Boot 3f2a... --",
// "-- No entries --". They belong to the format, though no record stands for them.
bool is_journal_marker(std::string_view line) noexcept {
  return line.size() > 6 && line.starts_with("-- ") && line.ends_with(" --");
}

struct Fields {
  std::string_view time, host, proc, pid, msg;
};

// The line as decompression writes it back from its fields.
std::size_t rebuilt_size(const Fields& f) {
  return f.time.size() + 1 + f.host.size() + 1 + f.proc.size() + (f.pid.empty() ? 0 : f.pid.size() + 2) + 2 +
         f.msg.size();
}

bool restores_exactly(std::string_view line, const Fields& f) {
  if (rebuilt_size(f) != line.size()) return false;
  std::string back;
  back.reserve(line.size());
  back += f.time;
  back += ' ';
  back += f.host;
  back += ' ';
  back += f.proc;
  if (!f.pid.empty()) {
    back += '[';
    back += f.pid;
    back += ']';
  }
  back += ": ";
  back += f.msg;
  return back == line;
}

// Whether a line of the text starts with the record tag.
bool has_record(std::string_view text) noexcept {
  if (!stack_trace_common::contains_tag(text, 3, {kTag})) return false;
  for (std::size_t at = text.find(kTag); at != std::string_view::npos; at = text.find(kTag, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return true;
  }
  return false;
}

// What was last read back of each field: a record leaves empty a field equal to the record
// before it, writes the clock alone of a time on the same date and in the same zone, and with the
// process name left empty, leaves the pid empty when it is the same too.
struct Carry {
  std::string time, host, proc, pid;
  bool any = false;
};

// A "$SYS|" line rebuilt as the syslog line it stands for.
bool expand_record(std::string_view line, RecordResolver& fields, Carry& carry, std::string& out) {
  if (!line.starts_with(kTag)) return false;
  const auto f = stack_trace_common::split_fields(line, 6);
  if (f.size() != 6) return false;
  if ((f[2].empty() || f[3].empty()) && !carry.any) return false;
  auto time = clock::read(f[1], carry.time);
  if (!time) return false;
  Carry next;
  next.any = true;
  next.time = std::move(*time);
  next.host = f[2].empty() ? carry.host : fields.resolve_or_self(f[2]);
  next.proc = f[3].empty() ? carry.proc : fields.resolve_or_self(f[3]);
  next.pid = f[3].empty() && f[4].empty() ? carry.pid : std::string(f[4]);
  out += next.time;
  out += ' ';
  out += next.host;
  out += ' ';
  out += next.proc;
  if (!next.pid.empty()) {
    out += '[';
    out += next.pid;
    out += ']';
  }
  out += ": ";
  out += f[5];
  carry = std::move(next);
  return true;
}

}  // namespace

SyslogPlugin::SyslogPlugin() : line_re_(syslog_line_pattern()) {}

bool SyslogPlugin::is_syslog_line(std::string_view line) const {
  return may_be_syslog_line(line) && line_re_.is_match(line);
}

bool SyslogPlugin::append_record(std::string_view line, std::string& out, LineCarry& carry) const {
  if (!may_be_syslog_line(line)) return false;
  const auto caps = line_re_.captures(line);
  if (!caps) return false;
  const Fields f{*caps->name("time"), *caps->name("host"), *caps->name("proc"),
                 caps->name("pid").value_or(""), *caps->name("msg")};
  // Runs of white space between the fields would come back as single spaces: such a line
  // stays as it is.
  if (!restores_exactly(line, f)) return false;
  // A line that reports a failure names every field, its whole time too: the reader of the
  // error needs its host, process and time on its own line, not carried from the lines above.
  const LineCarry before = reports_failure(line) ? LineCarry{} : carry;
  const auto time = clock::field(f.time, before.time);
  if (!time) return false;
  out += kTag;
  out += *time;
  out += '|';
  if (!before.any || f.host != before.host) out += f.host;
  out += '|';
  const bool same_proc = before.any && f.proc == before.proc;
  if (!same_proc) out += f.proc;
  out += '|';
  if (!same_proc || f.pid != before.pid) {
    // With the process name left out, an empty pid reads as the pid before: a line without a
    // pid after one with a pid names its process again.
    if (same_proc && f.pid.empty()) {
      out.resize(out.size() - 1);
      out += f.proc;
      out += '|';
    }
    out += f.pid;
  }
  out += '|';
  out += f.msg;
  carry = LineCarry{f.time, f.host, f.proc, f.pid, true};
  return true;
}

std::pair<bool, float> SyslogPlugin::detect(const Slice& slice) const {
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

CompressResult SyslogPlugin::compress(const Slice& slice, const DictionaryEngine& engine, DedupEngine& dedup,
                                      Arena& arena) const {
  (void)dedup;
  (void)arena;
  const std::string_view text = slice.view();
  (void)engine;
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

std::string SyslogPlugin::decompress(std::string text, const Dictionary& dictionary) const {
  if (!has_record(text)) return text;
  RecordResolver fields(dictionary, text.size());
  Carry carry;
  return stack_trace_common::rewrite_lines(
      text, [&](std::string_view line, std::string& out) { return expand_record(line, fields, carry, out); });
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
