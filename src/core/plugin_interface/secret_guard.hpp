#pragma once

// What the core needs of secret redaction, without knowing the plugin that provides it. A plugin
// that redacts secrets hands one out (Plugin::secret_guard); the dispatcher filters every slice
// through it before routing, and the pipeline uses it for the secrets that no slice sees whole
// (blocks that span lines, repeated lines, dictionary values).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The placeholders of a redaction that an output shows: how many, and of which kinds (bit k for
// the guard's k-th kind). The tallies of a document's slices add up to the document's, which
// its one legend line explains.
struct PlaceholderTally {
  std::uint64_t count = 0;
  std::uint64_t kinds = 0;

  PlaceholderTally& operator+=(const PlaceholderTally& other) noexcept {
    count += other.count;
    kinds |= other.kinds;
    return *this;
  }
  friend bool operator==(const PlaceholderTally&, const PlaceholderTally&) = default;
};

class SecretGuard {
 public:
  virtual ~SecretGuard() = default;

  // The text with every secret replaced by a placeholder; nothing when it holds none.
  virtual std::optional<std::string> redact(std::string_view text) const = 0;
  // Whether redact would change the text.
  virtual bool holds_secret(std::string_view text) const = 0;
  // The whole input with the secrets that span several lines (private-key blocks) replaced;
  // nothing when it holds none. Meant to run once, before the input is cut into slices, so that
  // no cut can split such a secret into pieces that no longer look like one.
  virtual std::optional<std::string> redact_spanning(std::string_view text) const = 0;
  // Whether a part of a text (starting at the text's start or just after a line feed) holds a
  // mark of such a secret: redact_spanning changes no text that parts without one cover. A large
  // input is looked through a part at a time by several such searches, each reading the part
  // while it is in the processor's cache.
  virtual bool marks_spanning_secret(std::string_view part) const {
    (void)part;
    return true;
  }
  // The placeholders that an output shows.
  virtual PlaceholderTally tally(std::string_view output) const = 0;
  // The line that explains the placeholders a document shows, given the tally of all of them,
  // or "" when it needs none. It heads the document, once.
  virtual std::string legend(const PlaceholderTally& shown) const = 0;
  // The metadata entries that mark a redacted slice's result.
  virtual void describe_redaction(std::map<std::string, std::string>& metadata) const = 0;
};

}  // namespace vantrel
