/*
 * Tests the shared frame behind seven infrastructure-tool plugins through their Plugin interface:
 * names and priorities, registry membership, which texts each one claims and with what confidence,
 * the compress path, reference resolution in decompress, and repeatable results under concurrent
 * use. Helpers build the plugins in a fixed order, wrap a string in a borrowed Slice, and run one
 * compress call with fresh dedup and arena state while checking the result's shape. The detection
 * tests also show that detect keeps a per-thread memo, which must answer only for identical bytes.
 */
#include "plugins/common/infra_tool_frame.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "registry/registry.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/ansible_plugin/ansible_plugin.hpp"
#include "plugins/bazel_plugin/bazel_plugin.hpp"
#include "plugins/cloudformation_plugin/cloudformation_plugin.hpp"
#include "plugins/helm_plugin/helm_plugin.hpp"
#include "plugins/pulumi_plugin/pulumi_plugin.hpp"
#include "plugins/pytest_plugin/pytest_plugin.hpp"
#include "plugins/terraform_plugin/terraform_plugin.hpp"

using namespace vantrel;
using namespace vantrel::plugins;

namespace {

// The order is relied on elsewhere: the expected table in NamesPrioritiesAndRegistryPlaces and the
// letters string "abchupt" in DetectionPhrases are both matched to plugins by position in this
// vector.
std::vector<std::unique_ptr<Plugin>> seven() {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(std::make_unique<AnsiblePlugin>());
  out.push_back(std::make_unique<BazelPlugin>());
  out.push_back(std::make_unique<CloudFormationPlugin>());
  out.push_back(std::make_unique<HelmPlugin>());
  out.push_back(std::make_unique<PulumiPlugin>());
  out.push_back(std::make_unique<PytestPlugin>());
  out.push_back(std::make_unique<TerraformPlugin>());
  return out;
}

// The slice only borrows the text, so each caller keeps its string alive until the detect or
// compress call that reads the slice has returned.
Slice slice_of(std::string_view text) {
  Slice s;
  s.text = CowStr::borrowed(text);
  return s;
}

std::string compressed_text(const Plugin& plugin, std::string_view text,
                            const DictionaryEngine& engine = {}) {
  // Fresh dedup and arena state on every call keeps one compress from seeing what an earlier one
  // stored, so the same plugin and text always give the same output, which
  // PluginsShareNothingBetweenThreads relies on.
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;
  const Slice s = slice_of(text);
  CompressResult r = plugin.compress(s, {engine, dedup, arena});
  // Every plugin must return exactly one token, with no metadata, tagged with its own name; if
  // that fails, at(0) throws instead of reading past an empty vector.
  EXPECT_EQ(r.tokens.size(), 1u);
  EXPECT_FALSE(r.metadata.has_value());
  EXPECT_EQ(r.plugin, std::string(plugin.name()));
  return std::string(r.tokens.at(0).text.view());
}

}  // namespace

// Apart from each name and priority, the seven plugins must share the frame's neutral behaviour:
// no follow-up plugins, normalize returning its input, and unwrap and peel_document finding
// nothing.
TEST(InfraToolFrame, NamesPrioritiesAndRegistryPlaces) {
  const struct {
    std::string_view name;
    int priority;
  } expected[] = {{"ansible", 91}, {"bazel", 95},  {"cloudformation", 93}, {"helm", 94},
                  {"pulumi", 92},  {"pytest", 97}, {"terraform", 90}};
  const auto plugins = seven();
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    EXPECT_EQ(plugins[i]->name(), expected[i].name);
    EXPECT_EQ(plugins[i]->priority(), expected[i].priority);
    EXPECT_TRUE(is_registered_plugin(expected[i].name));
    EXPECT_TRUE(plugins[i]->next_plugins().empty());
    // Doubled spaces and a terminal escape survive normalize unchanged; CompressRoad shows that
    // escapes are stripped later, inside compress.
    EXPECT_EQ(plugins[i]->normalize("a  \x1b[31mb"), "a  \x1b[31mb");
    EXPECT_FALSE(plugins[i]->unwrap("x").has_value());
    EXPECT_FALSE(plugins[i]->peel_document("x").has_value());
  }
}

