#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/utils/aho_corasick.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/regex.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/webpack_vite_plugin/webpack_vite_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kMinText = 50;
constexpr std::string_view kWarningSign = "\xE2\x9A\xA0\xEF\xB8\x8F";  // U+26A0 U+FE0F

const Regex& HASH_RE() { return VT_REGEX(R"(\b[0-9a-f]{20,}\b)"); }
const Regex& TIME_RE() { return VT_REGEX(R"(\d+ms|\d+\.\d+s)"); }
const Regex& SIZE_RE() { return VT_REGEX(R"((\d+\.?\d*)\s*(KiB|MiB|kB|MB))"); }

// The bundlers' banner words, and last the output folder, which counts only beside a bundle file.
constexpr std::uint32_t kReadyPattern = 1;
constexpr std::uint32_t kDistPattern = 6;
constexpr std::string_view kBundlerWords[] = {"VITE v",           "ready in",
                                              "computing gzip size", "Hash: ",
                                              "Version: webpack", "Child mini-css-extract-plugin",
                                              "dist/"};

// The banner words, the opening of webpack 5's closing line and of vite build's own lines.
constexpr std::string_view kDetectWords[] = {"VITE v",           "ready in",
                                             "computing gzip size", "Hash: ",
                                             "Version: webpack", "Child mini-css-extract-plugin",
                                             "dist/",            "webpack ",
                                             "vite v",           "[vite:"};

// The length of the version number ("5.90.3") that opens the text.
std::size_t version_length(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  return i;
}

// Whether `word` stands at a line start somewhere in the text; `follows` judges what comes after.
template <typename Follows>
bool at_line_start(std::string_view text, std::string_view word, Follows&& follows) {
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    if ((at == 0 || text[at - 1] == '\n') && follows(text.substr(at + word.size()))) return true;
  }
  return false;
}

// vite build prints no upper-case banner: it opens with "vite v5.1.4 building for production..."
// and names the failing plugin at a line start ("[vite:esbuild] Transform failed with 1 error:").
bool has_vite_build_line(std::string_view text) {
  return at_line_start(text, "vite v",
                       [](std::string_view rest) {
                         const std::size_t i = version_length(rest);
                         return i > 0 && rest.substr(i).starts_with(" building for ");
                       }) ||
         at_line_start(text, "[vite:", [](std::string_view rest) {
           const std::size_t close = rest.find("] ");
           return close != std::string_view::npos && close > 0 && close <= 32 &&
                  rest.substr(0, close).find_first_of(" \n") == std::string_view::npos;
         });
}

// webpack 5 prints no banner; its run closes with a line of fixed form at a line start:
// "webpack 5.90.3 compiled with 1 error and 1 warning in 18342 ms" or "... compiled
// successfully in 812 ms".
bool has_webpack5_summary(std::string_view text) {
  return at_line_start(text, "webpack ", [](std::string_view rest) {
    const std::size_t i = version_length(rest);
    return i > 0 && rest[0] != '.' &&
           (rest.substr(i).starts_with(" compiled successfully") || rest.substr(i).starts_with(" compiled with "));
  });
}

// Vite's start line reads "ready in 312 ms": the words inside prose ("already in use") are no
// banner.
bool is_ready_time(std::string_view text, std::size_t at) {
  if (at > 0 && unicode::is_alphabetic(static_cast<unsigned char>(text[at - 1]))) return false;
  const std::string_view rest = text.substr(at + std::string_view("ready in ").size() - 1);
  return rest.size() >= 2 && rest[0] == ' ' && rest[1] >= '0' && rest[1] <= '9';
}

const AhoCorasick& AC_BUNDLER_WORDS() {
  static const AhoCorasick ac(kBundlerWords);
  return ac;
}

bool is_hmr_update(std::string_view line) {
  return contains(line, "[vite] hmr update") || (contains(line, "hmr update") && contains(line, "/"));
}

bool is_transformed(std::string_view line) {
  return contains(line, "module") && contains(line, "transformed");
}

bool is_warning_run_line(std::string_view line) {
  return contains(line, kWarningSign) && contains(line, "warning:");
}

std::size_t indent_of(std::string_view line) { return line.size() - unicode::trim_start(line).size(); }

bool is_built_module(std::string_view line) {
  return unicode::trim_start(line).starts_with('[') && contains(line, "./");
}

}  // namespace

namespace webpack_vite {

void ErrorClassifier::classify_error(std::string_view line) {
  if (contains(line, "ERROR in") || contains(line, "Module parse failed")) errors_.emplace_back(line);
}

void ErrorClassifier::classify_warning(std::string_view line) {
  if (contains(line, "warning:") || contains(line, kWarningSign)) warnings_.emplace_back(line);
}

std::optional<std::string> ErrorClassifier::generate_summary() const {
  if (errors_.empty() && warnings_.empty()) return std::nullopt;
  std::string out = "[BUILD_SUMMARY] ";
  if (!errors_.empty()) out += fmt::format("{} errors", errors_.size());
  if (!errors_.empty() && !warnings_.empty()) out += ", ";
  if (!warnings_.empty()) out += fmt::format("{} warnings", warnings_.size());
  return out;
}

bool is_noise_line(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  return t.starts_with("Version: webpack") || (t.starts_with("Time:") && !contains(t, "compiled")) ||
         t.starts_with("Built at:") || (t.starts_with("Hash:") && t.size() <= 49);
}

std::optional<double> extract_size_kb(std::string_view line) {
  const auto caps = SIZE_RE().captures(line);
  if (!caps) return std::nullopt;
  const std::string_view number = *caps->get(1);
  const std::string_view unit = *caps->get(2);
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), end, value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return unit == "MiB" || unit == "MB" ? value * 1024.0 : value;
}

}  // namespace webpack_vite

