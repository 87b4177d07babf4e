/*
 * Tests for compact_terraform, which takes Terraform CLI output and a DictionaryEngine and returns
 * a shorter text. The tests show that output as a PLAN line with add, change and destroy totals,
 * one line per resource led by a letter for its action, and errors with their locations. Text it
 * does not recognize as Terraform's comes back unchanged. Every test compares the whole result
 * string, so any change to line order, letters or the final newline shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/terraform_plugin/terraform_plugin.hpp"

using namespace vantrel;
using vantrel::plugins::compact_terraform;

namespace {

// `terraform plan -replace=terraform_data.keep` (Terraform 1.11) after changing one input,
// one replace trigger and one resource set: create, update, replace and destroy.
constexpr std::string_view kPlan =
    R"(terraform_data.gone: Refreshing state... [id=11b44f18-a59c-5bb8-441c-fea6afa779ad]
terraform_data.swap: Refreshing state... [id=daf48400-e89f-2ecf-e48c-e78e31aa98a3]
terraform_data.bump: Refreshing state... [id=9b59dec9-0dcc-b75d-7862-97dbf6aaad56]
terraform_data.keep: Refreshing state... [id=2b4d0f3d-60e5-535b-6b16-129d68e7fede]

Terraform used the selected providers to generate the following execution
plan. Resource actions are indicated with the following symbols:
  + create
  ~ update in-place
  - destroy
-/+ destroy and then create replacement

Terraform will perform the following actions:

  # terraform_data.bump will be updated in-place
  ~ resource "terraform_data" "bump" {
        id     = "9b59dec9-0dcc-b75d-7862-97dbf6aaad56"
      ~ input  = "v1" -> "v2"
      ~ output = "v1" -> (known after apply)
    }

  # terraform_data.fresh will be created
  + resource "terraform_data" "fresh" {
      + id     = (known after apply)
      + input  = "new"
      + output = (known after apply)
    }

  # terraform_data.gone will be destroyed
  # (because terraform_data.gone is not in configuration)
  - resource "terraform_data" "gone" {
      - id     = "11b44f18-a59c-5bb8-441c-fea6afa779ad" -> null
      - input  = "bye" -> null
      - output = "bye" -> null
    }

  # terraform_data.keep will be replaced, as requested
-/+ resource "terraform_data" "keep" {
      ~ id     = "2b4d0f3d-60e5-535b-6b16-129d68e7fede" -> (known after apply)
      ~ output = "v1" -> (known after apply)
        # (1 unchanged attribute hidden)
    }

  # terraform_data.swap must be replaced
-/+ resource "terraform_data" "swap" {
      ~ id               = "daf48400-e89f-2ecf-e48c-e78e31aa98a3" -> (known after apply)
      ~ triggers_replace = [
          ~ "a" -> "b",
        ]
    }

Plan: 3 to add, 1 to change, 3 to destroy.
)";

}  // namespace

// Only the first of the four Refreshing lines survives, and PLAN is placed right after it, ahead
// of the resource lines. Resources keep plan order, marked M for update in place, A for create, D
// for destroy and R for replace. The count 6 is the number of "(known after apply)" values: one in
// bump, two in fresh, two in keep and one in swap.
TEST(TerraformCompaction, PlanWithEveryAction) {
  // A replacement forced by a changed argument says "must be replaced": named like the others.
  EXPECT_EQ(compact_terraform(kPlan, DictionaryEngine{}),
            "terraform_data.gone: Refreshing state... [id=11b44f18-a59c-5bb8-441c-fea6afa779ad]\n"
            "PLAN: +3 ~1 -3\n"
            "M terraform_data.bump\n"
            "A terraform_data.fresh\n"
            "D terraform_data.gone\n"
            "R terraform_data.keep\n"
            "R terraform_data.swap\n"
            "computed: 6 attrs");

  // With a manager attached, the engine may write resource addresses as dictionary tokens instead
  // of as written.
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  const std::string out = compact_terraform(kPlan, engine);
  // The token is asked of the same manager the engine holds, so the check matches whatever token
  // that manager hands out.
  const std::string bump = to_readable_path_token(*engine.manager(), "terraform_data.bump");
  // ASSERT stops the test here, because searching for a token that is not a "$P" path token would
  // prove nothing.
  ASSERT_TRUE(bump.starts_with("$P")) << bump;
  // The leading and trailing newlines make sure the token fills the whole address on the M line.
  EXPECT_NE(out.find("\nM " + bump + "\n"), std::string::npos) << out;
}

// In the first case, a "read during apply" address becomes "*". The address containing a space is
// dropped, and only the last of the three Plan lines sets the totals. A compacted result has no
// final newline, while input returned unchanged keeps its own.
TEST(TerraformCompaction, LineRules) {
  // Each case pairs an input with the exact text expected back.
  const struct {
    // Both fields are std::string so the cases can mix literals built from adjacent pieces.
    std::string text, out;
  } cases[] = {
      {"$ terraform apply\n"
       "  # data.aws_ami.ubuntu will be read during apply\n"
       "  # module.vpc.aws_subnet.private[\"a\"] will be created\n"
       "  # aws_instance.web server will be created\n"
       "Error: creating EC2 Instance: InvalidAMIID.NotFound\n"
       "Plan: 1 to import, 2 to add, 0 to change, 0 to destroy.\n"
       "Plan: 2 to add, 0 to change, 0 to destroy.\n"
       "Plan: 5 to add, 1 to change, 0 to destroy.\n",
       "$ terraform apply\nPLAN: +5 ~1 -0\n* data.aws_ami.ubuntu\nA module.vpc.aws_subnet.private[\"a\"]\n"
       "Error: creating EC2 Instance: InvalidAMIID.NotFound"},
      {"$ terraform plan\n\nNo changes. Your infrastructure matches the configuration.\n",
       "$ terraform plan\nST:[CLEAN]"},
      {"$ terraform import aws_s3_bucket.b logs\nImport successful!\n",
       "$ terraform import aws_s3_bucket.b logs\nIMPORT: successful"},
      {"$ terraform workspace select prod\nSwitched to workspace \"prod\".\n  default\n* prod\n",
       "$ terraform workspace select prod\nWS: * prod"},
      {"$ terraform workspace select prod\nSwitched to workspace \"prod\".\n",
       "$ terraform workspace select prod\nSwitched to workspace \"prod\".\n"},
      {"Terraform v1.11.4\non linux_amd64\n", "Terraform v1.11.4\nTerraform v1.11.4"},
      {"terraform plan output with nothing known\n", "terraform plan output with nothing known\n"},
      // A plan's errors: each keeps its location and the paragraph that says what is wrong; the
      // source excerpt goes.
      {"\nError: Reference to undeclared input variable\n\n  on main.tf line 29, in resource \"x\" \"y\":\n"
       "  29:   input = var.replicas\n\nAn input variable with the name \"replicas\" has not been declared. This\n"
       "variable can be declared with a variable \"replicas\" {} block.\n\nError: Incorrect value type\n\n"
       "  on main.tf line 30, in resource \"x\" \"y\":\n  30:   count = \"two\"\n\n"
       "Invalid expression value: a number is required.\n",
       "Error: Reference to undeclared input variable\nError: Reference to undeclared input variable\n"
       "on main.tf line 29, in resource \"x\" \"y\":\n"
       "An input variable with the name \"replicas\" has not been declared. This\n"
       "variable can be declared with a variable \"replicas\" {} block.\nError: Incorrect value type\n"
       "on main.tf line 30, in resource \"x\" \"y\":\nInvalid expression value: a number is required."},
      // The tail of an apply: the resource it destroyed and its totals.
      {"terraform_data.release: Destroying... [id=8fcd]\nterraform_data.release: Destruction complete after 0s\n"
       "terraform_data.release: Creating...\n\nApply complete! Resources: 1 added, 3 changed, 1 destroyed.\n",
       "terraform_data.release: Destroying... [id=8fcd]\nD terraform_data.release\n"
       "Apply complete! Resources: 1 added, 3 changed, 1 destroyed."},
      // Error lines alone are no Terraform output: a jest run stays whole.
      {"FAIL src/cart.test.js\n  \u25cf Cart \u203a applies discount\n    Expected: 90\n    Received: 100\n"
       "Tests:       1 failed, 3 passed, 4 total\n",
       "FAIL src/cart.test.js\n  \u25cf Cart \u203a applies discount\n    Expected: 90\n    Received: 100\n"
       "Tests:       1 failed, 3 passed, 4 total\n"},
  };
  // Each case runs independently, with no state carried from one to the next.
  for (const auto& c : cases) {
    // SCOPED_TRACE puts the input text in any failure message, since the cases have no names.
    SCOPED_TRACE(c.text);
    // A default-constructed engine has no manager, so addresses stay written out, as in the first
    // expectation of PlanWithEveryAction.
    EXPECT_EQ(compact_terraform(c.text, DictionaryEngine{}), c.out);
  }
}

// The warning box disappears entirely. In the error box, the Error line keeps its border prefix,
// but its "with" and "on" lines lose border and indentation. The source excerpt lines are dropped.
TEST(TerraformCompaction, ErrorDiagnosticsKeepTheirLocations) {
  // `terraform apply` in a terminal draws each diagnostic in a box; a tainted resource is
  // replaced too. The warning's location is not an error's and goes.
  const std::string apply =
      "Terraform will perform the following actions:\n"
      "\n"
      "  # aws_instance.web is tainted, so must be replaced\n"
      "-/+ resource \"aws_instance\" \"web\" {\n"
      "    }\n"
      "\n"
      "Plan: 1 to add, 0 to change, 1 to destroy.\n"
      "\xE2\x95\xB7\n"
      "\xE2\x94\x82 Warning: Argument is deprecated\n"
      "\xE2\x94\x82 \n"
      "\xE2\x94\x82   with aws_s3_bucket.assets,\n"
      "\xE2\x94\x82   on storage.tf line 14, in resource \"aws_s3_bucket\" \"assets\":\n"
      "\xE2\x94\x82   14:   acl    = \"private\"\n"
      "\xE2\x95\xB5\n"
      "\xE2\x95\xB7\n"
      "\xE2\x94\x82 Error: creating EC2 Instance: InvalidAMIID.NotFound: The image id '[ami-0abc]' does not exist\n"
      "\xE2\x94\x82 \n"
      "\xE2\x94\x82   with aws_instance.web,\n"
      "\xE2\x94\x82   on main.tf line 12, in resource \"aws_instance\" \"web\":\n"
      "\xE2\x94\x82   12: resource \"aws_instance\" \"web\" {\n"
      "\xE2\x94\x82 \n"
      "\xE2\x95\xB5\n"
      "Error: Invalid reference\n"
      "\n"
      "  on variables.tf line 3:\n"
      "   3:   default = local.ami_idd\n";
  // Destroying, still-destroying, completion and creating lines for one resource, reused both
  // after a plan and alone.
  const std::string progress =
      "aws_instance.web: Destroying... [id=i-0f1e2d3c4b5a69788]\n"
      "aws_instance.web: Still destroying... [id=i-0f1e2d3c4b5a69788, 10s elapsed]\n"
      "aws_instance.web: Destruction complete after 31s\n"
      "aws_instance.web: Creating...\n";
  // When a plan has already named aws_instance.web as replaced, its destroy progress adds no D
  // line. The next check gives the same progress lines twice with no plan, and each destroyed
  // address must appear once. That includes the S3 bucket, which has a Destroying line and no
  // completion.
  EXPECT_EQ(compact_terraform(apply + progress, DictionaryEngine{}).find("\nD aws_instance.web"),
            std::string::npos);
  // `terraform apply plan.tfplan` prints no plan: the destroyed resources are named from their
  // progress lines, once each.
  EXPECT_EQ(compact_terraform("$ terraform apply plan.tfplan\n" + progress + progress +
                                  "aws_s3_bucket.logs: Destroying... [id=acme-logs]\n"
                                  "Error: deleting S3 Bucket (acme-logs): BucketNotEmpty\n",
                              DictionaryEngine{}),
            "$ terraform apply plan.tfplan\nD aws_instance.web\nD aws_s3_bucket.logs\n"
            "Error: deleting S3 Bucket (acme-logs): BucketNotEmpty");
  // With apply alone, the tainted resource counts as a replacement (R), and the totals become +1
  // ~0 -1.
  EXPECT_EQ(compact_terraform(apply, DictionaryEngine{}),
            "Terraform will perform the following actions:\n"
            "PLAN: +1 ~0 -1\n"
            "R aws_instance.web\n"
            "\xE2\x94\x82 Error: creating EC2 Instance: InvalidAMIID.NotFound: The image id '[ami-0abc]' does not "
            "exist\n"
            "with aws_instance.web,\n"
            "on main.tf line 12, in resource \"aws_instance\" \"web\":\n"
            "Error: Invalid reference\n"
            "on variables.tf line 3:");
}
