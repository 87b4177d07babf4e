#include "plugins/common/infra_tools_common.hpp"

#include <absl/container/node_hash_map.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/utils/large_buffer.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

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

// Access-log records ("$W|L|", and "$W|M|" for one that repeats the tail of the record
// before) read every reference of their fields themselves, field by field, as they are
// rebuilt; a restore pass that resolved them in the whole text first would only write most of
// the document twice.
constexpr std::array<std::string_view, 2> kSelfResolvingRecords = {"$W|L|", "$W|M|"};

// Whether the line that starts at `start` is such a record.
bool opens_self_resolving_record(std::string_view text, std::size_t start) noexcept {
  const std::string_view line = text.substr(start);
  return std::any_of(kSelfResolvingRecords.begin(), kSelfResolvingRecords.end(),
                     [&](std::string_view tag) { return line.starts_with(tag); });
}

// Whether a record that resolves its own fields gives the same line when this value is left
// for it: the value holds no reference of its own and nothing that splits a record into fields
// or lines.
bool record_may_resolve(std::string_view value) noexcept {
  for (const char c : value) {
    if (c == '$' || c == '|' || c == '\n' || c == '\r') return false;
  }
  return true;
}

// Whether record_may_resolve holds for every value a reference of the text can name.
bool records_may_resolve_all(const Dictionary& dictionary) noexcept {
  for (const StringMap* map : {&dictionary.paths, &dictionary.packages, &dictionary.macros,
                               &dictionary.directories, &dictionary.flags}) {
    for (const auto& entry : *map) {
      if (!record_may_resolve(entry.second)) return false;
    }
  }
  return true;
}