namespace {

// A bundler's list of what it wrote: a line opens with the "dist/" path and names its size
// ("dist/assets/index-4f3a.js  143.36 kB"). A path that holds "dist/" further in, in a field of
// a table ("corepack,45,0o120777,...,../lib/node_modules/corepack/dist/corepack.js"), is none.
bool has_sized_dist_line(std::string_view text) {
  return for_each_line(text, [](std::string_view line) {
    return unicode::trim_start(line).starts_with("dist/") && webpack_vite::extract_size_kb(line).has_value();
  });
}

}  // namespace

std::span<const std::string_view> WebpackVitePlugin::detect_words() const { return kDetectWords; }

Detection WebpackVitePlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  // One pass: a banner anywhere decides; the folder only when no banner follows.
  if (has_webpack5_summary(text) || has_vite_build_line(text)) return {true, 0.9f};
  if (!AC_BUNDLER_WORDS().is_match(text)) return {false, 0.0f};
  bool dist = false;
  for (std::size_t from = 0; from < text.size();) {
    const auto m = AC_BUNDLER_WORDS().find(text, from);
    if (!m) break;
    if (m->pattern == kReadyPattern && !is_ready_time(text, m->start)) {
      from = m->start + 1;
      continue;
    }
    if (m->pattern != kDistPattern) return {true, 0.9f};
    dist = true;
    from = m->start + 1;
  }
  if (dist && contains_any(text, {".js", ".css", ".map"}) && has_sized_dist_line(text)) return {true, 0.7f};
  return {false, 0.0f};
}

CompressResult WebpackVitePlugin::compress(const Slice& slice, const CompressContext& context) const {
  using namespace webpack_vite;
  const std::string_view text = slice.view();
  CompressResult result;
  result.plugin = std::string(kName);
  if (text.size() < kMinText) {
    result.tokens.push_back(Token::make_text(CowStr::borrowed(text)));
    return result;
  }
  const std::vector<std::string_view> lines = split_lines(text);
  const std::size_t n = lines.size();
  ErrorClassifier classifier;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < n) {
    const std::string_view line = lines[i];
    if (is_noise_line(line)) {
      ++i;
      continue;
    }
    classifier.classify_error(line);
    classifier.classify_warning(line);

    // Hot-module updates, each possibly followed by its "modules transformed" line.
    if (is_hmr_update(line)) {
      const std::size_t base = (i + 1 < n && is_transformed(lines[i + 1])) ? i + 1 : i;
      std::size_t run = 1;
      while (base + run < n && is_hmr_update(lines[base + run])) {
        ++run;
        if (base + run < n && is_transformed(lines[base + run])) ++run;
      }
      if (run >= 2) {
        out += fmt::format("[HMR] {} modules updated\n", (run + 1) / 2);
        i = base + run;
        continue;
      }
    }

    // A run of three or more warnings is kept whole. Its later lines are counted only when the
    // run is taken, since a shorter run leaves them to be visited (and counted) on their own.
    if (is_warning_run_line(line)) {
      std::size_t end = i + 1;
      while (end < n && is_warning_run_line(lines[end])) ++end;
      if (end - i > 2) {
        for (std::size_t k = i; k < end; ++k) {
          if (k > i) classifier.classify_warning(lines[k]);
          out += lines[k];
          out += '\n';
        }
        i = end;
        continue;
      }
    }

    const std::string_view start = unicode::trim_start(line);
    if (start.starts_with("modules by path")) {
      const std::size_t indent = indent_of(line);
      std::size_t end = i + 1;
      while (end < n && indent_of(lines[end]) > indent && !unicode::trim(lines[end]).empty()) ++end;
      if (end - i > 2) {
        out += fmt::format("[MODULES] {} module groups\n", end - i);
        i = end;
        continue;
      }
    }

    if (contains_any(line, {"dist/", "assets/", "Asset"}) && contains_any(line, {"kB", "MB", "Size"})) {
      std::size_t end = i + 1;
      double total = 0.0;
      while (end < n && contains_any(lines[end], {"dist/", "assets/", ".js", ".css"}) &&
             contains_any(lines[end], {"kB", "MB", "emitted"})) {
        if (auto kb = extract_size_kb(lines[end])) total += *kb;
        ++end;
      }
      if (end - i > 2) {
        out += fmt::format("[FRONTEND_ASSETS: {} items, {} KiB total]\n", end - i, format_fixed(total, 1));
        i = end;
        continue;
      }
    }

    if (is_transformed(line)) {
      std::size_t end = i + 1;
      while (end < n && is_transformed(lines[end])) ++end;
      if (end - i > 2) {
        out += fmt::format("[MODULES] {} modules transformed\n", end - i);
        i = end;
        continue;
      }
    }

    if (is_built_module(line)) {
      std::size_t end = i + 1;
      while (end < n && is_built_module(lines[end])) ++end;
      if (end - i > 4) {
        out += fmt::format("[MODULES] {} modules built]\n", end - i);
        i = end;
        continue;
      }
    }

    if (context.engine.is_bound()) {
      out += HASH_RE().replace_all_with(line, [&](const Captures& caps, std::string& o) {
        o += context.engine.manager()->get_or_add_macro(caps.str());
      });
    } else {
      out += line;
    }
    out += '\n';
    ++i;
  }
  if (auto summary = classifier.generate_summary()) {
    out += *summary;
    out += '\n';
  }
  result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(text, std::move(out)))));
  return result;
}

std::string WebpackVitePlugin::normalize(std::string_view text) const {
  return TIME_RE().replace_all(HASH_RE().replace_all(text, "[HASH]"), "[TIME]");
}

}  // namespace vantrel::plugins
