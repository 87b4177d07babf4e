#include "plugins/common/infra_tool_frame.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/aho_corasick.hpp"
#include "core/utils/ansi.hpp"
#include "core/utils/command_line.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text_memo.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

// Where in its line a phrase must stand to count.
enum class Where : std::uint8_t {
  Anywhere,    // a fixed form no other text holds ("CREATE_IN_PROGRESS", "pulumi:pulumi:Stack")
  LineStart,   // opening its line, behind blanks, terminal escapes and an "INFO:"/"ERROR:" level
  Count,       // as LineStart, with a number after it ("collected 3 items", "Plan: 1 to add")
  Banner,      // inside a rule of "=" signs ("==== test session starts ====")
  Command,     // the tool's command line, in lower case ("$ terraform plan", "python -m pytest")
  PlanEntry,   // after a resource address in a plan's comment ("  # aws_s3_bucket.logs will be created")
  Location,    // a diagnostic's source line, "on <file>" before it and a number after ("  on main.tf line 3")
  Progress,    // closing a run of test outcome letters and its percentage ("..F.s.E     [100%]")
  Section,     // alone inside a rule of "=" signs ("==== FAILURES ====")
  Column0,     // at the very start of the line (">       assert load(raw) == {}")
  TestHeader,  // the name inside a rule of "_" signs ("____ test_load[beta] ____")
};

struct Phrase {
  std::string_view text;  // lower case
  InfraTool tool;
  Where where;
};

// Every phrase that makes a tool's plugin claim a slice, ASCII letters compared without case, at
// its place in the line: the words alone are any text's ("plan:", "collected ", "pytest" in an
// import or a package list).
constexpr std::array<Phrase, 47> kPhrases = {{
    {"play [", InfraTool::Ansible, Where::LineStart},
    {"task [", InfraTool::Ansible, Where::LineStart},
    {"play recap", InfraTool::Ansible, Where::LineStart},
    {"ansible-playbook", InfraTool::Ansible, Where::Command},
    // A task's failure result, which newer releases print apart from its task header, below an
    // "Origin:" excerpt of the playbook.
    {"]: failed! =>", InfraTool::Ansible, Where::Anywhere},
    {"]: unreachable! =>", InfraTool::Ansible, Where::Anywhere},
    // A loop item's result: "failed: [web1] (item=nginx) => {", "ok: [web1] => (item=a) => {".
    {"] (item=", InfraTool::Ansible, Where::Anywhere},
    {"] => (item=", InfraTool::Ansible, Where::Anywhere},
    {"bazel build", InfraTool::Bazel, Where::Command},
    {"bazel test", InfraTool::Bazel, Where::Command},
    {"info: analyzed", InfraTool::Bazel, Where::LineStart},
    {"build completed", InfraTool::Bazel, Where::LineStart},
    {"::cloudformation::", InfraTool::CloudFormation, Where::Anywhere},
    {"aws cloudformation", InfraTool::CloudFormation, Where::Command},
    {"create_in_progress", InfraTool::CloudFormation, Where::Anywhere},
    {"update_rollback", InfraTool::CloudFormation, Where::Anywhere},
    {"helm install", InfraTool::Helm, Where::Command},
    {"helm upgrade", InfraTool::Helm, Where::Command},
    {"last deployed:", InfraTool::Helm, Where::LineStart},
    {"release \"", InfraTool::Helm, Where::LineStart},
    {"previewing update", InfraTool::Pulumi, Where::LineStart},
    {"updating (", InfraTool::Pulumi, Where::LineStart},
    {"pulumi:pulumi:stack", InfraTool::Pulumi, Where::Anywhere},
    {"pulumi up", InfraTool::Pulumi, Where::Command},
    {"pytest", InfraTool::Pytest, Where::Command},
    {"test session starts", InfraTool::Pytest, Where::Banner},
    {"collected ", InfraTool::Pytest, Where::Count},
    {"short test summary info", InfraTool::Pytest, Where::Banner},
    {".py::", InfraTool::Pytest, Where::Anywhere},
    // The lines of a failure's report, which a long report spreads over many paragraphs.
    {"failures", InfraTool::Pytest, Where::Section},
    {"errors", InfraTool::Pytest, Where::Section},
    {">       ", InfraTool::Pytest, Where::Column0},
    {"__ ", InfraTool::Pytest, Where::TestHeader},
    {"%]", InfraTool::Pytest, Where::Progress},
    {"terraform will perform", InfraTool::Terraform, Where::LineStart},
    {"terraform plan", InfraTool::Terraform, Where::Command},
    {"terraform apply", InfraTool::Terraform, Where::Command},
    {"plan:", InfraTool::Terraform, Where::Count},
    {" will be created", InfraTool::Terraform, Where::PlanEntry},
    {" will be updated in-place", InfraTool::Terraform, Where::PlanEntry},
    {" will be destroyed", InfraTool::Terraform, Where::PlanEntry},
    {" will be replaced", InfraTool::Terraform, Where::PlanEntry},
    {" must be replaced", InfraTool::Terraform, Where::PlanEntry},
    {" will be read during apply", InfraTool::Terraform, Where::PlanEntry},
    {"apply complete! resources:", InfraTool::Terraform, Where::Count},
    {"destroy complete! resources:", InfraTool::Terraform, Where::Count},
    {".tf line ", InfraTool::Terraform, Where::Location},
}};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view kBoxBar = "\xE2\x94\x82";  // "│"
constexpr std::size_t kMaxProgressLine = 512;
// The longest "on <file>" before a location that is read; a longer one is no diagnostic's.
constexpr std::size_t kMaxLocationLine = 4096;
// pytest draws its section rules and test headers at the terminal's width; a longer line is
// neither, and is not trimmed again for each phrase on it.
constexpr std::size_t kMaxRuleLine = 512;

