#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/utils/aho_corasick.hpp"
#include "core/utils/file.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/privacy_plugin/types.hpp"

namespace vantrel::plugins {

namespace {

Regex must_compile(std::string_view pattern, std::string_view message) {
  auto compiled = Regex::compile(pattern);
  if (!compiled) throw std::runtime_error(std::string(message));
  return std::move(compiled).value();
}

// The built-in detectors, numbered as the redaction table below refers to them.
enum Detector : std::size_t {
  kAwsAccessKeyId,     // 1
  kAwsSecretKey,       // 2
  kGithubToken,        // 3
  kBearerToken,        // 4
  kJsonWebToken,       // 5
  kPrivateKeyBlock,    // 6
  kConnectionUri,      // 7
  kLlmApiKey,          // 8
  kGenericSecret,      // 9
  kSecretFlag,         // 10
};

const std::array<Regex, 10>& BUILTIN_DETECTORS() {
  static const std::array<Regex, 10> detectors = {
      // Long-term (AKIA) and temporary (ASIA) access-key ids.
      must_compile(R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)", "invalid AWS access-key regex"),
      must_compile(R"((?im)\b((?:aws_)?secret(?:_access)?_key\s*[=:]\s*)([A-Za-z0-9/+=]{24,}))",
                   "invalid AWS secret-assignment regex"),
      // Personal access, OAuth, user-to-server, server-to-server and refresh tokens.
      must_compile(R"(\bgh[pousr]_[A-Za-z0-9_]{20,}\b)", "invalid GitHub-token regex"),
      must_compile(R"((?i)(authorization\s*:\s*bearer\s+)([A-Za-z0-9._~+/=-]{8,}))", "invalid bearer-token regex"),
      // "eyJ" is how the base64url form of a JSON header opening with `{"` begins.
      must_compile(R"(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\b)", "invalid JWT regex"),
      // PEM blocks: "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----", ...
      must_compile(R"((?s)-----BEGIN (?:[A-Z0-9 ]+ )?PRIVATE KEY-----.*?-----END (?:[A-Z0-9 ]+ )?PRIVATE KEY-----)",
                   "invalid private-key regex"),
      must_compile(R"((?i)\b((?:postgres(?:ql)?|mysql|mongodb(?:\+srv)?|redis|mssql)://)[^@\s/]+@)",
                   "invalid connection-URI regex"),
      must_compile(
          R"re((?im)((?:["']?)(?:openai|deepseek|anthropic|gemini|google|azure[_-]?openai|groq|mistral|cohere|huggingface|openrouter|xai|replicate)[_-]?(?:api[_-]?key|token)(?:["']?)\s*[:=]\s*["']?)([A-Za-z0-9_-][^\s,"'}\]]*))re",
          "invalid LLM API-key assignment regex"),
      must_compile(
          R"re((?im)((?:["']?)(?:[A-Za-z_][A-Za-z0-9_.-]*)?(?:api[_-]?key|token|secret|password|client[_-]?secret|private[_-]?key)[A-Za-z0-9_.-]*(?:["']?)\s*[:=]\s*["']?)([A-Za-z0-9_-][^\s,"'}\]]*))re",
          "invalid generic secret-assignment regex"),
      must_compile(
          R"((?i)(--(?:api[_-]?key|token|secret|password|client[_-]?secret|private[_-]?key)(?:=|\s+))([A-Za-z0-9_-][^\s]+))",
          "invalid secret-flag regex"),
  };
  return detectors;
}

struct Step {
  Detector detector;
  std::string_view replacement;
};

// The order of the replacements: an earlier placeholder shields its text from later detectors
// (a key block is gone before anything else looks at it; "[AWSKEY]" no longer reads as a value).
constexpr std::array<Step, 10> kSteps = {{
    {kPrivateKeyBlock, "[PK]"},
    {kAwsSecretKey, "${1}[AWSKEY]"},
    {kAwsAccessKeyId, "[AWSID]"},
    {kGithubToken, "[GHTOK]"},
    {kBearerToken, "${1}[BEARER]"},
    {kJsonWebToken, "[JWT]"},
    {kConnectionUri, "${1}[DBCRED]@"},
    {kLlmApiKey, "${1}[LLMKEY]"},
    {kGenericSecret, "${1}[SEC]"},
    {kSecretFlag, "${1}[SEC]"},
}};