// Each text goes through all seven detect calls, and the letters of the plugins that match, in
// seven() order, must spell claims. For example, "$ helm upgrade --install app ./c\nPlan: 1 to
// add" expects "ht": helm at index 3 and terraform at index 6, and no other plugin.
TEST(InfraToolFrame, DetectionPhrases) {
  // Which of the seven (in the order of seven()) claims each text.
  const struct {
    std::string text;
    std::string claims;  // one letter per plugin: a b c h u p t
    // The letter of the tool whose own status line stands at a line start: its claim is certain.
    char certain = 0;
  } cases[] = {
      {"", ""},
      {"nothing to see here\n", ""},
      {"PLAY [all] ****", "a"},
      {"ok\nTask [x]\n", "a"},
      {"PLAY RECAP", "a"},
      {"$ ansible-playbook -i hosts site.yml", "a"},
      // A task's result printed apart from its header, as newer releases do under an excerpt.
      {"fatal: [localhost]: FAILED! => {\"changed\": true, \"rc\": 3}", "a"},
      {"fatal: [db1]: UNREACHABLE! => {\"msg\": \"timed out\"}", "a"},
      {"fatal: [localhost]: failed to connect", ""},
      {"failed: [localhost] (item=bob) => {\"rc\": 1}", "a"},
      {"ok: [localhost] => (item=alice) => {\"changed\": false}", "a"},
      {"$ bazel build //...", "b"},
      {"bazel test //x", "b"},
      // Bazel's own status lines at a line start make its claim certain: its run holds compiler
      // diagnostics that the build-log plugin claims with certainty.
      {"INFO: Analyzed 3 targets", "b", 'b'},
      {"Loading: 0 packages loaded\nINFO: Analyzed 3 targets", "b", 'b'},
      {"Build completed successfully", "b"},
      {"aws cloudformation describe-stack-events --stack-name app", "c"},
      {"AWS::CloudFormation::Stack  app  CREATE_COMPLETE", "c"},
      {"x  CREATE_IN_PROGRESS  y", "c"},
      {"UPDATE_ROLLBACK_COMPLETE", "c"},
      {"helm install web ./chart", "h"},
      {"\x1b[1mLAST DEPLOYED:\x1b[0m Mon", "h"},
      {"LAST DEPLOYED: Mon", "h"},
      {"Release \"web\" has been upgraded", "h"},
      {"Previewing update (dev)", "u"},
      {"Updating (dev):", "u"},
      {"+ pulumi:pulumi:Stack app-dev create", "u"},
      {"pulumi up --yes", "u"},
      {"/opt/venv/bin/pytest -q tests", "p"},
      {"python3 -m pytest -x", "p"},
      {"==== test session starts ====", "p"},
      {"collected 3 items", "p"},
      {"== short test summary info ==", "p"},
      {"a.py::test_x PASSED", "p"},
      {"..F....s...E                                                             [100%]", "p"},
      {"xX.  [ 42%]\r", "p"},
      {"Downloading wheels [100%]", ""},
      {"..F. [100%] done", ""},
      {"... [%]", ""},
      // A long failure report spreads over paragraphs; each of these lines opens one.
      {"================= FAILURES =================", "p"},
      {"==================== ERRORS ====================", "p"},
      {"________________ test_load[beta] ________________", "p"},
      {"    def load(raw):\n>       return json.loads(raw)\n", "p"},
      {"== 2 errors in 0.29s ==", ""},
      {"=== FAILURES FOUND: 3 ===", ""},
      {"__init__ and __main__ are modules", ""},
      {"> quoted reply\n>   indented quote", ""},
      {"            return x\n>           return json.loads(raw)\n", "p"},
      {"3c3\n<         return x\n---\n>         return y\n", ""},  // a normal diff of indented code
      {"Terraform will perform the following actions:", "t"},
      {"$ terraform plan", "t"},
      {"INFO: Build completed successfully, 4 total actions", "b", 'b'},
      {"Plan: 1 to add", "t"},
      {"  # aws_s3_bucket.logs will be created\n  + resource \"aws_s3_bucket\" \"logs\" {", "t"},
      {"  # module.db.aws_db_instance.main must be replaced", "t"},
      {"# the bucket will be created tomorrow", ""},
      {"\nApply complete! Resources: 1 added, 3 changed, 1 destroyed.", "t"},
      {"Destroy complete! Resources: 2 destroyed.", "t"},
      {"Error: Incorrect value type\n\n  on main.tf line 30, in resource \"x\" \"y\":", "t"},
      {"\xE2\x94\x82   on storage.tf line 14, in resource", "t"},
      {"Apply complete! Resources are ready.", ""},
      {"see the notes on main.tf line 3 of the guide", ""},
      {"  on main.tf line three", ""},
      // Phrases of two tools are both found.
      {"$ helm upgrade --install app ./c\nPlan: 1 to add", "ht"},
      // The phrases' words out of their place: prose, imports, paths, package lists, commands
      // named inside a sentence or in capitals.
      {"run ansible-playbook site.yml", ""},
      {"AWS CloudFormation events", ""},
      {"Helm Upgrade", ""},
      {"TERRAFORM APPLY", ""},
      {"/opt/venv/lib/python3.11/site-packages/_PYTEST/x.py", ""},
      {"import pytest\n\n\ndef test_x():\n    assert 1\n", ""},
      {"drwxr-xr-x 2 dev dev 4096 Mar 12 09:40 .pytest_cache\n", ""},
      {"[tool.pytest.ini_options]\naddopts = \"-q\"\n", ""},
      {"f3a9c1e Run pytest and terraform plan in CI\n", ""},
      {"./infra/cloudformation/stack.yaml\n", ""},
      {"garbage collected 3 objects; the plan: ship it\n", ""},
      {"pytest::test_a", ""},
      {"Task [build] ... bazel build done; Plan: none", "a"},
  };
  const auto plugins = seven();
  const std::string letters = "abchupt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string claims;
    for (std::size_t i = 0; i < plugins.size(); ++i) {
      const auto [matched, confidence, note] = plugins[i]->detect(slice_of(c.text));
      // Confidence is checked on every plugin, matched or not: 1.0 only where the letter equals
      // certain, else 0.9. certain defaults to 0, which no letter equals. So "INFO: Analyzed 3
      // targets" expects 1.0 from bazel and 0.9 from the other six.
      EXPECT_FLOAT_EQ(confidence, letters[i] == c.certain ? 1.0f : 0.9f);
      if (matched) claims += letters[i];
    }
    EXPECT_EQ(claims, c.claims);
  }
}

