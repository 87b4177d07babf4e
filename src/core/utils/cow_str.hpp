#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <new>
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
// Characters copied in (`copy_of`, `into_owned` of a borrowed text) are held in a
// buffer of their exact size instead: one allocation, where a string of their own on the heap
// takes two. A borrowed or long text keeps the place and length of its characters beside it, so
// that reading one (the most frequent thing done with a token) never looks into the heap.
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
  // An owned copy of `v`.
  static CowStr copy_of(std::string_view v) {
    CowStr c;
    c.own_copy(v);
    return c;
  }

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
    if (!is_owned()) return copy_of(view());
    return std::move(*this);
  }
  std::string to_string() const { return std::string(view()); }
  // Empties the text and frees its buffer. Assigning an empty text would not: a string assigned
  // from a short one keeps its own room, and so does whatever is later moved into it.
  void release() noexcept {
    destroy();
    set_borrowed(std::string_view());
  }
  // The room of the string that into_string would hand over as it is: 0 where it would copy.
  std::size_t string_capacity() const noexcept { return is_long() ? heap()->capacity() : 0; }
  // The text as an owned string, moved out without a copy when it came in as a long string.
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
  // meta_: 0 for a borrowed text; kCopied for characters in a buffer of their own; the address
  // of the heap string for a long owned one (a multiple of 8); for a short owned one, the low bit
  // set and the length above the low byte.
  static constexpr std::uintptr_t kBorrowed = 0;
  static constexpr std::uintptr_t kShortBit = 1;
  static constexpr std::uintptr_t kCopied = 2;
  static constexpr unsigned kShortSizeShift = 8;

  bool is_long() const noexcept { return meta_ != kBorrowed && (meta_ & (kShortBit | kCopied)) == 0; }
  std::string* heap() const noexcept { return reinterpret_cast<std::string*>(meta_); }

  void set_borrowed(std::string_view v) noexcept {
    u_.span = Span{v.data(), v.size()};
    meta_ = kBorrowed;
  }
  void own_short(std::string_view v) noexcept {
    u_.span = Span{nullptr, 0};  // every byte set: a copy of the value copies all 16
    std::memcpy(u_.in_place, v.data(), v.size());
    meta_ = kShortBit | (static_cast<std::uintptr_t>(v.size()) << kShortSizeShift);
  }
  void own_copy(std::string_view v) {
    if (v.size() <= kInPlace) {
      own_short(v);
      return;
    }
    char* const held = static_cast<char*>(::operator new(v.size()));
    std::memcpy(held, v.data(), v.size());
    u_.span = Span{held, v.size()};
    meta_ = kCopied;
  }
  void own(std::string s) {
    if (s.size() <= kInPlace) {
      own_short(s);
    } else {
      auto* held = new std::string(std::move(s));
      u_.span = Span{held->data(), held->size()};
      meta_ = reinterpret_cast<std::uintptr_t>(held);
    }
  }
  // A copy keeps the form of the value: a long string's copy is a string too, which into_string
  // hands over as it is.
  void copy_from(const CowStr& other) {
    if (other.meta_ == kCopied) {
      own_copy(other.view());
    } else if (other.is_long()) {
      auto* held = new std::string(*other.heap());
      u_.span = Span{held->data(), held->size()};
      meta_ = reinterpret_cast<std::uintptr_t>(held);
    } else {
      u_ = other.u_;
      meta_ = other.meta_;
    }
  }
  // Takes the other's text, which is left empty and borrowed.
  void take_from(CowStr& other) noexcept {
    u_ = other.u_;
    meta_ = other.meta_;
    other.set_borrowed(std::string_view());
  }
  void destroy() noexcept {
    if (meta_ == kCopied) {
      ::operator delete(const_cast<char*>(u_.span.data));
    } else if (is_long()) {
      delete heap();
    }
  }

  struct Span {
    const char* data;
    std::size_t size;
  };
  union Storage {
    Span span;  // borrowed, copied or long: the characters wherever they are
    char in_place[16];
  } u_{};
  std::uintptr_t meta_ = kBorrowed;
};

static_assert(sizeof(CowStr) == 24);
static_assert(alignof(std::string) >= 4, "a heap string's address leaves the two low bits free for the marks");

}  // namespace vantrel
