#pragma once

// What one restore may still add to its text, shared by every plugin that expands records in it.
//
// A plugin's decompress sees only the text the plugins before it left. An allowance of its own,
// in proportion to that text, multiplied along the chain: a value whose expansion holds another
// plugin's records handed that plugin a hundred times more room, and three kilobytes of document
// restored to gigabytes. The restore holds one allowance for the whole document for as long as
// the plugins run and hands it to each in its RestoreContext (core/plugin_interface/plugin.hpp); they
// draw on it (plugins::RecordResolver, the infrastructure tools' reference resolution) and fall
// back to one of their own when they are given none (a plugin called on its own).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class RestoreAllowance {
 public:
  explicit RestoreAllowance(std::size_t bytes) noexcept : remaining(bytes) {}
  RestoreAllowance(const RestoreAllowance&) = delete;
  RestoreAllowance& operator=(const RestoreAllowance&) = delete;

  // Bytes the plugins may still add.
  std::size_t remaining;

  // Several restore passes resolve every known reference of the whole text in turn; once one
  // has left none that resolving would replace, the others need not scan the text again as
  // long as it is the same text. A text is known by its buffer, its size and how many times
  // the restore has been handed a text in another buffer: a plugin that rewrites its records
  // builds a new text while the one it was given is alive, so it always hands back another
  // buffer; a plugin that changes the text in its own buffer must record what it leaves.
  //
  // The text, as it stands, holds no reference that resolving would replace (or, with `settled`
  // false, nothing is known of it any more).
  void note_resolved(const std::string& text, bool settled) noexcept;
  bool is_resolved(const std::string& text) const noexcept;
  // The restore was handed `text` after giving a plugin a text in the buffer `given`.
  void note_returned(const std::string& text, const void* given) noexcept;
  // A plugin changed the text in its own buffer: what was known of the text is forgotten.
  void note_changed_in_place() noexcept { ++texts_; }

  // The restore is about to hand `text` to a plugin.
  void note_given(std::string_view text) noexcept {
    given_data_ = text.data();
    given_size_ = text.size();
  }
  // A "$" of the text, with the byte before it (0 at the text's start) and the three after it
  // (0 past the text's end): the passes tell their tags from these bytes, and read the text only
  // where they match, instead of at every "$" (thousands of reads far apart in a large text,
  // each likely a cache miss).
  struct Dollar {
    std::uint32_t at;
    std::array<char, 4> around;

    char before() const noexcept { return around[0]; }
    bool operator==(const Dollar&) const = default;
    // Whether the text at this "$" starts with `tag`, a tag that starts with "$".
    bool starts(std::string_view text, std::string_view tag) const noexcept {
      const std::size_t known = std::min<std::size_t>(tag.size(), around.size());
      // Byte by byte: nearly every "$" differs from the tag in its first byte or two.
      for (std::size_t k = 1; k < known; ++k) {
        if (around[k] != tag[k]) return false;
      }
      return tag.size() <= around.size() || text.substr(at).starts_with(tag);
    }
  };
  // Every "$" of the text the running plugin was given, in order, found once per text and shared
  // by the passes that look for their records at a "$" (most tags start with one); null when
  // `text` is not that whole text, or is short or past 4 GiB, or holds too many for the list to
  // pay (more than one in 16 bytes).
  using Offsets = std::vector<Dollar>;
  const Offsets* dollars(std::string_view text) noexcept;
  // The first of `list` at or after `from`.
  static Offsets::const_iterator first_at(const Offsets& list, std::size_t from) noexcept;

  // text.find(tag, from) for a tag that starts with "$", through the list of the text's "$" of
  // `restore` (the running restore's allowance, or null) where it has one.
  static std::size_t find_tag(RestoreAllowance* restore, std::string_view text, std::string_view tag,
                              std::size_t from = 0) noexcept;

 private:
  std::size_t texts_ = 0;  // texts handed back in a new buffer, or changed in place, so far
  const void* resolved_data_ = nullptr;
  std::size_t resolved_size_ = 0;
  std::size_t resolved_texts_ = 0;
  const void* given_data_ = nullptr;
  std::size_t given_size_ = 0;
  Offsets dollars_;
  const void* dollars_data_ = nullptr;  // the text they were found in; null: none found yet
  std::size_t dollars_size_ = 0;
  std::size_t dollars_texts_ = 0;
  bool dollars_listed_ = false;  // false: that text held too many
};

}  // namespace vantrel
