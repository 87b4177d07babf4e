#pragma once

// What the stack-trace plugin tests share: one compression with a fresh dictionary, and the
// way back through the dictionary snapshot of that run.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/plugin_interface/plugin.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"

namespace stack_trace_support {

inline vantrel::Slice slice_of(const std::string& text) {
  vantrel::Slice s;
  s.text = vantrel::CowStr::borrowed(text);
  return s;
}

// One run: a dictionary (bound unless asked otherwise), a duplicate table and an arena.
struct PluginRun {
  explicit PluginRun(bool bound = true)
      : manager(vantrel::DictionaryManager::create()),
        engine(bound ? vantrel::DictionaryEngine::with_manager(manager) : vantrel::DictionaryEngine{}) {}

  std::shared_ptr<vantrel::DictionaryManager> manager;
  vantrel::DictionaryEngine engine;
  vantrel::DedupEngine dedup{vantrel::DedupLimits{3, 1000000, 200000}};
  vantrel::Arena arena;

  std::string compress(const vantrel::Plugin& plugin, const std::string& text) {
    const vantrel::CompressResult r = plugin.compress(slice_of(text), {engine, dedup, arena});
    EXPECT_EQ(r.tokens.size(), 1u);
    EXPECT_EQ(r.plugin, std::string(plugin.name()));
    EXPECT_FALSE(r.metadata.has_value());
    if (r.tokens.empty() || !r.tokens[0].is_text()) return {};
    return r.tokens[0].text.to_string();
  }
  // The plugin's own restoring step over `text`, with this run's dictionary.
  std::string decompress(const vantrel::Plugin& plugin, const std::string& text) const {
    return plugin.decompress(text, manager->snapshot());
  }
  std::string round_trip(const vantrel::Plugin& plugin, const std::string& text) {
    return decompress(plugin, compress(plugin, text));
  }
};

}  // namespace stack_trace_support
