#include <string>
#include <string_view>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/document_common.hpp"
#include "plugins/common/gate_words.hpp"
#include "plugins/spring_boot_plugin/spring_boot_plugin.hpp"

namespace vantrel::plugins {

namespace {

const Regex& MAVEN_DOWNLOAD_RE() {
  return VT_REGEX(
      R"((?m)^(?P<verb>Download(?:ing|ed))\s+from\s+(?P<repo>[\w\-]+):\s+(?P<url>https?://\S+)(?:\s*\((?P<meta>[^()]*)\))?$)");
}
const Regex& SPRING_LIFECYCLE_RE() {
  return VT_REGEX(
      R"((?m)^(?P<ts>.*)\s+(?P<level>INFO|DEBUG)\s+.*\s+---\s+\[.*\]\s+(?P<logger>[\w\.]+)\s+:\s+(?P<msg>.*)$)");
}
const Regex& BEAN_INIT_RE() { return VT_REGEX(R"(Initializing (?:ExecutorService|Bean) '(?P<name>.*?)')"); }

bool has_download_words(std::string_view text) {
  return contains(text, "Download") && contains_any(text, {"Downloaded from", "Downloading from"});
}

// Every Spring line carries " --- [" between its header and its logger; without "---" and a
// level word the pattern cannot match, and most text stops here.
bool may_be_spring_line(std::string_view text) {
  return contains_any(text, {"INFO", "DEBUG"}) && contains(text, "---");
}

}  // namespace

namespace {

// A claim needs a download line, the banner or a Spring line. A Spring line carries " --- [" and
// its level word before the White_Space that SPRING_LIFECYCLE_RE's \s+ reads: the gate looks for
// the level, as "---" ends every bar of a commit history's diffstat, which asked detection about
// each of them for nothing.
constexpr std::string_view kLevelWords[] = {"INFO", "DEBUG"};
constexpr std::string_view kDownloadsAndBanner[] = {"Downloaded from", "Downloading from", " :: Spring Boot :: "};

// The banner's version line, in its fixed form: " :: Spring Boot ::        (v3.2.3)".
bool has_banner_line(std::string_view text) {
  constexpr std::string_view kBanner = " :: Spring Boot :: ";
  // Searched from its ":": a search from its blank would stop at every blank of the text.
  constexpr std::string_view kFromColon = kBanner.substr(1);
  for (std::size_t colon = text.find(kFromColon); colon != std::string_view::npos;
       colon = text.find(kFromColon, colon + 1)) {
    if (colon == 0 || text[colon - 1] != ' ') continue;
    const std::size_t at = colon - 1;
    if (at != 0 && text[at - 1] != '\n') continue;
    std::size_t i = at + kBanner.size();
    while (i < text.size() && text[i] == ' ') ++i;
    if (text.substr(i, 2) == "(v") return true;
  }
  return false;
}

}  // namespace

std::span<const std::string_view> SpringBootPlugin::detect_words() const {
  static const GateWords words(kLevelWords, kWhiteSpaceOpenings, kDownloadsAndBanner);
  return words.words();
}

Detection SpringBootPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  const bool downloads = has_download_words(text);
  const bool spring = may_be_spring_line(text) && SPRING_LIFECYCLE_RE().is_match(text);
  float score = downloads ? 0.6f : 0.0f;
  if ((downloads || spring) && contains_any(text, {"Spring Boot", "Starting application"})) score += 0.5f;
  if (spring) score += 0.4f;
  if (has_banner_line(text)) score += 0.9f;
  return {score > 0.3f, score > 1.0f ? 1.0f : score};
}

std::string SpringBootPlugin::compact(std::string_view text, const DictionaryEngine& engine) const {
  std::string out;
  out.reserve(text.size() + 16);
  for_each_line(text, [&](std::string_view line) {
    if (compact_downloads_ && line.starts_with("Download")) {
      if (const auto caps = MAVEN_DOWNLOAD_RE().captures(line)) {
        out += *caps->name("verb");
        out += " from ";
        out += *caps->name("repo");
        out += ' ';
        out += engine.add_path_layered(*caps->name("url"));
        if (const auto meta = caps->name("meta")) {
          out += " (";
          out += *meta;
          out += ')';
        }
        out += '\n';
        return;
      }
    }
    if (compact_lifecycle_ && may_be_spring_line(line)) {
      if (const auto caps = SPRING_LIFECYCLE_RE().captures(line)) {
        const std::string_view logger = *caps->name("logger");
        const std::string_view msg = *caps->name("msg");
        if (const auto bean = BEAN_INIT_RE().captures(msg)) {
          out += "  Init bean ";
          out += engine.add_macro(*bean->name("name"));
        } else {
          out += package_loggers_ ? engine.add_package(logger) : std::string(logger);
          out += ' ';
          out += msg;
        }
        out += '\n';
        return;
      }
    }
    out += line;
    out += '\n';
  });
  return out;
}

CompressResult SpringBootPlugin::compress(const Slice& slice, const CompressContext& context) const {
  // The rewrite stands even when it is longer: the lines are shorter to read, not to count.
  return document_common::text_result(slice.view(), compact(slice.view(), context.engine), kName);
}

std::string SpringBootPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

std::string SpringBootPlugin::normalize(std::string_view text) const {
  const std::string threads = VT_REGEX(R"(\[[\w\-]{2,}\])").replace_all(text, "[THREAD]");
  return VT_REGEX(R"(/[a-f0-9]{8,16}/)").replace_all(threads, "/[CTX]/");
}

}  // namespace vantrel::plugins
