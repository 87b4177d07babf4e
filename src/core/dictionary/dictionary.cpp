#include "core/dictionary/dictionary.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include <absl/strings/string_view.h>
#include <fmt/format.h>

#include "core/tracing/observability.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel {

namespace {

constexpr int kMaxPasses = 10;

// A value may contain its own reference (a repeated line that literally holds "$M1" becomes
// macro "$M1"), so ten passes can multiply the text many times over. Expansion stops once the
// result would pass this size and the remaining references stay literal.
constexpr std::size_t kMinExpansionLimit = std::size_t{64} << 20;
constexpr std::size_t kExpansionFactor = 100;

std::size_t expansion_limit(std::size_t input_size) noexcept {
  const std::size_t scaled = input_size > std::numeric_limits<std::size_t>::max() / kExpansionFactor
                                 ? std::numeric_limits<std::size_t>::max()
                                 : input_size * kExpansionFactor;
  return std::max(kMinExpansionLimit, scaled);
}

bool has_dollar(std::string_view s) noexcept {
  return !s.empty() && std::memchr(s.data(), '$', s.size()) != nullptr;
}

const std::string* find_in(const StringMap& map, std::string_view key) {
  // This abseil build has its own string_view type; heterogeneous look-up needs that one.
  auto it = map.find(absl::string_view(key.data(), key.size()));
  return it == map.end() ? nullptr : &it->second;
}

// One hash lookup of the whole reference text in the map its kind names.
const std::string* lookup_reference(const Dictionary& dict, std::string_view reference) {
  if (reference.empty() || reference[0] != '$') return nullptr;
  if (reference.size() >= 3 && reference.starts_with("$PK")) return find_in(dict.packages, reference);
  if (reference.size() < 2) return nullptr;
  switch (reference[1]) {
    case 'P':
      return find_in(dict.paths, reference);
    case 'D':
      return find_in(dict.directories, reference);
    case 'M':
      return find_in(dict.macros, reference);
    case 'C':
      return find_in(dict.flags, reference);
    default:
      return nullptr;
  }
}

// What one reference run of a pass turns into.
struct Replacement {
  enum class Kind { Keep, Drop, Value } kind = Kind::Keep;
  const std::string* value = nullptr;

  static Replacement keep() { return {}; }
  static Replacement drop() { return {Kind::Drop, nullptr}; }
  static Replacement of(const std::string* v) { return v ? Replacement{Kind::Value, v} : keep(); }
};

// The pass structure shared by the resolutions: at most ten passes, each replacing the runs
// present at its start once; a pass that changes nothing ends the work. A pass reads the
// previous result in place and starts its own output only at its first change, so that the
// text is not copied before the first pass nor by a final pass that finds nothing to do.
template <typename Expand>
std::string run_passes(std::string_view text, std::size_t max_size, Expand&& expand) {
  const std::size_t limit = max_size != 0 ? max_size : expansion_limit(text.size());
  std::string s;               // the result of the last pass that changed something
  std::string_view cur = text;  // what the next pass reads: the input or `s`
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (!has_dollar(cur)) break;
    std::string out;
    bool changed = false;
    bool capped = false;
    std::size_t copied = 0;  // cur[0, copied) is in `out` already
    // Whether the next pass could find anything: only a value holding "$", or a change close
    // enough behind a reference that stays to lengthen it, gives it a reference it has not
    // already seen. Without either, the pass that would confirm the result is skipped.
    bool settled = true;
    bool kept = false;
    std::size_t kept_end = 0;
    std::size_t i = 0;
    while (i < cur.size()) {
      const void* hit = std::memchr(cur.data() + i, '$', cur.size() - i);
      if (hit == nullptr) break;
      const std::size_t dollar = static_cast<std::size_t>(static_cast<const char*>(hit) - cur.data());
      const std::size_t end = reference_run_end(cur, dollar);
      const std::string_view run(cur.data() + dollar, end - dollar);
      const Replacement r = expand(run);
      if (r.kind == Replacement::Kind::Keep) {
        kept = true;
        kept_end = end;
      } else {
        // The decode that ends a reference reads at most four bytes past it.
        if (kept && dollar - kept_end < 4) settled = false;
        if (r.kind == Replacement::Kind::Value && has_dollar(*r.value)) settled = false;
        if (!changed) {
          // References usually stand for longer text; room for growth costs nothing until used.
          out.reserve(std::min(limit, 2 * cur.size() + 64));
          changed = true;
        }
        out.append(cur, copied, dollar - copied);
        if (r.kind == Replacement::Kind::Value) {
          // Everything after the run is at least copied, so count it before appending.
          if (out.size() + r.value->size() + (cur.size() - end) > limit) {
            capped = true;
            copied = dollar;
            break;
          }
          out += *r.value;
        }
        copied = end;
      }
      i = end;
    }
    if (!changed) break;
    out.append(cur, copied, std::string_view::npos);
    s = std::move(out);
    cur = s;
    if (capped || settled) break;
  }
  if (cur.data() == text.data()) return std::string(text);
  return s;
}

