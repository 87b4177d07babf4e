#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/listing_lines.hpp"
#include "plugins/shell_session_plugin/shell_session_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

// Process-wide patterns, compiled on first use.
const Regex& UNIX_PROMPT_RE() { return VT_REGEX(R"(^(?:[\w.-]+@[\w.-]+:?\s*[~/\w.-]*\s*[%#$>]+|\+)\s*)"); }
const Regex& POWERSHELL_PROMPT_RE() { return VT_REGEX(R"(^PS\s+[A-Z]:\\[^>]*>\s*)"); }
const Regex& WINDOWS_PROMPT_RE() { return VT_REGEX(R"(^[A-Z]:\\[^>]*>\s*)"); }
// A prompt that names the user and host, with the command after it: detection claims on it.
const Regex& USER_PROMPT_RE() {
  return VT_REGEX(R"(^(?:\[[\w.-]+@[\w.-]+[^\]\n]*\]|[\w.-]+@[\w.-]+(?::\s*[~/\w.-]*|\s+[~/\w.-]+)?)\s?[#$] )");
}
const Regex& ESCAPE_RE() { return VT_REGEX(R"(\x1B(?:[@-Z\-_]|\[[0-?]*[ -/]*[@-~]|[!-/][ -/]*[0-~]))"); }
const Regex& ASSIGNMENT_RE() { return VT_REGEX(R"(^([A-Za-z_][A-Za-z0-9_]*)=(.*)$)"); }
const Regex& COPY_TOOL_FILE_RE() { return VT_REGEX(R"(^\s*\d+%\s+.*?(?:File|Dir)\s+\d+\s+.*$)"); }
const Regex& DOWNLOAD_PROGRESS_RE() {
  return VT_REGEX(R"(^\s*\d+\s+\d[\d.KMGT]*\s+\d+\s+\d[\d.KMGT]*\s+.*$)");
}
const Regex& ARCHIVE_EXTRACTION_RE() { return VT_REGEX(R"(^(?:x|Extracting)\s+.*$)"); }

// Whether some occurrence of byte `anchor` satisfies `fits(at)`.
template <typename Fits>
bool any_occurrence(std::string_view text, char anchor, Fits fits) noexcept {
  const char* data = text.data();
  std::size_t i = 0;
  while (i < text.size()) {
    const void* hit = std::memchr(data + i, anchor, text.size() - i);
    if (hit == nullptr) return false;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    if (fits(at)) return true;
    i = at + 1;
  }
  return false;
}

}  // namespace

bool is_prompt_line(std::string_view line) {
  if (line.starts_with("$ ")) return !unicode::trim(line.substr(2)).empty();
  if (line.starts_with(">>> ")) return !unicode::trim(line.substr(4)).empty();
  if (line.starts_with('~')) {
    // "~$ cmd", "~/shop-api$ cmd": a bare directory prompt.
    std::size_t i = 1;
    while (i < line.size() && line[i] != ' ' && line[i] != '$') ++i;
    return i + 1 < line.size() && line[i] == '$' && line[i + 1] == ' ';
  }
  if (line.starts_with("PS ")) return POWERSHELL_PROMPT_RE().is_match(line);
  if (line.size() >= 4 && line[0] >= 'A' && line[0] <= 'Z' && line[1] == ':' && line[2] == '\\') {
    return line.find('>') != std::string_view::npos && WINDOWS_PROMPT_RE().is_match(line);
  }
  // "user@host:~/dir$ cmd", "root@host:/# cmd", "[user@host dir]$ cmd": the "@" stands in the
  // first word, a "$ " or "# " ends the prompt.
  const std::size_t at = line.substr(0, 65).find('@');
  if (at == 0 || at == std::string_view::npos) return false;
  if (line.substr(0, at).find(' ') != std::string_view::npos) return false;
  return USER_PROMPT_RE().is_match(line);
}

bool has_prompt_line(std::string_view text) {
  // Most text has no prompt mark at all; only then are its lines read.
  const auto space_after = [&](std::size_t at) { return at + 1 < text.size() && text[at + 1] == ' '; };
  if (!any_occurrence(text, '$', space_after) && !any_occurrence(text, '#', space_after) &&
      !any_occurrence(text, '>', space_after) && text.find(":\\") == std::string_view::npos) {
    return false;
  }
  return for_each_line(text, [](std::string_view line) { return is_prompt_line(line); });
}