// `text` without leading blanks and terminal escape sequences ("\x1b[1m").
std::string_view skip_blanks_and_escapes(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_blank(text[i])) {
      ++i;
    } else if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      if (i < text.size()) ++i;
    } else {
      break;
    }
  }
  return text.substr(i);
}

// Whether `before` (the line up to a phrase) holds nothing but blanks, escapes and one level word.
bool opens_line(std::string_view before) {
  std::string_view rest = skip_blanks_and_escapes(before);
  if (rest.empty()) return true;
  for (std::string_view level : {"info:", "error:", "warning:"}) {
    if (starts_with_ascii_ci(rest, level)) return skip_blanks_and_escapes(rest.substr(level.size())).empty();
  }
  return false;
}

bool only_of(std::string_view text, std::string_view bytes) {
  return text.find_first_not_of(bytes) == std::string_view::npos;
}

// "  ____ test_load[beta] ____": a rule of three "_" or more on each side of a name.
bool is_test_header(std::string_view line) {
  if (line.size() > kMaxRuleLine) return false;
  const std::string_view t = unicode::trim(line);
  if (t.size() < 9 || !t.starts_with("___") || !t.ends_with("___")) return false;
  const std::size_t open = t.find_first_not_of('_');
  const std::size_t close = t.find_last_not_of('_');
  if (open == std::string_view::npos || close <= open) return false;
  const std::string_view name = t.substr(open, close - open + 1);
  return name.size() > 2 && name.front() == ' ' && name.back() == ' ' && !unicode::trim(name).empty();
}

