// Routing probe: compresses each named file the way `vantrel.compress` does and writes, per file,
// one JSON line with the plugins that won its slices and the output's metadata. The output
// document itself does not say which plugin produced what; the run's plugin counters do. Used
// by the routing test and `make demo`; never installed.
//
//   route_probe FILE...
//   {"file":"FILE","slices":{"gcc_log":2,"dispatcher_passthrough":1},
//    "bytes":{"gcc_log":5120,"dispatcher_passthrough":310},"rewrites":{"smart_path":2048},"metadata":{...}}
//
// "slices" counts the slices each plugin won at the top of the dispatch (follow-up plugins run
// inside the winner's result and are not counted); "dispatcher_passthrough" counts the slices no
// plugin took. Lines that repeat an earlier line become references and are not dispatched.
// "bytes" holds the bytes of the slices each plugin won at the top (terminal escapes already
// taken off), plus the bytes of the envelope a plugin took off the whole text before it was
// sliced (a CI log's framing and timestamps, a cloud export's JSON wrapping); under "repeated"
// the bytes of the lines the run-wide duplicate table replaced by references to an earlier line
// (no plugin is asked about those, so they are no routing decision); and under
// "dispatcher_passthrough" the rest of the file: slices no plugin took and the line ends between
// slices. "rewrites" holds, per follow-up plugin, the
// bytes of the text it was run on as a follow-up and gave back changed; text it ran over and
// left as it was is not counted.
// A file that cannot be read, or a failed compression, exits 1 after the lines written so far.
//
//   route_probe --plugins
//
// lists the registered plugins, one name a line, in registry order.
//
//   route_probe --force PLUGIN FILE...
//   {"file":"FILE","plugin":"yaml","ok":true,"tokens":[...],"dictionary":{...}}
//
// gives the named plugin the whole file, its terminal escapes taken off, as one slice, whatever
// its detect says, and writes what
// the dispatcher makes of it (the plugin, its follow-ups and the frame every output is held to):
// the document's tokens and dictionary, or "ok":false when the plugin failed. It shows what a
// plugin would do to a text that routing may hand it one day.
//
//   route_probe --detect FILE...
//   {"file":"FILE","sticky":"pytest","hints":["yaml"],"detect":[["smart_path",0.9],["yaml",0.85]]}
//
// shows why a file went where it went: the whole file offered as one slice (the small road's
// slice) to every plugin's detect, the claims above the dispatcher's threshold of 0.1 in the
// dispatcher's order before hints, the content analyzer's hints for the slice, and the plugin of
// the document's category, which is the first sticky plugin of an input of 2048 bytes or more
// (the probe classifies the whole file, the pipeline its first 64 KiB).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry/registry.hpp"
#include "core/document/serialize.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/plugin_hints/content_analyzer.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/plugin_dispatcher/plugin_dispatcher.hpp"
#include "core/utils/ansi.hpp"

using namespace vantrel;

namespace {

std::string json_text(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_detections(const std::string& file, const std::string& text) {
  Slice slice;
  slice.text = CowStr::borrowed(text);
  slice.start_line = 1;
  slice.end_line = 1;
  slice.slice_type = SliceType::Line;

  struct Claim {
    std::string name;
    float confidence;
    std::uint8_t priority;
  };
  std::vector<Claim> claims;
  for (const auto& plugin : get_plugins()) {
    const auto [matched, confidence, note] = plugin->detect(slice);
    if (matched && confidence > 0.1f)
      claims.push_back({std::string(plugin->name()), confidence, plugin->priority()});
  }
  std::stable_sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.priority < b.priority;
  });
  nlohmann::json detect = nlohmann::json::array();
  for (const Claim& c : claims) detect.push_back({c.name, std::round(double{c.confidence} * 1e4) / 1e4});
  // Input of 2048 bytes or more starts with the plugin of its document category as the sticky
  // plugin, which takes every slice it claims above 0.5 before the others are asked.
  const ContentAnalyzer analyzer;
  nlohmann::json sticky = nullptr;
  if (const auto category = analyzer.document_category(text)) {
    if (const auto name = category->initial_sticky_plugin()) sticky = std::string(*name);
  }
  nlohmann::json hints = nlohmann::json::array();
  for (std::string_view h : analyzer.candidate_plugins_for_slice(slice)) hints.push_back(std::string(h));