namespace {

bool is_ascii_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }

// The command after a prompt at the start of the clean line, or nothing when the line is no
// prompt. Each pattern is reached only when the line can open like it.
std::optional<std::string_view> prompt_command(std::string_view clean) {
  std::optional<Match> m;
  if (!clean.empty() && (clean[0] == '+' || std::memchr(clean.data(), '@', clean.size()) != nullptr)) {
    m = UNIX_PROMPT_RE().find(clean);
  }
  if (!m && clean.starts_with("PS")) m = POWERSHELL_PROMPT_RE().find(clean);
  if (!m && clean.size() >= 3 && is_ascii_upper(clean[0]) && clean[1] == ':' && clean[2] == '\\') {
    m = WINDOWS_PROMPT_RE().find(clean);
  }
  if (!m) return std::nullopt;
  return unicode::trim(clean.substr(m->end));
}

// Every run of two or more spaces as one space.
std::string collapse_column_spacing(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  append_single_spaced(out, line);
  return out;
}

// The line with every run of spaces before `keep` (a view into the line) cut to one, and `keep`
// as written: the padding of a listing's columns goes, a name's own blanks stay.
std::string collapse_columns_before(std::string_view line, std::string_view keep) {
  std::string out;
  out.reserve(line.size());
  append_single_spaced(out, line.substr(0, static_cast<std::size_t>(keep.data() - line.data())));
  out += keep;
  return out;
}

// The columns of a process or disk table, read from the header line that opens a command's
// output. The last column is free text (a command with its arguments, a mount point) and stays
// as written; a row is the table's only when the `proof` column holds the tool's kind of value.
struct TableShape {
  std::size_t columns = 0;
  std::size_t proof = 0;
  bool (*fits)(std::string_view) = nullptr;
};

bool is_use_share(std::string_view field) noexcept {
  if (field == "-") return true;
  return field.size() > 1 && field.back() == '%' && is_ascii_digits(field.substr(0, field.size() - 1));
}

// Columns of `ps` whose values may hold blanks: the command line or name, and the start time
// written out ("Wed Dec  6 11:25:10 2026").
bool may_hold_blanks(std::string_view column) noexcept {
  return column == "COMMAND" || column == "CMD" || column == "ARGS" || column == "STARTED";
}

// The header of `ps` ('  PID TTY          TIME CMD', 'USER PID %CPU ... COMMAND'): column names in
// capitals, one of them PID, and the command line last; no column before it may hold blanks
// (`ps -o pid,comm,rss` puts the name in the middle, `-o lstart` a date with its own padding).
std::optional<TableShape> process_table_header(std::string_view line) {
  std::size_t columns = 0;
  std::optional<std::size_t> pid;
  std::string_view last;
  std::size_t pos = 0;
  for (std::string_view word = next_white_space_word(line, pos); !word.empty();
       word = next_white_space_word(line, pos)) {
    constexpr std::string_view kCapitals = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const bool named = word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%_:+-") == word.npos &&
                       word.find_first_of(kCapitals) != word.npos;
    if (!named || may_hold_blanks(last)) return std::nullopt;
    if (word == "PID" && !pid) pid = columns;
    last = word;
    ++columns;
  }
  if (!pid || *pid + 1 >= columns || last == "STARTED" || !may_hold_blanks(last)) return std::nullopt;
  return TableShape{columns, *pid, is_ascii_digits};
}

// The header of `df` ('Filesystem      Size  Used Avail Use% Mounted on'): its share column
// ("Use%", "IUse%") before the mount point, which is one column of two words.
std::optional<TableShape> disk_table_header(std::string_view line) {
  const std::vector<std::string_view> words = white_space_words(line);
  if (words.size() < 3 || words.front() != "Filesystem") return std::nullopt;
  std::size_t columns = words.size();
  if (words[columns - 2] == "Mounted" && words[columns - 1] == "on") --columns;
  for (std::size_t i = 1; i + 1 < columns; ++i) {
    if (words[i].ends_with("Use%")) return TableShape{columns, i, is_use_share};
  }
  return std::nullopt;
}