bool counts_at(const Phrase& phrase, std::string_view line, std::size_t at) {
  const std::string_view before = line.substr(0, at);
  const std::string_view after = line.substr(at + phrase.text.size());
  switch (phrase.where) {
    case Where::Anywhere:
      return true;
    case Where::LineStart:
      return opens_line(before);
    case Where::Count: {
      const std::string_view n = skip_blanks_and_escapes(after);
      return opens_line(before) && !n.empty() && n[0] >= '0' && n[0] <= '9';
    }
    case Where::Banner: {
      const std::string_view b = skip_blanks_and_escapes(before);
      return !b.empty() && b.find_first_not_of("= \t") == std::string_view::npos;
    }
    case Where::Command: {
      if (line.substr(at, phrase.text.size()) != phrase.text) return false;
      if (!after.empty() && !is_blank(after[0])) return false;
      const std::string_view command = strip_prompt(skip_blanks_and_escapes(before));
      // The tool run by its path ("/opt/venv/bin/pytest") or as a Python module.
      if (command.empty() || (command.ends_with('/') && command.find_first_of(" \t") == std::string_view::npos))
        return true;
      return command.starts_with("python") && command.ends_with(" -m ");
    }
    case Where::PlanEntry: {
      const std::string_view entry = skip_blanks_and_escapes(before);
      return entry.size() > 2 && entry.starts_with("# ") && entry.find_first_of(" \t", 2) == std::string_view::npos;
    }
    case Where::Progress: {
      // "[", up to three digits with blanks before them, then the outcomes from the line start.
      std::string_view rest = before;
      std::size_t digits = 0;
      while (!rest.empty() && rest.back() >= '0' && rest.back() <= '9' && digits < 3) {
        rest.remove_suffix(1);
        ++digits;
      }
      while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
      if (digits == 0 || !rest.ends_with('[')) return false;
      rest.remove_suffix(1);
      // pytest wraps its progress at the terminal's width; a longer run is no progress line, and
      // is not read again for each percentage on it.
      if (rest.size() > kMaxProgressLine) return false;
      const std::string_view outcomes = unicode::trim(skip_blanks_and_escapes(rest));
      return !outcomes.empty() && outcomes.find_first_not_of(".FEsxX") == std::string_view::npos &&
             unicode::trim(skip_blanks_and_escapes(after)).empty();
    }
    case Where::Location: {
      // Inside a diagnostic's box when colour is on: "│   on main.tf line 12, in resource ...".
      std::string_view source = skip_blanks_and_escapes(before);
      if (source.starts_with(kBoxBar)) source = skip_blanks_and_escapes(source.substr(kBoxBar.size()));
      return !after.empty() && after[0] >= '0' && after[0] <= '9' && source.size() > 3 &&
             source.size() <= kMaxLocationLine && source.starts_with("on ") &&
             source.find_first_of(" \t", 3) == std::string_view::npos;
    }
    case Where::Section: {
      if (line.size() > kMaxRuleLine) return false;
      const std::string_view b = unicode::trim(before);
      const std::string_view a = unicode::trim(after);
      return b.size() >= 3 && a.size() >= 3 && only_of(b, "=") && only_of(a, "=");
    }
    case Where::Column0: {
      // The failing source line of a report: pytest writes each source line behind a margin of
      // four, ">   " on the failing one, so the marker stands before 4k + 3 blanks. A normal
      // diff's "> " before the same code stands before 4k + 1.
      if (at != 0) return false;
      const std::size_t code = line.find_first_not_of(' ', 1);
      return code != std::string_view::npos && code % 4 == 0 && line[code] != '\t' && line[code] != '\r';
    }
    case Where::TestHeader:
      return is_test_header(line);
  }
  return false;
}

constexpr std::uint8_t kAllTools = 0x7F;

std::uint8_t bit(InfraTool tool) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(tool)); }

const AhoCorasick& phrase_automaton() {
  static const AhoCorasick ac = [] {
    std::vector<std::string_view> texts;
    texts.reserve(kPhrases.size());
    for (const Phrase& p : kPhrases) texts.push_back(p.text);
    return AhoCorasick(texts, AhoCorasickOptions{.ascii_case_insensitive = true});
  }();
  return ac;
}

