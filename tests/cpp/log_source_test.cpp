#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plugins/common/log_source.hpp"

namespace {

using vantrel::plugins::log_source::compact_source_name;

// The cloud-log and web-log plugins show a log group or stream by this one rule.
TEST(LogSource, CompactSourceName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/aws/lambda/order-service", "/aws/order-se"},
      {"2024/01/15/[$LATEST]0123456789abcdef", "2024/01/[$LATEST"},
      {"app/web/0123456789abcdef", "app/web/01234567"},
      {"a/b", "a/b"},
      {"api", "api"},
      {"", ""},
      {"a/b/short", "a/b/short"},
      // Eight bytes would cut the "é": the last part stays whole.
      {"a/b/abcdefg\xC3\xA9xyz", "a/b/abcdefg\xC3\xA9xyz"},
      {"a//", "a//"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(compact_source_name(name), want) << name;
}

}  // namespace
