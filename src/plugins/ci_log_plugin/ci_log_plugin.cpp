#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/path_references/path_compressor.hpp"
#include "core/utils/aho_corasick.hpp"
#include "core/utils/ansi.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "plugins/ci_log_plugin/ci_log_plugin.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::array<std::string_view, 24> kMarkers = {
    "::group::",
    "::endgroup::",
    "::error",
    "running with gitlab-runner",
    "section_start:",
    "section_end:",
    "[pipeline]",
    "##[section]",
    "##[error]",
    "circleci",
    "buildkite-agent",
    "##teamcity[",
    "travis_fold:",
    "travis_time:",
    "travis job",
    "[ci]",
    "[acme-ci]",
    "### step:",
    ">>> [",
    "process completed with exit code",
    "finished: failure",
    "finished: unstable",
    "error: job failed",
    "exited with code",
};

constexpr std::array<std::string_view, 21> kSkinPrefixes = {
    "::",
    "##[",
    "section_start:",
    "section_end:",
    "##teamcity[",
    "travis_fold:",
    "travis_time:",
    "[pipeline]",
    "finished:",
    "process completed with exit code",
    "error: script returned",
    "error: job failed",
    "running with gitlab-runner",
    "runner image:",
    "preparing workflow directory",
    "### step:",
    ">>> [",
    "[ci] step:",
    "[acme-ci]",
    "circleci",
    "buildkite-agent",
};

// One piece of each marker that opens with a pair of bytes rare in ordinary text: the automaton's
// start-pair filter then steps over almost every position of a text that is no CI log. A text
// holding a marker holds its piece, so a miss here is a miss for the markers.
constexpr std::array<std::string_view, 19> kMarkerPieces = {
    "::",         "##",      ">>",       "[pipeline]",      "[ci]",       "[acme-ci]",
    "gitlab-r",   "_start:", "_end:",    "rcleci",          "kite-agent", "vis_fold:",
    "vis_time:",  "vis job", "xit code", "xited with code", "d: failure", "d: unstable",
    "job failed",
};

const AhoCorasick& piece_automaton() {
  static const AhoCorasick ac(kMarkerPieces, AhoCorasickOptions{.ascii_case_insensitive = true});
  return ac;
}

const AhoCorasick& marker_automaton() {
  static const AhoCorasick ac(kMarkers, AhoCorasickOptions{.ascii_case_insensitive = true});
  return ac;
}

