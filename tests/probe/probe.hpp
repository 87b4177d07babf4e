/*
 * The show overloads turn each probed function's result into the probe's output text, and
 * parser_entry and PROBE_LINE build the table entries on top of them.
 */
#pragma once

// Shared pieces of the version-control compaction probe: each module's file adds its entries
// to the two tables through its own add_*_entries function, so modules never edit one list.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "plugins/vcs/common/vcs_compact_common.hpp"

namespace probe {

using TextOp = std::function<std::optional<std::string>(std::string_view)>;
using LineOp = std::function<std::string(std::string_view)>;
using TextEntries = std::map<std::string, TextOp>;
using LineEntries = std::map<std::string, LineOp>;

inline std::string show(bool b) { return b ? "true" : "false"; }
inline std::string show(std::string s) { return s; }
inline std::string show(std::string_view s) { return std::string(s); }
inline std::string show(int v) { return std::to_string(v); }
// This non-template overload is preferred to the generic optional<T> one, so a record prints in
// the P4Darcs style rather than through show(T).
inline std::string show(std::optional<vantrel::plugins::vcs_compact::VcsRecord> r) {
  using namespace vantrel::plugins::vcs_compact;
  return r ? print_record(PrintStyle::P4Darcs, *r) : std::string("<none>");
}
template <typename A, typename B>
std::string show(std::pair<A, B> p) {
  std::string out;
  // A char has no show overload of its own, so show(int) would take it and print its code. This
  // branch makes {'M', "a.c"} print "M\ta.c" instead of "77\ta.c".
  if constexpr (std::is_same_v<A, char>) {
    out.push_back(p.first);
  } else {
    out = show(p.first);
  }
  return out + "\t" + show(p.second);
}
template <typename T>
std::string show(std::optional<T> v) {
  // Moves the value out and recurses, so optional pairs and nested optionals print by the same
  // rules.
  return v ? show(std::move(*v)) : std::string("<none>");
}

template <typename Parser>
TextOp parser_entry(std::string (*driver)(const vantrel::plugins::vcs_compact::VcsParser&, std::string_view)) {
  // A fresh Parser is built per call and passed as a VcsParser reference, so Parser must be
  // default-constructible and bind to that reference.
  return [driver](std::string_view text) -> std::optional<std::string> { return driver(Parser{}, text); };
}

// One module's entries each; defined in entries_<module>.cpp.
void add_git_entries(TextEntries& texts, LineEntries& lines);
void add_hosting_entries(TextEntries& texts, LineEntries& lines);
void add_svn_entries(TextEntries& texts, LineEntries& lines);
void add_hg_entries(TextEntries& texts, LineEntries& lines);
void add_p4_entries(TextEntries& texts, LineEntries& lines);
void add_bzr_cvs_darcs_fossil_entries(TextEntries& texts, LineEntries& lines);
void add_vcs_entries(TextEntries& texts, LineEntries& lines);

}  // namespace probe

// The macro is defined outside the namespace and names ::probe::show, so it works from any
// namespace. The lambda captures nothing, so expr may use only l and names visible at namespace
// scope.
#define PROBE_LINE(name, expr) {name, [](std::string_view l) { return ::probe::show(expr); }}
