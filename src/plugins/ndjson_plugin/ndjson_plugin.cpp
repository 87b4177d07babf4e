#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/failure_lines/failure_lines.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/strict_json/reader.hpp"
#include "core/utils/json.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "fmt/format.h"
#include "plugins/ndjson_plugin/ndjson_plugin.hpp"
#include "plugins/common/record_resolver.hpp"
#include "plugins/common/line_records.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::string_view kActionMember = "\"Action\":\"";
constexpr std::string_view kReportLinePrefix = "PKG: ";
constexpr std::size_t kGenericKeep = 5;
constexpr std::size_t kGenericLimit = 10;

const Regex& action_pattern() { return VT_REGEX(R"re("Action":"(run|pass|fail|skip|output)")re"); }
const Regex& restore_token_re() { return VT_REGEX(R"((\$[MP]\d+))"); }

std::uint64_t& counter(PackageInfo& p, TestState state) {
  switch (state) {
    case TestState::Pass:
      return p.passed;
    case TestState::Fail:
      return p.failed;
    case TestState::Skip:
      break;
  }
  return p.skipped;
}

// A line that go test writes around a test's own output ("=== RUN", "--- FAIL: ..."), indented
// for a subtest: the report's test line says as much, so only what the test printed is shown.
bool is_go_test_framing(std::string_view output) {
  static constexpr std::string_view kFraming[] = {"=== RUN ",   "=== PAUSE ", "=== CONT ", "=== NAME ",
                                                  "--- PASS: ", "--- FAIL: ", "--- SKIP: "};
  const std::string_view t = unicode::trim_start(output);
  for (std::string_view f : kFraming) {
    if (t.starts_with(f)) return true;
  }
  return false;
}

// A verdict that go test writes for a package that passed, or that has no tests: "PASS",
// "ok  \t<package>\t0.01s", "?   \t<package>\t[no test files]". The package line says as much.
bool is_pass_verdict(std::string_view line, std::string_view package) {
  if (line == "PASS") return true;
  for (std::string_view head : {std::string_view("ok  \t"), std::string_view("?   \t")}) {
    if (!line.starts_with(head)) continue;
    const std::string_view rest = line.substr(head.size());
    if (rest.starts_with(package) && (rest.size() == package.size() || rest[package.size()] == '\t'))
      return true;
  }
  return false;
}

// The package that go test names in its plain "FAIL\t<package> [build failed]" line (or
// "[setup failed]"): the package was never run, and this line is all the event stream says of it.
std::optional<std::string_view> unbuilt_package(std::string_view line) {
  static constexpr std::string_view kHead = "FAIL\t";
  static constexpr std::string_view kTails[] = {" [build failed]", " [setup failed]"};
  if (!line.starts_with(kHead)) return std::nullopt;
  for (std::string_view tail : kTails) {
    if (!line.ends_with(tail)) continue;
    const std::string_view name = line.substr(kHead.size(), line.size() - kHead.size() - tail.size());
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

// An event's output as a line of the report: without its line end.
std::string_view without_line_end(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// The line end that closes the text, so that a report replacing a slice ends as the slice did.
std::string_view final_line_end(std::string_view text) {
  if (text.ends_with("\r\n")) return "\r\n";
  if (text.ends_with('\n')) return "\n";
  return {};
}

}  // namespace

void PackageInfo::update_test(std::string_view test, TestState state, std::optional<double> elapsed) {
  const auto it = tests.find(test);
  if (it == tests.end()) {
    std::vector<std::string> printed;
    if (const auto early = early_output.find(test); early != early_output.end()) {
      printed = std::move(early->second);
      early_output.erase(early);
    }
    tests.emplace(std::string(test), TestInfo{std::string(test), state, elapsed, std::move(printed)});
    ++counter(*this, state);
    return;
  }
  TestInfo& info = it->second;
  if (info.state != state) {
    std::uint64_t& old = counter(*this, info.state);
    if (old > 0) --old;
    ++counter(*this, state);
    info.state = state;
  }
  info.elapsed = elapsed;
}

void PackageInfo::add_test_output(std::string_view test, std::string_view text) {
  const auto it = tests.find(test);
  if (it != tests.end()) {
    it->second.output.emplace_back(text);
    return;
  }
  auto early = early_output.find(test);
  if (early == early_output.end())
    early = early_output.emplace(std::string(test), std::vector<std::string>{}).first;
  early->second.emplace_back(text);
}

NdjsonPlugin::NdjsonPlugin() : action_re_(action_pattern()) {}

bool NdjsonPlugin::is_go_test_json(std::string_view text) const {
  // The member's spelling is found from its capital "A" (rare in JSON and in logs), the pattern
  // runs only from there on.
  const char* const base = text.data();
  const char* const end = base + text.size();
  for (const char* p = base + 1; p < end;) {
    p = static_cast<const char*>(std::memchr(p, 'A', static_cast<std::size_t>(end - p)));
    if (p == nullptr) return false;
    const std::size_t at = static_cast<std::size_t>(p - base) - 1;
    if (text.substr(at, kActionMember.size()) == kActionMember) return action_re_.find(text, at).has_value();
    ++p;
  }
  return false;
}

namespace {

// Only streams of objects are claimed.
constexpr std::string_view kDetectWords[] = {"{"};

}  // namespace

std::span<const std::string_view> NdjsonPlugin::detect_words() const { return kDetectWords; }

Detection NdjsonPlugin::detect(const Slice& slice) const {
  const std::string_view text = unicode::trim(slice.view());
  // Only go test event streams are claimed; an object and the member are far cheaper to look
  // for than the line walk.
  if (text.size() < 4 || std::memchr(text.data(), '{', text.size()) == nullptr || !is_go_test_json(text))
    return {false, 0.0f};
  std::size_t lines = 0;
  std::size_t objects = 0;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) return;
    ++lines;
    if (t.front() == '{' && t.back() == '}') ++objects;
  });
  if (lines < 2) return {false, 0.0f};
  const float share = static_cast<float>(objects) / static_cast<float>(lines);
  return {share >= 0.8f, 0.95f};
}

