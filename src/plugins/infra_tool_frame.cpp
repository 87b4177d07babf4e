#include "plugins/infra_tool_frame.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/aho_corasick.hpp"
#include "core/utils/ansi.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/roi.hpp"
#include "plugins/infra_tools_common.hpp"

namespace vantrel::plugins {

namespace {

struct Phrase {
  std::string_view text;  // lower case
  InfraTool tool;
};

// Every phrase that makes a tool's plugin claim a slice, found anywhere, ASCII letters compared
// without case.
constexpr std::array<Phrase, 29> kPhrases = {{
    {"play [", InfraTool::Ansible},
    {"task [", InfraTool::Ansible},
    {"play recap", InfraTool::Ansible},
    {"ansible-playbook", InfraTool::Ansible},
    {"bazel build", InfraTool::Bazel},
    {"bazel test", InfraTool::Bazel},
    {"info: analyzed", InfraTool::Bazel},
    {"build completed", InfraTool::Bazel},
    {"cloudformation", InfraTool::CloudFormation},
    {"aws cloudformation", InfraTool::CloudFormation},
    {"create_in_progress", InfraTool::CloudFormation},
    {"update_rollback", InfraTool::CloudFormation},
    {"helm install", InfraTool::Helm},
    {"helm upgrade", InfraTool::Helm},
    {"last deployed:", InfraTool::Helm},
    {"release \"", InfraTool::Helm},
    {"previewing update", InfraTool::Pulumi},
    {"updating (", InfraTool::Pulumi},
    {"pulumi:pulumi:stack", InfraTool::Pulumi},
    {"pulumi up", InfraTool::Pulumi},
    {"pytest", InfraTool::Pytest},
    {"test session starts", InfraTool::Pytest},
    {"collected ", InfraTool::Pytest},
    {"short test summary info", InfraTool::Pytest},
    {"::test_", InfraTool::Pytest},
    {"terraform will perform", InfraTool::Terraform},
    {"terraform plan", InfraTool::Terraform},
    {"terraform apply", InfraTool::Terraform},
    {"plan:", InfraTool::Terraform},
}};

constexpr std::uint8_t kAllTools = 0x7F;
constexpr std::size_t kToolCount = 7;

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
  auto it = phrase_automaton().find_overlapping_iter(text);
  while (auto m = it.next()) {
    mask |= bit(kPhrases[m->pattern].tool);
    if (mask == kAllTools) break;
  }
  return mask;
}

// Slices up to this size are remembered per thread; a larger one is scanned on every ask.
constexpr std::size_t kMemoMaxBytes = std::size_t{1} << 20;

struct PhraseMemo {
  bool valid = false;
  std::string text;
  std::uint8_t mask = 0;
};

// Byte-for-byte equality; the memo answers only for exactly the text it scanned.
bool same_bytes(const std::string& a, std::string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
}

}  // namespace

std::uint8_t infra_tool_phrase_mask(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() > kMemoMaxBytes) return scan_phrases(text);
  thread_local PhraseMemo memo;
  if (memo.valid && same_bytes(memo.text, text)) return memo.mask;
  const std::uint8_t mask = scan_phrases(text);
  memo.text.assign(text);
  memo.mask = mask;
  memo.valid = true;
  return mask;
}

namespace {

// Status lines that only the tool prints, each at a line start. With one, the slice is the tool's
// own run, whatever else it holds (a build tool's run holds compiler diagnostics, which their
// own plugin claims with certainty).
constexpr std::string_view kBazelStatusLines[] = {"INFO: Analyzed ", "INFO: Invocation ID: ",
                                                  "INFO: Build completed", "FAILED: Build did NOT complete"};

bool is_bazel_status_line(std::string_view line) {
  for (std::string_view status : kBazelStatusLines) {
    if (line.starts_with(status)) return true;
  }
  return false;
}

// A plan's resource lines: "  # aws_instance.web will be created" (an address with its type and
// name, as no comment in other text has it) and "  ~ resource "aws_instance" "web" {". A plan
// longer than a slice is handed over block by block, and only its first block holds the
// tool's phrases.
bool is_plan_line(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  for (std::string_view opening : {"+ resource \"", "- resource \"", "~ resource \"", "-/+ resource \"",
                                   "+/- resource \"", "<= data \""}) {
    if (t.starts_with(opening)) return true;
  }
  if (!t.starts_with("# ")) return false;
  const std::string_view rest = t.substr(2);
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view address = rest.substr(0, space);
  const std::string_view after = rest.substr(space);
  return contains(address, ".") && (after.starts_with(" will be ") || after.starts_with(" must be "));
}

struct OwnLines {
  InfraTool tool;
  bool (*is_own)(std::string_view line);
  float confidence;
  // Words of which every own line holds one, for the dispatcher's gate.
  std::initializer_list<std::string_view> words;
};
const OwnLines kOwnLines[] = {
    {InfraTool::Bazel, is_bazel_status_line, InfraToolPlugin::kOwnLineConfidence,
     {"INFO: Analyzed ", "INFO: Invocation ID: ", "INFO: Build completed", "FAILED: Build did NOT complete"}},
    {InfraTool::Terraform, is_plan_line, InfraToolPlugin::kConfidence,
     {"resource \"", "data \"", " will be ", " must be "}},
};

// The confidence of a claim on the tool's own lines, or nothing when the text has none.
std::optional<float> own_line_claim(std::string_view text, InfraTool tool) {
  for (const OwnLines& own : kOwnLines) {
    if (own.tool != tool) continue;
    const bool found = for_each_line(text, [&](std::string_view line) { return own.is_own(line); });
    if (found) return own.confidence;
  }
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> InfraToolPlugin::detect_words() const {
  // The phrases of the tool, and the words of its own lines.
  static const std::array<std::vector<std::string_view>, kToolCount> words = [] {
    std::array<std::vector<std::string_view>, kToolCount> w;
    for (const Phrase& p : kPhrases) w[static_cast<std::size_t>(p.tool)].push_back(p.text);
    for (const OwnLines& own : kOwnLines) {
      for (std::string_view word : own.words) w[static_cast<std::size_t>(own.tool)].push_back(word);
    }
    return w;
  }();
  return words[static_cast<std::size_t>(tool_)];
}

std::pair<bool, float> InfraToolPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  if (const auto own = own_line_claim(text, tool_)) return {true, *own};
  return {(infra_tool_phrase_mask(text) & bit(tool_)) != 0, kConfidence};
}

std::string InfraToolPlugin::compress_text(std::string_view text, const DictionaryEngine& engine) const {
  const std::string stripped = strip_ansi(text);
  std::string compacted = compactor_(stripped, engine);
  compacted = infra_tools_common::keep_error_signal(stripped, std::move(compacted));
  return prefer_non_expanding(text, std::move(compacted));
}

CompressResult InfraToolPlugin::compress(const Slice& slice, const DictionaryEngine& engine,
                                         DedupEngine& dedup, Arena& arena) const {
  (void)dedup;
  (void)arena;
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(compress_text(slice.view(), engine))));
  result.plugin = std::string(name());
  return result;
}

std::string InfraToolPlugin::decompress(std::string text, const Dictionary& dictionary) const {
  // Every one of the seven resolves the whole text; once the first has, the others find only
  // references that stay and give the text back after one scan, without a copy.
  infra_tools_common::resolve_known_references_in_place(text, dictionary);
  return text;
}

}  // namespace vantrel::plugins
