#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vantrel {

// Text that either refers to characters held elsewhere (the input, or the run's arena) or
// owns them. Copies of an owned value own their own copy, so a view never dangles into a
// sibling; only borrowed values depend on the lifetime of what they point into.
class CowStr {
 public:
  CowStr() = default;
  CowStr(std::string s) : text_(std::move(s)) {}
  CowStr(const char* s) : text_(std::string(s)) {}

  static CowStr borrowed(std::string_view v) {
    CowStr c;
    c.text_ = v;
    return c;
  }
  static CowStr owned(std::string s) { return CowStr(std::move(s)); }

  std::string_view view() const noexcept {
    if (const std::string* owned = std::get_if<std::string>(&text_)) return *owned;
    return *std::get_if<std::string_view>(&text_);
  }
  operator std::string_view() const noexcept { return view(); }
  bool is_owned() const noexcept { return text_.index() == 0; }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }

  // Copies borrowed characters so that the value no longer depends on its source.
  CowStr into_owned() && {
    if (!is_owned()) return CowStr(std::string(view()));
    return std::move(*this);
  }
  std::string to_string() const { return std::string(view()); }
  // Empties the text and frees its buffer. Assigning an empty text would not: a string assigned
  // from a short one keeps its own room, and so does whatever is later moved into it.
  void release() noexcept { text_.emplace<std::string_view>(); }
  // The text as an owned string, moved out without a copy when it is owned already.
  std::string into_string() && {
    if (!is_owned()) return std::string(view());
    return std::move(*std::get_if<std::string>(&text_));
  }

  friend bool operator==(const CowStr& a, const CowStr& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const CowStr& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const CowStr& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const CowStr& a, const char* b) noexcept { return a.view() == b; }
  friend auto operator<=>(const CowStr& a, const CowStr& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const CowStr& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend auto operator<=>(const CowStr& a, const std::string& b) noexcept { return a.view() <=> b; }

 private:
  // One or the other, never both: a document of a million short tokens holds a million of these.
  std::variant<std::string, std::string_view> text_;
};

}  // namespace vantrel