// Calls visit(dollar, end) for each reference of the text, left to right; stops when it
// returns true. With `records` (the document's dictionary) given, the lines of records that
// resolve their own fields are passed over whole where every value the dictionary holds may be
// left to them.
template <typename Visit>
void for_each_reference(std::string_view text, Visit&& visit, const Dictionary* records = nullptr) {
  std::size_t pos = 0;
  std::optional<bool> leave_records;  // worked out at the first record
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, '$', text.size() - pos);
    if (hit == nullptr) return;
    const std::size_t dollar = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (records != nullptr && (dollar == 0 || text[dollar - 1] == '\n') && opens_self_resolving_record(text, dollar)) {
      if (!leave_records) leave_records = records_may_resolve_all(*records);
      if (*leave_records) {
        const void* newline = std::memchr(text.data() + dollar, '\n', text.size() - dollar);
        if (newline == nullptr) return;
        pos = static_cast<std::size_t>(static_cast<const char*>(newline) - text.data());
        continue;
      }
    }
    const std::size_t end = reference_end(text, dollar);
    if (end == dollar) {
      pos = dollar + 1;
      continue;
    }
    // Letters, digits or "_" right after the digits make the run other text ("$P12a"), which
    // the dictionary would not read as a reference either; the run may hold "$P12" only by
    // chance, and this run of the module may well have handed out "$P12" itself. Every byte of
    // the reference belongs to such a run, so an ASCII byte after it that is none of those ends
    // it there (the usual case, told without reading the reference again).
    if (end < text.size()) {
      const auto next = static_cast<unsigned char>(text[end]);
      if (next >= 0x80 || unicode::is_word_char(next)) {
        const std::size_t run_end = reference_run_end(text, dollar);
        if (run_end != end) {
          pos = run_end;
          continue;
        }
      }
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

namespace {

// The values that replace references, each looked up once per run of one reference (a value
// named on every line is common). Values that hold references are expanded once per call (a
// document may name one many times); node-based, so that an answer can be held by pointer
// while others are added. Plain values are read from the dictionary in place.
class KnownValues {
 public:
  explicit KnownValues(const Dictionary& dictionary) : dictionary_(dictionary) {}

  // The value of `reference`, or nothing when it stays as written.
  const std::string* operator()(std::string_view reference) {
    // Read by number, a reference costs less than the comparison below.
    if (built_) return look_up(reference);
    // The last reference is kept as a copy: a text resolved in place may overwrite its bytes.
    if (have_last_ && reference == last_reference_) {
      dollar_ = last_dollar_;
      return last_value_;
    }
    last_value_ = look_up(reference);
    last_dollar_ = dollar_;
    last_reference_.assign(reference);
    have_last_ = true;
    return last_value_;
  }

  // Whether the value the last call returned holds a "$" (known per value, not searched for
  // again at every reference).
  bool value_holds_dollar() const noexcept { return dollar_; }

 private:
  // A document names thousands of references, the same few thousand values over and over:
  // once a call has looked up many, the usual ones ("$P12", "$PK3", "$M7", "$D4", "$C9", no
  // leading zero) are read by their number from tables built from the dictionary, which costs
  // less than hashing the reference each time. Any other reference, and a number past a
  // table's end, is looked up in the dictionary as before.
  static constexpr std::size_t kTableAfter = 256;
  static constexpr std::array<std::string_view, 5> kKinds = {"P", "PK", "M", "D", "C"};

  // The table and the number of a reference written "$" + kind + number, or false.
  static bool numbered(std::string_view reference, std::size_t& kind, std::uint64_t& id) noexcept {
    if (reference.size() < 3 || reference[0] != '$') return false;
    std::size_t letters = 1;
    while (letters < reference.size() && reference[letters] >= 'A' && reference[letters] <= 'Z') ++letters;
    const std::string_view name = reference.substr(1, letters - 1);
    const std::string_view digits = reference.substr(letters);
    if (digits.empty() || digits.size() > 18 || (digits[0] == '0' && digits.size() > 1)) return false;
    kind = 0;
    while (kind < kKinds.size() && kKinds[kind] != name) ++kind;
    if (kind == kKinds.size()) return false;
    id = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  }

  void build_tables() {
    const StringMap* const maps[] = {&dictionary_.paths, &dictionary_.packages, &dictionary_.macros,
                                     &dictionary_.directories, &dictionary_.flags};
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      // Numbers past the count of entries (a crafted document's) stay with the dictionary.
      const std::size_t cap = maps[k]->size() + 1024;
      std::vector<std::pair<std::uint64_t, const std::string*>> found;
      std::size_t size = 0;
      for (const auto& [key, value] : *maps[k]) {
        std::size_t kind = 0;
        std::uint64_t id = 0;
        if (!numbered(key, kind, id) || kind != k || id >= cap) continue;
        found.emplace_back(id, &value);
        size = std::max<std::size_t>(size, id + 1);
      }
      tables_[k].assign(size, Entry{});
      for (const auto& [id, value] : found) {
        tables_[k][id] = Entry{value, std::memchr(value->data(), '$', value->size()) == nullptr};
      }
    }
    built_ = true;
  }

  const std::string* look_up(std::string_view reference) {
    if (!built_ && ++lookups_ > kTableAfter) build_tables();
    const std::string* value = nullptr;
    std::size_t kind = 0;
    std::uint64_t id = 0;
    if (built_ && numbered(reference, kind, id) && id < tables_[kind].size()) {
      const Entry& entry = tables_[kind][id];
      if (entry.plain) {
        dollar_ = false;
        return entry.value;
      }
      value = entry.value;
    } else {
      value = reference_value(dictionary_, reference);
    }
    dollar_ = value != nullptr && std::memchr(value->data(), '$', value->size()) != nullptr;
    if (!dollar_) return value;
    const auto found = expanded_.find(absl::string_view(reference.data(), reference.size()));
    if (found != expanded_.end()) return expanded_value(found->second);
    // A value that refers to itself grows with every pass up to the dictionary's limit of 64 MiB,
    // and again for every occurrence and every plugin that resolves the text: bounded here, and
    // kept as its reference when it has not settled within the bound.
    const std::size_t limit = std::max<std::size_t>(kSettleMinBytes, value->size() * kSettleFactor);
    std::optional<std::string> full = dictionary_.resolve_recursive(*value, limit);
    if (has_resolvable_reference(*full, dictionary_)) full.reset();
    const auto& slot = expanded_.emplace(std::string(reference), std::move(full)).first->second;
    return expanded_value(slot);
  }

  const std::string* expanded_value(const std::optional<std::string>& slot) noexcept {
    dollar_ = slot && std::memchr(slot->data(), '$', slot->size()) != nullptr;
    return slot ? &*slot : nullptr;
  }

  // A table's value, and whether it holds no "$" (read as it stands, never expanded).
  struct Entry {
    const std::string* value = nullptr;
    bool plain = true;
  };

  const Dictionary& dictionary_;
  absl::node_hash_map<std::string, std::optional<std::string>> expanded_;
  std::array<std::vector<Entry>, kKinds.size()> tables_;
  bool built_ = false;
  std::size_t lookups_ = 0;
  std::string last_reference_;
  const std::string* last_value_ = nullptr;
  bool last_dollar_ = false;
  bool dollar_ = false;
  bool have_last_ = false;
};

// The most a result may grow to (see decompress_with_dict); inside a restore, what it adds also
// comes out of the document's allowance (`shared`).
std::size_t result_limit(std::size_t text_size, std::size_t max_size, const RestoreAllowance* shared) {
  std::size_t limit = max_size != 0 ? max_size
                      : text_size > (SIZE_MAX - kResultMinBytes) / kResultFactor
                          ? SIZE_MAX
                          : std::max(kResultMinBytes, text_size * kResultFactor);
  if (shared != nullptr)
    limit =
        std::min(limit, shared->remaining > SIZE_MAX - text_size ? SIZE_MAX : text_size + shared->remaining);
  return limit;
}

}  // namespace

