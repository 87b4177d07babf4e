/*
 * Keeps two caches for one restore: whether the current text is known to hold nothing left to
 * resolve, and the list of "$" positions in the text last handed to a plugin. Texts are told apart
 * by buffer address, size and the counter texts_. note_returned and note_changed_in_place bump
 * texts_, which invalidates both caches at once. note_given records the handed text, so dollars
 * lists only that exact view. find_tag searches through the list when dollars yields one, and
 * otherwise uses string_view::find.
 */
#include "core/rehydration_pipeline/restore_allowance.hpp"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

// Below this a text may live inside its string object, whose buffer address says nothing.
constexpr std::size_t kKnownTextBytes = 4096;

}  // namespace

void RestoreAllowance::note_resolved(const std::string& text, bool settled) noexcept {
  // Only a settled text of 4096 bytes or more is remembered: a shorter one may sit in its string's
  // inline buffer, where a matching address proves nothing. A null address makes is_resolved
  // false.
  resolved_data_ = settled && text.size() >= kKnownTextBytes ? text.data() : nullptr;
  resolved_size_ = text.size();
  resolved_texts_ = texts_;
}

bool RestoreAllowance::is_resolved(const std::string& text) const noexcept {
  return resolved_data_ != nullptr && resolved_data_ == text.data() && resolved_size_ == text.size() &&
         resolved_texts_ == texts_;
}

void RestoreAllowance::note_returned(const std::string& text, const void* given) noexcept {
  // Getting back the same buffer that was given leaves texts_ alone, since in-place changes are
  // reported separately. A new buffer that is exactly the resolved text also keeps the marker
  // alive.
  if (text.data() != given && !is_resolved(text)) ++texts_;
}

const RestoreAllowance::Offsets* RestoreAllowance::dollars(std::string_view text) noexcept {
  // Only the exact view last given qualifies, and the size cap keeps every offset within
  // Dollar::at's 32 bits.
  if (text.data() != given_data_ || text.size() != given_size_ || text.size() < kKnownTextBytes ||
      text.size() > UINT32_MAX) {
    return nullptr;
  }
  // The list is rebuilt only when buffer, size or counter differ; otherwise the cached list, or
  // the cached refusal, is returned.
  if (dollars_data_ != text.data() || dollars_size_ != text.size() || dollars_texts_ != texts_) {
    // One in 16 bytes at most (the list then takes under half the text's size): a text thick
    // with "$" is scanned by each pass as before.
    const std::size_t most = text.size() / 16;
    dollars_.clear();
    dollars_listed_ = true;
    const char* const p = text.data();
    const std::size_t n = text.size();
    for (std::size_t pos = 0; pos < n;) {
      const void* hit = std::memchr(p + pos, '$', n - pos);
      if (hit == nullptr) break;
      // For example, a 65536-byte text gives most = 4096. A 4097th "$" drops the list, and the
      // refusal is kept until the text changes.
      if (dollars_.size() == most) {
        dollars_listed_ = false;
        dollars_.clear();
        break;
      }
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
      Dollar d{static_cast<std::uint32_t>(at), {}};
      if (at > 0) d.around[0] = p[at - 1];
      // Near the end fewer than three bytes remain: a "$" at n - 2 copies one byte, and the rest
      // of around stays 0.
      std::memcpy(d.around.data() + 1, p + at + 1, std::min(d.around.size() - 1, n - at - 1));
      try {
        dollars_.push_back(d);
      } catch (...) {  // no room for the list: every pass scans for itself
        dollars_listed_ = false;
        dollars_.clear();
        break;
      }
      pos = at + 1;
    }
    dollars_data_ = text.data();
    dollars_size_ = text.size();
    dollars_texts_ = texts_;
  }
  return dollars_listed_ ? &dollars_ : nullptr;
}

RestoreAllowance::Offsets::const_iterator RestoreAllowance::first_at(const Offsets& list,
                                                                     std::size_t from) noexcept {
  // The scan fills the list in ascending order, so a binary search finds the first entry at or
  // after from.
  return std::partition_point(list.begin(), list.end(), [from](const Dollar& d) { return d.at < from; });
}

std::size_t RestoreAllowance::find_tag(RestoreAllowance* restore, std::string_view text, std::string_view tag,
                                       std::size_t from) noexcept {
  // Tags without a leading "$", or a call with no allowance, go to plain find.
  const Offsets* const list = restore != nullptr && tag.starts_with('$') ? restore->dollars(text) : nullptr;
  if (list == nullptr) return text.find(tag, from);
  for (auto it = first_at(*list, from); it != list->end(); ++it) {
    // Entries are tried in text order, so the first match is the same offset find would return.
    if (it->starts(text, tag)) return it->at;
  }
  return std::string_view::npos;
}

}  // namespace vantrel
