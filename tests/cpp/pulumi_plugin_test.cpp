/*
 * Checks compact_pulumi on update, preview, stack-output and plugin-install text of the
 * infrastructure tool. In the expected summaries the header and the kept diagnostic and Resources
 * lines come first, then an OPS line counting steps by sign. After that comes one line per step,
 * its sign turned into a letter: A for +, M for ~, D for - and R for +-. Most cases pass a default
 * DictionaryEngine, which leaves step texts as written; one binds a manager so a step's text
 * becomes a path reference.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/pulumi_plugin/pulumi_plugin.hpp"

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

// Six steps give OPS +3 ~1 -1 +-1; the stack, the bucket and the tree-drawn queue are the three +.
// The stack's running line, the Diagnostics heading and resource head, the created, updated and
// unchanged counts, and Duration all drop. Only "1 errored" stays under Resources, and the error
// line keeps its inner run of spaces.
TEST(PulumiCompaction, UpdateWithStepsErrorsAndResources) {
  // A tree-drawn child is a step like any other; the two-sign step is a replacement.
  EXPECT_EQ(
      compact_pulumi(kUpdate, DictionaryEngine{}),
      "Updating (acme/web/dev):\n"
      "error: deleting IAM Role (old-role): DeleteConflict:   Cannot delete entity, must detach all policies "
      "first.\n"
      "Resources:\n"
      "1 errored\n"
      "OPS: +3 ~1 -1 +-1\n"
      "A pulumi:pulumi:Stack web-dev\n"
      "A aws:s3/bucket:Bucket site-bucket\n"
      "M aws:lambda/function:Function handler\n"
      "D aws:iam/role:Role old-role\n"
      "R aws:ec2/instance:Instance bastion\n"
      "A aws:sqs:Queue jobs");
}

// The stack row carries no sign and is dropped, leaving five steps; the nested row under two tree
// marks counts as a plain +, giving +3. The column header, the counts and the changes line go.
// Each step line keeps only its type and name, with the Plan column and the padding removed.
TEST(PulumiCompaction, TreeDrawnPreviewCountsEveryStep) {
  // `pulumi preview` draws every resource under the stack with tree characters.
  const std::string preview =
      "Previewing update (acme/web/dev)\n"
      "\n"
      "     Type                     Name       Plan       Info\n"
      "     pulumi:pulumi:Stack      web-dev\n"
      " +   \xE2\x94\x9C\xE2\x94\x80 aws:s3:BucketV2       assets     create\n"
      " +   \xE2\x94\x9C\xE2\x94\x80 aws:sqs:Queue         jobs       create\n"
      " ~   \xE2\x94\x9C\xE2\x94\x80 aws:lambda:Function   handler    update     [diff: ~code]\n"
      " -   \xE2\x94\x9C\xE2\x94\x80 aws:iam:Role          old-role   delete\n"
      " +   \xE2\x94\x82  \xE2\x94\x94\xE2\x94\x80 aws:sns:Topic      alerts     create\n"
      "\n"
      "Resources:\n"
      "    + 3 to create\n"
      "    ~ 1 to update\n"
      "    - 1 to delete\n"
      "    5 changes. 1 unchanged\n";
  EXPECT_EQ(compact_pulumi(preview, DictionaryEngine{}),
            "Previewing update (acme/web/dev)\n"
            "Resources:\n"
            "OPS: +3 ~1 -1\n"
            "A aws:s3:BucketV2 assets\n"
            "A aws:sqs:Queue jobs\n"
            "M aws:lambda:Function handler\n"
            "D aws:iam:Role old-role\n"
            "A aws:sns:Topic alerts");
}

// The stack's signless row is kept as written, padding and all, while the failed step's status
// words follow its letter line with spaces folded. The indented reason lines lose their indent and
// tab, and the resource heads under Diagnostics drop. OPS writes ~0 and -0 but leaves out +-,
// which shows here only when nonzero.
TEST(PulumiCompaction, FailedUpdateKeepsTheReasonAndTheFailedStep) {
  // The provider's reason stands on the lines indented under "error:", without an error word.
  const std::string up =
      "Updating (acme/web/dev)\n"
      "\n"
      "     Type                 Name       Status                  Info\n"
      "     pulumi:pulumi:Stack  web-dev    **failed**              1 error\n"
      " +   \xE2\x94\x94\xE2\x94\x80 aws:s3:Bucket   assets     **creating failed**     1 error\n"
      "\n"
      "Diagnostics:\n"
      "  aws:s3:Bucket (assets):\n"
      "    error: 1 error occurred:\n"
      "    \t* creating S3 Bucket (acme-assets): BucketAlreadyExists: The requested bucket name is not "
      "available.\n"
      "    \tstatus code: 409, request id: 5B1E4D3A2C1F0E9D, host id: aGVsbG8=\n"
      "\n"
      "  pulumi:pulumi:Stack (web-dev):\n"
      "    error: update failed\n"
      "\n"
      "Resources:\n"
      "    1 unchanged\n"
      "\n"
      "Duration: 3s\n";
  EXPECT_EQ(compact_pulumi(up, DictionaryEngine{}),
            "Updating (acme/web/dev)\n"
            "pulumi:pulumi:Stack  web-dev    **failed**              1 error\n"
            "error: 1 error occurred:\n"
            "* creating S3 Bucket (acme-assets): BucketAlreadyExists: The requested bucket name is not available.\n"
            "status code: 409, request id: 5B1E4D3A2C1F0E9D, host id: aGVsbG8=\n"
            "error: update failed\n"
            "Resources:\n"
            "OPS: +1 ~0 -0\n"
            "A aws:s3:Bucket assets **creating failed** 1 error");
}

TEST(PulumiCompaction, StepTextsBecomePathReferences) {
  // A bound engine with its own manager, so the references made here depend on this call alone.
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  const std::string out = compact_pulumi(
      "Previewing update (dev):\n +  pulumi:pulumi:Stack web-dev create\n"
      " +  aws:s3/bucket:Bucket site-bucket create\n",
      engine);
  // Asking the same manager for the stack text's token gives the one the compaction stored. A $P
  // start with no slash shows the whole text became a single reference.
  const std::string stack = to_readable_path_token(*engine.manager(), "pulumi:pulumi:Stack web-dev");
  ASSERT_TRUE(stack.starts_with("$P") && stack.find('/') == std::string::npos) << stack;
  // "aws:s3" is too short for a reference: the text stays readable, cut at its last "/".
  EXPECT_EQ(out,
            "Previewing update (dev):\nOPS: +2 ~0 -0\nA " + stack + "\nA aws:s3/bucket:Bucket site-bucket");
}

// A Resources heading stays while the unchanged count under it goes; with no heading the unchanged
// count stands alone, spaces folded. Stack outputs become OUTPUTS with the count from the
// parentheses, and both capitalisations of the heading give it. Of the install lines only the
// versionless success line remains. A lone version line appears twice, and unrecognised text
// returns unchanged with its newline.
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
