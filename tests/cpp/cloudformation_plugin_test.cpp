#include <gtest/gtest.h>

#include <string>

#include "plugins/cloudformation_plugin/cloudformation_plugin.hpp"

using vantrel::plugins::compact_cloudformation;

TEST(CloudFormationCompaction, EventListingInTextForm) {
  const std::string text =
      "$ aws cloudformation describe-stack-events --stack-name web-stack --output text\n"
      "2026-12-12T14:01:05.221Z\tweb-stack\tCREATE_IN_PROGRESS\tUser Initiated\n"
      "2026-12-12T14:01:09.870Z\tWebBucket\tCREATE_IN_PROGRESS\tNone\n"
      "2026-12-12T14:01:10.120Z\tWebBucket\tCREATE_IN_PROGRESS\tResource creation Initiated\n"
      "2026-12-12T14:01:31.556Z\tWebBucket\tCREATE_COMPLETE\tNone\n"
      "2026-12-12T14:01:32.002Z\tAppRole\tCREATE_FAILED\tRole   name already exists\n"
      "2026-12-12T14:01:33.400Z\tweb-stack\tROLLBACK_IN_PROGRESS\tThe following resource(s) failed to "
      "create\n"
      "\n"
      "$ aws cloudformation describe-stack-events --stack-name web-stack --output text\n"
      "An error occurred (ValidationError) when calling the DescribeStacks  operation: Stack with id x does "
      "not "
      "exist\n";
  EXPECT_EQ(compact_cloudformation(text),
            "$ aws cloudformation describe-stack-events --stack-name web-stack --output text\n"
            "EVENTS: CREATE_COMPLETE=1 CREATE_FAILED=1 CREATE_IN_PROGRESS=3 ROLLBACK_IN_PROGRESS=1\n"
            "2026-12-12T14:01:05.221Z\tweb-stack\tCREATE_IN_PROGRESS\tUser Initiated\n"
            "2026-12-12T14:01:09.870Z\tWebBucket\tCREATE_IN_PROGRESS\tNone\n"
            "2026-12-12T14:01:10.120Z\tWebBucket\tCREATE_IN_PROGRESS\tResource creation Initiated\n"
            "2026-12-12T14:01:31.556Z\tWebBucket\tCREATE_COMPLETE\tNone\n"
            "2026-12-12T14:01:32.002Z\tAppRole\tCREATE_FAILED\tRole name already exists\n"
            "2026-12-12T14:01:33.400Z\tweb-stack\tROLLBACK_IN_PROGRESS\tThe following resource(s) failed to "
            "create\n"
            "An error occurred (ValidationError) when calling the DescribeStacks  operation: Stack with id x "
            "does not "
            "exist");
}

TEST(CloudFormationCompaction, TableFormAndEdgeRows) {
  const std::string text =
      "-------------------------------------------------------------------\n"
      "|                       DescribeStackEvents                       |\n"
      "|-----------------------------------------------------------------|\n"
      "|  2026-12-12T14:01:05Z |  web-stack  |  update_in_progress  | x  |\n"
      "|  2026-12-12T14:01:09Z |  Queue      |  UPDATE_IN_PROGRESS  | y  |\n"
      "|  2026-12-12T14:02:40Z |  web-stack  |  UPDATE_ROLLBACK_COMPLETE |\n"
      "ends with a status UPDATE_COMPLETE\n"
      "-------------------------------------------------------------------\n";
  // Lower-case statuses count with their capitals; borders never show; a status at the very end
  // of a line is no match, so that line is a plain row.
  EXPECT_EQ(compact_cloudformation(text),
            "-------------------------------------------------------------------\n"
            "EVENTS: UPDATE_IN_PROGRESS=2 UPDATE_ROLLBACK_COMPLETE=1\n"
            "| DescribeStackEvents |\n"
            "| 2026-12-12T14:01:05Z | web-stack | update_in_progress | x |\n"
            "| 2026-12-12T14:01:09Z | Queue | UPDATE_IN_PROGRESS | y |\n"
            "| 2026-12-12T14:02:40Z | web-stack | UPDATE_ROLLBACK_COMPLETE |\n"
            "ends with a status UPDATE_COMPLETE");
}

TEST(CloudFormationCompaction, RowAndFailureLimits) {
  std::string text = "Stack events\n";
  for (int i = 0; i < 90; ++i) {
    const std::string n = std::to_string(i);
    text.append("t").append(n).append(" Res").append(n).append(" CREATE_FAILED bad\n");
  }
  const std::string out = compact_cloudformation(text);
  // 80 rows; of the failures only the first eight are considered, and those are duplicates of
  // kept rows.
  EXPECT_NE(out.find("\nt79 Res79 CREATE_FAILED bad"), std::string::npos);
  EXPECT_EQ(out.find("t80 "), std::string::npos);
  EXPECT_EQ(out.find("EVENTS: CREATE_FAILED=90\n"), 13u);

  // Only a head line, blanks and borders: the first non-blank lines themselves.
  EXPECT_EQ(compact_cloudformation("Head  line\n\n|---|\n"), "Head  line\nHead line\n|---|");
  // A head line with white space around it is not recognised again: it becomes a row.
  EXPECT_EQ(compact_cloudformation("  Head  line  \n\n|---|\n"), "Head  line\nHead line");
  EXPECT_EQ(compact_cloudformation(""), "");
}

TEST(CloudFormationCompaction, LongLinesStayLinear) {
  // One 100 KB line of underscore words without white space, and one whose only white space is
  // at its end: the unanchored, case-insensitive status pattern must stay linear on both.
  std::string no_space = "Head\n";
  for (int i = 0; i < 34000; ++i) no_space += "ab_";
  no_space += "\n";
  const std::string out = compact_cloudformation(no_space);
  EXPECT_EQ(out.find("EVENTS"), std::string::npos);
  EXPECT_EQ(out.size(), no_space.size() - 1);  // anchor and the row, joined without a final line feed

  std::string one_word = "Head\n";
  for (int i = 0; i < 34000; ++i) one_word += "Ab_";
  one_word += " tail\n";
  const std::string out2 = compact_cloudformation(one_word);
  EXPECT_TRUE(out2.starts_with("Head\nEVENTS: AB_AB_")) << out2.substr(0, 40);
  EXPECT_TRUE(out2.ends_with("Ab_ tail"));
}
