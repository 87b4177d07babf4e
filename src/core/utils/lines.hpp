#pragma once

// The one line rule of the project, over views: a line ends at "\n", and a "\r" right before
// it belongs to the line end; a last line without "\n" still counts, and a final "\n" starts
// no empty line after it. The few places that read a "\r" differently name a `LineRule`.
//
//   for (const Line& line : Lines(text)) ...              // range-for over views
//   for_each_line(text, [](std::string_view line) {...});  // callback; return true to stop
//
// No allocation, one byte search per line (core/utils/byte_search.hpp).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/utils/byte_search.hpp"

namespace vantrel {

enum class LineRule : std::uint8_t {
  // "\n" ends a line; one "\r" before it belongs to the line end. A "\r" at the very end of
  // the text (no "\n" after it) stays in the last line's text.
  CrLf,
  // As CrLf, and one "\r" that closes the text belongs to the last line's end too.
  CrLfOrFinalCr,
  // As CrLf; where no "\n" follows in the rest of the text, a lone "\r" ends a line as well.
  LoneCrWithoutLf,
};

struct Line {
  std::string_view text;   // the line without its end
  std::string_view end;    // its line end: "", "\n", "\r\n" or "\r"
  std::size_t offset = 0;  // where the line starts in the whole text

  // The line with its end, as it stands in the whole text.
  std::string_view full() const noexcept { return {text.data(), text.size() + end.size()}; }
  // Offset of the next line in the whole text.
  std::size_t next_offset() const noexcept { return offset + text.size() + end.size(); }
  // Whether a "\n" closes the line.
  bool has_lf() const noexcept { return !end.empty() && end.back() == '\n'; }
  // The line with its end but without the "\n": a "\r" of its end stays.
  std::string_view without_lf() const noexcept {
    return {text.data(), text.size() + end.size() - (has_lf() ? 1 : 0)};
  }
};

// The line starting at `pos` (< text.size()). `no_more_lf` caches, across calls, that no "\n"
// is left from here on; only LoneCrWithoutLf reads it.
inline Line line_at(std::string_view text, std::size_t pos, LineRule rule, bool& no_more_lf) noexcept {
  const char* base = text.data();
  const std::size_t size = text.size();
  const char* lf = no_more_lf ? nullptr : memchr_short(base + pos, size - pos, '\n');
  if (lf != nullptr) {
    std::size_t end = static_cast<std::size_t>(lf - base);
    std::size_t text_end = end;
    if (text_end > pos && base[text_end - 1] == '\r') --text_end;
    return Line{text.substr(pos, text_end - pos), text.substr(text_end, end + 1 - text_end), pos};
  }
  no_more_lf = true;
  switch (rule) {
    case LineRule::CrLf:
      break;
    case LineRule::CrLfOrFinalCr:
      if (base[size - 1] == '\r') return Line{text.substr(pos, size - 1 - pos), text.substr(size - 1), pos};
      break;
    case LineRule::LoneCrWithoutLf:
      if (const void* cr = std::memchr(base + pos, '\r', size - pos)) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
        return Line{text.substr(pos, at - pos), text.substr(at, 1), pos};
      }
      break;
  }
  return Line{text.substr(pos), std::string_view(base + size, 0), pos};
}

// A line of `text` cut by LineRule::CrLf, known only by where its text with its end starts
// (`offset`) and that size: whether a "\n" ends it (Line::has_lf()). Every line but the last ends
// with one, and the last where the text does: the line's own bytes are not read (read before
// its start, the line's end would be fetched from memory ahead of the bytes that open it).
inline bool crlf_line_has_lf(std::string_view text, std::size_t offset, std::size_t size) noexcept {
  return offset + size < text.size() || text.ends_with('\n');
}

// Where the line holding the byte at `at` starts, where no line start lies before `floor` that
// the caller needs (`floor` itself when no "\n" stands in [floor, at)): one search back from
// `at`, many bytes a step, where a walk forward would stop at every line in between.
inline std::size_t line_start_back_to(std::string_view text, std::size_t floor, std::size_t at) noexcept {
  if (at <= floor) return floor;
  const void* lf = ::memrchr(text.data() + floor, '\n', at - floor);
  return lf == nullptr ? floor : static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
}

// The lines of a text as a forward range of `Line`.
class Lines {
 public:
  explicit Lines(std::string_view text, LineRule rule = LineRule::CrLf) noexcept : text_(text), rule_(rule) {}

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Line;
    using difference_type = std::ptrdiff_t;
    using pointer = const Line*;
    using reference = const Line&;

    iterator() = default;
    const Line& operator*() const noexcept { return line_; }
    const Line* operator->() const noexcept { return &line_; }
    iterator& operator++() noexcept {
      load(line_.next_offset());
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator old = *this;
      ++*this;
      return old;
    }
    // Iterators compare by position; the end iterator sits at the text's size.
    bool operator==(const iterator& o) const noexcept { return pos_ == o.pos_; }

   private:
    friend class Lines;
    iterator(std::string_view text, LineRule rule, std::size_t pos) noexcept : text_(text), rule_(rule) { load(pos); }
    void load(std::size_t pos) noexcept {
      pos_ = pos;
      if (pos < text_.size()) line_ = line_at(text_, pos, rule_, no_more_lf_);
    }

    std::string_view text_;
    LineRule rule_ = LineRule::CrLf;
    bool no_more_lf_ = false;
    std::size_t pos_ = 0;
    Line line_;
  };

  iterator begin() const noexcept { return iterator(text_, rule_, 0); }
  iterator end() const noexcept { return iterator(text_, rule_, text_.size()); }

 private:
  std::string_view text_;
  LineRule rule_;
};

// Calls `f` for each line, with a `std::string_view` of its text or with the whole `Line`,
// whichever `f` takes. When `f` returns bool, true stops the walk; the result says whether it
// stopped early.
template <typename F>
bool for_each_line(std::string_view text, F&& f, LineRule rule = LineRule::CrLf) {
  bool no_more_lf = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Line line = line_at(text, pos, rule, no_more_lf);
    pos = line.next_offset();
    if constexpr (std::is_invocable_v<F&, const Line&> && !std::is_invocable_v<F&, std::string_view>) {
      if constexpr (std::is_same_v<std::invoke_result_t<F&, const Line&>, bool>) {
        if (f(line)) return true;
      } else {
        f(line);
      }
    } else {
      if constexpr (std::is_same_v<std::invoke_result_t<F&, std::string_view>, bool>) {
        if (f(line.text)) return true;
      } else {
        f(line.text);
      }
    }
  }
  return false;
}

// Calls `f` with each line of the LineRule::CrLf walk as it stands in the text, its end
// included (Line::full()). Under that rule a line reaches to its "\n", or to the text's end
// when none is left, whatever "\r" it holds: one byte search per line finds it, with no
// `Line` made.
template <typename F>
void for_each_line_with_end(std::string_view text, F&& f) {
  const char* const base = text.data();
  const std::size_t size = text.size();
  for (std::size_t pos = 0; pos < size;) {
    const char* lf = memchr_short(base + pos, size - pos, '\n');
    const std::size_t next = lf == nullptr ? size : static_cast<std::size_t>(lf - base) + 1;
    f(std::string_view(base + pos, next - pos));
    pos = next;
  }
}

// The lines' texts, for code that needs them by index.
inline std::vector<std::string_view> split_lines(std::string_view text, LineRule rule = LineRule::CrLf) {
  std::vector<std::string_view> out;
  for_each_line(text, [&](std::string_view line) { out.push_back(line); }, rule);
  return out;
}

}  // namespace vantrel