// A row of the table with the padding between its columns cut to single spaces and the last
// column as written; nothing when the row does not fill the columns or its proof column does not
// hold the tool's kind of value (an error line, another command's output).
std::optional<std::string> squeeze_table_row(std::string_view row, const TableShape& table) {
  std::size_t i = 0;
  while (i < row.size() && row[i] == ' ') ++i;
  for (std::size_t column = 0; column + 1 < table.columns; ++column) {
    const std::size_t start = i;
    while (i < row.size() && row[i] != ' ') ++i;
    if (i == start) return std::nullopt;
    if (column == table.proof && !table.fits(row.substr(start, i - start))) return std::nullopt;
    while (i < row.size() && row[i] == ' ') ++i;
    if (i == row.size()) return std::nullopt;
  }
  return collapse_columns_before(row, row.substr(i));
}

bool is_secret_like(std::string_view lower_name) {
  return contains_any(lower_name, {"secret", "key", "token", "pass", "auth", "cert"});
}

bool looks_like_path(std::string_view value) { return value.starts_with('/') || contains(value, ":\\"); }

// Whether an environment assignment's value is hidden.
bool masks_value(std::string_view name, std::string_view value) {
  // A placeholder the secret redaction left ("[SEC]") hides the value already.
  if (value.size() >= 3 && value.front() == '[' && value.back() == ']' &&
      std::all_of(value.begin() + 1, value.end() - 1, [](char c) { return c >= 'A' && c <= 'Z'; }))
    return false;
  const std::string lower = unicode::ascii_lowercase(name);
  if (is_secret_like(lower)) {
    if (value.empty()) return false;
    if (value.size() <= 10) return true;
    if (contains_any(lower, {"secret", "token", "key"})) return true;
    return !looks_like_path(value);
  }
  if (value.size() <= 30) return false;
  return !looks_like_path(value);
}

// "{name}={first four characters of the value}[REDACTED]".
std::string masked_assignment(std::string_view name, std::string_view value) {
  std::size_t cut = 0;
  for (int n = 0; n < 4 && cut < value.size(); ++n) unicode::decode_utf8(value, cut);
  return fmt::format("{}={}[REDACTED]", name, value.substr(0, cut));
}

bool is_extraction_line(std::string_view clean) {
  const bool shaped = clean.starts_with("inflating:") || clean.starts_with("x ") ||
                      ((clean.starts_with('x') || clean.starts_with("Extracting")) &&
                       ARCHIVE_EXTRACTION_RE().is_match(clean));
  if (!shaped) return false;
  return !contains_any_ascii_ci(clean, {"tar:", "error", "warning", "cannot", "failed"});
}

// The transcript walk: the finished blocks, the block being written and what is pending.
class SessionWriter {
 public:
  void keep(const Line& line) {
    current_ += line.text;
    if (line.has_lf()) current_.push_back('\n');
  }
  void append(std::string_view text, bool lf) {
    current_ += text;
    if (lf) current_.push_back('\n');
  }

  void flush_counters() {
    if (file_lines_ > 0) current_ += fmt::format("  [... skipped {} file lines ...]\n", file_lines_);
    if (progress_updates_ > 0) {
      current_ += fmt::format("  [... compressed {} progress bar updates ...]\n", progress_updates_);
    }
    if (extracted_files_ > 0) current_ += fmt::format("  [... extracted {} files ...]\n", extracted_files_);
    file_lines_ = progress_updates_ = extracted_files_ = 0;
  }

  void add_empty_prompt(std::string_view line) {
    ++pending_prompts_;
    last_prompt_ = line;
  }
  void write_pending_prompts() {
    if (pending_prompts_ == 1) {
      current_ += last_prompt_;
      current_.push_back('\n');
    } else if (pending_prompts_ > 1) {
      current_ += fmt::format("{} [{} empty prompts skipped]\n", last_prompt_, pending_prompts_);
    }
    pending_prompts_ = 0;
  }

  void start_block(const Line& prompt, CommandKind kind) {
    finish_block();
    keep(prompt);
    kind_ = kind;
    first_output_ = true;
    table_.reset();
  }
  void finish_block() {
    if (!current_.empty()) blocks_.push_back(std::move(current_));
    current_.clear();
  }

  CommandKind kind() const noexcept { return kind_; }
  // Whether no output line of the block has been seen yet; it is seen once asked.
  bool take_first_output() noexcept { return std::exchange(first_output_, false); }
  const std::optional<TableShape>& table() const noexcept { return table_; }
  void set_table(const TableShape& table) { table_ = table; }
  void count_file_line() { ++file_lines_; }
  void count_progress_update() { ++progress_updates_; }
  void count_extracted_file() { ++extracted_files_; }

  std::vector<std::string> take_blocks() { return std::move(blocks_); }