struct LegendRow {
  std::string_view placeholder;
  std::string_view name;
};

constexpr std::array<LegendRow, 10> kLegend = {{
    {"[UR]", "user-rule-redaction"},
    {"[SEC]", "secret-redaction"},
    {"[LLMKEY]", "llm-api-key-redaction"},
    {"[AWSKEY]", "aws-secret-key-redaction"},
    {"[AWSID]", "aws-access-key-id-redaction"},
    {"[GHTOK]", "github-token-redaction"},
    {"[BEARER]", "bearer-token-redaction"},
    {"[JWT]", "jwt-redaction"},
    {"[DBCRED]", "db-credential-redaction"},
    {"[PK]", "private-key-redaction"},
}};

constexpr std::size_t kLegendThreshold = 3;

// A literal that every match of a detector contains, compared without ASCII case (a superset of
// what the case-sensitive detectors accept). Text holding none of a detector's literals cannot
// match it, so that detector is not run; most slices hold none at all and cost one scan. No
// placeholder contains a literal of a later step, so redaction never creates the literal a later
// detector needs: testing the input once is enough.
struct Literal {
  std::string_view text;
  std::uint32_t detectors;
};

constexpr std::uint32_t bit(Detector d) { return 1u << d; }
constexpr std::uint32_t kKeyWordDetectors = bit(kLlmApiKey) | bit(kGenericSecret) | bit(kSecretFlag);

constexpr std::array<Literal, 24> kLiterals = {{
    {"akia", bit(kAwsAccessKeyId)},
    {"asia", bit(kAwsAccessKeyId)},
    {"secret", bit(kAwsSecretKey) | bit(kGenericSecret) | bit(kSecretFlag)},
    {"ghp_", bit(kGithubToken)},
    {"gho_", bit(kGithubToken)},
    {"ghu_", bit(kGithubToken)},
    {"ghs_", bit(kGithubToken)},
    {"ghr_", bit(kGithubToken)},
    {"bearer", bit(kBearerToken)},
    {"eyj", bit(kJsonWebToken)},
    {"private key", bit(kPrivateKeyBlock)},
    {"postgres", bit(kConnectionUri)},
    {"mysql", bit(kConnectionUri)},
    {"mongodb", bit(kConnectionUri)},
    {"redis", bit(kConnectionUri)},
    {"mssql", bit(kConnectionUri)},
    {"token", kKeyWordDetectors},
    {"apikey", kKeyWordDetectors},
    {"api_key", kKeyWordDetectors},
    {"api-key", kKeyWordDetectors},
    {"password", bit(kGenericSecret) | bit(kSecretFlag)},
    {"privatekey", bit(kGenericSecret) | bit(kSecretFlag)},
    {"private_key", bit(kGenericSecret) | bit(kSecretFlag)},
    {"private-key", bit(kGenericSecret) | bit(kSecretFlag)},
}};

const AhoCorasick& SECRET_LITERAL_AC() {
  static const AhoCorasick ac = [] {
    std::vector<std::string_view> words;
    for (const Literal& l : kLiterals) words.push_back(l.text);
    return AhoCorasick(words, AhoCorasickOptions{.ascii_case_insensitive = true});
  }();
  return ac;
}

// The detectors worth running on `text`.
std::uint32_t candidate_detectors(std::string_view text) {
  std::uint32_t mask = 0;
  auto it = SECRET_LITERAL_AC().find_overlapping_iter(text);
  while (auto m = it.next()) {
    mask |= kLiterals[m->pattern].detectors;
  }
  return mask;
}

