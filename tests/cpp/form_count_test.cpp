// The count of a form taken from its slice's count and the stretches in which the two differ
// must be the form's own count, wherever the stretches fall: at the texts' ends, around line
// ends and spaces that do or do not split the count, inside characters beyond ASCII, or where
// the rewrite adds or takes away lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/plugin_dispatcher/form_count.hpp"
#include "core/dictionary/dictionary.hpp"
#include "core/plugin_dispatcher/frame.hpp"
#include "core/token_cost/token_count.hpp"

using namespace vantrel;

namespace {

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// The shortcut's count of `form` against the direct one; empty where they agree.
std::string disagreement(const std::string& slice, const std::string& form) {
  const auto changed = changed_stretches(slice, form, kUnbounded);
  if (!changed) return "no stretches without a bound";
  const std::uint64_t direct = model_token_count(form);
  const std::uint64_t slice_tokens = model_token_count(slice);
  if (changed->slice_part > slice_tokens) return "slice part beyond the slice's count";
  const std::uint64_t shortcut = slice_tokens - changed->slice_part + changed->form_part;
  if (shortcut == direct) return "";
  return "direct " + std::to_string(direct) + " shortcut " + std::to_string(shortcut);
}

// Lines of the kinds the texts hold, with each byte that may follow a line end.
const std::string kBase =
    "$W|L|/api/v1/login|200|638|01/Mar/2024:00:02:24 +0000|$M29|POST\n"
    "  indented  words\n"
    "/usr/lib/x86_64/libfoo.so\n"
    "\tTabbed ERROR line\r\n"
    "\r\n"
    "12345 digits \xC3\xA9t\xC3\xA9 caf\xC3\xA9\n"
    "\xE2\x94\x80\xE2\x94\x80 box --- (marks) ::\n"
    "\n"
    "\n"
    "word.\n"
    "/\n"
    "camelCaseWord ABCDEF |JEX $NINJA\n"
    " x\n"
    "x\t y  z \t w\r x 12 34. / -o $P1 \xE2\x94\x80 a\xC3\xA9  \xE2\x94\x80 ))/ \n"
    "\v\f end";

}  // namespace