using reference_scan::kAsciiWordByte;

}  // namespace

void for_each_literal_reference(std::string_view text, absl::FunctionRef<void(LiteralReference)> visit) {
  scan_literal_references(text, [&visit](LiteralReference r, std::size_t) { visit(r); });
}

std::string reference_name(LiteralReference r) {
  std::string_view prefix;
  switch (r.kind) {
    case ReferenceKind::Path: prefix = "$P"; break;
    case ReferenceKind::Package: prefix = "$PK"; break;
    case ReferenceKind::Macro: prefix = "$M"; break;
    case ReferenceKind::Command: prefix = "$C"; break;
    case ReferenceKind::Directory: prefix = "$D"; break;
  }
  return std::string(prefix) + std::to_string(r.id);
}

std::size_t reference_run_end(std::string_view text, std::size_t dollar) noexcept {
  std::size_t i = dollar + 1;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!kAsciiWordByte[c]) break;
      ++i;
      continue;
    }
    std::size_t next = i;
    const char32_t cp = unicode::decode_utf8(text, next);
    if (!unicode::is_alphanumeric(cp)) break;
    i = next;
  }
  return std::min(i, text.size());
}

std::optional<std::string> Dictionary::resolve_one_level(std::string_view reference) const {
  const std::string* value = lookup_reference(*this, reference);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::string Dictionary::resolve_recursive(std::string_view text, std::size_t max_size) const {
  VT_SPAN("resolve_recursive");
  return run_passes(text, max_size,
                    [this](std::string_view run) { return Replacement::of(lookup_reference(*this, run)); });
}

std::optional<std::string> Dictionary::resolve(std::string_view reference) const {
  std::optional<std::string> value = resolve_one_level(reference);
  if (!value || !has_dollar(*value)) return value;
  return resolve_recursive(*value);
}

std::string Dictionary::resolve_or_self(std::string_view text) const {
  if (!has_dollar(text)) return std::string(text);
  return resolve_recursive(text);
}

std::string Dictionary::resolve_for_ai(std::string_view text, std::size_t max_size) const {
  VT_SPAN("resolve_for_ai");
  // Wider than the counter a reader might expect, so that no input can overflow it.
  std::int64_t skipped = 0;
  std::string out = run_passes(text, max_size, [this, &skipped](std::string_view run) -> Replacement {
    if (run.size() < 2) return Replacement::keep();
    if (run.starts_with("$M")) {
      const std::string* value = find_in(macros, run);
      if (value == nullptr) return Replacement::keep();
      if (is_semantic_macro(*value)) return Replacement::of(value);
      ++skipped;
      return Replacement::drop();
    }
    if (run.size() >= 3 && run.starts_with("$PK")) return Replacement::of(find_in(packages, run));
    if (run.starts_with("$C")) return Replacement::of(find_in(flags, run));
    if (run.starts_with("$P")) return Replacement::of(find_in(paths, run));
    return Replacement::keep();
  });
  if (skipped > 0) out += fmt::format("\n... [Vantrel AI Mode: Skipped {} noise events] ...\n", skipped);
  return out;
}

bool is_semantic_macro(std::string_view text) {
  return contains_any(unicode::to_lower(text), {"error", "fail", "exception", "warning"});
}

std::string to_string(const DictError& e) {
  std::string_view tpl;
  switch (e.kind) {
    case DictErrorKind::TokenConflict:
      tpl = "E_DICT_TOKEN_CONFLICT:{}";
      break;
    case DictErrorKind::TypeNotRegistered:
      tpl = "E_DICT_TYPE_NOT_REGISTERED:{}";
      break;
    case DictErrorKind::Serialization:
      tpl = "E_DICT_SERIALIZATION:{}";
      break;
    case DictErrorKind::Io:
      tpl = "E_DICT_IO:{}";
      break;
    case DictErrorKind::EntryNotFound:
      tpl = "E_DICT_ENTRY_NOT_FOUND:{}";
      break;
    case DictErrorKind::TypeNotFound:
      tpl = "E_DICT_TYPE_NOT_FOUND:{}";
      break;
  }
  return fmt::format(fmt::runtime(tpl), e.payload);
}

}  // namespace vantrel