// The lines of a user file, trimmed, without blank lines and comments.
template <typename F>
void for_each_entry(const std::filesystem::path& path, F&& f) {
  auto content = read_regular_utf8_file(path);
  if (!content) return;
  for_each_line(*content, [&](std::string_view line) {
    const std::string_view entry = unicode::trim(line);
    if (entry.empty() || entry.front() == '#') return;
    f(entry);
  });
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace

PrivacyPlugin::PrivacyPlugin(BaseTag) : detectors_(BUILTIN_DETECTORS()) {}

PrivacyPlugin PrivacyPlugin::base() { return PrivacyPlugin(BaseTag{}); }

PrivacyPlugin::PrivacyPlugin() : PrivacyPlugin(BaseTag{}) {
  custom_patterns_ = load_custom_patterns(std::string(kPatternFile));
  allowlist_ = load_allowlist(std::string(kAllowlistFile));
}

std::vector<Regex> PrivacyPlugin::load_custom_patterns(const std::filesystem::path& path) {
  std::vector<Regex> patterns;
  for_each_entry(path, [&](std::string_view line) {
    // A pattern the regular-expression layer rejects (look-around, a backreference, an
    // unbalanced parenthesis) redacts nothing rather than failing the call.
    if (auto re = Regex::compile(line)) patterns.push_back(std::move(re).value());
  });
  return patterns;
}

absl::flat_hash_set<std::string> PrivacyPlugin::load_allowlist(const std::filesystem::path& path) {
  absl::flat_hash_set<std::string> entries;
  for_each_entry(path, [&](std::string_view line) { entries.emplace(line); });
  return entries;
}

const PrivacyPlugin& BUILTIN_REDACTOR() {
  static const PrivacyPlugin redactor = PrivacyPlugin::base();
  return redactor;
}

bool PrivacyPlugin::redact_into(std::string_view text, std::string& out) const {
  const std::uint32_t mask = candidate_detectors(text);
  if (mask == 0 && custom_patterns_.empty()) return false;

  bool changed = false;
  std::string_view current = text;
  auto take = [&](std::string next) {
    out = std::move(next);
    current = out;
    changed = true;
  };
  for (const Step& step : kSteps) {
    if ((mask & bit(step.detector)) == 0) continue;
    const Regex& re = detectors_[step.detector];
    if (!re.find(current)) continue;
    take(re.replace_all(current, step.replacement));
  }
  for (const Regex& re : custom_patterns_) {
    bool replaced = false;
    std::string next = re.replace_all_with(current, [&](const Captures& caps, std::string& dst) {
      const std::string_view m = caps.str();
      // An empty match hides nothing; replacing it would only scatter placeholders through
      // the text. A match that is exactly an allow-listed text stays.
      if (m.empty() || allowlist_.contains(absl::string_view(m.data(), m.size()))) {
        dst.append(m);
      } else {
        dst.append("[UR]");
        replaced = true;
      }
    });
    if (replaced) take(std::move(next));
  }
  return changed;
}

std::string PrivacyPlugin::redact_text(std::string_view text) const {
  std::string out;
  if (!redact_into(text, out)) return std::string(text);
  return out;
}

bool PrivacyPlugin::holds_secret(std::string_view text) const {
  std::string scratch;
  return redact_into(text, scratch) && scratch != text;
}

std::string privacy_legend(std::string_view redacted) {
  std::size_t total = 0;
  std::array<bool, kLegend.size()> present{};
  for (std::size_t i = 0; i < kLegend.size(); ++i) {
    const std::size_t n = count_occurrences(redacted, kLegend[i].placeholder);
    present[i] = n > 0;
    total += n;
  }
  if (total < kLegendThreshold) return {};
  std::string legend = "[legend]";
  for (std::size_t i = 0; i < kLegend.size(); ++i) {
    if (present[i]) fmt::format_to(std::back_inserter(legend), " {}={}", kLegend[i].placeholder, kLegend[i].name);
  }
  legend += " (irreversible)";
  return legend;
}

std::pair<bool, float> PrivacyPlugin::detect(const Slice& slice) const {
  return {holds_secret(slice.view()), 1.0f};
}

CompressResult PrivacyPlugin::compress(const Slice& slice, const DictionaryEngine& engine, DedupEngine& dedup,
                                       Arena& arena) const {
  (void)engine;
  (void)dedup;
  const std::string redacted = redact_text(slice.view());
  const std::string legend = privacy_legend(redacted);
  // Always the redacted text, even when the legend makes it longer than the input.
  const std::string_view out =
      legend.empty() ? arena_copy(arena, redacted) : arena_copy(arena, fmt::format("{}\n{}", legend, redacted));

  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr::borrowed(out)));
  result.metadata.emplace();
  (*result.metadata)["privacy.redacted"] = "true";
  (*result.metadata)["privacy.mode"] = "irreversible";
  (*result.metadata)["privacy.user_rule_count"] = std::to_string(custom_patterns_.size());
  result.plugin = std::string(kName);
  return result;
}

std::string PrivacyPlugin::decompress(std::string text, const Dictionary& dictionary) const {
  (void)dictionary;
  return text;
}

}  // namespace vantrel::plugins