std::optional<std::string> resolve_known_references(std::string_view text, const RestoreContext& context,
                                                    std::size_t max_size) {
  VT_SPAN("resolve_known_references");
  if (text.empty() || !has_reference_values(context.dictionary) ||
      std::memchr(text.data(), '$', text.size()) == nullptr)
    return std::nullopt;
  // Every plugin with references runs this over the whole document in turn; a result past the
  // allowance resolves nothing, so that the next one cannot go on where this one stopped.
  RestoreAllowance* const shared = max_size == 0 ? context.allowance : nullptr;
  const std::size_t limit = result_limit(text.size(), max_size, shared);
  bool over = false;
  KnownValues values(context.dictionary);
  std::string out;
  bool changed = false;
  std::size_t copied = 0;  // text[0, copied) is in `out` already
  for_each_reference(text, [&](std::size_t dollar, std::size_t end) {
    const std::string* value = values(text.substr(dollar, end - dollar));
    if (value == nullptr) return false;
    if (!changed) {
      reserve_large(out, text.size() + text.size() / 2);
      changed = true;
    }
    out.append(text, copied, dollar - copied);
    out += *value;
    copied = end;
    // What follows is copied at least.
    over = out.size() + (text.size() - end) > limit;
    return over;
  });
  if (!changed || over) return std::nullopt;
  out.append(text, copied, std::string_view::npos);
  if (shared != nullptr && out.size() > text.size()) shared->remaining -= out.size() - text.size();
  return out;
}