TEST(FormCount, ChangedStretchesGiveTheFormsCount) {
  struct Case {
    const char* what;
    std::string slice;
    std::string form;
  };
  std::string many_slice, many_form;  // more changes than the walk keeps from its first pass
  for (int k = 0; k < 40; ++k) {
    many_slice += "cc /srv/a/" + std::to_string(k) + " x\n";
    many_form += "cc $P/" + std::to_string(k) + " x\n";
  }
  const std::vector<Case> cases = {
      {"both empty", "", ""},
      {"empty form", "GET /a/b/c\nGET /a/b/d\n", ""},
      {"empty slice", "", "$P1\n"},
      {"same text", "a\nb\n", "a\nb\n"},
      {"first byte", "/srv/app/x\nnext\n", "$P1/x\nnext\n"},
      {"last byte", "line one\nline /srv/app", "line one\nline $P1"},
      {"form is a prefix", "line one\nline two\n", "line one\n"},
      {"slice is a prefix", "line one\n", "line one\nline two\n"},
      {"after a line end before a space", "a\n /srv/app/x\n", "a\n $P1/x\n"},
      {"after a line end before a slash", "a)\n/srv/app\nb\n", "a)\n$P1\nb\n"},
      {"slash after a line end joins the marks", "x))\n/srv\n/srv\n", "x))\n/srv\n$P2\n"},
      {"before a carriage return", "a\n\r\nb /x\n", "a\n\r\nb $P\n"},
      {"blank lines", "a\n\n\n/x/y\n\n", "a\n\n\n$P1\n\n"},
      {"trailing space before the line end", "foo \nbar /x\n", "foo \nbar $P\n"},
      {"line end taken away", "a /x\nb /y\nc\n", "a $P1b /y\nc\n"},
      {"line end added", "a /x/y\nc\n", "a $P1\n/y\nc\n"},
      {"many lines rewritten", "/a/b\n/a/b\n/a/b\n/a/b\n", "$P\n$P\n$P\n$P\n"},
      {"inside a character", "caf\xC3\xA9 /x\n\xC3\xA9t\xC3\xA9\n", "caf\xC3\xA9 $P\n\xC3\xA9t\xC3\xA9\n"},
      {"a character cut", "x\n\xE2\x94\x80\xE2\x94\x80\n", "x\n\xE2\x94\n"},
      {"capitals after a mark", "A\n$NINJA /x\nB\n", "A\n$NINJA $P\nB\n"},
      {"the same line twice, one changed", "q /x\nq /x\nq /x\n", "q /x\nq $P\nq /x\n"},
      {"a word in a long line", "gcc -c src/a/b.c -o out/a/b.o -Wall\n", "gcc -c $P1/b.c -o $P2/b.o -Wall\n"},
      {"a space after a tab", "x\t /srv/a y\n", "x\t $P1 y\n"},
      {"two spaces", "x  /srv/a  y\n", "x  $P1  y\n"},
      {"a space after a line end's carriage return", "x\r /srv/a\n", "x\r $P\n"},
      {"a space after digits and marks", "12 /srv/a )) /srv/b\n", "12 $P1 )) $P2\n"},
      {"a space after a character beyond ASCII", "\xE2\x94\x80 /srv/a caf\xC3\xA9 /srv/b\n",
       "\xE2\x94\x80 $P1 caf\xC3\xA9 $P2\n"},
      {"a space taken away", "a /x b\n", "a /xb\n"},
      {"a space put in before a word", "ab/x c\n", "ab /x c\n"},
      {"a path that holds a space", "a /srv/my dir/x b\n", "a $P1/x b\n"},
      {"forty changed words", many_slice, many_form},
  };
  for (const Case& c : cases) EXPECT_EQ(disagreement(c.slice, c.form), "") << c.what;
}

TEST(FormCount, EveryRewriteOfAMixedText) {
  // Every place in a text of every kind of line, rewritten each way a plugin rewrites: a
  // stretch made a reference, a byte taken out, a line end put in or taken out.
  struct Edit {
    const char* what;
    std::size_t removed;
    std::string inserted;
  };
  const std::vector<Edit> edits = {
      {"reference for three bytes", 3, "$P1"},
      {"reference for ten bytes", 10, "$P12"},
      {"byte taken out", 1, ""},
      {"line end put in", 0, "\n"},
      {"line end and space put in", 0, "\n "},
      {"slash put in", 0, "/"},
      {"line end for a byte", 1, "\n"},
  };
  for (const Edit& e : edits) {
    for (std::size_t at = 0; at <= kBase.size(); ++at) {
      std::string form = kBase;
      form.replace(at, std::min(e.removed, kBase.size() - at), e.inserted);
      ASSERT_EQ(disagreement(kBase, form), "") << e.what << " at " << at;
      // Two edits far apart: the walk finds its step again between them.
      std::string twice = form;
      const std::size_t second = (at + kBase.size() / 2) % twice.size();
      twice.replace(second, std::min(e.removed, twice.size() - second), e.inserted);
      ASSERT_EQ(disagreement(kBase, twice), "") << e.what << " at " << at << " and " << second;
    }
  }
}

