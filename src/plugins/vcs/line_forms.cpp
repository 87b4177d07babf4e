// The command header, the final line feed and the per-line steps of the line form.

#include "plugins/vcs/line_forms.hpp"

#include <cstddef>

#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/command_line.hpp"
#include "plugins/vcs/path_tests.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_plugin {
namespace {

std::string_view without_trailing_crs(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool ascii_ci_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (unicode::ascii_lower(a[i]) != unicode::ascii_lower(b[i])) return false;
  }
  return true;
}

// The python guard follows the file a diff header names.
void set_python_from_path(std::string_view path, WsContext& context) {
  // Surrounding double quotes are stripped; a path made only of quotes becomes empty and clears
  // the guard.
  const std::size_t first = path.find_first_not_of('"');
  path = first == std::string_view::npos ? std::string_view()
                                         : path.substr(first, path.find_last_not_of('"') - first + 1);
  const std::string lower = unicode::ascii_lowercase(path);
  // Case is ignored, so "src/A.PY" sets the guard; any other extension clears it for the following
  // lines.
  context.python = lower.ends_with(".py") || lower.ends_with(".pyi");
}

// Removes every leading repeat: "b/b/x.py" with "b/" gives "x.py".
std::string_view strip_repeated(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::optional<std::string_view> first_explicit_command_line(std::string_view text) {
  // Only trailing carriage returns are removed here; a first word that
  // infer_tool_from_explicit_command rejects gives nothing.
  const std::string_view line = first_non_empty_line(text);
  if (line.empty() || !infer_tool_from_explicit_command(line)) return std::nullopt;
  return without_trailing_crs(line);
}

bool command_lines_equivalent(std::string_view a, std::string_view b) {
  std::size_t pa = 0;
  std::size_t pb = 0;
  // Compares word by word; the lines are equal only when both run out together, so "HG  Log -v"
  // matches "hg log -v" but not "hg log".
  while (true) {
    const std::string_view wa = next_white_space_word(a, pa);
    const std::string_view wb = next_white_space_word(b, pb);
    if (wa.empty() || wb.empty()) return wa.empty() && wb.empty();
    if (!ascii_ci_equal(wa, wb)) return false;
  }
}

bool command_lines_share_verb(std::string_view a, std::string_view b) {
  const auto wa = leading_white_space_words<2>(a);
  const auto wb = leading_white_space_words<2>(b);
  if (wa.count == 0 || wb.count == 0 || !ascii_ci_equal(wa.words[0], wb.words[0])) return false;
  // Example: "hg log -v" and "hg log -l 3" share the verb, while "hg" and "hg log" do not.
  if (wa.count == 1 || wb.count == 1) return wa.count == 1 && wb.count == 1;
  return ascii_ci_equal(wa.words[1], wb.words[1]);
}

std::string ensure_explicit_command_header(std::string_view input, std::string output) {
  const auto command = first_explicit_command_line(input);
  if (!command) return output;
  const std::string_view first = without_trailing_crs(first_non_empty_line(output));
  if (!first.empty() &&
      (command_lines_equivalent(first, *command) || command_lines_share_verb(first, *command)))
    return output;
  // Blank output becomes the command line alone, with no line feed.
  if (unicode::trim(output).empty()) return std::string(*command);
  // The output's leading line ends are dropped, so exactly one line feed separates it from the
  // command.
  const std::size_t body = output.find_first_not_of("\r\n");
  std::string out;
  out.reserve(command->size() + 1 + output.size());
  out += *command;
  out += '\n';
  if (body != std::string::npos) out.append(output, body);
  return out;
}

// When the input ends in a line feed, one is added only if missing and several are kept as they
// are. Otherwise all trailing line feeds go: input "a" with output "a\r\n" gives "a", and input
// "a\r" with output "a\r\n" gives "a\r".
std::string align_trailing_newline_with_raw(std::string_view input, std::string output) {
  if (input.ends_with('\n')) {
    if (!output.ends_with('\n')) output.push_back('\n');
    return output;
  }
  while (output.ends_with('\n')) output.pop_back();
  // The "\r" of a line end the output added goes with it; one the input ends with is its text.
  if (output.ends_with('\r') && !input.ends_with('\r')) output.pop_back();
  return output;
}

void update_ws_context_from_line(std::string_view line, WsContext& context) {
  const std::string_view t = unicode::trim(line);
  if (t.starts_with("diff --git") || t.starts_with("Index: ") ||
      (line.size() >= 3 && (line.starts_with("+++") || line.starts_with("---")))) {
    // diff_seen is only ever set here, never cleared.
    context.diff_seen = true;
  }
  // The compactors' own file header ("DIFF://src/a.py", "DIFF://src/a.py (1a2b 3c4d)").
  constexpr std::string_view kDiffRecord = "DIFF://";
  if (line.starts_with(kDiffRecord)) {
    context.diff_seen = true;
    std::string_view p = line.substr(kDiffRecord.size());
    // The parenthesised revision suffix is cut before the path is read.
    if (const std::size_t revisions = p.find(" ("); revisions != std::string_view::npos) p = p.substr(0, revisions);
    set_python_from_path(unicode::trim(p), context);
    return;
  }
  // After trimming, a line of two characters or fewer changes nothing more.
  if (unicode::char_count(t) <= 2) return;
  if (t.starts_with("+++")) {
    // Example: "+++ b/src/a.py" gives "src/a.py" and sets the guard; the "/dev/null" of a deleted
    // file leaves the previous file's guard in place.
    const std::string_view p = strip_repeated(strip_repeated(unicode::trim(t.substr(3)), "b/"), "a/");
    if (!p.empty() && p != "/dev/null") set_python_from_path(p, context);
    return;
  }
  constexpr std::string_view kDiffGit = "diff --git ";
  if (!t.starts_with(kDiffGit)) return;
  std::string_view rest = t.substr(kDiffGit.size());
  const auto first = parse_git_path_token(rest);
  if (!first) return;
  // Only the second path token, without "b/", decides the guard; the first is parsed just to find
  // where the second starts.
  rest = unicode::trim_start(rest.substr(first->second));
  const auto second = parse_git_path_token(rest);
  if (!second) return;
  const std::string_view p = strip_repeated(second->first, "b/");
  if (!p.empty()) set_python_from_path(p, context);
}

void compact_leading_ws_with_language_guard(std::string_view line, bool python, std::string& out) {
  if (python) {
    out += line;
    return;
  }
  const std::string_view t = unicode::trim_start(line);
  // A line whose first non-blank character is a letter or digit and that holds ".." loses all its
  // indentation.
  if (!t.empty() && is_ascii_alnum(t.front()) && t.find("..") != std::string_view::npos) {
    out += t;  // a commit range ("a1b2..c3d4 main") keeps no indentation
    return;
  }
  if (line.starts_with("+++") || line.starts_with("---") || line.starts_with("@@") ||
      line.starts_with("diff --")) {
    out += line;
    return;
  }
  const char marker = line.empty() ? '\0' : line.front();
  // A plain space-indented line also takes this branch, with its first space as the marker. n
  // counts the spaces after the marker: one space or an odd count stays, a multiple of four
  // becomes a quarter, and another even count becomes a half. For example, "+" with 8 spaces gives
  // "+" with 2, and 6 spaces give 3.
  if ((marker == ' ' || marker == '+' || marker == '-') && unicode::char_count(line) >= 2) {
    std::size_t n = 0;
    while (1 + n < line.size() && line[1 + n] == ' ') ++n;
    if (n <= 1 || n % 2 == 1) {
      out += line;
      return;
    }
    out += marker;
    out.append(n % 4 == 0 ? n / 4 : n / 2, ' ');
    out += line.substr(1 + n);
    return;
  }
  // Reached by lines that start with neither a space, '+' nor '-' (such as tab-indented ones), and
  // by one-character lines; more than one leading white-space byte becomes a single space, so
  // "\t\tfoo" gives " foo".
  if (line.size() - t.size() > 1) {
    out += ' ';
    out += t;
    return;
  }
  out += line;
}

// Returns a new string built by the appending form.
std::string compact_leading_ws_with_language_guard(std::string_view line, bool python) {
  std::string out;
  compact_leading_ws_with_language_guard(line, python, out);
  return out;
}

}  // namespace vantrel::plugins::vcs_plugin
