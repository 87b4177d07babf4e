#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/document/document.hpp"
#include "core/utils/cow_str.hpp"

namespace vantrel {
namespace {

// The texts each case runs on: borrowed, owned and kept in place (up to 15 bytes), owned on the
// heap (16 bytes and more), and the borders between them.
struct Case {
  const char* name;
  std::string text;
  bool owned;
};

std::vector<Case> cases() {
  return {
      {"borrowed empty", "", false},        {"borrowed", "src/main.rs:12", false},
      {"owned empty", "", true},            {"owned short", "$M12", true},
      {"owned 15 bytes", std::string(15, 'a'), true}, {"owned 16 bytes", std::string(16, 'b'), true},
      {"owned long", std::string(4096, 'c') + "\n", true},
  };
}

CowStr make(const Case& c, const std::string& source) {
  return c.owned ? CowStr(std::string(source)) : CowStr::borrowed(source);
}

TEST(CowStr, CopiesAndMovesKeepTextAndOwnership) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string source = c.text;
    CowStr original = make(c, source);
    EXPECT_EQ(original.view(), c.text);
    EXPECT_EQ(original.is_owned(), c.owned);
    EXPECT_EQ(original.size(), c.text.size());
    EXPECT_EQ(original.empty(), c.text.empty());

    CowStr copy = original;
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy.is_owned(), c.owned);
    // A copy of an owned text owns characters of its own; a borrowed one points where it did.
    if (c.owned && !c.text.empty()) {
      EXPECT_NE(copy.view().data(), original.view().data());
    }
    if (!c.owned) {
      EXPECT_EQ(copy.view().data(), source.data());
    }

    CowStr assigned = CowStr(std::string("old text that is longer than fifteen"));
    assigned = copy;
    EXPECT_EQ(assigned.view(), c.text);
    assigned = assigned;  // self-assignment leaves it as it was
    EXPECT_EQ(assigned.view(), c.text);

    // Moving a long owned text moves no characters: views of it stay valid, as in a string.
    const char* before = copy.view().data();
    CowStr moved = std::move(copy);
    EXPECT_EQ(moved.view(), c.text);
    EXPECT_EQ(moved.is_owned(), c.owned);
    if (c.text.size() > 15 || !c.owned) {
      EXPECT_EQ(moved.view().data(), before);
    }
    CowStr move_assigned("x");
    move_assigned = std::move(moved);
    EXPECT_EQ(move_assigned.view(), c.text);
    move_assigned = std::move(move_assigned);
    EXPECT_EQ(move_assigned.view(), c.text);
  }
}

TEST(CowStr, OwnedForms) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::string source = c.text;
    CowStr owned = std::move(make(c, source)).into_owned();
    EXPECT_TRUE(owned.is_owned());
    EXPECT_EQ(owned.view(), c.text);
    // The owned value outlives its source.
    source.assign(source.size(), '#');
    EXPECT_EQ(owned.view(), c.text);
    EXPECT_EQ(owned.to_string(), c.text);
    EXPECT_EQ(std::move(owned).into_string(), c.text);

    CowStr released = make(c, c.text);
    released.release();
    EXPECT_TRUE(released.empty());
    EXPECT_FALSE(released.is_owned());
  }
}

TEST(CowStr, IntoStringMovesALongTextsBuffer) {
  std::string text(1000, 'z');
  const char* buffer = text.data();
  CowStr owned(std::move(text));
  std::string back = std::move(owned).into_string();
  EXPECT_EQ(back.data(), buffer);
  EXPECT_EQ(back, std::string(1000, 'z'));
}

// Characters copied in are held in a buffer of their own: the value owns them through copies,
// moves, assignment and release as a long string does, and hands them out as a fresh string.
TEST(CowStr, CopiedCharactersAreOwned) {
  for (const std::string& text : {std::string(), std::string("$M1"), std::string(15, 'a'), std::string(16, 'b'),
                                   std::string(5000, 'c')}) {
    SCOPED_TRACE(text.size());
    std::string source = text;
    CowStr copied = CowStr::copy_of(source);
    source.assign(source.size(), '#');
    EXPECT_TRUE(copied.is_owned());
    EXPECT_EQ(copied.view(), text);
    EXPECT_EQ(copied.string_capacity(), 0u);

    CowStr copy = copied;
    EXPECT_EQ(copy.view(), text);
    if (!text.empty()) {
      EXPECT_NE(copy.view().data(), copied.view().data());
    }
    const char* before = copied.view().data();
    CowStr moved = std::move(copied);
    EXPECT_EQ(moved.view(), text);
    if (text.size() > 15) {
      EXPECT_EQ(moved.view().data(), before);
    }
    copy = moved;
    copy = std::move(copy);
    EXPECT_EQ(copy.view(), text);
    EXPECT_EQ(std::move(copy).into_string(), text);
    moved.release();
    EXPECT_TRUE(moved.empty());
  }
  // A long string keeps its room, which into_string hands over; a copy of it is a string too.
  std::string room;
  room.reserve(4096);
  room.append(100, 'r');
  const CowStr long_text(std::move(room));
  EXPECT_GE(long_text.string_capacity(), 4096u);
  const CowStr copy = long_text;
  EXPECT_EQ(copy.view(), long_text.view());
  EXPECT_GE(copy.string_capacity(), 100u);
  EXPECT_EQ(CowStr::borrowed(std::string_view("a borrowed text of some length")).string_capacity(), 0u);
}

TEST(CowStr, ComparesByText) {
  const std::string b = "beta";
  EXPECT_EQ(CowStr("alpha"), CowStr::borrowed("alpha"));
  EXPECT_LT(CowStr("alpha"), CowStr::borrowed(b));
  EXPECT_EQ(CowStr(std::string(40, 'q')), std::string(40, 'q'));
  EXPECT_TRUE(CowStr("x") == "x");
}

}  // namespace
}  // namespace vantrel
