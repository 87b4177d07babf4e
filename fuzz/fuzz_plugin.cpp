// Fuzz target: each registered plugin on its own, called as the dispatcher and the restore call it.
//
// The first byte picks the plugin by its row in the registry order (byte % rows; a row whose
// plugin is not built ends the run, so seeds keep their plugin when a plugin joins) and the kind
// of slice (byte / rows: a line as the small road makes it, a paragraph, or one of the blocks the
// code plugin tells apart). The rest, decoded as UTF-8 the lossy way as fuzz_compress does, goes
// - to `detect`, `unwrap` and `peel_document`;
// - to `compress` with a fresh dictionary, duplicate table, arena and timestamp
//   converter as a road has them, then through the plugin's follow-ups on its Text tokens as the
//   dispatcher runs them;
// - back through the restore with this plugin alone (join, `decompress`, resolve), as the
//   module's decompress runs it;
// - and, as it is, to `decompress` with that run's dictionary, as the text of a crafted document.
//
// The compressing side runs under the dispatcher's guard, which counts an exception as a plugin
// failure; there only a std::logic_error (out_of_range, length_error, invalid_argument: index
// arithmetic gone wrong) is a finding. Restoring runs unguarded: it must not throw. Whatever a
// plugin writes ends up in a Python str, so it must be valid UTF-8.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry/registry.hpp"
#include "core/plugin_interface/plugin.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/timestamp_converter/timestamp_converter.hpp"
#include "utils/unicode.hpp"

namespace {

using vantrel::Plugin;

void check(bool ok, const char* what, std::string_view plugin) {
  if (!ok) {
    std::fprintf(stderr, "property violated (%.*s): %s\n", static_cast<int>(plugin.size()), plugin.data(), what);
    std::abort();
  }
}

// The plugins, built once: they keep no per-call state, and building them reads configuration
// files. Indexed by registry row; null where the row's plugin is not built.
struct Plugins {
  vantrel::PluginList owned = vantrel::get_plugins();
  std::vector<const Plugin*> by_row;

  Plugins() {
    by_row.assign(vantrel::kRegistryOrder.size(), nullptr);
    for (const auto& p : owned) {
      for (std::size_t r = 0; r < vantrel::kRegistryOrder.size(); ++r) {
        if (vantrel::kRegistryOrder[r].name == p->name()) by_row[r] = p.get();
      }
    }
  }
  const Plugin* find(std::string_view name) const {
    for (const auto& p : owned) {
      if (p->name() == name) return p.get();
    }
    return nullptr;
  }
};

const Plugins& plugins() {
  static const Plugins all;
  return all;
}

// The restore takes a plugin list it owns; this lends it one of the shared plugins.
class Lent final : public Plugin {
 public:
  explicit Lent(const Plugin& p) : p_(p) {}
  std::string_view name() const override { return p_.name(); }
  std::uint8_t priority() const override { return p_.priority(); }
  vantrel::Detection detect(const vantrel::Slice& s) const override { return p_.detect(s); }
  vantrel::CompressResult compress(const vantrel::Slice& s,
                                   const vantrel::CompressContext& context) const override {
    return p_.compress(s, context);
  }
  std::string decompress(std::string text, const vantrel::RestoreContext& context) const override {
    return p_.decompress(std::move(text), context);
  }

