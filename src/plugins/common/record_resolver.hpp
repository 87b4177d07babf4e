#pragma once

// The reference fields of a plugin's records, resolved over one decompress call.
//
// A record names a value by reference ("$JST|$P12|..."); the value may itself hold references.
// Resolving each field on its own gave every field the dictionary's whole allowance (64 MiB at
// least), so a crafted document whose records all name a value that refers to itself asked for
// that allowance once per record: minutes and gigabytes for a few kilobytes. Here each distinct
// field and reference is resolved once per call, and everything the call restores (resolved
// values, and what the plugin expands itself: space runs, indents) comes out of one allowance:
// the whole restore's (RestoreAllowance, named by the call's RestoreContext), shared with the
// other plugins, or when the context names none one of the call's own, a hundred times the text
// and at least 64 MiB, as the dictionary gives one resolution. Past it a field stays as written.
// An ordinary document never comes near it.

#include <absl/container/node_hash_map.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/plugin_interface/plugin.hpp"
#include "core/dictionary/dictionary.hpp"

namespace vantrel::plugins {

class RecordResolver {
 public:
  // `text_size`: the size of the text the call restores. The context's allowance, when it names
  // one, must outlive the resolver.
  RecordResolver(const RestoreContext& context, std::size_t text_size);

  // Dictionary::resolve_or_self within the allowance; the field itself once it is spent. The
  // view lives as long as the resolver and the field.
  std::string_view resolve_or_self(std::string_view field);
  // Dictionary::resolve within the allowance: nothing when the dictionary does not hold the
  // reference or the allowance is spent (the caller keeps the reference as written).
  const std::string* resolve(std::string_view reference);
  // The value the dictionary holds for `reference` as it stands, its own "$" left alone, within
  // the allowance: for records whose values are the user's own text. What reads as a reference
  // in such text is the user's and comes back as written; the one reference the run may put
  // into a value itself (a shared directory's "$D" at the front of a path) is the final pass's
  // to resolve, as everywhere else in the text.
  const std::string* resolve_flat(std::string_view reference);
  // Whether `bytes` more of restored text fit the allowance; takes them when they do.
  bool take(std::size_t bytes) noexcept;

 private:
  const Dictionary& dictionary_;
  std::size_t own_ = 0;
  std::size_t& remaining_;  // the restore's allowance, or own_
  // Node-based: answers are handed out by reference while others are added.
  absl::node_hash_map<std::string, std::string> fields_;
  absl::node_hash_map<std::string, std::optional<std::string>> references_;
};

}  // namespace vantrel::plugins
