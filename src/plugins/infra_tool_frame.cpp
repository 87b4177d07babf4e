#include "plugins/infra_tool_frame.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/aho_corasick.hpp"
#include "core/utils/ansi.hpp"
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

std::span<const std::string_view> InfraToolPlugin::detect_words() const {
  // The phrases of one tool stand together in the table.
  static const std::array<std::string_view, kPhrases.size()> texts = [] {
    std::array<std::string_view, kPhrases.size()> t;
    for (std::size_t i = 0; i < kPhrases.size(); ++i) t[i] = kPhrases[i].text;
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

std::pair<bool, float> InfraToolPlugin::detect(const Slice& slice) const {
  return {(infra_tool_phrase_mask(slice.view()) & bit(tool_)) != 0, kConfidence};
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
