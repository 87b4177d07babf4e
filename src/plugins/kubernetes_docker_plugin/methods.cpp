/*
 * Detects and compresses container-tool output: docker ps tables, build steps, kubectl rollouts
 * and JSON-wrapped log lines. detect adds fixed weights for a pod name, a hex container id, groups
 * of known words found by one case-insensitive Aho-Corasick pass, and a leading JSON object, then
 * claims above 0.3. compress unwraps JSON lines to their message first, then swaps namespace/pod
 * pairs and hex ids for dictionary entries, so those patterns run on the unwrapped text.
 * decompress hands the text back as given, and normalize masks ids and IPv4 addresses for
 * comparison.
 */
#include <string>
#include <string_view>

#include "core/dictionary_engine/types.hpp"
#include "core/strict_json/value.hpp"
#include "core/utils/aho_corasick.hpp"
#include "core/utils/json.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/kubernetes_docker_plugin/types.hpp"

namespace vantrel::plugins {

namespace {

// A claim needs a score strictly above this; a lone container id adds exactly 0.3 and so does not
// claim on its own.
constexpr float kMatchAbove = 0.3f;

const Regex& k8s_pod_pattern() {
  // The pod part needs two generated suffixes after the name, e.g. "default/web-7d4b9c8f6-x2k9p":
  // a 9-character and a 5-character run.
  return VT_REGEX(R"((?P<ns>[\w\-]+)/(?P<pod>[\w\-]+-[a-z0-9]{5,10}-[a-z0-9]{5}))");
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
  // Nine docker words, kDockerCiFirst to kDockerCiFirst + 8, matching the nine strings under
  // "docker build" in kWords.
  kDockerCiLast = kDockerCiFirst + 8,
  kK8sCiFirst,
  // Ten kubectl words; kWordCount ends at 25, so every word's bit fits in the 64-bit mask words_in
  // returns.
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
  // Built once, on first use, and shared by every call.
  static const AhoCorasick ac(kWords, AhoCorasickOptions{.ascii_case_insensitive = true});
  return ac;
}

// Bit i set when kWords[i] occurs in the text, ASCII letters compared without case.
std::uint64_t words_in(std::string_view text) {
  std::uint64_t seen = 0;
  // Overlapping matches matter: "docker buildx" also sets the bit for "docker build".
  auto it = words_ac().find_overlapping_iter(text);
  while (auto m = it.next()) seen |= std::uint64_t{1} << m->pattern;
  return seen;
}

std::uint64_t range_bits(unsigned first, unsigned last) {
  // Bits first..last inclusive; e.g. first 6, last 14 gives (1<<15)-1 with bits 0..5 cleared.
  return ((std::uint64_t{1} << (last + 1)) - 1) & ~((std::uint64_t{1} << first) - 1);
}

bool has(std::uint64_t seen, unsigned word) { return (seen >> word) & 1u; }

bool is_ascii_word_byte(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Whether dropping `whole` for `message` would lose the only error, fatal or panic word.
bool hides_error_word(std::string_view whole, std::string_view message) {
  static constexpr std::string_view kErrorWords[] = {"error", "fatal", "panic"};
  // E.g. {"level":"error","message":"disk full"}: the whole line holds "error" and the message
  // does not, so the line is kept whole.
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
    : pod_re_(k8s_pod_pattern()), docker_id_re_(docker_id_pattern()), docker_step_re_(docker_step_pattern()) {}

bool KubernetesDockerPlugin::is_docker_ci_output(std::string_view lower) {
  return (words_in(lower) & range_bits(kDockerCiFirst, kDockerCiLast)) != 0;
}

bool KubernetesDockerPlugin::is_kubernetes_ci_output(std::string_view lower) {
  return (words_in(lower) & range_bits(kK8sCiFirst, kK8sCiLast)) != 0;
}

bool KubernetesDockerPlugin::has_container_id(std::string_view text) noexcept {
  // A match is a whole run of ASCII word characters (\b is the ASCII boundary), 12 to 64 bytes
  // long, made only of digits and small letters a-f.
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Walks the text run by run: non-word bytes are skipped, and each word run is checked whole. A
  // mixed run such as "abc123xyz0000" fails even though part of it is hex, matching what \b would
  // demand.
  while (i < n) {
    if (!is_ascii_word_byte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool hex = true;
    for (; i < n && is_ascii_word_byte(static_cast<unsigned char>(text[i])); ++i) {
      const char c = text[i];
      hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    const std::size_t len = i - start;
    if (hex && len >= 12 && len <= 64) return true;
  }
  return false;
}

std::pair<bool, float> KubernetesDockerPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  float score = 0.0f;
  if (contains(text, "/") && pod_re_.find(text)) score += 0.5f;
  if (has_container_id(text)) score += 0.3f;
  const std::uint64_t seen = words_in(text);
  if (has(seen, kContainerId) && has(seen, kImage) && (has(seen, kNames) || has(seen, kCommand))) score += 0.5f;
  if ((contains(text, "Step ") && docker_step_re_.find(text)) || has(seen, kBuildContext) ||
      has(seen, kSuccessfullyBuilt))
    score += 0.5f;
  if ((seen & range_bits(kDockerCiFirst, kDockerCiLast)) != 0) score += 0.5f;
  if ((seen & range_bits(kK8sCiFirst, kK8sCiLast)) != 0) score += 0.5f;
  // A JSON log line's envelope weighs most, so it claims alone.
  if (unicode::trim_start(text).starts_with('{') && (contains(text, "\"message\"") || contains(text, "\"logGroup\"")))
    score += 0.6f;
  // The confidence is capped; e.g. a pod 0.5 plus an id 0.3 plus a kubectl word 0.5 gives 1.3,
  // reported as 1.0.
  return {score > kMatchAbove, std::min(score, 1.0f)};
}

std::optional<std::string> KubernetesDockerPlugin::message_field_of_json(std::string_view object_text) {
  const std::optional<json::Value> doc = json::parse_value(object_text);
  if (!doc) return std::nullopt;
  // The keys are tried in this order, and the first non-empty string wins.
  for (std::string_view key : {"message", "log", "content", "msg"}) {
    if (const std::string* s = doc->get_string(key); s != nullptr && !s->empty()) return *s;
  }
  return std::nullopt;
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
    // Only an object that spans the whole trimmed text is unwrapped at once, as a pretty-printed
    // record over several lines would be; otherwise each line is tried on its own.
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
  // When no line was replaced, the input comes back byte for byte rather than rebuilt from its
  // lines.
  return replaced ? out : std::string(text);
}

CompressResult KubernetesDockerPlugin::compress(const Slice& slice, const DictionaryEngine& engine,
                                                DedupEngine& dedup, Arena& arena) const {
  (void)dedup;
  (void)arena;
  std::string text = unwrap_json_messages_ ? unwrap_messages(slice.view()) : std::string(slice.view());
  // The "/" check is a cheap gate that spares the regex on most slices.
  if (tokenize_pods_ && contains(text, "/")) {
    text = pod_re_.replace_all_with(text, [&](const Captures& caps, std::string& out) {
      out += engine.add_package(*caps.name("ns"));
      out += '/';
      out += engine.add_path_layered(*caps.name("pod"));
    });
  }
  if (tokenize_container_ids_ && has_container_id(text)) {
    text = docker_id_re_.replace_all_with(
        text, [&](const Captures& caps, std::string& out) { out += engine.add_path_layered(caps.str()); });
  }
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(std::move(text))));
  result.plugin = std::string(kName);
  return result;
}

std::string KubernetesDockerPlugin::decompress(std::string text, const Dictionary& dictionary) const {
  (void)dictionary;
  return text;
}

std::string KubernetesDockerPlugin::normalize(std::string_view text) const {
  const std::string ids = id_norm_pattern().replace_all(text, "[ID]");
  return ip_norm_pattern().replace_all(ids, "[IP]");
}

}  // namespace vantrel::plugins