TEST(InfraToolFrame, DetectionMemoAnswersOnlyForTheSameBytes) {
  // Two texts of equal length in the same buffer, one after the other: the remembered answer for
  // the first must not leak into the second.
  const TerraformPlugin terraform;
  // "Plan: 1 to add" and "plain ordinary" are both 14 bytes and are written into the same string
  // in turn, so a memo keyed only on where the text sits and how long it is would give the earlier
  // answer for the later text.
  std::string buffer = "Plan: 1 to add";
  EXPECT_TRUE(terraform.detect(slice_of(buffer)).claims);
  buffer = "plain ordinary";
  EXPECT_FALSE(terraform.detect(slice_of(buffer)).claims);
  buffer = "Plan: 1 to add";
  EXPECT_TRUE(terraform.detect(slice_of(buffer)).claims);
  // Other threads keep their own memo.
  bool other = true;
  // A new thread calls detect on the same const plugin; it must compute its own answer instead of
  // taking the main thread's last one.
  std::thread([&] { other = terraform.detect(slice_of("plain ordinary")).claims; }).join();
  EXPECT_FALSE(other);
}

// Traced cases of the compress path. Helm keeps its first line as an anchor and then a one-line
// summary. Terraform adds back a lost error line. An over-long summary falls back to the raw
// slice. Text the plugin does not recognise comes back with escapes stripped.
TEST(InfraToolFrame, CompressRoad) {
  const HelmPlugin helm;
  // Terminal escapes are stripped before the compactor reads the text.
  EXPECT_EQ(
      compressed_text(helm, "\x1b[1mNAME: web\x1b[0m\nSTATUS:   deployed\nREVISION: 2\nnoise line one\n"),
      "NAME: web\nNAME: web | STATUS: deployed | REVISION: 2");
  // An error word the summary lost comes back: the first such line, trimmed.
  const TerraformPlugin terraform;
  // The summary holds no error word, so the first input line that does, "+ error_message = (known
  // after apply)" with its indent trimmed, is appended; the fatal_hook line is dropped because
  // only one such line comes back.
  EXPECT_EQ(compressed_text(terraform,
                            "Terraform will perform the following actions:\n"
                            "  # aws_lambda_function.fn will be created\n"
                            "      + error_message = (known after apply)\n"
                            "      + fatal_hook    = (known after apply)\n"
                            "Plan: 1 to add, 0 to change, 0 to destroy.\n"),
            "Terraform will perform the following actions:\nPLAN: +1 ~0 -0\nA aws_lambda_function.fn\n"
            "computed: 2 attrs\n+ error_message = (known after apply)");
  // When the summary would be longer than the slice, the slice comes back as received, escapes
  // and all.
  const std::string version = "\x1b[1mTerraform v1.11.4\x1b[0m\n";
  // The version line is short enough that any summary would be longer, so the output equals the
  // input byte for byte, escapes included.
  EXPECT_EQ(compressed_text(terraform, version), version);
  const AnsiblePlugin ansible;
  // Nothing recognised: the stripped text itself.
  EXPECT_EQ(compressed_text(ansible, "\x1b[32mplay [x]\x1b[0m\n"), "play [x]\n");
}