std::optional<GoTestEvent> NdjsonPlugin::read_event(std::string_view object) {
  auto parsed = json::parse<GoTestEvent>(object, [](json::Reader& r) {
    GoTestEvent e;
    const auto optional_string = [](json::Reader& in, std::optional<std::string>& to) {
      to = in.read_optional([&] { return in.read_string(); });
    };
    const std::array<json::Field, 6> fields = {{
        {"Time", false, [&](json::Reader& in) { optional_string(in, e.time); }},
        {"Action", true, [&](json::Reader& in) { e.action = in.read_string(); }},
        {"Package", false, [&](json::Reader& in) { optional_string(in, e.package); }},
        {"Test", false, [&](json::Reader& in) { optional_string(in, e.test); }},
        {"Output", false, [&](json::Reader& in) { optional_string(in, e.output); }},
        {"Elapsed", false,
         [&](json::Reader& in) { e.elapsed = in.read_optional([&] { return in.read_f64(); }); }},
    }};
    json::read_struct(r, "struct GoTestEvent", fields);
    return e;
  });
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

GoTestStream NdjsonPlugin::parse_go_test_events(std::string_view text) {
  GoTestStream stream;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) return;
    if (const std::optional<std::string_view> object = extract_json_object(t)) {
      if (auto event = read_event(*object)) {
        stream.events.push_back(std::move(*event));
        return;
      }
    }
    stream.plain_lines.emplace_back(stream.events.size(), std::string(line));
  });
  return stream;
}

GoTestReport NdjsonPlugin::aggregate_go_test_events(const GoTestStream& stream) const {
  GoTestReport report;
  PackageMap& packages = report.packages;
  const auto package = [&](std::string_view name) -> PackageInfo& {
    auto it = packages.find(name);
    if (it == packages.end()) {
      it = packages.emplace(std::string(name), PackageInfo{}).first;
      it->second.name = std::string(name);
    }
    return it->second;
  };
  const auto take_plain_line = [&](std::string_view line) {
    if (const std::optional<std::string_view> name = unbuilt_package(unicode::trim(line)))
      package(*name).output.emplace_back(line);
    else
      report.loose_lines.emplace_back(line);
  };
  auto plain = stream.plain_lines.begin();
  for (std::size_t i = 0; i < stream.events.size(); ++i) {
    for (; plain != stream.plain_lines.end() && plain->first <= i; ++plain) take_plain_line(plain->second);
    const GoTestEvent& e = stream.events[i];
    // An event of no package and no test (go reports a build by import path) would only add a
    // package of that name to the count; what it printed stays as written.
    if (!e.package && !e.test) {
      if (e.output && !unicode::trim(*e.output).empty())
        report.loose_lines.emplace_back(without_line_end(*e.output));
      continue;
    }
    PackageInfo& p = package(e.package ? std::string_view(*e.package) : std::string_view("unknown"));
    std::optional<TestState> state;
    if (e.action == "pass") state = TestState::Pass;
    if (e.action == "fail") state = TestState::Fail;
    if (e.action == "skip") state = TestState::Skip;
    if (state) {
      if (e.test) p.update_test(*e.test, *state, e.elapsed);
    } else if (e.action == "output" && e.output && !unicode::trim(*e.output).empty() &&
               !is_go_test_framing(*e.output)) {
      if (!e.test) {
        if (!is_pass_verdict(unicode::trim(*e.output), p.name)) p.output.emplace_back(*e.output);
      } else if (failure_output_) {
        p.add_test_output(*e.test, *e.output);
      }
    }
  }
  for (; plain != stream.plain_lines.end(); ++plain) take_plain_line(plain->second);
  return report;
}

namespace {

// Lines a test printed, under its report line: the first `limit`, then how many more there are.
void write_test_output(std::string& out, const std::vector<std::string>& lines, std::uint64_t limit) {
  const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(lines.size(), limit));
  for (std::size_t i = 0; i < shown; ++i) out += fmt::format("\n    {}", unicode::trim(lines[i]));
  if (lines.size() > shown) out += fmt::format("\n    ... {} more lines truncated ...", lines.size() - shown);
}