TEST(FormCount, FormsOfEveryShapeCountAsTheirTokens) {
  const std::string slice = "GET /srv/app/a\nGET /srv/app/b\nGET /srv/app/c\n";
  struct Case {
    const char* what;
    std::vector<Token> tokens;
  };
  std::vector<Case> cases;
  cases.push_back({"one text token, close to the slice",
                   {Token::make_text(CowStr(std::string("GET $P1/a\nGET /srv/app/b\nGET /srv/app/c\n")))}});
  cases.push_back({"one text token, rewritten throughout",
                   {Token::make_text(CowStr(std::string("$G\n$G\n$G\n")))}});
  cases.push_back({"two text tokens", {Token::make_text(CowStr(std::string("GET $P1/a\nGET /srv/app/b\n"))),
                                       Token::make_text(CowStr(std::string("GET /srv/app/c\n")))}});
  Token repeated = Token::make_text(CowStr(std::string("GET $P1/a\nGET /srv/app/b\nGET /srv/app/c\n")));
  repeated.repeat = 3;
  cases.push_back({"a repeated token", {repeated}});
  cases.push_back({"a reference", {Token::make_dict_ref("$M1")}});
  for (Case& c : cases) {
    TokenCounter slice_count(slice);
    std::optional<std::uint64_t> slice_total;
    EXPECT_EQ(form_token_count(c.tokens, slice, slice_count, slice_total), model_token_count(c.tokens)) << c.what;
    // Whatever the shortcut read of the slice, its count stays the slice's; a whole count it
    // hands back is the slice's too.
    if (slice_total) {
      EXPECT_EQ(*slice_total, model_token_count(slice)) << c.what;
    }
    EXPECT_EQ(slice_count.total(), model_token_count(slice)) << c.what;
  }
}

TEST(FormCount, ABoundStopsTheStretches) {
  struct Case {
    const char* what;
    std::size_t bound;
    bool counted;
  };
  const std::string slice = "a /x\nb\nc /y\n";
  // Two changed words of four bytes on each side, each from the space before it to the next line.
  const std::string form = "a $P\nb\nc $Q\n";
  const std::vector<Case> cases = {
      {"no room", 0, false},
      {"room for the first word only", 15, false},
      {"room for both words", 16, true},
  };
  for (const Case& c : cases) {
    const auto changed = changed_stretches(slice, form, c.bound);
    EXPECT_EQ(changed.has_value(), c.counted) << c.what;
  }
  // A form longer or shorter than its slice by more than the room is turned down before its
  // lines are compared; within it, the stretches around the difference decide (here the line
  // before it too: a cut needs the byte after it in both texts).
  struct Lengths {
    std::string slice;
    std::string form;
    std::size_t bound;
    bool counted;
  };
  const std::vector<Lengths> lengths = {
      {"a\n", "a\nbbbbbbbb\n", 8, false},
      {"a\n", "a\nbbbbbbbb\n", 12, false},
      {"a\n", "a\nbbbbbbbb\n", 13, true},
      {"a\nbbbbbbbb\n", "a\n", 8, false},
      {"a\nbbbbbbbb\n", "a\n", 12, false},
      {"a\nbbbbbbbb\n", "a\n", 13, true},
  };
  for (const Lengths& c : lengths) {
    const auto changed = changed_stretches(c.slice, c.form, c.bound);
    EXPECT_EQ(changed.has_value(), c.counted) << c.slice.size() << " against " << c.form.size();
    if (changed) {
      EXPECT_EQ(disagreement(c.slice, c.form), "");
    }
  }
}

