#include "plugins/infra_tools_common.hpp"

#include <absl/container/node_hash_map.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/observability/observability.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "core/utils/unicode.hpp"

namespace vantrel::plugins::infra_tools_common {

namespace {

// keep_error_signal does not react to "failed" or "rollback"; only these three bring a line back.
constexpr std::array<std::string_view, 3> kSignalWords = {"error", "fatal", "panic"};
constexpr std::array<std::string_view, 5> kErrorWords = {"error", "fatal", "panic", "failed", "rollback"};

// How far a value holding references may grow while it is resolved: a hundred times its size,
// and at least this much.
constexpr std::size_t kSettleMinBytes = std::size_t{64} << 10;
constexpr std::size_t kSettleFactor = 100;
// The allowance of a whole result, as the dictionary's own for one resolution: a hundred times
// the text, and at least this much.
constexpr std::size_t kResultMinBytes = std::size_t{64} << 20;
constexpr std::size_t kResultFactor = 100;
// Fewer references than this are scanned again faster than a text is hashed.
constexpr std::size_t kMarkMinReferences = 4096;

}  // namespace

void push_anchor(std::vector<std::string>& lines, std::string_view text) {
  for_each_line(text, [&](std::string_view line) {
    const std::string_view trimmed = unicode::trim(line);
    if (trimmed.empty()) return false;
    lines.emplace_back(trimmed);
    return true;
  });
}

bool is_error_line(std::string_view line) { return contains_any_ascii_ci(line, kErrorWords); }

std::string compact_spaces(std::string_view text) {
  // Same result as replacing every match of "[ \t]{2,}" by one space, without a regex run per
  // line: tool-output plugins call this on most lines they keep.
  const std::string_view t = unicode::trim(text);
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c != ' ' && c != '\t') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
    if (j - i >= 2) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
    i = j;
  }
  return out;
}

std::string keep_error_signal(std::string_view input, std::string compacted) {
  if (!contains_any_ascii_ci(input, kSignalWords)) return compacted;
  if (contains_any_ascii_ci(compacted, kSignalWords)) return compacted;
  for_each_line(input, [&](std::string_view line) {
    if (!contains_any_ascii_ci(line, kSignalWords)) return false;
    compacted.push_back('\n');
    compacted.append(unicode::trim(line));
    return true;
  });
  return compacted;
}

std::string fallback_if_anchor_only(std::vector<std::string> lines, std::string_view input) {
  if (lines.size() < 2) return std::string(input);
  std::size_t total = lines.size() - 1;
  for (const auto& l : lines) total += l.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

namespace {

// End (exclusive) of the reference that starts with the "$" at `dollar`: capital letters A-Z,
// then one or more decimal digits (any Unicode decimal digit, as the pattern "\$[A-Z]*\d+"
// reads them); `dollar` itself when no digit follows the capitals.
std::size_t reference_end(std::string_view text, std::size_t dollar) {
  std::size_t end = dollar + 1;
  while (end < text.size() && text[end] >= 'A' && text[end] <= 'Z') ++end;
  const std::size_t digits = end;
  while (end < text.size()) {
    const auto c = static_cast<unsigned char>(text[end]);
    if (c >= '0' && c <= '9') {
      ++end;
    } else if (c >= 0x80) {
      std::size_t next = end;
      if (!unicode::is_decimal_digit(unicode::decode_utf8(text, next))) break;
      end = next;
    } else {
      break;
    }
  }
  return end > digits ? end : dollar;
}

// Calls visit(dollar, end) for each reference of the text, left to right; stops when it
// returns true.
template <typename Visit>
void for_each_reference(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, '$', text.size() - pos);
    if (hit == nullptr) return;
    const std::size_t dollar = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const std::size_t end = reference_end(text, dollar);
    if (end == dollar) {
      pos = dollar + 1;
      continue;
    }
    // Letters, digits or "_" right after the digits make the run other text ("$P12a"), which
    // the dictionary would not read as a reference either; the run may hold "$P12" only by
    // chance, and this run of the module may well have handed out "$P12" itself.
    const std::size_t run_end = reference_run_end(text, dollar);
    if (run_end != end) {
      pos = run_end;
      continue;
    }
    if (visit(dollar, end)) return;
    pos = end;
  }
}

}  // namespace

bool has_resolvable_reference(std::string_view text, const Dictionary& dictionary) {
  bool found = false;
  for_each_reference(text, [&](std::size_t dollar, std::size_t end) {
    found = reference_value(dictionary, text.substr(dollar, end - dollar)) != nullptr;
    return found;
  });
  return found;
}

