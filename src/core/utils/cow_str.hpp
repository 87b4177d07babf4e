#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vantrel {

// Text that either refers to characters held elsewhere (the input, or the run's arena) or
// owns them. Copies of an owned value own their own copy, so a view never dangles into a
// sibling; only borrowed values depend on the lifetime of what they point into.
class CowStr {
 public:
  CowStr() = default;
  CowStr(std::string s) : owned_(std::move(s)) {}
  CowStr(const char* s) : owned_(s) {}

  static CowStr borrowed(std::string_view v) {
    CowStr c;
    c.borrowed_ = v;
    c.is_owned_ = false;
    return c;
  }
  static CowStr owned(std::string s) { return CowStr(std::move(s)); }

  std::string_view view() const noexcept { return is_owned_ ? std::string_view(owned_) : borrowed_; }
  operator std::string_view() const noexcept { return view(); }
  bool is_owned() const noexcept { return is_owned_; }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }

  // Copies borrowed characters so that the value no longer depends on its source.
  CowStr into_owned() && {
    if (!is_owned_) return CowStr(std::string(borrowed_));
    return std::move(*this);
  }
  std::string to_string() const { return std::string(view()); }
  // The text as an owned string, moved out without a copy when it is owned already.
  std::string into_string() && {
    if (!is_owned_) return std::string(borrowed_);
    return std::move(owned_);
  }

  friend bool operator==(const CowStr& a, const CowStr& b) noexcept { return a.view() == b.view(); }

 private:
  std::string owned_;
  std::string_view borrowed_;
  bool is_owned_ = true;
};

}  // namespace vantrel
