#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/path_references/path_compressor.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/document_common.hpp"
#include "plugins/unity_unreal_plugin/unity_unreal_plugin.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kGuidDigits = 32;
constexpr std::size_t kFoldAbove = 5;

const Regex& GUID_RE() { return VT_REGEX(R"(\b[A-F0-9]{32}\b)"); }
const Regex& ADDR_RE() { return VT_REGEX(R"(0x[0-9a-fA-F]{8,16})"); }

bool is_asset_loading_line(std::string_view line) {
  return contains(line, "Loading Object") || (contains(line, "Loading ") && contains(line, ".uasset"));
}

}  // namespace

namespace {

constexpr std::string_view kDetectWords[] = {"LogUObject",           "LogHAL",
                                             "LogLinker",            "FAndroidApp",
                                             "Unloading ",           "Building AssetBundle",
                                             "Shader compilation",   "Loading",
                                             ": Display: ",          ": Warning: ",
                                             ": Error: ",            ": Verbose: ",
                                             ": Fatal: ",            "(Filename: ",
                                             "batchmode",            "Built from '"};

// A line only the Unity editor and player write, at its start: the source stamp under a logged
// message ("(Filename: ./Runtime/Utilities/Argv.cpp Line: 376)"), the version banner ("Built from
// '2022.3/staging' branch; Version is '2022.3.20f1 ..."), batch mode's closing lines.
bool is_unity_line(std::string_view line) {
  if (line.starts_with("(Filename: ")) return line.ends_with(")") && contains(line, " Line: ");
  if (line.starts_with("Built from '")) return contains(line, "' branch; Version is '");
  return line.starts_with("Aborting batchmode due to failure") || line.starts_with("Exiting batchmode ");
}

constexpr std::string_view kVerbosities[] = {"Display: ", "Warning: ", "Error: ", "Verbose: ",
                                             "VeryVerbose: ", "Fatal: ", "Log: "};

struct EngineLine {
  bool category = false;   // "LogNet: ..."
  bool verbosity = false;  // "LogNet: Warning: ..."
};

// An Unreal log line: a "Log" category at the line start (after the "[time][frame]" prefix of
// the engine's log files), then its verbosity unless it is a plain "Log" line.
EngineLine engine_line(std::string_view line) {
  for (int prefix = 0; prefix < 2 && line.starts_with('['); ++prefix) {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) return {};
    line.remove_prefix(close + 1);
  }
  if (!line.starts_with("Log") || line.size() < 5 || line[3] < 'A' || line[3] > 'Z') return {};
  std::size_t i = 4;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
  if (line.substr(i, 2) != ": ") return {};
  const std::string_view rest = line.substr(i + 2);
  EngineLine found{.category = true};
  for (std::string_view v : kVerbosities) found.verbosity = found.verbosity || rest.starts_with(v);
  return found;
}

// The head of an Unreal log line: its "[time][frame]" prefix, its category and its verbosity,
// up to the verbosity's ":" ("[2024.03.12-10.41.15:004][451]LogOutputDevice: Error:"); the
// category's ":" for a plain line; nothing for another line.
std::size_t engine_line_head(std::string_view line) {
  if (!engine_line(line).category) return 0;
  std::size_t at = 0;
  for (int prefix = 0; prefix < 2 && line.substr(at).starts_with('['); ++prefix) at = line.find(']', at) + 1;
  at = line.find(": ", at) + 1;
  const std::string_view rest = line.substr(at + 1);
  for (std::string_view v : kVerbosities) {
    if (rest.starts_with(v)) return at + v.size();
  }
  return at;
}

// Engine category lines make up at least half of the slice's first lines (three at least), and
// one names its verbosity.
bool is_engine_log(std::string_view text) {
  constexpr std::size_t kLines = 40;
  std::size_t taken = 0, category = 0;
  bool verbosity = false;
  for_each_line(text, [&](std::string_view line) {
    if (line.empty()) return false;
    ++taken;
    const EngineLine e = engine_line(line);
    category += e.category ? 1 : 0;
    verbosity = verbosity || e.verbosity;
    return taken == kLines;
  });
  return verbosity && category >= 3 && category * 2 >= taken;
}

}  // namespace

std::span<const std::string_view> UnityUnrealPlugin::detect_words() const { return kDetectWords; }

Detection UnityUnrealPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  if (contains_any(text, {"LogUObject", "LogHAL", "LogLinker", "FAndroidApp", "Unloading ",
                          "Building AssetBundle", "Shader compilation"}))
    return {true, 0.9f};
  if (is_engine_log(text) ||
      (contains_any(text, {"(Filename: ", "Built from '", "batchmode"}) &&
       for_each_line(text, [](std::string_view line) { return is_unity_line(line); })))
    return {true, 0.9f};
  if (contains(text, "Loading") && contains_any(text, {".uasset", ".prefab", ".mat"})) return {true, 0.8f};
  return {false, 0.0f};
}

std::string UnityUnrealPlugin::compact(std::string_view text, const DictionaryEngine& engine) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < lines.size();) {
    if (i + 1 < lines.size() && is_asset_loading_line(lines[i])) {
      std::size_t end = i + 1;
      while (end < lines.size() && is_asset_loading_line(lines[end])) ++end;
      if (end - i > kFoldAbove) {
        out += "[ENGINE_ASSETS: ";
        out += std::to_string(end - i);
        out += " objects loaded]\n";
        i = end;
        continue;
      }
    }
    const std::string_view line = lines[i];
    if (line.size() >= kGuidDigits && engine.is_bound()) {
      out += GUID_RE().replace_all_with(
          line, [&](const Captures& caps, std::string& o) { o += engine.add_macro(caps.str()); });
    } else {
      out += line;
    }
    out += '\n';
    ++i;
  }
  // An engine log repeats its line heads ("[time][frame]LogWindows: Error:") and its source
  // folders: each is written once where its uses pay for it.
  out = reference_repeated_heads(out, engine, engine_line_head);
  return replace_paths_in_text_scoped(out, engine, nullptr, PathReferences::Repaid).to_string();
}

CompressResult UnityUnrealPlugin::compress(const Slice& slice, const CompressContext& context) const {
  // The rewrite stands whatever its length: the references and count lines are what a reader
  // of an engine log wants.
  return document_common::text_result(slice.view(), compact(slice.view(), context.engine), kName);
}

std::string UnityUnrealPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

std::string UnityUnrealPlugin::normalize(std::string_view text) const {
  return ADDR_RE().replace_all(GUID_RE().replace_all(text, "[GUID]"), "0x[ADDR]");
}

}  // namespace vantrel::plugins
