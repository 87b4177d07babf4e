// The test program's entry: gtest's own, except that the suites which must run in a fresh
// process are left out of the run (see fork_capture.hpp); the test that starts each of them
// reports their result.

#include <gtest/gtest.h>

#include "fork_capture.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(filter, vantrel::testsupport::filter_without_fresh_process_suites(GTEST_FLAG_GET(filter)));
  return RUN_ALL_TESTS();
}
