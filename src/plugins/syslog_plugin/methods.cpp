#include <string>
#include <string_view>

#include "core/dictionary_engine/types.hpp"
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
      R"(^(?P<time>[A-Z][a-z]{2}\s+\d+\s+\d{2}:\d{2}:\d{2})\s+(?P<host>[a-zA-Z0-9_\-\.]+)\s+(?P<proc>[a-zA-Z0-9_\-\.]+)(?:\[(?P<pid>\d+)\])?:\s+(?P<msg>.*)$)");
}

// journalctl's iso forms ("-o short-iso", "-o short-iso-precise"): the same fields after an ISO
// 8601 time. Such lines are no records, but they are text of this format.
const Regex& journal_iso_line_pattern() {
  return VT_REGEX(
      R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:[.,]\d+)?(?:Z|[+-]\d{2}:?\d{2})?\s+[a-zA-Z0-9_\-\.]+\s+[a-zA-Z0-9_\-\.@/]+(?:\[\d+\])?:\s)");
}

// The lines journalctl writes between the entries: "-- Journal begins at ... --", "-- Logs begin
// at ... --", "-- Boot 5d1c... --", "-- Reboot --", "-- No entries --".
bool is_journal_marker(std::string_view line) noexcept {
  if (!line.starts_with("-- ")) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (!line.ends_with(" --") && !line.ends_with(". --")) return false;
  const std::string_view body = line.substr(3);
  for (std::string_view opening : {"Journal begins at ", "Logs begin at ", "Boot ", "Reboot", "No entries"}) {
    if (body.starts_with(opening)) return true;
  }
  return false;
}

bool may_be_iso_line(std::string_view line) noexcept {
  return line.size() >= 20 && line[4] == '-' && line[10] == 'T' && line[0] >= '0' && line[0] <= '9';
}

// The pattern starts with a capital ASCII letter and two small ones.
bool may_be_syslog_line(std::string_view line) noexcept {
  return line.size() >= 16 && line[0] >= 'A' && line[0] <= 'Z' && line[1] >= 'a' && line[1] <= 'z' &&
         line[2] >= 'a' && line[2] <= 'z';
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

// A "$SYS|" line rebuilt as the syslog line it stands for.
bool expand_record(std::string_view line, RecordResolver& fields, std::string& out) {
  if (!line.starts_with(kTag)) return false;
  const auto f = stack_trace_common::split_fields(line, 6);
  if (f.size() != 6) return false;
  out += f[1];
  out += ' ';
  out += fields.resolve_or_self(f[2]);
  out += ' ';
  out += fields.resolve_or_self(f[3]);
  if (!f[4].empty()) {
    out += '[';
    out += f[4];
    out += ']';
  }
  out += ": ";
  out += f[5];
  return true;
}

}  // namespace

SyslogPlugin::SyslogPlugin() : line_re_(syslog_line_pattern()) {}

bool SyslogPlugin::is_syslog_line(std::string_view line) const {
  return may_be_syslog_line(line) && line_re_.is_match(line);
}

template <typename NameOf>
bool SyslogPlugin::append_record(std::string_view line, std::string& out, NameOf&& name_of) const {
  if (!may_be_syslog_line(line)) return false;
  const auto caps = line_re_.captures(line);
  if (!caps) return false;
  const Fields f{*caps->name("time"), *caps->name("host"), *caps->name("proc"),
                 caps->name("pid").value_or(""), *caps->name("msg")};
  // Runs of white space between the fields would come back as single spaces: such a line
  // stays as it is.
  if (!restores_exactly(line, f)) return false;
  out += kTag;
  out += f.time;
  out += '|';
  out += name_of(f.host);
  out += '|';
  out += name_of(f.proc);
  out += '|';
  out += f.pid;
  out += '|';
  out += f.msg;
  return true;
}

std::pair<bool, float> SyslogPlugin::detect(const Slice& slice) const {
  std::size_t taken = 0;
  std::size_t matched = 0;
  for_each_line(slice.view(), [&](std::string_view line) {
    ++taken;
    if (is_syslog_line(line) || is_journal_marker(line) ||
        (may_be_iso_line(line) && journal_iso_line_pattern().is_match(line)))
      ++matched;
    return taken == kDetectLines;
  });
  if (taken == 0) return {false, 0.0f};
  const float share = static_cast<float>(matched) / static_cast<float>(taken);
  return {share >= kDetectShare, share};
}

CompressResult SyslogPlugin::compress(const Slice& slice, const DictionaryEngine& engine, DedupEngine& dedup,
                                      Arena& arena) const {
  (void)dedup;
  (void)arena;
  const std::string_view text = slice.view();
  auto name_of = [&](std::string_view name) { return engine.add_macro(name); };
  std::string out;
  out.reserve(text.size());
  // Every line keeps its own line end, so the records give the text back exactly.
  for (const Line& line : Lines(text)) {
    if (!append_record(line.text, out, name_of)) out += line.text;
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
  return stack_trace_common::rewrite_lines(
      text, [&](std::string_view line, std::string& out) { return expand_record(line, fields, out); });
}

std::optional<std::pair<std::string, std::string>> SyslogPlugin::peel_document(std::string_view text) const {
  Lines lines(text);
  auto it = lines.begin();
  if (it == lines.end()) return std::nullopt;
  std::string head(it->full());
  auto same = [](std::string_view name) { return name; };
  // The head ends at the first line after the opening one that is no syslog line, so that the
  // lines keep their order: the rest of the text, from that line on, is sliced as usual.
  for (++it; it != lines.end(); ++it) {
    if (!is_syslog_line(it->text)) return std::pair{std::move(head), std::string(text.substr(it->offset))};
    if (!append_record(it->text, head, same)) head += it->text;
    head += it->end;
  }
  return std::nullopt;
}

}  // namespace vantrel::plugins