  const std::string line = "{\"file\":" + json_text(file) + ",\"sticky\":" + sticky.dump() +
                           ",\"hints\":" + hints.dump() + ",\"detect\":" + detect.dump() + "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// The bytes each plugin takes off the whole text as its envelope before the text is sliced, the
// way the pipeline does it: a small text's document wrapper is peeled by the plugin of its skin,
// then up to five envelopes are unwrapped, each by the first plugin that knows it.
std::map<std::string, std::uint64_t> envelope_bytes(const std::string& text, const PluginList& plugins) {
  std::map<std::string, std::uint64_t> taken;
  auto find = [&](std::string_view name) -> const Plugin* {
    for (const auto& p : plugins)
      if (p->name() == name) return p.get();
    return nullptr;
  };
  std::string now = text;
  if (text.size() > 0 && text.size() < kSmallRoadLimit) {
    const ContentAnalyzer analyzer;
    if (const auto skin = analyzer.document_skin(text)) {
      if (const auto name = skin->initial_sticky_plugin()) {
        if (const Plugin* plugin = find(*name)) {
          if (auto peeled = plugin->peel_document(text); peeled && peeled->second.size() < text.size()) {
            taken[std::string(plugin->name())] += text.size() - peeled->second.size();
            now = std::move(peeled->second);
          }
        }
      }
    }
  }
  for (int pass = 0; pass < 5; ++pass) {
    std::optional<std::string> inner;
    for (const auto& p : plugins) {
      inner = p->unwrap(now);
      if (inner) {
        if (inner->size() < now.size()) taken[std::string(p->name())] += now.size() - inner->size();
        break;
      }
    }
    if (!inner) break;
    now = std::move(*inner);
  }
  return taken;
}

bool write_forced(const std::string& file, const std::string& raw, std::string_view name) {
  // The dispatcher takes the terminal escapes off before any plugin sees a slice.
  const std::string text = strip_ansi(raw);
  PluginDispatcher dispatcher(get_plugins(), 1000, SafeExecutor{std::chrono::milliseconds(1000), true});
  const Plugin* plugin = dispatcher.find_plugin(name);
  if (plugin == nullptr) return false;
  const auto manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup(PipelineConfig{}.dedup);
  Arena arena;
  Slice slice;
  slice.text = CowStr::borrowed(text);
  slice.start_line = 1;
  slice.end_line = 1;
  slice.slice_type = SliceType::Line;
  const auto result = dispatcher.execute_plugin_chain_fast(*plugin, slice, engine, dedup, arena, nullptr, 0);
  std::string line = "{\"file\":" + json_text(file) + ",\"plugin\":" + json_text(std::string(name)) +
                     ",\"ok\":" + (result ? "true" : "false");
  if (result) {
    line += ",\"tokens\":[";
    for (std::size_t k = 0; k < result->tokens.size(); ++k) {
      if (k > 0) line += ',';
      write_token(line, result->tokens[k]);
    }
    line += "],\"dictionary\":";
    write_dictionary(line, manager->snapshot());
  }
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--plugins") {
    for (const auto& plugin : get_plugins()) std::cout << plugin->name() << "\n";
    return 0;
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--force") {
    for (int i = 3; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) {
        std::cerr << "route_probe: cannot read " << argv[i] << "\n";
        return 1;
      }
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!write_forced(argv[i], text, argv[2])) {
        std::cerr << "route_probe: no plugin named " << argv[2] << "\n";
        return 2;
      }
    }
    return 0;
  }
  int first = 1;
  const bool detect_only = argc > 1 && std::string_view(argv[1]) == "--detect";
  if (detect_only) ++first;
  if (argc <= first) {
    std::cerr << "usage: route_probe [--detect] FILE... | route_probe --force PLUGIN FILE... | route_probe "
                 "--plugins\n";
    return 2;
  }
  for (int i = first; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cerr << "route_probe: cannot read " << argv[i] << "\n";
      return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (detect_only) {
      write_detections(argv[i], text);
      continue;
    }

    // The configuration, plugin list and metrics switches of the module's compress.
    CompressionPipeline pipeline(PipelineConfig{}, get_plugins(),
                                 MetricsCollector(MetricsConfig{100, true, true, true, true}));
    // The dispatcher's trace records the bytes each plugin ran on, at the top and as a follow-up;
    // it changes nothing in the output.
    pipeline.dispatcher().begin_audit_trace();
    auto output = pipeline.compress_str(text);
    const std::vector<PluginAuditEffect> effects = pipeline.dispatcher().take_audit_effects();
    if (!output) {
      std::cerr << "route_probe: " << argv[i] << ": " << to_string(output.error()) << "\n";
      return 1;
    }

    std::map<std::string, std::uint64_t> slices;  // sorted, so the line is stable
    for (const auto& [plugin, stats] : pipeline.metrics().plugin_stats()) {
      if (stats.compress_calls > 0) slices[plugin] = stats.compress_calls;
    }
    std::map<std::string, std::uint64_t> bytes;
    std::map<std::string, std::uint64_t> rewrites;
    std::uint64_t won = 0;
    for (const PluginAuditEffect& e : effects) {
      const std::uint64_t top = e.input_bytes - e.follow_up_input_bytes;
      if (e.invocation_count > e.follow_up_count) bytes[e.plugin_id] += top;
      if (e.follow_up_rewritten_bytes > 0) rewrites[e.plugin_id] = e.follow_up_rewritten_bytes;
      won += top;
    }
    // The trace counts a redacted slice as the plugins saw it, and a placeholder ("[SEC]") may be
    // longer than the secret it stands for. Sliced, the bytes no plugin took make up for it; a text
    // read whole has none, so the surplus comes off the plugin that won the most.
    if (won > text.size() && !bytes.empty()) {
      auto most = std::max_element(bytes.begin(), bytes.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
      const std::uint64_t surplus = std::min(won - text.size(), most->second);
      most->second -= surplus;
      won -= surplus;
    }
    const std::uint64_t repeated = pipeline.metrics().run_repeated_bytes;
    if (repeated > 0) bytes["repeated"] = repeated;
    won += repeated;
    // The pipeline drops a peel that would not make the text smaller; then the whole text was
    // dispatched, and the slices' bytes leave no room for the envelope.
    const auto envelopes = envelope_bytes(text, get_plugins());
    std::uint64_t wrapped = 0;
    for (const auto& [plugin, n] : envelopes) wrapped += n;
    if (won + wrapped <= text.size()) {
      for (const auto& [plugin, n] : envelopes) bytes[plugin] += n;
      won += wrapped;
    }
    const std::uint64_t rest = text.size() > won ? text.size() - won : 0;
    if (rest > 0) bytes["dispatcher_passthrough"] += rest;
    std::string metadata;
    write_metadata(metadata, output->metadata);

    std::string line = "{\"file\":";
    line += json_text(argv[i]);
    line += ",\"slices\":";
    line += nlohmann::json(slices).dump();
    line += ",\"bytes\":";
    line += nlohmann::json(bytes).dump();
    line += ",\"rewrites\":";
    line += nlohmann::json(rewrites).dump();
    line += ",\"metadata\":";
    line += metadata;
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}
