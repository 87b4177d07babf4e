#pragma once

// What one restore may still add to its text, shared by every plugin that expands records in it.
//
// A plugin's decompress sees only the text the plugins before it left. An allowance of its own,
// in proportion to that text, multiplied along the chain: a value whose expansion holds another
// plugin's records handed that plugin a hundred times more room, and three kilobytes of document
// restored to gigabytes. The restore installs one allowance for the whole document on its
// thread for as long as the plugins run; they draw on it (plugins::RecordResolver, the
// infrastructure tools' reference resolution) and fall back to one of their own when none is
// installed (a plugin called on its own).

#include <cstddef>
#include <optional>

namespace vantrel {

class RestoreAllowance {
 public:
  // Installed for the calling thread until destroyed; an allowance installed before it comes
  // back then.
  explicit RestoreAllowance(std::size_t bytes) noexcept;
  ~RestoreAllowance();
  RestoreAllowance(const RestoreAllowance&) = delete;
  RestoreAllowance& operator=(const RestoreAllowance&) = delete;

  // The allowance installed on the calling thread, or null.
  static RestoreAllowance* current() noexcept;

  // Bytes the plugins may still add.
  std::size_t remaining;

  // A text the infrastructure tools' reference resolution went through without resolving
  // anything, known by its size and hash; kept only where that pass was costly (references all
  // over the text), so that the tool plugins after the first one do not repeat it on the same
  // text. Cleared with the allowance, so it never outlives the dictionary it was made with.
  struct TextMark {
    std::size_t size = 0;
    std::size_t hash = 0;
  };
  std::optional<TextMark> nothing_resolvable;

 private:
  RestoreAllowance* previous_;
};

}  // namespace vantrel
