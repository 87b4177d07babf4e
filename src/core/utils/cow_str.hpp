#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel {

// Text that either refers to characters held elsewhere (the input, or the run's arena) or
// owns them. Copies of an owned value own their own copy, so a view never dangles into a
// sibling; only borrowed values depend on the lifetime of what they point into.
//
// 24 bytes: a document of millions of short tokens holds one of these per token, and the token
// list is the largest thing a run keeps. A short owned text (up to 15 bytes, as a string keeps
// within itself) is kept in place; a longer one as a string of its own on the heap, so that
// moving the value moves no characters and a view of them stays valid, as it did in a string.
// A borrowed or long text keeps the place and length of its characters beside it, so that
// reading one (the most frequent thing done with a token) never looks into the heap.
class CowStr {
 public:
  CowStr() noexcept { set_borrowed(std::string_view()); }
  CowStr(std::string s) { own(std::move(s)); }
  CowStr(const char* s) { own(std::string(s)); }
  CowStr(const CowStr& other) { copy_from(other); }
  CowStr(CowStr&& other) noexcept { take_from(other); }
  CowStr& operator=(const CowStr& other) {
    if (this != &other) {
      CowStr copy(other);
      destroy();
      take_from(copy);
    }
    return *this;
  }
  CowStr& operator=(CowStr&& other) noexcept {
    if (this != &other) {
      destroy();
      take_from(other);
    }
    return *this;
  }
  ~CowStr() { destroy(); }

  static CowStr borrowed(std::string_view v) {
    CowStr c;
    c.set_borrowed(v);
    return c;
  }
  static CowStr owned(std::string s) { return CowStr(std::move(s)); }

  std::string_view view() const noexcept {
    if (meta_ & kShortBit) return std::string_view(u_.in_place, meta_ >> kShortSizeShift);
    return std::string_view(u_.span.data, u_.span.size);
  }
  operator std::string_view() const noexcept { return view(); }
  bool is_owned() const noexcept { return meta_ != kBorrowed; }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }

  // Copies borrowed characters so that the value no longer depends on its source.
  CowStr into_owned() && {
    if (!is_owned()) return CowStr(std::string(view()));
    return std::move(*this);
  }
  std::string to_string() const { return std::string(view()); }
  // Empties the text and frees its buffer. Assigning an empty text would not: a string assigned
  // from a short one keeps its own room, and so does whatever is later moved into it.
  void release() noexcept {
    destroy();
    set_borrowed(std::string_view());
  }
  // The text as an owned string, moved out without a copy when it is owned and long already.
  std::string into_string() && {
    if (!is_long()) return std::string(view());
    std::string out = std::move(*heap());
    release();
    return out;
  }

  friend bool operator==(const CowStr& a, const CowStr& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const CowStr& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const CowStr& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const CowStr& a, const char* b) noexcept { return a.view() == b; }
  friend auto operator<=>(const CowStr& a, const CowStr& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const CowStr& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend auto operator<=>(const CowStr& a, const std::string& b) noexcept { return a.view() <=> b; }

 private:
  static constexpr std::size_t kInPlace = 15;
  // meta_: 0 for a borrowed text; the address of the heap string for a long owned one (never
  // odd); for a short owned one, the low bit set and the length above the low byte.
  static constexpr std::uintptr_t kBorrowed = 0;
  static constexpr std::uintptr_t kShortBit = 1;
  static constexpr unsigned kShortSizeShift = 8;

  bool is_long() const noexcept { return meta_ != kBorrowed && (meta_ & kShortBit) == 0; }
  std::string* heap() const noexcept { return reinterpret_cast<std::string*>(meta_); }

  void set_borrowed(std::string_view v) noexcept {
    u_.span = Span{v.data(), v.size()};
    meta_ = kBorrowed;
  }
  void own(std::string s) {
    if (s.size() <= kInPlace) {
      u_.span = Span{nullptr, 0};  // every byte set: a copy of the value copies all 16
      std::memcpy(u_.in_place, s.data(), s.size());
      meta_ = kShortBit | (static_cast<std::uintptr_t>(s.size()) << kShortSizeShift);
    } else {
      auto* held = new std::string(std::move(s));
      u_.span = Span{held->data(), held->size()};
      meta_ = reinterpret_cast<std::uintptr_t>(held);
    }
  }
  void copy_from(const CowStr& other) {
    if (!other.is_long()) {
      u_ = other.u_;
      meta_ = other.meta_;
      return;
    }
    auto* held = new std::string(*other.heap());
    u_.span = Span{held->data(), held->size()};
    meta_ = reinterpret_cast<std::uintptr_t>(held);
  }
  // Takes the other's text, which is left empty and borrowed.
  void take_from(CowStr& other) noexcept {
    u_ = other.u_;
    meta_ = other.meta_;
    other.set_borrowed(std::string_view());
  }
  void destroy() noexcept {
    if (is_long()) delete heap();
  }

  struct Span {
    const char* data;
    std::size_t size;
  };
  union Storage {
    Span span;  // borrowed, or long: the characters wherever they are
    char in_place[16];
  } u_{};
  std::uintptr_t meta_ = kBorrowed;
};

static_assert(sizeof(CowStr) == 24);
static_assert(alignof(std::string) > 1, "a heap string's address leaves the low bit free for the short mark");

}  // namespace vantrel
