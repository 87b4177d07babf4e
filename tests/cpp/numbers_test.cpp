/*
 * Tests the decimal reader and the fixed-point formatter. The first test runs each spelling
 * through parse_decimal as uint64 and int64, then checks the narrow uint8 bound. The second
 * switches the process locale, checks format_fixed, then restores the locale.
 */
#include "core/utils/numbers.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <optional>
#include <string>

using vantrel::format_fixed;
using vantrel::parse_decimal;

TEST(Numbers, DecimalReadersAcceptOneSpellingOnly) {
  struct Case {
    const char* text;
    // An empty optional means this type must reject the text.
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"+42", 42, 42},
      {"007", 7, 7},
      {"-7", std::nullopt, -7},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"\xd9\xa3", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT THREE is no ASCII digit
  };
  for (const Case& c : cases) {
    // The quoted text is streamed after a failure so the failing case can be named.
    EXPECT_EQ(parse_decimal<std::uint64_t>(c.text), c.u64) << '"' << c.text << '"';
    EXPECT_EQ(parse_decimal<std::int64_t>(c.text), c.i64) << '"' << c.text << '"';
  }
  EXPECT_EQ(parse_decimal<std::uint8_t>("255"), std::optional<std::uint8_t>(255));
  // One past 255 must be refused rather than wrapped to 0.
  EXPECT_EQ(parse_decimal<std::uint8_t>("256"), std::nullopt);
}

TEST(Numbers, FixedFormattingIgnoresTheProcessLocale) {
  // A locale with a decimal comma, where the system has one; the text must not change.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  // If the locale is not installed, setlocale returns null and leaves the locale unchanged, so the
  // checks still run.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(format_fixed(2.5, 3), "2.500");
  EXPECT_EQ(format_fixed(0.125, 2), "0.12");  // exact binary value, half to even
  EXPECT_EQ(format_fixed(1234567.891, 1), "1234567.9");
  EXPECT_EQ(format_fixed(-0.5, 0), "-0");
  // A negative digit count gives no fractional part and no point.
  EXPECT_EQ(format_fixed(3.0, -1), "3");
  // The locale is process-wide, so restoring it keeps later tests unaffected.
  std::setlocale(LC_ALL, old.c_str());
}