 private:
  // Lines dropped since the last kept line, reported by flush_counters.
  std::size_t file_lines_ = 0;
  std::size_t progress_updates_ = 0;
  std::size_t extracted_files_ = 0;
  std::vector<std::string> blocks_;
  std::string current_;
  CommandKind kind_ = CommandKind::Other;
  bool first_output_ = false;
  // The columns of a process or disk table whose header opened the block's output.
  std::optional<TableShape> table_;
  std::size_t pending_prompts_ = 0;
  std::string_view last_prompt_;
};

void handle_output_line(SessionWriter& w, const Line& line, std::string_view clean) {
  w.write_pending_prompts();
  if (clean.starts_with(" Volume in drive") || clean.starts_with(" Volume Serial Number")) return;

  const CommandKind kind = w.kind();
  const bool first_output = w.take_first_output();
  const std::string_view trimmed = unicode::trim_start(clean);
  if (!trimmed.empty() && trimmed[0] >= '0' && trimmed[0] <= '9' &&
      (contains(clean, " File(s) ") || contains(clean, " Dir(s) "))) {
    // A directory summary line belongs to a listing or a copy; after anything else it is noise.
    if (kind != CommandKind::Listing && kind != CommandKind::Robocopy) return;
  }

  switch (kind) {
    case CommandKind::Environment:
      if (auto caps = ASSIGNMENT_RE().captures(clean)) {
        const std::string_view name = *caps->get(1);
        const std::string_view value = *caps->get(2);
        if (masks_value(name, value)) {
          w.append(masked_assignment(name, value), line.has_lf());
        } else {
          w.keep(line);
        }
        return;
      }
      break;
    // Column padding goes only from lines that have the whole shape of the tool's entries or
    // rows, and never from a name, a command's arguments or a mount point; other lines after the
    // command (names of `ls -1`, an error, the output of a command after a pipe or "&&") stay
    // as written.
    case CommandKind::Listing: {
      std::optional<std::string_view> name = listing_lines::long_entry_name(trimmed);
      if (!name) name = listing_lines::dir_entry_name(trimmed);
      if (name) {
        w.append(collapse_columns_before(clean, *name), line.has_lf());
        return;
      }
      if (listing_lines::is_dir_summary(clean)) {
        w.append(collapse_column_spacing(clean), line.has_lf());
        return;
      }
      break;
    }
    case CommandKind::ProcessList:
    case CommandKind::DiskUsage:
      if (first_output) {
        const auto header =
            kind == CommandKind::ProcessList ? process_table_header(clean) : disk_table_header(clean);
        if (header) {
          w.set_table(*header);
          w.append(collapse_column_spacing(clean), line.has_lf());
          return;
        }
      } else if (w.table()) {
        if (auto row = squeeze_table_row(clean, *w.table())) {
          w.append(*row, line.has_lf());
          return;
        }
      }
      break;
    case CommandKind::Robocopy:
      if (COPY_TOOL_FILE_RE().is_match(clean)) {
        w.count_file_line();
        return;
      }
      break;
    case CommandKind::Download:
      if (DOWNLOAD_PROGRESS_RE().is_match(clean)) {
        w.count_progress_update();
        return;
      }
      break;
    case CommandKind::Archive:
      if (is_extraction_line(clean)) {
        w.count_extracted_file();
        return;
      }
      break;
    default:
      break;
  }
  w.flush_counters();
  w.keep(line);
}

}  // namespace

CommandKind parse_command_type(std::string_view command) {
  std::string_view rest = unicode::trim(command);
  while (true) {
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) break;
    const std::string_view first = rest.substr(0, space);
    if (first.find('=') == std::string_view::npos || first.starts_with('-')) break;
    rest = unicode::trim(rest.substr(space));
  }
  // The first word, up to white space.
  std::size_t end = 0;
  while (end < rest.size()) {
    std::size_t next = end;
    if (unicode::is_white_space(unicode::decode_utf8(rest, next))) break;
    end = next;
  }
  const std::string word = unicode::ascii_lowercase(rest.substr(0, end));
  struct Entry {
    std::string_view word;
    CommandKind kind;
  };
  static constexpr Entry kKinds[] = {
      {"env", CommandKind::Environment},
      {"set", CommandKind::Environment},
      {"export", CommandKind::Environment},
      {"ls", CommandKind::Listing},
      {"ll", CommandKind::Listing},
      {"la", CommandKind::Listing},
      {"dir", CommandKind::Listing},
      {"robocopy", CommandKind::Robocopy},
      {"curl", CommandKind::Download},
      {"wget", CommandKind::Download},
      {"xcopy", CommandKind::Xcopy},
      {"tree", CommandKind::Tree},
      {"ps", CommandKind::ProcessList},
      {"get-process", CommandKind::ProcessList},
      {"top", CommandKind::Top},
      {"find", CommandKind::Find},
      {"tar", CommandKind::Archive},
      {"zip", CommandKind::Archive},
      {"unzip", CommandKind::Archive},
      {"df", CommandKind::DiskUsage},
      {"du", CommandKind::DiskUsage},
  };
  for (const Entry& e : kKinds) {
    if (e.word == word) return e.kind;
  }
  return CommandKind::Other;
}