// $P2 resolves through $P1 to "src/app/deep". The unknown $P9, the non-references $5 and $ABC, and
// the CRLF line end all pass through unchanged.
TEST(InfraToolFrame, DecompressResolvesKnownReferencesOnly) {
  Dictionary dict;
  dict.paths["$P1"] = "src/app";
  dict.paths["$P2"] = "$P1/deep";
  const PytestPlugin plugin;
  const struct {
    std::string in, out;
  } cases[] = {
      {"FAILED $P1/test_a.py::test_x", "FAILED src/app/test_a.py::test_x"},
      {"$P2/x and $P9/y", "src/app/deep/x and $P9/y"},
      {"price $5 and $ABC stay\r\nno final newline", "price $5 and $ABC stay\r\nno final newline"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(plugin.decompress(c.in, dict), c.out);
  }
}

TEST(InfraToolFrame, PluginsShareNothingBetweenThreads) {
  const auto plugins = seven();
  const std::string texts[] = {
      "PLAY [x]\nTASK [a]\nok: [web1]\nPLAY RECAP\nweb1 : ok=1 changed=0\n",
      "Plan: 1 to add, 0 to change, 0 to destroy.\n  # aws_s3_bucket.logs will be created\n",
      "collected 2 items\nt.py::test_a PASSED\nt.py::test_b FAILED\n",
  };
  // Expected outputs are computed once on this thread, in plugin-then-text order; the workers
  // compare against them with an index that walks the same order.
  std::vector<std::string> expected;
  for (const auto& p : plugins) {
    for (const auto& t : texts) expected.push_back(compressed_text(*p, t));
  }
  std::vector<std::thread> threads;
  // One counter per thread, indexed by k, so no counter is written by two threads.
  std::vector<int> mismatches(4, 0);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 50; ++round) {
        std::size_t i = 0;
        for (const auto& p : plugins) {
          for (const auto& t : texts) {
            DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
            Arena arena;
            const Slice s = slice_of(t);
            // detect runs before each compress so that the per-thread detection memo is exercised
            // while other threads use the same plugin objects; its answer is deliberately
            // discarded.
            const bool claimed = p->detect(s).claims;
            (void)claimed;
            // Each compress gets a temporary empty DictionaryEngine and its own dedup and arena,
            // so the only state the threads share is the plugin objects themselves.
            CompressResult r = p->compress(s, {DictionaryEngine{}, dedup, arena});
            if (r.tokens.at(0).text.view() != expected[i]) ++mismatches[k];
            ++i;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
