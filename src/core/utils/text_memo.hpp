#pragma once

// The last answer a pure test of a text gave on this thread. The dispatcher asks a plugin's
// detect, its compress and their helpers about one slice in turn, on one thread: a test that
// several of them make (a scan of every line, patterns on each) is worked out once per slice.
// The memo answers only for exactly the bytes it saw, wherever they now lie.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vantrel {

template <typename T>
class TextMemo {
 public:
  // Longer texts are tested each time: copying them would cost more than most tests.
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

  template <typename Test>
  T get(std::string_view text, Test&& test) {
    if (text.size() > kMaxBytes) return test(text);
    if (valid_ && text_.size() == text.size() && std::memcmp(text_.data(), text.data(), text.size()) == 0) {
      return value_;
    }
    value_ = test(text);
    text_.assign(text);
    valid_ = true;
    return value_;
  }

 private:
  bool valid_ = false;
  std::string text_;
  T value_{};
};

}  // namespace vantrel