std::vector<std::string> compress_shell_session_blocks(std::string_view text) {
  VT_SPAN("compress_shell_session_blocks");
  SessionWriter w;
  std::string clean_buf;
  for (const Line& line : Lines(text, LineRule::CrLfOrFinalCr)) {
    std::string_view clean = line.text;
    if (std::memchr(clean.data(), '\x1B', clean.size()) != nullptr) {
      clean_buf = ESCAPE_RE().replace_all(clean, "");
      clean = clean_buf;
    }
    if (auto command = prompt_command(clean)) {
      w.flush_counters();
      if (command->empty()) {
        w.add_empty_prompt(line.text);
        continue;
      }
      w.write_pending_prompts();
      w.start_block(line, parse_command_type(*command));
      continue;
    }
    handle_output_line(w, line, clean);
  }
  w.flush_counters();
  w.write_pending_prompts();
  w.finish_block();
  return w.take_blocks();
}

namespace {

// Every prompt line that detection claims on holds one of these: "$ " or "# " at the end of a
// Unix prompt, the Python prompt, or a drive's ":\\" in a Windows one.
constexpr std::string_view kDetectWords[] = {"$ ", "# ", ">>> ", ":\\"};

}  // namespace

std::span<const std::string_view> ShellSessionPlugin::detect_words() const { return kDetectWords; }

namespace {

// A prompt alone may be a command quoted in a document or the echo of one tool's run: the claim
// stays below the tools', which then take their output.
constexpr float kPromptConfidence = 0.4f;
// Two commands or more after prompts that name the user, host or directory are a terminal's
// transcript, whatever tool output stands between them: the transcript cuts it into blocks and
// offers each to the tool plugins that recognise it.
constexpr float kTranscriptConfidence = 0.95f;
constexpr std::size_t kTranscriptCommands = 2;

// A prompt that names where the command ran ("dev@build-01:~/shop$ ", "~/shop$ ", "PS C:\\> "),
// unlike the bare "$ " and ">>> " that documents use to quote a command, with a command after it.
bool is_session_command_line(std::string_view line) {
  const std::string_view t = unicode::trim_end(line);
  return !t.empty() && t.back() != '$' && t.back() != '#' && t.back() != '>' && !line.starts_with("$ ") &&
         !line.starts_with(">>> ") && is_prompt_line(line);
}

}  // namespace

ShellSessionPlugin::ShellSessionPlugin() : follow_ups_(std::begin(kFollowUps), std::end(kFollowUps)) {}

ShellSessionPlugin::ShellSessionPlugin(std::vector<std::string> follow_ups)
    : follow_ups_(std::move(follow_ups)) {}

Detection ShellSessionPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  if (!has_prompt_line(text)) return {false, kPromptConfidence};
  std::size_t commands = 0;
  bool fenced = false;  // a document's code block: the prompts are quoted in it
  for_each_line(text, [&](std::string_view line) {
    if (is_session_command_line(line)) ++commands;
    fenced = line.starts_with("```") || line.starts_with("~~~");
    return fenced;
  });
  return {true, commands >= kTranscriptCommands && !fenced ? kTranscriptConfidence : kPromptConfidence};
}

CompressResult ShellSessionPlugin::compress(const Slice& slice, const CompressContext&) const {
  CompressResult result;
  for (std::string& block : compress_shell_session_blocks(slice.view())) {
    result.tokens.push_back(Token::make_text(CowStr(std::move(block))));
  }
  result.plugin = std::string(kName);
  return result;
}

std::string ShellSessionPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

}  // namespace vantrel::plugins
