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
    switch (kind_) {
      case Kind::Borrowed: return std::string_view(u_.borrowed.data, u_.borrowed.size);
      case Kind::Short: return std::string_view(u_.in_place, short_size_);
      case Kind::Long: break;
    }
    return *u_.heap;
  }
  operator std::string_view() const noexcept { return view(); }
  bool is_owned() const noexcept { return kind_ != Kind::Borrowed; }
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
    if (kind_ == Kind::Long) return std::move(*u_.heap);
    return std::string(view());
  }

  friend bool operator==(const CowStr& a, const CowStr& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const CowStr& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const CowStr& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const CowStr& a, const char* b) noexcept { return a.view() == b; }
  friend auto operator<=>(const CowStr& a, const CowStr& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const CowStr& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend auto operator<=>(const CowStr& a, const std::string& b) noexcept { return a.view() <=> b; }

 private:
  enum class Kind : std::uint8_t { Borrowed, Short, Long };
  static constexpr std::size_t kInPlace = 15;

  void set_borrowed(std::string_view v) noexcept {
    u_.borrowed = Borrowed{v.data(), v.size()};
    kind_ = Kind::Borrowed;
  }
  void own(std::string s) {
    if (s.size() <= kInPlace) {
      u_.borrowed = Borrowed{nullptr, 0};  // every byte set: a copy of the value copies all 16
      std::memcpy(u_.in_place, s.data(), s.size());
      short_size_ = static_cast<std::uint8_t>(s.size());
      kind_ = Kind::Short;
    } else {
      u_.heap = new std::string(std::move(s));
      kind_ = Kind::Long;
    }
  }
  void copy_from(const CowStr& other) {
    switch (other.kind_) {
      case Kind::Borrowed:
      case Kind::Short:
        u_ = other.u_;
        short_size_ = other.short_size_;
        kind_ = other.kind_;
        return;
      case Kind::Long: break;
    }
    u_.heap = new std::string(*other.u_.heap);
    kind_ = Kind::Long;
  }
  // Takes the other's text, which is left empty and borrowed.
  void take_from(CowStr& other) noexcept {
    u_ = other.u_;
    short_size_ = other.short_size_;
    kind_ = other.kind_;
    other.set_borrowed(std::string_view());
  }
  void destroy() noexcept {
    if (kind_ == Kind::Long) delete u_.heap;
  }

  struct Borrowed {
    const char* data;
    std::size_t size;
  };
  union Storage {
    Borrowed borrowed;
    char in_place[16];
    std::string* heap;
  } u_{};
  std::uint8_t short_size_ = 0;
  Kind kind_ = Kind::Borrowed;
};

static_assert(sizeof(CowStr) == 24);

}  // namespace vantrel
