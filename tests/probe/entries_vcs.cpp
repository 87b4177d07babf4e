/*
 * Exposes the plugin-wide compaction to the probe: the full VcsPlugin compress at compact profiles
 * 0 to 4, read back either as its joined text or as its "mode" metadata, plus the path, dedup and
 * normalizing helpers. Each operation builds its own plugin, dictionary manager, dedup engine and
 * arena on every call. Runs therefore share no state, and one entry's output never depends on an
 * earlier one's.
 */
#include <memory>
#include <string>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "plugins/vcs/core_logic.hpp"
#include "plugins/vcs/text_compact.hpp"
#include "plugins/vcs/vcs_plugin.hpp"
#include "probe.hpp"

namespace probe {

using namespace vantrel;
using namespace vantrel::plugins;

namespace {

// The plugin's compress with the compact mode on at `profile`, a fresh dictionary.
CompressResult compress_compact(std::string_view text, std::uint8_t profile) {
  const VcsPlugin plugin;
  Slice slice;
  // The slice is built from a std::string copy of the text, so it does not point into the caller's
  // view.
  slice.text = CowStr(std::string(text));
  Arena arena;
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  return plugin.compress(slice, {engine, dedup, arena, nullptr, nullptr, CompactMode{true, profile}});
}

std::optional<std::string> compressed_text(std::string_view text, std::uint8_t profile) {
  const CompressResult r = compress_compact(text, profile);
  std::string out;
  // Only text tokens are joined, and any other token kind in the result is left out of the output.
  for (const Token& t : r.tokens) {
    if (t.is_text()) out += t.text.to_string();
  }
  return out;
}

std::optional<std::string> compressed_mode(std::string_view text, std::uint8_t profile) {
  const CompressResult r = compress_compact(text, profile);
  // A result without metadata and one without a "mode" key both give a lone "\n", so this entry
  // always prints exactly one line.
  if (!r.metadata) return std::string("\n");
  const auto it = r.metadata->find("mode");
  return (it == r.metadata->end() ? std::string() : it->second) + "\n";
}

std::optional<std::string> with_paths(std::string_view text, bool table_mode) {
  const VcsPlugin plugin;
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  return vcs_plugin::compact_vcs_text_with_paths(plugin, text, engine, table_mode);
}

}  // namespace

// The version-control plugin's own compact-mode operations.
void add_vcs_entries(TextEntries& texts, LineEntries& lines) {
  // Profiles 0 through 4 give ten entries, "vcs:0" to "vcs:4" and "vcs-mode:0" to "vcs-mode:4".
  // Each lambda holds its own copy of p.
  for (std::uint8_t p = 0; p <= 4; ++p) {
    const std::string n = std::to_string(p);
    texts.insert({"vcs:" + n, [p](std::string_view t) { return compressed_text(t, p); }});
    texts.insert({"vcs-mode:" + n, [p](std::string_view t) { return compressed_mode(t, p); }});
  }
  texts.insert({
      {"compact_vcs_text_with_paths", [](std::string_view t) { return with_paths(t, false); }},
      {"compact_vcs_text_with_paths:table", [](std::string_view t) { return with_paths(t, true); }},
      {"dedup_adjacent_lines",
       [](std::string_view t) -> std::optional<std::string> { return vcs_plugin::dedup_adjacent_lines(t); }},
      {"compact_size_mentions_for_text",
       [](std::string_view t) -> std::optional<std::string> { return vcs_plugin::compact_size_mentions_for_text(t); }},
      {"normalize_compact_vcs_conventions",
       [](std::string_view t) -> std::optional<std::string> {
         return vcs_plugin::normalize_compact_vcs_conventions(t);
       }},
      {"append_inline_path_dictionary",
       [](std::string_view t) -> std::optional<std::string> {
         // A fresh dictionary on each call, so nothing from an earlier input is in the dictionary
         // that gets appended.
         const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
         return vcs_plugin::append_inline_path_dictionary(t, engine);
       }},
  });
  lines.insert({
      PROBE_LINE("compact_common_vcs_ack_line", vcs_plugin::compact_common_vcs_ack_line(l)),
      PROBE_LINE("parse_p4_diff_pair_marker", vcs_plugin::parse_p4_diff_pair_marker(l)),
      PROBE_LINE("compact_human_size_text", vcs_plugin::compact_human_size_text(l)),
  });
}

}  // namespace probe