std::optional<std::string> resolve_known_references(std::string_view text, const Dictionary& dictionary,
                                                    std::size_t max_size) {
  VT_SPAN("resolve_known_references");
  if (text.empty() || std::memchr(text.data(), '$', text.size()) == nullptr) return std::nullopt;
  // Every plugin with references runs this over the whole document in turn; a result past the
  // allowance resolves nothing, so that the next one cannot go on where this one stopped.
  std::size_t limit = max_size != 0 ? max_size
                      : text.size() > (SIZE_MAX - kResultMinBytes) / kResultFactor
                          ? SIZE_MAX
                          : std::max(kResultMinBytes, text.size() * kResultFactor);
  // Inside a restore, what this adds comes out of the document's allowance too.
  RestoreAllowance* const shared = max_size == 0 ? RestoreAllowance::current() : nullptr;
  if (shared != nullptr)
    limit = std::min(limit, shared->remaining > SIZE_MAX - text.size() ? SIZE_MAX : text.size() + shared->remaining);
  // Each tool plugin runs this pass on the text the plugins before it left, which is mostly the
  // text the last pass found nothing to resolve in; the mark spares the repeat when it is costly.
  const auto text_hash = [&] { return absl::HashOf(absl::string_view(text.data(), text.size())); };
  if (shared != nullptr && shared->nothing_resolvable && shared->nothing_resolvable->size == text.size() &&
      shared->nothing_resolvable->hash == text_hash())
    return std::nullopt;
  std::size_t visited = 0;
  bool over = false;
  // Values that hold references are expanded once per call (a document may name one many times);
  // node-based, so that an answer can be held by pointer while others are added. Plain values
  // are read from the dictionary in place.
  absl::node_hash_map<std::string, std::optional<std::string>> expanded;
  const auto value_of = [&](std::string_view reference) -> const std::string* {
    const std::string* value = reference_value(dictionary, reference);
    if (value == nullptr || std::memchr(value->data(), '$', value->size()) == nullptr) return value;
    const auto found = expanded.find(absl::string_view(reference.data(), reference.size()));
    if (found != expanded.end()) return found->second ? &*found->second : nullptr;
    // A value that refers to itself grows with every pass up to the dictionary's limit of 64 MiB,
    // and again for every occurrence and every plugin that resolves the text: bounded here, and
    // kept as its reference when it has not settled within the bound.
    const std::size_t limit = std::max<std::size_t>(kSettleMinBytes, value->size() * kSettleFactor);
    std::optional<std::string> full = dictionary.resolve_recursive(*value, limit);
    if (has_resolvable_reference(*full, dictionary)) full.reset();
    const auto& slot = expanded.emplace(std::string(reference), std::move(full)).first->second;
    return slot ? &*slot : nullptr;
  };

  std::string out;
  bool changed = false;
  std::size_t copied = 0;  // text[0, copied) is in `out` already
  std::string_view last_reference;
  const std::string* last_value = nullptr;
  bool have_last = false;
  for_each_reference(text, [&](std::size_t dollar, std::size_t end) {
    ++visited;
    const std::string_view reference = text.substr(dollar, end - dollar);
    // Runs of one reference are common (a value named on every line): one look-up for those.
    if (!have_last || reference != last_reference) {
      last_value = value_of(reference);
      last_reference = reference;
      have_last = true;
    }
    if (last_value == nullptr) return false;
    if (!changed) {
      out.reserve(text.size() + text.size() / 2);
      changed = true;
    }
    out.append(text, copied, dollar - copied);
    out += *last_value;
    copied = end;
    // What follows is copied at least.
    over = out.size() + (text.size() - end) > limit;
    return over;
  });
  if (!changed || over) {
    // Past the allowance the next pass stops as this one did; with nothing resolvable it finds
    // nothing either. Only worth a hash where references are dense.
    if (shared != nullptr && visited > kMarkMinReferences && visited > text.size() / 64)
      shared->nothing_resolvable = RestoreAllowance::TextMark{text.size(), text_hash()};
    return std::nullopt;
  }
  out.append(text, copied, std::string_view::npos);
  if (shared != nullptr && out.size() > text.size()) shared->remaining -= out.size() - text.size();
  return out;
}

std::string decompress_with_dict(std::string_view text, const Dictionary& dictionary, std::size_t max_size) {
  if (auto resolved = resolve_known_references(text, dictionary, max_size)) return std::move(*resolved);
  return std::string(text);
}

}  // namespace vantrel::plugins::infra_tools_common