std::uint8_t scan_phrases(std::string_view text) {
  std::uint8_t mask = 0;
  // Most texts hold no phrase at all: the pair scan settles that faster than the match walk.
  if (!phrase_automaton().is_match(text)) return mask;
  // Overlapping search: one phrase inside another ("cloudformation" in "aws cloudformation")
  // must not hide a phrase of another tool that overlaps it.
  // The bounds of the line of the last match: a long line with many matches is measured once.
  // Matches come in the order of their ends, and no phrase holds a line break, so a match that
  // starts before the line's end lies in that line.
  std::size_t start = 0;
  std::size_t end = 0;
  auto it = phrase_automaton().find_overlapping_iter(text);
  while (auto m = it.next()) {
    const Phrase& phrase = kPhrases[m->pattern];
    if ((mask & bit(phrase.tool)) != 0) continue;
    if (m->start >= end || m->start < start) {
      start = m->start == 0 ? 0 : text.rfind('\n', m->start - 1) + 1;
      end = text.find('\n', m->end);
      if (end == std::string_view::npos) end = text.size();
    }
    if (!counts_at(phrase, text.substr(start, end - start), m->start - start)) continue;
    mask |= bit(phrase.tool);
    if (mask == kAllTools) break;
  }
  return mask;
}

}  // namespace

std::uint8_t infra_tool_phrase_mask(std::string_view text) {
  if (text.empty()) return 0;
  // The infrastructure tools' detectors each ask this of the same slice in turn. Written here
  // only; it answers only for the bytes it was filled from, and the answer depends on the text
  // alone, so any call, phase or order of asking gets what a fresh scan would give.
  thread_local TextMemo<std::uint8_t> memo;
  return memo.get(text, scan_phrases);
}

std::span<const std::string_view> InfraToolPlugin::detect_words() const {
  // The phrases of one tool stand together in the table. A section's name counts only between
  // rules of three "=" or more (counts_at), so the rule is what the gate looks for: the name
  // alone ("errors", "failures") stands in any text, a commit subject's too, and asked
  // detection about each such text for nothing.
  static const std::array<std::string_view, kPhrases.size()> texts = [] {
    std::array<std::string_view, kPhrases.size()> t;
    for (std::size_t i = 0; i < kPhrases.size(); ++i)
      t[i] = kPhrases[i].where == Where::Section ? std::string_view("===") : kPhrases[i].text;
    return t;
  }();
  std::size_t first = kPhrases.size(), last = 0;
  for (std::size_t i = 0; i < kPhrases.size(); ++i) {
    if (kPhrases[i].tool != tool_) continue;
    first = std::min(first, i);
    last = i + 1;
  }
  if (first >= last) return {};
  return std::span<const std::string_view>(texts).subspan(first, last - first);
}

namespace {

// Status lines that only Bazel prints, each at a line start. With one, the slice is Bazel's own
// run, whatever else it holds (a build tool's run holds compiler diagnostics, which their own
// plugin claims with certainty). Each holds one of Bazel's line-start phrases.
constexpr std::string_view kBazelStatusLines[] = {"INFO: Analyzed ", "INFO: Build completed"};

bool has_bazel_status_line(std::string_view text) {
  for (std::string_view status : kBazelStatusLines) {
    for (std::size_t at = text.find(status); at != std::string_view::npos; at = text.find(status, at + 1)) {
      if (at == 0 || text[at - 1] == '\n') return true;
    }
  }
  return false;
}

}  // namespace

Detection InfraToolPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  const bool matched = (infra_tool_phrase_mask(text) & bit(tool_)) != 0;
  if (matched && tool_ == InfraTool::Bazel && has_bazel_status_line(text)) return {true, kOwnLineConfidence};
  return {matched, kConfidence};
}

std::string InfraToolPlugin::compress_text(std::string_view text, const DictionaryEngine& engine) const {
  const std::string stripped = strip_ansi(text);
  std::string compacted = compactor_(stripped, engine);
  compacted = infra_tools_common::keep_error_signal(stripped, std::move(compacted));
  return prefer_non_expanding(text, std::move(compacted));
}

CompressResult InfraToolPlugin::compress(const Slice& slice, const CompressContext& context) const {
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(compress_text(slice.view(), context.engine))));
  result.plugin = std::string(name());
  return result;
}

std::string InfraToolPlugin::decompress(std::string text, const RestoreContext& context) const {
  // Every one of the seven resolves the whole text; once the first has, the others find only
  // references that stay and give the text back after one scan, without a copy.
  infra_tools_common::resolve_known_references_in_place(text, context);
  return text;
}

}  // namespace vantrel::plugins
