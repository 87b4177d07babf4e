#include <gtest/gtest.h>

#include <string>

#include "core/dictionary_engine/types.hpp"
#include "plugins/pulumi_plugin/types.hpp"

using namespace vantrel;
using vantrel::plugins::compact_pulumi;

namespace {

// `pulumi up --yes --non-interactive` of a stack whose role cannot be deleted.
constexpr std::string_view kUpdate = R"(Updating (acme/web/dev):
 +  pulumi:pulumi:Stack web-dev creating (0s)
 +  aws:s3/bucket:Bucket site-bucket creating (0s)
 ~  aws:lambda/function:Function handler updating (0s) [diff: ~code]
 -  aws:iam/role:Role old-role deleting (0s)
 +- aws:ec2/instance:Instance bastion replacing (0s)
    pulumi:pulumi:Stack web-dev running
 +  ├─ aws:sqs:Queue jobs created (1s)
Diagnostics:
  aws:iam/role:Role (old-role):
    error: deleting IAM Role (old-role): DeleteConflict:   Cannot delete entity, must detach all policies first.

Resources:
    + 2 created
    ~ 1 updated
    1 errored
    4 unchanged

Duration: 6s
)";

}  // namespace

TEST(PulumiCompaction, UpdateWithStepsErrorsAndResources) {
  // Tree-drawn children and the two-sign replacement do not match the step pattern.
  EXPECT_EQ(
      compact_pulumi(kUpdate, DictionaryEngine{}),
      "Updating (acme/web/dev):\n"
      "error: deleting IAM Role (old-role): DeleteConflict:   Cannot delete entity, must detach all policies "
      "first.\n"
      "Resources:\n"
      "1 errored\n"
      "OPS: +2 ~1 -1\n"
      "A pulumi:pulumi:Stack web-dev\n"
      "A aws:s3/bucket:Bucket site-bucket\n"
      "M aws:lambda/function:Function handler\n"
      "D aws:iam/role:Role old-role");
}

TEST(PulumiCompaction, StepTextsBecomePathReferences) {
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  const std::string out = compact_pulumi(
      "Previewing update (dev):\n +  pulumi:pulumi:Stack web-dev create\n"
      " +  aws:s3/bucket:Bucket site-bucket create\n",
      engine);
  const std::string stack = to_readable_path_token(*engine.manager(), "pulumi:pulumi:Stack web-dev");
  ASSERT_TRUE(stack.starts_with("$P") && stack.find('/') == std::string::npos) << stack;
  // "aws:s3" is too short for a reference: the text stays readable, cut at its last "/".
  EXPECT_EQ(out,
            "Previewing update (dev):\nOPS: +2 ~0 -0\nA " + stack + "\nA aws:s3/bucket:Bucket site-bucket");
}

TEST(PulumiCompaction, StatusLines) {
  const struct {
    std::string text, out;
  } cases[] = {
      {"Previewing update (dev):\n\nResources:\n    5   unchanged\n", "Previewing update (dev):\nResources:"},
      {"Updating (dev):\n    pulumi:pulumi:Stack web-dev\n    12   unchanged\n",
       "Updating (dev):\n12 unchanged"},
      {"$ pulumi stack output\nCurrent stack outputs (2):\n    OUTPUT  VALUE\n    url     : https://x\n"
       "    bucket : site-bucket\n",
       "$ pulumi stack output\nOUTPUTS: 2"},
      {"$ pulumi stack output\nCurrent Stack Outputs (0):\n", "$ pulumi stack output\nOUTPUTS: 0"},
      {"$ pulumi plugin install resource aws v6.0.0\n[resource plugin aws-6.0.0] installing\n"
       "Successfully  installed  plugin aws 6.0.0\nSuccessfully installed plugin aws\n",
       "$ pulumi plugin install resource aws v6.0.0\nSuccessfully installed plugin aws"},
      {"v3.140.0\n", "v3.140.0\nv3.140.0"},
      {"pulumi up\nnothing else\n", "pulumi up\nnothing else\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compact_pulumi(c.text, DictionaryEngine{}), c.out);
  }
}