TEST(FormCount, AWholeCountSettlesTheFitAsTheWalkDoes) {
  // The fit told from the slice's whole count, from a walk that stops at the bound, and by the
  // definition, for forms on either side of the budget.
  std::string long_ascii;
  for (int k = 0; k < 400; ++k) long_ascii += "GET /api/v1/orders/" + std::to_string(k) + " 200 1004\n";
  std::string long_wide;
  for (int k = 0; k < 200; ++k) long_wide += "caf\xC3\xA9 \xE2\x94\x80 line " + std::to_string(k) + "\n";
  const std::vector<std::string> slices = {"", "a", "one two three\n", kBase, long_ascii, long_wide};
  for (const std::string& slice : slices) {
    const std::uint64_t total = model_token_count(slice);
    const std::uint64_t budget = form_budget(total);
    const std::vector<std::uint64_t> forms = {0,     budget > 0 ? budget - 1 : 0, budget, budget + 1,
                                              total, total + 1, UINT64_MAX};
    for (const std::uint64_t form : forms) {
      const bool expected = form <= budget;
      TokenCounter walked(slice);
      EXPECT_EQ(form_fits(form, slice, walked, std::nullopt), expected) << slice.size() << " bytes, form " << form;
      TokenCounter counted(slice);
      EXPECT_EQ(form_fits(form, slice, counted, total), expected) << slice.size() << " bytes, form " << form;
      // What the quick pass counted over the whole slice stands in for its second pass.
      TokenCounter floored(slice);
      EXPECT_EQ(form_fits(form, slice, floored, std::nullopt, model_token_count_floor(slice, UINT64_MAX)), expected)
          << slice.size() << " bytes, form " << form;
      // A count taken before, to a bound or whole (a follow-up's frame hands its count of the
      // same text up), answers without the quick pass.
      for (const std::uint64_t before : {std::uint64_t{1}, budget / 2, budget, UINT64_MAX}) {
        TokenCounter ahead(slice);
        ahead.count_to(before);
        EXPECT_EQ(form_fits(form, slice, ahead, std::nullopt), expected)
            << slice.size() << " bytes, form " << form << ", counted to " << before;
      }
      // The quick pass's whole count, handed up, tells surely_fits what the pass would.
      std::optional<std::uint64_t> unknown;
      const bool sure = surely_fits(form, slice, &unknown);
      std::optional<std::uint64_t> given = model_token_count_floor(slice, UINT64_MAX);
      EXPECT_EQ(surely_fits(form, slice, &given), sure) << slice.size() << " bytes, form " << form;
      EXPECT_TRUE(!sure || expected);
    }
  }
}

TEST(FormCount, AReferencePassedOverIsNoneOfTheSet) {
  // Every "$" of each text: where the filter passes the reference over, the reference read
  // there is none of the set's; and it does pass over those whose second byte no entry has.
  struct Case {
    const char* what;
    std::vector<std::string> set;
    std::string text;
    std::vector<bool> may;  // the filter's answer at each "$" in turn
  };
  const std::vector<Case> cases = {
      {"second bytes told apart", {"$P1", "$P12"}, "$P1 $M3 $P12/x $W|", {true, false, true, false}},
      {"a lone dollar", {"$"}, "a $ b $x $", {true, false, true}},
      {"not a word byte after the dollar", {"$P1"}, "$-1 $.x $\xC3\xA9t\xC3\xA9", {true, true, true}},
      {"underscore and digits", {"$_a", "$9"}, "$_a $_b $9 $8", {true, true, true, false}},
      {"an entry of other bytes", {"P1"}, "$1 $P1", {true, false}},
      {"nothing added", {}, "$M1 $ $\xC3\xA9", {false, true, true}},
  };
  for (const Case& c : cases) {
    ReferenceSeconds seconds;
    for (const std::string& r : c.set) seconds.add(r);
    std::size_t k = 0;
    for (std::size_t at = c.text.find('$'); at != std::string::npos; at = c.text.find('$', at + 1), ++k) {
      const std::string reference = c.text.substr(at, reference_run_end(c.text, at) - at);
      const bool may = seconds.may_name(c.text, at);
      if (!may) {
        EXPECT_EQ(std::find(c.set.begin(), c.set.end(), reference), c.set.end()) << c.what << ": " << reference;
      }
      ASSERT_LT(k, c.may.size()) << c.what;
      EXPECT_EQ(may, c.may[k]) << c.what << " at " << at;
    }
    EXPECT_EQ(k, c.may.size()) << c.what;
    seconds.clear();
    for (std::size_t at = c.text.find('$'); at != std::string::npos; at = c.text.find('$', at + 1)) {
      const std::string reference = c.text.substr(at, reference_run_end(c.text, at) - at);
      if (reference.size() > 1 && reference[1] != '\xC3') {
        EXPECT_FALSE(seconds.may_name(c.text, at)) << c.what << " cleared: " << reference;
      }
    }
  }
}