// Lines a package printed, under its package line: the first `limit`, and past them every line
// that reports a failure (a crashed binary's FAIL line comes last), each run left out counted
// where it was.
void write_package_output(std::string& out, const std::vector<std::string>& lines, std::uint64_t limit) {
  std::size_t left_out = 0;
  const auto count_left_out = [&] {
    if (left_out > 0) out += fmt::format("\n  ... {} lines truncated ...", left_out);
    left_out = 0;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = unicode::trim(lines[i]);
    if (i >= limit && !reports_failure(line)) {
      ++left_out;
      continue;
    }
    count_left_out();
    out += fmt::format("\n  {}", line);
  }
  count_left_out();
}

}  // namespace

std::string NdjsonPlugin::render_go_test_summary(const GoTestReport& report,
                                                 const DictionaryEngine& engine) const {
  std::string out = "go test -json";
  for (const std::string& line : report.loose_lines) {
    out += '\n';
    out += line;
  }
  std::uint64_t tests = 0, passed = 0, failed = 0, skipped = 0;
  for (const auto& [name, p] : report.packages) {
    out += fmt::format("\nPKG: {} | {} tests, {} passed, {} failed, {} skipped",
                       engine.add_path_layered(name), p.tests.size(), p.passed, p.failed, p.skipped);
    tests += p.tests.size();
    passed += p.passed;
    failed += p.failed;
    skipped += p.skipped;
    write_package_output(out, p.output, max_failure_lines_);
    for (const auto& [test, info] : p.tests) {
      if (info.state == TestState::Pass) {
        if (info.elapsed && *info.elapsed > 1.0)
          out += fmt::format("\n  ✓ {} ({}s)", test, format_fixed(*info.elapsed, 2));
        continue;
      }
      if (info.state != TestState::Fail) continue;
      out += fmt::format("\n  ✗ {}", test);
      if (info.elapsed) out += fmt::format(" ({}s)", format_fixed(*info.elapsed, 2));
      if (failure_output_) write_test_output(out, info.output, max_failure_lines_);
    }
    // A test that printed and never reported a result: the binary ended under it (log.Fatal,
    // os.Exit), and what it printed is why.
    for (const auto& [test, lines] : p.early_output) {
      out += fmt::format("\n  ? {} (no result)", test);
      write_test_output(out, lines, max_failure_lines_);
    }
  }
  out += fmt::format("\nSUMMARY: {} packages, {} tests, {} passed, {} failed, {} skipped",
                     report.packages.size(), tests, passed, failed, skipped);
  return out;
}

std::string NdjsonPlugin::compress_generic_ndjson(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() <= kGenericLimit) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < kGenericKeep; ++i) {
    out += lines[i];
    out += '\n';
  }
  out += fmt::format("... {} lines truncated ...", lines.size() - kGenericLimit);
  for (std::size_t i = lines.size() - kGenericKeep; i < lines.size(); ++i) {
    out += '\n';
    out += lines[i];
  }
  return out;
}

CompressResult NdjsonPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const std::string_view text = slice.view();
  std::string written;
  if (go_test_report_ && is_go_test_json(text)) {
    written = render_go_test_summary(aggregate_go_test_events(parse_go_test_events(text)), context.engine);
  } else {
    written = compress_generic_ndjson(text);
  }
  // The report replaces the slice's lines, so it ends as the slice did; otherwise the next
  // slice's first line would run on after the total line.
  if (!written.ends_with('\n')) written += final_line_end(text);
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(text, std::move(written)))));
  result.plugin = std::string(kName);
  return result;
}

std::string NdjsonPlugin::decompress(std::string text, const RestoreContext& context) const {
  // The references this plugin writes stand in the package lines of its report only.
  // "KG" is a pair rare in most text; this runs over every decompressed document, most of which
  // hold no value to put back at all.
  if (!has_reference_values(context.dictionary) ||
      !line_records::contains_tag(text, 1, {kReportLinePrefix}, context.allowance) ||
      RestoreAllowance::find_tag(context.allowance, text, "$") == std::string::npos)
    return text;
  RecordResolver references(context, text.size());
  bool changed = false;
  std::string out;
  for (const Line& line : Lines(text)) {
    if (!line.text.starts_with(kReportLinePrefix) || line.text.find('$') == std::string_view::npos) {
      out += line.full();
      continue;
    }
    out += restore_token_re().replace_all_with(line.text, [&](const Captures& caps, std::string& o) {
      const std::string_view reference = caps.str();
      // A reference ends where the final pass ends it: "$P1PORT" is a word of the user's.
      const auto at = static_cast<std::size_t>(reference.data() - line.text.data());
      const bool whole = reference_run_end(line.text, at) == at + reference.size();
      if (const std::string* value = whole ? references.resolve(reference) : nullptr) {
        o += *value;
        changed = true;
      } else {
        o += reference;
      }
    });
    out += line.end;
  }
  if (!changed) return text;
  return out;
}

}  // namespace vantrel::plugins
