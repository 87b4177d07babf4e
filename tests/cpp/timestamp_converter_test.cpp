/*
 * Tests the converter that rewrites a log line's leading prefixes, along with the RFC 3339 parser
 * and formatter it relies on. A bracketed time at the start becomes "[T+Nms]", and "[Pipeline]"
 * becomes "$PL". The blanks after a prefix shrink to one space. The converter's only shared state
 * is `base`, the first time it converted; every later offset counts from it until clear() empties
 * it. Lines that come back unchanged are returned without a copy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/timestamp_converter/timestamp_converter.hpp"

namespace vantrel {
namespace {

// Parses a time the test knows is valid. A failed parse is reported as a test failure and yields
// the Unix epoch, so the caller still gets a value.
absl::Time at(std::string_view rfc3339) {
  auto t = parse_rfc3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t.value_or(absl::UnixEpoch());
}

// Each case gets a fresh converter, so `base` starts empty. The first converted time is its own
// base and always reads "[T+0ms]".
TEST(TimestampConverter, ConvertLineOnAFreshConverter) {
  struct Case {
    std::string line;
    std::string expected;
    // Whether this line's time became the base. This is true only when the bracket was rewritten.
    bool sets_base;
  };
  const std::vector<Case> cases = {
      {"", "", false},
      {"short", "short", false},
      {"[Pipeline]", "$PL", false},
      {"[Pipeline]build", "$PL build", false},
      {"[Pipeline] \t  x", "$PL x", false},
      {"[Pipeline] short", "$PL short", false},  // under 20 bytes: only the tag rule
      {"[pipeline] lower-case tag stays", "[pipeline] lower-case tag stays", false},
      {" [Pipeline] not at the start", " [Pipeline] not at the start", false},
      {"[2024-03-01T12:00:00Z] started", "[T+0ms] started", true},
      {"[2024-03-01T12:00:00Z]", "[T+0ms]", true},
      {"[2024-03-01T12:00:00]   no zone is UTC", "[T+0ms] no zone is UTC", true},
      {"[2024-03-01T12:00:00.5] fraction", "[T+0ms] fraction", true},
      {"[2024-03-01T12:00:00Z]started", "[T+0ms] started", true},
      {"[2024-03-01T12:00:00Z]\xC2\xA0\xE2\x80\x83unicode blanks", "[T+0ms] unicode blanks", true},
      {"[2024-03-01T12:00:00Z]   [Pipeline]   Running", "[T+0ms] $PL Running", true},
      {"[2024-03-01T12:00:00Z] [Pipeline]", "[T+0ms] $PL", true},
      // 28 bytes of content is the most that is read; 29 is not.
      {"[2024-03-01T12:00:00.12345678] x", "[T+0ms] x", true},
      {"[2024-03-01T12:00:00.123456789] x", "[2024-03-01T12:00:00.123456789] x", false},
      {"[2024-03-01T12:00:00+02:00] offset", "[2024-03-01T12:00:00+02:00] offset", false},
      {"[2024-03-01T12:00:00z] lower z", "[2024-03-01T12:00:00z] lower z", false},
      {"[2024-02-30T12:00:00Z] no such day", "[2024-02-30T12:00:00Z] no such day", false},
      {"[2024-3-1T12:00:00Z] short fields", "[2024-3-1T12:00:00Z] short fields", false},
      {"[INFO] 2024-03-01T12:00:00Z started", "[INFO] 2024-03-01T12:00:00Z started", false},
      {"[2024-03-01 12:00:00] no capital T", "[2024-03-01 12:00:00] no capital T", false},
      {"[2024-03-01T12:00:00Z", "[2024-03-01T12:00:00Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TimestampConverter conv;
    const CowStr out = conv.convert_line(CowStr::borrowed(c.line));
    EXPECT_EQ(out.view(), c.expected);
    // The cases show the bracket is read more narrowly than parse_rfc3339 reads. It needs a
    // capital T and at most 28 bytes, and accepts only "Z" or no zone. A lower-case z, a numeric
    // offset or an impossible date leaves the line as it was.
    EXPECT_EQ(conv.base.has_value(), c.sets_base);
    // An unchanged line must still borrow the caller's text rather than own a copy.
    if (c.expected == c.line) {
      EXPECT_FALSE(out.is_owned());
    }
  }
}

TEST(TimestampConverter, OffsetsCountFromTheFirstConvertedTime) {
  struct Step {
    std::string line;
    std::string expected;
  };
  const std::vector<Step> steps = {
      {"[Pipeline] does not set the base", "$PL does not set the base"},
      {"[not-a-Time] neither does a failed bracket", "[not-a-Time] neither does a failed bracket"},
      {"[2024-03-01T11:59:58.500Z] base", "[T+0ms] base"},
      {"[2024-03-01T12:00:00Z]   [Pipeline] Running stage build", "[T+1500ms] $PL Running stage build"},
      {"[Pipeline] { (Build)", "$PL { (Build)"},
      {"[2024-03-01T12:00:00Z] same time", "[T+1500ms] same time"},
      {"[2024-03-01T11:59:57Z] earlier", "[T+-1500ms] earlier"},
      // Whole milliseconds, toward zero on both sides of the base.
      {"[2024-03-01T11:59:58.5019Z] a", "[T+1ms] a"},
      {"[2024-03-01T11:59:58.4991Z] b", "[T+0ms] b"},
      {"[2024-03-01T11:59:58.4989Z] c", "[T+-1ms] c"},
      {"[2024-03-02T11:59:58.500Z] next day", "[T+86400000ms] next day"},
  };
  TimestampConverter conv;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.line);
    EXPECT_EQ(conv.convert_line(CowStr::owned(s.line)).view(), s.expected);
  }
  ASSERT_TRUE(conv.base);
  EXPECT_EQ(*conv.base, at("2024-03-01T11:59:58.5Z"));

  // After clear() the base is empty, so the next converted time becomes the new base.
  conv.clear();
  EXPECT_FALSE(conv.base);
  EXPECT_EQ(conv.convert_line(CowStr::borrowed("[2024-03-01T12:00:00Z] again")).view(), "[T+0ms] again");
  EXPECT_EQ(*conv.base, at("2024-03-01T12:00:00Z"));
}

// Returns nothing when no prefix is found. Otherwise it returns the rewritten prefixes and the
// rest of the line with its leading blanks dropped. The base set by the second call carries over,
// so 12:00:01 gives +1000ms.
TEST(TimestampConverter, ExtractPrefixesAndRest) {
  TimestampConverter conv;
  EXPECT_FALSE(conv.extract_prefixes_and_rest(""));
  EXPECT_FALSE(conv.extract_prefixes_and_rest("plain text line of some length"));
  using Parts = std::pair<std::string, std::string>;
  EXPECT_EQ(conv.extract_prefixes_and_rest("[Pipeline]"), Parts("$PL", ""));
  EXPECT_EQ(conv.extract_prefixes_and_rest("[2024-03-01T12:00:00Z]  [Pipeline]  go on"),
            Parts("[T+0ms] $PL", "go on"));
  EXPECT_EQ(conv.extract_prefixes_and_rest("[2024-03-01T12:00:01Z] x"), Parts("[T+1000ms]", "x"));
}

// An owned, unchanged line comes back still owned. A borrowed one comes back pointing at the very
// bytes the caller holds.
TEST(TimestampConverter, UnchangedOwnedLineIsHandedBack) {
  TimestampConverter conv;
  const CowStr out = conv.convert_line(CowStr::owned("nothing to shorten here at all"));
  EXPECT_TRUE(out.is_owned());
  EXPECT_EQ(out.view(), "nothing to shorten here at all");
  const std::string held = "also nothing to shorten";
  const CowStr borrowed = conv.convert_line(CowStr::borrowed(held));
  EXPECT_EQ(borrowed.view().data(), held.data());
}

// The parser accepts lower-case t and z and colon-separated offsets. It cuts fractions beyond nine
// digits, so .999999999999 just before the epoch gives -1ns. It rejects a missing zone, an empty
// fraction, a space separator, hour 24 and 2023-02-29.
TEST(Rfc3339, Parse) {
  struct Case {
    std::string text;
    bool ok;
    std::int64_t unix_nanos;
  };
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"1970-01-01T00:00:01.5Z", true, 1500000000},
      {"1970-01-01t00:00:01z", true, 1000000000},
      {"1970-01-01T02:00:00+02:00", true, 0},
      {"1969-12-31T22:00:00-02:00", true, 0},
      {"1970-01-01T00:00:00.123456789999Z", true, 123456789},  // cut to nanoseconds
      {"1969-12-31T23:59:59.999999999999Z", true, -1},
      {"1970-01-01T00:00:00", false, 0},
      {"1970-01-01T00:00:00.Z", false, 0},
      {"1970-01-01 00:00:00Z", false, 0},
      {" 1970-01-01T00:00:00Z", false, 0},
      {"1970-1-01T00:00:00Z", false, 0},
      {"1970-01-01T00:00:00ZZ", false, 0},
      {"1970-01-01T00:00:00+0200", false, 0},
      {"1970-01-01T24:00:00Z", false, 0},
      {"1970-13-01T00:00:00Z", false, 0},
      {"2023-02-29T00:00:00Z", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = parse_rfc3339(c.text);
    ASSERT_EQ(t.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(absl::ToUnixNanos(*t), c.unix_nanos);
    }
  }
}

// Prints UTC with "+00:00" and uses the fewest fraction digits out of none, 3, 6 or 9 that hold
// the value exactly. For example, .1234 needs 6 digits and prints as .123400, and .0000001 needs 9
// and prints as .000000100.
TEST(Rfc3339, FormatBaseTimestamp) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-03-01T12:00:00Z", "2024-03-01T12:00:00+00:00"},
      {"2024-03-01T14:00:00+02:00", "2024-03-01T12:00:00+00:00"},
      {"2024-03-01T12:00:00.5Z", "2024-03-01T12:00:00.500+00:00"},
      {"2024-03-01T12:00:00.123Z", "2024-03-01T12:00:00.123+00:00"},
      {"2024-03-01T12:00:00.1234Z", "2024-03-01T12:00:00.123400+00:00"},
      {"2024-03-01T12:00:00.000001Z", "2024-03-01T12:00:00.000001+00:00"},
      {"2024-03-01T12:00:00.0000001Z", "2024-03-01T12:00:00.000000100+00:00"},
      {"2024-03-01T12:00:00.123456789Z", "2024-03-01T12:00:00.123456789+00:00"},
      {"1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.250+00:00"},
      {"0999-01-01T00:00:00Z", "0999-01-01T00:00:00+00:00"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(format_base_timestamp(at(in)), out);
  }
}

}  // namespace
}  // namespace vantrel