bool starts_with_lower(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (unicode::ascii_lower(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

constexpr std::string_view kJenkinsPrefix = "[Pipeline] ";
// How far before the "Z" the "T" of the timestamp may stand.
constexpr std::size_t kTimestampWindow = 20;

// The length of a runner's timestamp at the front of one line (its text without the line end),
// up to and including its "Z "; 0 when the line has none.
std::size_t timestamp_length(std::string_view line) {
  if (line.size() > 4 && unicode::is_ascii_digit(line[0]) && unicode::is_ascii_digit(line[1]) && unicode::is_ascii_digit(line[2]) &&
      unicode::is_ascii_digit(line[3]) && line[4] == '-') {
    const std::size_t z = line.find('Z');
    if (z != std::string_view::npos && z + 1 < line.size() && line[z + 1] == ' ') {
      const std::size_t from = z > kTimestampWindow ? z - kTimestampWindow : 0;
      if (std::memchr(line.data() + from, 'T', z - from) != nullptr) return z + 2;
    }
  }
  return 0;
}

}  // namespace

// Bytes to take off the front of one line (its text without the line end): the timestamp up to
// and including its "Z ", then a Jenkins prefix.
std::size_t ci_line_prefix_length(std::string_view line) {
  std::size_t cut = timestamp_length(line);
  if (line.substr(cut).starts_with(kJenkinsPrefix)) cut += kJenkinsPrefix.size();
  return cut;
}

bool has_ci_marker(std::string_view text) {
  if (!piece_automaton().is_match(text)) return false;
  // A marker counts where a runner writes it: at the start of a line, behind the runner's
  // timestamp or Jenkins prefix and any indentation. Inside a line it is some other text's word:
  // "MainThread::ERROR::" in a service log is no workflow command.
  // The bounds of the line of the last match: a long line with many matches is measured once.
  std::size_t start = 0;
  std::size_t end = 0;
  auto it = marker_automaton().find_iter(text);
  while (const auto m = it.next()) {
    if (m->start >= end) {
      start = m->start == 0 ? 0 : text.rfind('\n', m->start - 1) + 1;
      end = text.find('\n', m->start);
      if (end == std::string_view::npos) end = text.size();
    }
    const std::string_view line = text.substr(start, end - start);
    std::size_t at = timestamp_length(line);
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (start + at == m->start) return true;
    if (line.substr(at).starts_with(kJenkinsPrefix)) {
      at += kJenkinsPrefix.size();
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      if (start + at == m->start) return true;
    }
    // The closing words of a failed GitHub job stand behind its "Error: " or "##[error]".
    const std::string_view rest = line.substr(at);
    if (m->start - start > at && (starts_with_lower(rest, "error: ") || starts_with_lower(rest, "##[error]"))) {
      const std::size_t word = at + (rest[0] == '#' ? 9 : 7);
      if (start + word == m->start) return true;
    }
  }
  return false;
}

std::span<const std::string_view> CiLogPlugin::detect_words() const { return kMarkerPieces; }

Detection CiLogPlugin::detect(const Slice& slice) const { return {has_ci_marker(slice.view()), kConfidence}; }

std::string compress_ci_text(std::string_view text) {
  std::string compacted = compact_ci_log(strip_ansi(text));
  compacted = infra_tools_common::keep_error_signal(text, std::move(compacted));
  return prefer_non_expanding(text, std::move(compacted));
}

CompressResult CiLogPlugin::compress(const Slice& slice, const CompressContext& context) const {
  CompressResult result;
  std::string compacted = compress_ci_text(slice.view());
  if (compacted == slice.view()) {
    // The summary does not pay where the slice is mostly what the reader must keep (a linter's
    // workflow annotations, each an error line naming its file): the lines stay as written,
    // and the paths they repeat become path tokens, which resolve to the same bytes.
    result.tokens.push_back(Token::make_text(
        replace_paths_in_text_scoped(slice.view(), context.engine, &context.arena, PathReferences::Repaid)));
  } else {
    result.tokens.push_back(Token::make_text(CowStr(std::move(compacted))));
  }
  result.plugin = std::string(kName);
  return result;
}

std::string CiLogPlugin::decompress(std::string text, const RestoreContext& context) const {
  infra_tools_common::resolve_known_references_in_place(text, context);
  return text;
}

std::optional<std::string> unwrap_ci_lines(std::string_view text) {
  // Runs on the whole input before slicing, CI log or not, so only the lines that can lose a
  // prefix are looked at: a timestamp needs a "Z " in its line, a bare Jenkins prefix opens its
  // line. Both are found with substring searches; each line is judged at most once.
  struct Cut {
    std::size_t offset;  // where the line starts
    std::size_t length;  // bytes taken off its front
  };
  std::vector<Cut> cuts;
  const char* const base = text.data();
  auto line_start = [&](std::size_t pos) {
    const void* nl = pos == 0 ? nullptr : memrchr(base, '\n', pos);
    return nl == nullptr ? std::size_t{0} : static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
  };
  auto line_end = [&](std::size_t pos) {
    const void* nl = std::memchr(base + pos, '\n', text.size() - pos);
    return nl == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - base);
  };
  // memchr on one rare byte, the neighbours checked by hand, outruns a search for the whole
  // needle by far.
  for (std::size_t pos = 0; pos < text.size();) {
    const void* hit = std::memchr(base + pos, 'Z', text.size() - pos);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (at + 1 >= text.size() || base[at + 1] != ' ') {
      pos = at + 1;
      continue;
    }
    const std::size_t start = line_start(at);
    const std::size_t end = line_end(at);
    const std::size_t cut = ci_line_prefix_length(text.substr(start, end - start));
    if (cut > 0) cuts.push_back({start, cut});
    pos = end + 1;
  }
  const std::size_t stamped = cuts.size();
  for (std::size_t pos = 1; pos < text.size();) {
    const void* hit = std::memchr(base + pos, 'P', text.size() - pos);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - base) - 1;  // at the "["
    // A line that opens with the prefix has no timestamp, so the first search did not take it.
    if ((at == 0 || base[at - 1] == '\n') && text.substr(at).starts_with(kJenkinsPrefix))
      cuts.push_back({at, kJenkinsPrefix.size()});
    pos = at + 2;
  }
  if (cuts.empty()) return std::nullopt;
  // Only a CI job log loses its line prefixes: a container or application log stamped the same
  // way ("docker logs -t") would lose its timestamps for good, as decompress cannot bring them
  // back. A part of a long CI log that carries no marker keeps its stamps, which costs savings
  // and nothing else.
  if (!has_ci_marker(text)) return std::nullopt;
  if (stamped != 0 && stamped != cuts.size())
    std::inplace_merge(cuts.begin(), cuts.begin() + static_cast<std::ptrdiff_t>(stamped), cuts.end(),
                       [](const Cut& a, const Cut& b) { return a.offset < b.offset; });
  // A "\r" before the "\n" stays with the line end and a line without "\n" keeps its lack of
  // one: only the front of a line is ever taken, so the line structure comes back as it was.
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text[0, copied) is settled in `out`
  for (const Cut& c : cuts) {
    out.append(text, copied, c.offset - copied);
    copied = c.offset + c.length;
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

std::optional<std::string> CiLogPlugin::unwrap(std::string_view text) const { return unwrap_ci_lines(text); }

bool is_ci_skin_marker(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.size() < 2) return false;
  for (std::string_view p : kSkinPrefixes) {
    if (starts_with_lower(t, p)) return true;
  }
  return false;
}

std::optional<std::pair<std::string, std::string>> CiLogPlugin::peel_document(std::string_view text) const {
  // The head is rewritten as a summary, which no restore undoes. A text that opens with a JSON
  // object is an application's event stream (the classifier alone takes a JSON log's "job"
  // events for a CI log), never a runner's header.
  for (const Line& line : Lines(text)) {
    const std::string_view t = unicode::trim(line.text);
    if (t.empty()) continue;
    if (t.front() == '{' && t.back() == '}') return std::nullopt;
    break;
  }
  std::string head;
  std::string body;
  bool first = true;
  bool framed = false;
  bool any_body = false;
  for (const Line& line : Lines(text)) {
    // The line is judged as it stands first: Jenkins' own framing ("[Pipeline] { (Build)",
    // "[Pipeline] }") is written with its prefix. A runner's raw log puts a timestamp (and
    // Jenkins its "[Pipeline] ") before every line, so the line behind them is judged next, or
    // the "##[error]" that ends a failed job would stay in the body, where the tool's own summary
    // may drop it, and the head would report the job as a success.
    const auto is_framing = [](std::string_view t) {
      return parse_step_name(t).has_value() || is_step_end(t) || is_ci_skin_marker(t);
    };
    const std::size_t prefix = ci_line_prefix_length(line.text);
    // A stamped Jenkins line is judged behind the stamp with its prefix, and goes to the head
    // that way, where the compaction reads it as the framing it is.
    const std::string_view jenkins =
        prefix >= kJenkinsPrefix.size() &&
                line.text.substr(prefix - kJenkinsPrefix.size()).starts_with(kJenkinsPrefix)
            ? line.text.substr(prefix - kJenkinsPrefix.size())
            : std::string_view();
    const bool jenkins_framing = !jenkins.empty() && is_framing(unicode::trim(jenkins));
    const bool framing = jenkins_framing || is_framing(unicode::trim(line.text)) ||
                         (prefix > 0 && is_framing(unicode::trim(line.text.substr(prefix))));
    framed = framed || framing;
    if (first || framing) {
      if (!first) head.push_back('\n');
      head.append(jenkins_framing && !first ? jenkins : line.text);
      first = false;
      continue;
    }
    // The body is passed on as the tool output it is: each line keeps its own line end, so that
    // "\r\n" and the input's final line end (or the lack of one) come through.
    body.append(line.full());
    any_body = true;
  }
  // The document reached here on the category guess alone, which a text about CI (a workflow
  // definition full of "jobs:", "steps:" and "run:") earns as well as a run's log. Without one
  // line of a runner's own framing the head is only the opening line, and its summary would
  // report a run, successful, that the text never recorded.
  if (!framed || !any_body) return std::nullopt;
  const bool text_ends_line = text.ends_with('\n');
  if (!text_ends_line) {
    if (body.ends_with('\n')) body.pop_back();
    if (body.ends_with('\r')) body.pop_back();
  }
  return std::make_pair(compact_ci_log(head), std::move(body));
}

}  // namespace vantrel::plugins