TEST(FormCount, AWholeReferencePassedOverIsNoneOfTheSet) {
  // References that share their second byte, and their first bytes ("$P1", "$P12"): every one
  // added may be, whatever else was added or after clear() and adding again; most of the rest
  // are passed over, and after clear() all are.
  const std::vector<std::string> set = {"$P1", "$P12", "$P6", "$", "$_a", "$M\xC3\xA9t", "$W"};
  std::vector<std::string> others;
  for (int i = 0; i < 400; ++i) others.push_back("$P" + std::to_string(i));
  others.insert(others.end(), {"$P", "$P01", "$M", "$_", "$_ab", "$Ma", "$WW", "$w", "$$"});
  ReferenceSeconds seconds;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& r : set) seconds.add(r);
    for (const std::string& r : set) EXPECT_TRUE(seconds.may_be(r)) << r << " round " << round;
    std::size_t passed_over = 0;
    std::size_t outside = 0;
    for (const std::string& r : others) {
      if (std::find(set.begin(), set.end(), r) != set.end()) continue;
      ++outside;
      passed_over += seconds.may_be(r) ? 0 : 1;
    }
    EXPECT_GE(passed_over * 10, outside * 9) << "round " << round;
    seconds.clear();
    for (const std::string& r : set) EXPECT_FALSE(seconds.may_be(r)) << r << " cleared";
    for (const std::string& r : others) EXPECT_FALSE(seconds.may_be(r)) << r << " cleared";
  }
}

TEST(FormCount, AFormToldByItsChangesFitsAsItsWholeCountWould) {
  // The frame settles such a form by what its changes save, counting the slice only up to the
  // largest count that saving fits in: the answer must be the one the form's whole count and its
  // dictionary entries give, on either side of the budget. Slices long enough that a small
  // saving is settled early, forms that save a little, a lot, nothing or cost more, and entries
  // that eat the saving up.
  std::string log;
  for (int k = 0; k < 300; ++k) log += "GET /srv/app/static/js/chunk-" + std::to_string(k) + ".js 200 1024\n";
  std::string one_path = log;
  one_path.replace(one_path.find("/srv/app/static/js"), 18, "$P1");
  std::string many_paths;
  for (int k = 0; k < 300; ++k) many_paths += "GET $P1/chunk-" + std::to_string(k) + ".js 200 1024\n";
  std::string longer = log;
  longer.insert(log.find('\n') + 1, "GET /srv/app/static/js/extra/extra/extra.js 200 1024\n");
  const std::string short_slice = "a /srv/x\nb\n";
  const std::pair<std::string, std::string> pairs[] = {
      {log, one_path}, {log, many_paths}, {log, log}, {log, longer}, {short_slice, "a $P\nb\n"}, {"", ""},
  };
  int changed_fits = 0, changed_fails = 0;  // both answers must come up for forms told by changes
  for (const auto& [slice, text] : pairs) {
    const std::vector<Token> tokens = {Token::make_text(CowStr(text))};
    const FormTokens form = form_tokens_of(tokens, slice);
    const std::uint64_t total = model_token_count(slice);
    for (std::uint64_t extra : {0, 1, 2, 5, 40, 200, 1000}) {
      const bool expected = model_token_count(tokens) + extra <= form_budget(total);
      TokenCounter slice_count(slice);
      EXPECT_EQ(form_fits(form, extra, slice, slice_count), expected)
          << slice.size() << " bytes against " << text.size() << ", extra " << extra;
      TokenCounter floored(slice);
      EXPECT_EQ(form_fits(form, extra, slice, floored, model_token_count_floor(slice, UINT64_MAX)), expected)
          << slice.size() << " bytes against " << text.size() << ", extra " << extra;
      for (const std::uint64_t before : {std::uint64_t{1}, total / 2, UINT64_MAX}) {
        TokenCounter ahead(slice);
        ahead.count_to(before);
        EXPECT_EQ(form_fits(form, extra, slice, ahead), expected)
            << slice.size() << " bytes against " << text.size() << ", extra " << extra << ", counted to " << before;
      }
      EXPECT_EQ(form.count(slice_count), model_token_count(tokens));
      EXPECT_EQ(slice_count.total(), total);
      if (form.changed) ++(expected ? changed_fits : changed_fails);
    }
  }
  EXPECT_GT(changed_fits, 0);
  EXPECT_GT(changed_fails, 0);
}
