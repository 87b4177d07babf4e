#pragma once

// A dispatcher over plugins a test supplies, with the run state one dispatch needs: what the
// dispatcher tests and the output-frame tests share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/plugin_dispatcher/plugin_dispatcher.hpp"

namespace dispatcher_harness {

struct DispatcherHarness {
  // `bound`: the dictionary engine has a manager, so plugins can write references.
  explicit DispatcherHarness(vantrel::PluginList list, bool bound = false)
      : engine(bound ? vantrel::DictionaryEngine::with_manager(vantrel::DictionaryManager::create())
                     : vantrel::DictionaryEngine{}),
        dispatcher(std::make_unique<vantrel::PluginDispatcher>(std::move(list), 1000, vantrel::SafeExecutor{})) {}

  // One slice of `text` (numbered `slice_id`) through the dispatcher, stickiness carried over.
  vantrel::CompressResult dispatch(std::string text, const std::vector<std::string>* hints = nullptr) {
    vantrel::Slice s;
    s.text = vantrel::CowStr(std::move(text));
    s.slice_id = slice_id;
    s.slice_type = slice_type;
    return dispatcher->dispatch_slice_sticky(s, hints, engine, dedup, arena, nullptr, sticky);
  }

  // The texts of the result's tokens, one after the other.
  static std::string joined(const vantrel::CompressResult& r) {
    std::string out;
    for (const auto& t : r.tokens) out += t.text.view();
    return out;
  }

  std::uint64_t slice_id = 0;
  vantrel::SliceType slice_type = vantrel::SliceType::Line;
  vantrel::DictionaryEngine engine;
  vantrel::DedupEngine dedup{vantrel::DedupLimits{3, 1000000, 200000}};
  vantrel::Arena arena;
  std::optional<std::string> sticky;
  std::unique_ptr<vantrel::PluginDispatcher> dispatcher;
};

}  // namespace dispatcher_harness