bool resolve_known_references_in_place(std::string& text, const RestoreContext& context) {
  VT_SPAN("resolve_known_references");
  RestoreAllowance* const shared = context.allowance;
  if (shared != nullptr && shared->is_resolved(text)) return false;
  if (text.empty() || !has_reference_values(context.dictionary) ||
      std::memchr(text.data(), '$', text.size()) == nullptr) {
    if (shared != nullptr) shared->note_resolved(text, true);
    return false;
  }
  const std::size_t n = text.size();
  const std::size_t limit = result_limit(n, 0, shared);
  KnownValues values(context.dictionary);

  // First the result's size, with the largest and the smallest size along the way. Where every
  // replacement leaves the text at most as long as it was, each piece lands at or before where
  // it stands; where every one leaves it at least as long, at or after it.
  std::size_t size = n;
  std::size_t peak = n;
  std::size_t low = n;
  bool changed = false;
  bool over = false;
  // Whether a second pass would find nothing to replace: a value may not bring a "$" of its
  // own, nor follow bytes that a reference before it could take in (a letter, a digit, "$" or
  // any byte of a longer character).
  bool settled = true;
  // The replacements as found, so that the moves below need not find them again; given up
  // (and found again) once the list would pass the text's own size, as a text dense with short
  // references would make it.
  struct Replacement {
    std::uint32_t dollar;
    std::uint32_t end;
    const std::string* value;
  };
  std::vector<Replacement> found;
  bool listed = n <= UINT32_MAX;
  const std::size_t most = n / sizeof(Replacement);
  const std::string_view original = text;
  for_each_reference(original, [&](std::size_t dollar, std::size_t end) {
    const std::string* value = values(original.substr(dollar, end - dollar));
    if (value == nullptr) return false;
    changed = true;
    if (settled && dollar > 0) {
      const auto before = static_cast<unsigned char>(original[dollar - 1]);
      settled = before < 0x80 && before != '$' && !unicode::is_word_char(before);
    }
    if (settled) settled = !values.value_holds_dollar();
    if (listed) {
      if (found.size() < most) {
        found.push_back({static_cast<std::uint32_t>(dollar), static_cast<std::uint32_t>(end), value});
      } else {
        listed = false;
        found = {};
      }
    }
    size = size - (end - dollar) + value->size();
    peak = std::max(peak, size);
    low = std::min(low, size);
    over = size > limit;
    return over;
  }, &context.dictionary);
  if (!changed || over) {
    // Past the allowance another pass may yet resolve, once the allowance has changed.
    if (shared != nullptr) shared->note_resolved(text, !over);
    return false;
  }
  // Every replacement of the first pass, again, in order (or from the last, `backwards`).
  const auto replacements = [&](std::string_view own, bool backwards, auto&& replace) {
    if (listed) {
      if (backwards) {
        for (auto it = found.rbegin(); it != found.rend(); ++it) replace(it->dollar, it->end, *it->value);
      } else {
        for (const Replacement& r : found) replace(r.dollar, r.end, *r.value);
      }
      return;
    }
    if (!backwards) {
      for_each_reference(own, [&](std::size_t dollar, std::size_t end) {
        if (const std::string* value = values(own.substr(dollar, end - dollar))) replace(dollar, end, *value);
        return false;
      }, &context.dictionary);
      return;
    }
    // Each "$" judged as the forward scan judges it: a reference ends at the next "$" at the
    // latest, so reading the text up to the last one replaced (whose bytes may be written over
    // by now) finds the same end.
    const bool leave_records = records_may_resolve_all(context.dictionary);
    std::size_t r = own.size();  // own[0, r) is still the text's own
    // The line the last reference looked at stands in: its start, and whether it is a record
    // that resolves its own fields. A line's start is searched for once, not once per
    // reference: a line of many references would otherwise be read over and over.
    std::size_t line_start = std::string_view::npos;
    bool line_is_record = false;
    for (std::size_t scan = own.size(); scan > 0;) {
      const void* hit = memrchr(own.data(), '$', scan);
      if (hit == nullptr) break;
      const std::size_t dollar = static_cast<std::size_t>(static_cast<const char*>(hit) - own.data());
      scan = dollar;
      const std::string_view left = own.substr(0, r);
      const std::size_t end = reference_end(left, dollar);
      if (end == dollar || reference_run_end(left, dollar) != end) continue;
      const std::string* value = values(left.substr(dollar, end - dollar));
      if (value == nullptr) continue;
      if (leave_records) {
        if (line_start == std::string_view::npos || dollar < line_start) {
          const void* newline = dollar == 0 ? nullptr : memrchr(own.data(), '\n', dollar);
          line_start = newline == nullptr
                           ? 0
                           : static_cast<std::size_t>(static_cast<const char*>(newline) - own.data()) + 1;
          line_is_record = opens_self_resolving_record(left, line_start);
        }
        if (line_is_record) continue;
      }
      replace(dollar, end, *value);
      r = dollar;
    }
  };

  if (peak <= n) {
    // Front to back: the bytes ahead of the scan are still the text's own.
    char* const p = text.data();
    std::size_t w = 0;
    std::size_t r = 0;
    replacements(std::string_view(text), false, [&](std::size_t dollar, std::size_t end, const std::string& value) {
      std::memmove(p + w, p + r, dollar - r);
      w += dollar - r;
      std::memcpy(p + w, value.data(), value.size());
      w += value.size();
      r = end;
    });
    std::memmove(p + w, p + r, n - r);
    text.resize(w + (n - r));
    if (shared != nullptr) shared->note_changed_in_place();
  } else if (low >= n) {
    // Back to front: the bytes before the one written last are still the text's own.
    reserve_large(text, size);
    text.resize(size);
    char* const p = text.data();
    std::size_t w = size;
    std::size_t r = n;  // text[0, r) is still the text's own
    replacements(std::string_view(p, n), true, [&](std::size_t dollar, std::size_t end, const std::string& value) {
      w -= r - end;
      std::memmove(p + w, p + end, r - end);
      w -= value.size();
      std::memcpy(p + w, value.data(), value.size());
      r = dollar;
    });
    if (w != r) throw std::logic_error("resolved references do not fill the text");
    if (shared != nullptr) shared->note_changed_in_place();
  } else {
    // Some values are shorter than their references and some longer: a second buffer.
    std::string out;
    reserve_large(out, size);
    std::size_t copied = 0;  // text[0, copied) is in `out` already
    replacements(original, false, [&](std::size_t dollar, std::size_t end, const std::string& value) {
      out.append(original, copied, dollar - copied);
      out += value;
      copied = end;
    });
    out.append(original, copied, std::string_view::npos);
    text = std::move(out);
  }
  if (shared != nullptr) {
    if (size > n) shared->remaining -= size - n;
    shared->note_resolved(text, settled);
  }
  return true;
}

std::string decompress_with_dict(std::string_view text, const RestoreContext& context, std::size_t max_size) {
  if (auto resolved = resolve_known_references(text, context, max_size)) return std::move(*resolved);
  return std::string(text);
}

}  // namespace vantrel::plugins::infra_tools_common