 private:
  const Plugin& p_;
};

constexpr vantrel::SliceType kSliceTypes[] = {
    vantrel::SliceType::Line,          vantrel::SliceType::Paragraph,      vantrel::SliceType::CodeBlock,
    vantrel::SliceType::VueComponent,  vantrel::SliceType::ReactComponent, vantrel::SliceType::SvelteComponent,
};

struct Run {
  std::shared_ptr<vantrel::DictionaryManager> manager = vantrel::DictionaryManager::create();
  vantrel::DictionaryEngine engine = vantrel::DictionaryEngine::with_manager(manager);
  vantrel::DedupEngine dedup{vantrel::DedupLimits{3, 1000000, 200000}};
  vantrel::Arena arena;
  vantrel::TimestampConverter converter;
};

// Runs `call` as the dispatcher's guard does. Returns false when it threw.
template <typename F>
bool guarded(std::string_view plugin, const char* stage, F&& call) {
  try {
    call();
    return true;
  } catch (const std::logic_error& e) {
    std::fprintf(stderr, "%s threw %s\n", stage, e.what());
    check(false, "no std::logic_error while compressing", plugin);
  } catch (...) {
  }
  return false;
}

constexpr unsigned kMaxChainDepth = 5;

// The plugin's compress and its follow-ups on its Text tokens, as the dispatcher chains them.
std::optional<vantrel::CompressResult> run_chain(const Plugin& plugin, const vantrel::Slice& slice, Run& run,
                                                 unsigned depth) {
  if (depth > kMaxChainDepth) return std::nullopt;
  vantrel::CompressResult result;
  if (!guarded(plugin.name(), "compress", [&] {
        result = plugin.compress(slice, {run.engine, run.dedup, run.arena, &run.converter});
      })) {
    return std::nullopt;
  }
  std::vector<std::string> follow_ups;
  if (!guarded(plugin.name(), "next_plugins", [&] { follow_ups = plugin.next_plugins(); })) return result;
  for (const std::string& name : follow_ups) {
    const Plugin* next = plugins().find(name);
    if (!next) continue;
    std::vector<vantrel::Token> replaced;
    bool any = false;
    for (vantrel::Token& token : result.tokens) {
      if (!token.is_text()) {
        replaced.push_back(std::move(token));
        continue;
      }
      vantrel::Slice child;
      child.text = vantrel::CowStr::borrowed(vantrel::arena_copy(run.arena, token.text.view()));
      child.slice_type = slice.slice_type;
      if (auto sub = run_chain(*next, child, run, depth + 1)) {
        for (vantrel::Token& t : sub->tokens) replaced.push_back(std::move(t));
        any = true;
      } else {
        replaced.push_back(std::move(token));
      }
    }
    result.tokens = std::move(replaced);
    if (!any) break;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::size_t kRows = vantrel::kRegistryOrder.size();
  const Plugin* plugin = plugins().by_row[data[0] % kRows];
  if (!plugin) return 0;
  const std::string_view name = plugin->name();
  const std::string text = vantrel::unicode::from_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  vantrel::Slice slice;
  slice.text = vantrel::CowStr::borrowed(text);
  slice.slice_id = 1;
  slice.start_line = 1;
  slice.end_line = 1;
  slice.slice_type = kSliceTypes[(data[0] / kRows) % std::size(kSliceTypes)];

  guarded(name, "detect", [&] {
    const auto [matched, confidence, note] = plugin->detect(slice);
    (void)matched;
    check(!std::isnan(confidence), "detect gives a confidence that is a number", name);
  });
  guarded(name, "unwrap", [&] {
    if (auto inner = plugin->unwrap(text)) check(vantrel::unicode::is_valid_utf8(*inner), "unwrap gives UTF-8", name);
  });
  guarded(name, "peel_document", [&] {
    if (auto peeled = plugin->peel_document(text)) {
      check(vantrel::unicode::is_valid_utf8(peeled->first) && vantrel::unicode::is_valid_utf8(peeled->second),
            "peel_document gives UTF-8", name);
    }
  });

  Run run;
  run.converter.clear();
  std::optional<vantrel::CompressResult> result = run_chain(*plugin, slice, run, 0);
  vantrel::CompressionOutput output;
  if (result) {
    for (vantrel::Token& t : result->tokens) {
      check(vantrel::unicode::is_valid_utf8(t.text.view()), "compressed tokens are UTF-8", name);
      output.tokens.push_back(std::move(t).into_owned());
    }
  }
  vantrel::Dictionary dictionary = run.manager->snapshot();
  // The arena is gone before the document is restored, as in the pipeline.
  run.arena.release();

  vantrel::PluginList alone;
  alone.push_back(std::make_unique<Lent>(*plugin));
  const vantrel::RehydrationPipeline restore(dictionary, std::move(alone), true);
  try {
    auto restored = restore.rehydrate(output);
    check(static_cast<bool>(restored), "the plugin's output restores", name);
    check(vantrel::unicode::is_valid_utf8(*restored), "the restored text is UTF-8", name);
    const std::string direct = plugin->decompress(text, dictionary);
    check(vantrel::unicode::is_valid_utf8(direct), "decompress of any text gives UTF-8", name);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "restore threw %s\n", e.what());
    check(false, "restoring does not throw", name);
  }
  return 0;
}
