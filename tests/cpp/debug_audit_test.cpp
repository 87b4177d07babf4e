/*
 * Tests the debug audit record: the fingerprint of the plugin chain, the coverage figure, the
 * single JSON line built for one compression run with every recorded text redacted, and appending
 * that line through the pipeline. The helpers in the anonymous namespace make a throwaway
 * directory, split a written file into lines, and build a compression output with fixed metadata.
 * The first tests call audit_record directly on hand-built inputs. The later ones go through
 * write_compression_event or a CompressionPipeline whose debug_audit_path is set, and check what
 * reaches the disk and which error the run returns.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "registry/registry.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/audit_log/debug_audit.hpp"
#include "core/run_metrics/metrics.hpp"
#include "plugins/privacy_plugin/privacy_plugin.hpp"

using vantrel::CompressionOutput;
using vantrel::CompressionPipeline;
using vantrel::DebugAuditAttribution;
using vantrel::MetricsCollector;
using vantrel::MetricsConfig;
using vantrel::PipelineConfig;
using vantrel::PluginAuditDescriptor;
using vantrel::PluginAuditEffect;
using vantrel::Token;

namespace {

// Owns a fresh directory under the system temp path and removes it, with everything written
// inside, when the test's scope ends.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable buffer,
    // which tpl.data() provides.
    std::string tpl = (std::filesystem::temp_directory_path() / "vt-audit-XXXXXX").string();
    path = ::mkdtemp(tpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Reads the file as raw bytes and returns each line without its line feed.
std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  std::vector<std::string> out;
  std::size_t start = 0;
  // After each line, start moves just past its feed, so when the loop ends it marks any text that
  // follows the last feed.
  for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(all.substr(start, nl - start));
  }
  // Text left after the last feed fails the test and is not returned, so each record written must
  // end with a line feed.
  EXPECT_EQ(start, all.size()) << "the file ends with a line feed";
  return out;
}

// slice_count and processing_time_ms are set to fixed values so the record test can check that
// they pass through unchanged, while the sizes are computed again from the tokens.
CompressionOutput output_of(std::vector<Token> tokens) {
  CompressionOutput out;
  out.tokens = std::move(tokens);
  out.metadata.slice_count = 3;
  out.metadata.processing_time_ms = 7;
  return out;
}

}  // namespace

TEST(DebugAudit, ChainFingerprint) {
  EXPECT_EQ(vantrel::plugin_chain_fingerprint({{"a", 10}, {"b", 20}}),
            "md5:7adc732c31698fcd7579bd3d0c73667e");
  EXPECT_EQ(vantrel::plugin_chain_fingerprint({}), "md5:d41d8cd98f00b204e9800998ecf8427e");
}

// As expected here, with 400 input bytes only json100's 100 changed bytes count, giving 0.25:
// neither the generic_text effect nor the unchanged sql one adds anything. json500's 500 bytes are
// capped at 1.0, and no effects or a zero input give 0.
TEST(DebugAudit, Coverage) {
  const PluginAuditEffect json100{"json", 146, 1, 100, 50, true};
  const PluginAuditEffect json500{"json", 146, 1, 500, 50, true};
  const PluginAuditEffect generic500{"generic_text", 160, 4, 500, 400, true};
  const PluginAuditEffect unchanged{"sql", 110, 1, 300, 300, false};
  EXPECT_FLOAT_EQ(vantrel::audit_coverage({json100, generic500, unchanged}, 400), 0.25f);
  EXPECT_FLOAT_EQ(vantrel::audit_coverage({json500}, 400), 1.0f);
  EXPECT_FLOAT_EQ(vantrel::audit_coverage({}, 400), 0.0f);
  EXPECT_FLOAT_EQ(vantrel::audit_coverage({json100}, 0), 0.0f);
}

// The members in their order, the redaction of every recorded text, and the metadata computed
// again from the tokens.
TEST(DebugAudit, RecordMembers) {
  // The attribution carries a secret so the test can show that attribution fields are redacted as
  // well.
  DebugAuditAttribution who;
  who.client_app = "cli password=hunter2";
  who.provider_id_hash = "p";
  const std::string input = "login with password=hunter2\n";
  const CompressionOutput out =
      output_of({Token::make_text("login with password=hunter2\n"), Token::make_dict_ref("$M1")});
  // The path holds a secret and an invalid 0xFF byte; the expected record masks the token and
  // turns the byte into the UTF-8 replacement character.
  auto record = vantrel::audit_record(std::string_view("/home/u/token=abc123 log\xff.txt"), input, out, who,
                                      {{"a", 10}, {"b", 20}}, {{"privacy", 0, 1, 28, 23, true}},
                                      {{"sql", 2}, {"json", 1}}, 5, vantrel::plugins::PrivacyPlugin());
  ASSERT_TRUE(record.ok()) << record.error().message;
  ASSERT_TRUE(record->ends_with("}\n"));
  // The only line feed is the last byte, so the record is exactly one line.
  EXPECT_EQ(record->find('\n'), record->size() - 1);
  EXPECT_EQ(record->find("password=hunter2"), std::string::npos);

  // ordered_json keeps members in the order they were written, which lets the key list below check
  // that order.
  const auto j = nlohmann::ordered_json::parse(*record);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "event", "source_kind", "source_path_redacted",
                                            "input_bytes", "input_redacted", "compressed_tokens",
                                            "compression_metadata", "attribution", "plugin_chain",
                                            "plugin_chain_fingerprint", "plugin_effects", "plugin_fallback",
                                            "ansi_strip_bytes_removed", "coverage"}));
  EXPECT_EQ(j["schema_version"], 4);
  EXPECT_EQ(j["event"], "compression");
  EXPECT_EQ(j["source_kind"], "file");
  EXPECT_EQ(j["source_path_redacted"], "/home/u/token=[SEC] log\xEF\xBF\xBD.txt");
  // input_bytes counts the raw input, before redaction.
  EXPECT_EQ(j["input_bytes"], input.size());
  EXPECT_EQ(j["input_redacted"], "login with password=[SEC]\n");
  // The token array is redacted as JSON text: the value ends at the escaped line feed, as it
  // would at the line end, which stays.
  EXPECT_EQ(j["compressed_tokens"],
            nlohmann::ordered_json::parse(R"([{"Text":"login with password=[SEC]\n"},{"DictRef":"$M1"}])"));
  const auto& m = j["compression_metadata"];
  EXPECT_EQ(m["original_size"], 28);
  EXPECT_EQ(m["compressed_size"], 31);  // 28 text bytes and the 3 of "$M1"
  EXPECT_EQ(m["original_tokens"], 7);
  EXPECT_EQ(m["compressed_tokens"], 8);  // 28 / 4 and 1 for the reference
  // The compressed estimate (8) exceeds the original (7), yet the savings are expected to be 0
  // rather than negative.
  EXPECT_EQ(m["token_savings"], 0);
  EXPECT_EQ(m["slice_count"], 3);
  EXPECT_EQ(m["processing_time_ms"], 7);
  // source_encoding may be missing or null, but must not hold a value.
  EXPECT_FALSE(m.contains("source_encoding") && !m["source_encoding"].is_null());
  EXPECT_EQ(j["attribution"]["client_app"], "cli password=[SEC]");
  EXPECT_EQ(j["attribution"]["provider_id_hash"], "md5:83878c91171338902e0fe0fb97a8c47a");
  EXPECT_TRUE(j["attribution"]["reviewer_model_id"].is_null());
  // All ten attribution members are written even when unset; unset ones such as reviewer_model_id
  // are null.
  EXPECT_EQ(j["attribution"].size(), 10u);
  EXPECT_EQ(j["plugin_chain"], nlohmann::ordered_json::parse(
                                   R"([{"plugin_id":"a","priority":10},{"plugin_id":"b","priority":20}])"));
  EXPECT_EQ(j["plugin_chain_fingerprint"], "md5:7adc732c31698fcd7579bd3d0c73667e");
  EXPECT_EQ(j["plugin_effects"][0]["invocation_count"], 1);
  EXPECT_EQ(j["plugin_effects"][0]["changed"], true);
  // The fallback counts were passed with sql first, but the dump lists json before sql.
  EXPECT_EQ(j["plugin_fallback"].dump(), R"({"json":1,"sql":2})");
  EXPECT_EQ(j["ansi_strip_bytes_removed"], 5);
  // The privacy effect covers 28 bytes of the 28-byte input, so coverage is 28 / 28 = 1.0.
  EXPECT_FLOAT_EQ(j["coverage"].get<float>(), 1.0f);
}

TEST(DebugAudit, EmptyRun) {
  // With no path the source kind is text and the path member is null.
  auto record = vantrel::audit_record(std::nullopt, "", CompressionOutput{}, {}, {}, {}, {}, 0,
                                      vantrel::plugins::PrivacyPlugin());
  ASSERT_TRUE(record.ok());
  EXPECT_NE(
      record->find(
          R"("source_kind":"text","source_path_redacted":null,"input_bytes":0,"input_redacted":"","compressed_tokens":[])"),
      std::string::npos);
  // A zero coverage is still written with a decimal point, and the record still ends with a feed.
  EXPECT_TRUE(record->ends_with(R"("coverage":0.0})"
                                "\n"));
}

// Redaction that breaks the token array's JSON fails the record instead of writing it. The built-in
// masks keep every byte of the string a value is written in (the backslash of the quote escaped
// after it among them), so the same tokens give a record; a user's pattern may still take the
// quote that closes the string.
TEST(DebugAudit, TokensThatRedactionLeavesInvalidAreAnError) {
  TempDir dir;
  const auto path = dir.path / "audit.jsonl";
  const auto patterns = dir.path / "patterns";
  // The file holds the pattern ticket-\d+\\"" (digits, a backslash and two quotes). In the tokens'
  // JSON text the value reads ticket-12\"", so a match also takes the quote that closes the
  // string.
  std::ofstream(patterns, std::ios::binary) << "ticket-\\d+\\\\\"\"\n";
  auto written = vantrel::write_compression_event(
      path.string(), std::nullopt, "x", output_of({Token::make_text("see ticket-12\"")}), {}, {}, {}, {}, 0,
      vantrel::plugins::PrivacyPlugin::with_files(patterns, dir.path / "no-allowlist"));
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error().message.empty());
  // A failed record leaves no file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(path));

  const CompressionOutput out = output_of({Token::make_text("password=ab\"")});
  written = vantrel::write_compression_event(path.string(), std::nullopt, "x", out, {}, {}, {}, {}, 0,
                                             vantrel::plugins::PrivacyPlugin::base());
  ASSERT_TRUE(written.ok());
  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 1u);
  // The built-in mask stops before the escaped quote, so the backslash and quote survive and the
  // JSON stays valid.
  EXPECT_NE(lines[0].find(R"(password=[SEC]\")"), std::string::npos);
}

TEST(DebugAudit, AppendsOneLinePerRunThroughThePipeline) {
  TempDir dir;
  // The directories new and sub do not exist yet, so the first run has to create them.
  const auto path = dir.path / "new" / "sub" / "audit.jsonl";
  // A new pipeline for each run appends to the same file, so the lines come out in run order.
  for (const std::string text : {"first run: token=abc123\n", "second run\n"}) {
    PipelineConfig config;
    config.debug_audit_path = path.string();
    CompressionPipeline pipeline(config, vantrel::get_plugins(), MetricsCollector(MetricsConfig{}));
    ASSERT_TRUE(pipeline.compress_str(text).ok());
  }
  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("input_redacted":"first run: token=[SEC]\n")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("input_redacted":"second run\n")"), std::string::npos);
  const auto j = nlohmann::json::parse(lines[0]);
  // The chain records every registered plugin, not only those that ran.
  EXPECT_EQ(j["plugin_chain"].size(), vantrel::get_plugins().size());
  // The redaction is a filter, not a plugin run: the redacted slice went on to the plain-text plugin.
  EXPECT_EQ(j["plugin_effects"][0]["plugin_id"], "generic_text");
  EXPECT_EQ(j["source_kind"], "text");
  // Made with the process mask: nothing here asks for more than 0777 / 0666.
  const auto perms = std::filesystem::status(path).permissions();
  // Only the bit for others' write access is checked.
  EXPECT_EQ(perms & std::filesystem::perms::others_write, std::filesystem::perms::none);
}

// The record holds the input; a plugin list without a secret guard could only write it as it
// came, secrets and all, so the run fails and nothing is written.
TEST(DebugAudit, NoRecordWithoutASecretGuard) {
  TempDir dir;
  const auto path = dir.path / "audit.jsonl";
  vantrel::PluginList plugins;
  // Keeps only the plugins that lack a secret guard, leaving nothing that can redact the record.
  for (auto& p : vantrel::get_plugins()) {
    if (p->secret_guard() == nullptr) plugins.push_back(std::move(p));
  }
  PipelineConfig config;
  config.debug_audit_path = path.string();
  CompressionPipeline pipeline(config, std::move(plugins), MetricsCollector(MetricsConfig{}));
  auto result = pipeline.compress_str("token=abc123\n");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(vantrel::to_string(result.error()).starts_with("E_PIPELINE_CUSTOM:"));
  // The guard check fails before any file is created.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DebugAudit, WriteFailuresFailTheRun) {
  TempDir dir;
  const auto fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A regular file placed where a parent directory is needed, so its path cannot be created.
  const auto blocked_parent = dir.path / "file";
  std::ofstream(blocked_parent) << "x";
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // Each path is unusable in its own way: a directory, a named pipe, and a path under a regular
  // file.
  const std::vector<Case> cases = {
      {dir.path, "E_PIPELINE_IO:Is a directory"},
      {fifo, "E_PIPELINE_IO:"},  // never opened for writing into a pipe: no reader is waited for
      {blocked_parent / "audit.jsonl", "E_PIPELINE_IO:"},
  };
  for (const Case& c : cases) {
    PipelineConfig config;
    config.debug_audit_path = c.path.string();
    CompressionPipeline pipeline(config, vantrel::get_plugins(), MetricsCollector(MetricsConfig{}));
    auto result = pipeline.compress_str("some text\n");
    // A failed audit write fails the whole compression run, not only the record.
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_TRUE(vantrel::to_string(result.error()).starts_with(c.error))
        << vantrel::to_string(result.error());
  }
}
