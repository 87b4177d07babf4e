/*
 * Tests for reading framework rule files, matching their patterns and loading them from a
 * configuration directory. Parsing tests hand JSON text to parse_framework_config_file and check
 * either the record or the start of the error message; matching tests build FeaturePattern and
 * DetectionRule values by hand and check match_pattern and detect_framework_syntax. Loader tests
 * write files into a TempDir, install a CaptureSink to collect what is logged, and check which
 * configs load, their order and the warnings named by code and quoted path. Tests that change the
 * working directory or touch the process-wide list run in a child process, so neither state
 * reaches other tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/text_slicer/config_loader.hpp"
#include "fork_capture.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testsupport::run_in_child;

// One captured log call: its level and message; the target argument given to log is not kept.
struct LogRecord {
  obs::Level level;
  std::string message;
};

// Collects log records while installed; removes itself when destroyed.
class CaptureSink : public obs::Sink {
 public:
  // Installing in the constructor and clearing in the destructor limits capture to the sink's
  // lifetime; the destructor installs nullptr whatever else was installed, so sinks are not
  // nested.
  CaptureSink() { obs::install_sink(this); }
  ~CaptureSink() override { obs::install_sink(nullptr); }
  void span_enter(std::string_view) override {}
  void span_exit(std::string_view) override {}
  // The lock guards pushes made while logging; count and direct reads of records take no lock, so
  // the tests read them only after the logging calls have returned.
  void log(obs::Level level, std::string_view, std::string_view message) override {
    std::lock_guard lock(mutex_);
    records.push_back({level, std::string(message)});
  }
  // A bool adds as 0 or 1, so this counts the records at exactly this level.
  std::size_t count(obs::Level level) const {
    std::size_t n = 0;
    for (const auto& r : records) n += r.level == level;
    return n;
  }
  std::vector<LogRecord> records;

 private:
  std::mutex mutex_;
};

// A fresh directory under the system's temporary directory, removed at the end of the test.
class TempDir {
 public:
  // mkdtemp fills in the XXXXXX of tpl's own buffer, which is why tpl.data() is passed and tpl is
  // then used as the path; if mkdtemp fails, path_ stays empty.
  TempDir() {
    std::string tpl = (fs::temp_directory_path() / "vt_rules_XXXXXX").string();
    path_ = ::mkdtemp(tpl.data()) ? fs::path(tpl) : fs::path();
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Parent directories are made first, so nested names like "frameworks/deeper/d.json" work;
  // binary mode writes the bytes as given, such as the lone Latin-1 byte in latin1.json.
  void write(const fs::path& rel, std::string_view text) const {
    fs::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

// Builds a valid record whose one "any" rule matches text containing the name; config_json("x", 1)
// gives name "x", slice type HtmlBlock, priority 1. The name is pasted in unescaped, so callers
// pass plain words.
std::string config_json(std::string_view name, int priority, std::string_view slice_type = "HtmlBlock") {
  return "{\"name\":\"" + std::string(name) + "\",\"slice_type\":\"" + std::string(slice_type) +
         "\",\"priority\":" + std::to_string(priority) +
         ",\"rules\":[{\"type\":\"any\",\"patterns\":[{\"pattern_type\":\"contains\",\"pattern\":\"" +
         std::string(name) + "\"}]}]}";
}

// Keys the record type does not know are accepted and ignored at record, rule and pattern level;
// key order within a rule does not matter ("patterns" before "type"), and a null end_delimiter
// reads as none.
TEST(FrameworkRuleFile, ReadsAGoodFile) {
  const auto parsed = parse_framework_config_file(R"({
    "name": "vue", "slice_type": "VueComponent", "priority": 200, "description": "Vue SFC",
    "extra": {"ignored": [1, 2]},
    "rules": [
      {"patterns": [{"pattern_type": "starts_with", "pattern": "<template", "unknown": true}], "type": "any"},
      {"type": "all", "patterns": []},
      {"type": "combo", "optional": [{"pattern_type": "paired_delimiters", "pattern": "{{",
                                      "end_delimiter": "}}"}],
       "required": [{"pattern_type": "regex", "pattern": "x", "end_delimiter": null}], "other": 1}
    ]})");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  const FrameworkDetectionConfig c = FrameworkDetectionConfig::from(*parsed);
  EXPECT_EQ(c.name, "vue");
  EXPECT_EQ(c.slice_type, SliceType::VueComponent);
  EXPECT_EQ(c.priority, 200);
  ASSERT_EQ(c.rules.size(), 3u);
  const auto& any = std::get<DetectionRule::Any>(c.rules[0].rule);
  ASSERT_EQ(any.patterns.size(), 1u);
  EXPECT_EQ(any.patterns[0].pattern_type, FeaturePatternType::StartsWith);
  EXPECT_EQ(any.patterns[0].pattern, "<template");
  EXPECT_FALSE(any.patterns[0].end_delimiter);
  EXPECT_TRUE(std::get<DetectionRule::All>(c.rules[1].rule).patterns.empty());
  const auto& combo = std::get<DetectionRule::Combo>(c.rules[2].rule);
  ASSERT_EQ(combo.required.size(), 1u);
  EXPECT_EQ(combo.required[0].pattern_type, FeaturePatternType::Regex);
  EXPECT_FALSE(combo.required[0].end_delimiter);
  ASSERT_EQ(combo.optional.size(), 1u);
  EXPECT_EQ(combo.optional[0].end_delimiter, std::optional<std::string>("}}"));
}

// The record can also be read as a five-element array taken by position: here name "x", slice type
// "Binary", priority 0, a null and an empty rules list.
TEST(FrameworkRuleFile, AcceptsTheArrayFormOfTheRecord) {
  const auto parsed = parse_framework_config_file(R"(["x", "Binary", 0, null, []])");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->slice_type, SliceType::Binary);
  EXPECT_TRUE(parsed->rules.empty());
}

// Each case checks only the start of the message, since messages may go on with position text
// after it.
TEST(FrameworkRuleFile, RejectsBadFiles) {
  const std::string rule = R"({"type":"any","patterns":[]})";
  struct Case {
    const char* name;
    std::string text;
    std::string error_starts;
  };
  // Variant names are case sensitive: "line" and "ANY" fail where "Line" and "any" are accepted.
  // Priority must fit 0..255, so both 256 and -1 give "invalid value".
  const std::vector<Case> cases = {
      {"not JSON", "{name", "key must be a string"},
      {"trailing value", R"({"name":"a","slice_type":"Line","priority":1,"rules":[]} {})",
       "trailing characters"},
      {"missing name", R"({"slice_type":"Line","priority":1,"rules":[]})", "missing field `name`"},
      {"missing rules", R"({"name":"a","slice_type":"Line","priority":1})", "missing field `rules`"},
      {"duplicate key", R"({"name":"a","priority":1,"slice_type":"Line","priority":2,"rules":[]})",
       "duplicate field `priority`"},
      {"slice type in lower case", R"({"name":"a","slice_type":"line","priority":1,"rules":[]})",
       "unknown variant `line`, expected one of `Line`, `Paragraph`"},
      {"priority over 255", R"({"name":"a","slice_type":"Line","priority":256,"rules":[]})", "invalid value"},
      {"negative priority", R"({"name":"a","slice_type":"Line","priority":-1,"rules":[]})", "invalid value"},
      {"rule tag in upper case",
       R"({"name":"a","slice_type":"Line","priority":1,"rules":[{"type":"ANY","patterns":[]}]})",
       "unknown variant `ANY`, expected one of `any`, `all`, `combo`"},
      {"rule without tag", R"({"name":"a","slice_type":"Line","priority":1,"rules":[{"patterns":[]}]})",
       "missing field `type`"},
      {"rule with two tags",
       R"({"name":"a","slice_type":"Line","priority":1,"rules":[{"type":"any","type":"all"}]})",
       "duplicate field `type`"},
      {"rule without its patterns",
       R"({"name":"a","slice_type":"Line","priority":1,"rules":[{"type":"all"}]})",
       "missing field `patterns`"},
      {"combo without optional",
       R"({"name":"a","slice_type":"Line","priority":1,"rules":[{"type":"combo","required":[]}]})",
       "missing field `optional`"},
      {"rule with patterns twice",
       R"({"name":"a","slice_type":"Line","priority":1,"rules":[{"patterns":[],"type":"any","patterns":[]}]})",
       "duplicate field `patterns`"},
      {"rule not an object", R"({"name":"a","slice_type":"Line","priority":1,"rules":["any"]})",
       "invalid type: string \"any\", expected internally tagged enum DetectionRuleFile"},
      {"unknown pattern type",
       R"({"name":"a","slice_type":"Line","priority":1,"rules":[{"type":"any","patterns":[{"pattern_type":"glob","pattern":"x"}]}]})",
       "unknown variant `glob`, expected one of `contains`, `starts_with`, `ends_with`, `regex`, "
       "`prefix_char`, "
       "`paired_delimiters`"},
      {"pattern without text",
       R"({"name":"a","slice_type":"Line","priority":1,"rules":[{"patterns":[{"pattern_type":"contains"}],"type":"all"}]})",
       "missing field `pattern`"},
      {"description of the wrong type",
       R"({"name":"a","slice_type":"Line","priority":1,"description":3,"rules":[]})",
       "invalid type: integer `3`, expected a string"},
      {"rules not an array", "{\"name\":\"a\",\"slice_type\":\"Line\",\"priority\":1,\"rules\":" + rule + "}",
       "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_framework_config_file(c.text);
    ASSERT_FALSE(parsed);
    // If the message is shorter than the expected start, substr returns the whole message and the
    // comparison fails.
    EXPECT_EQ(parsed.error().message.substr(0, c.error_starts.size()), c.error_starts)
        << parsed.error().message;
  }
}

TEST(FrameworkRules, MatchPattern) {
  using T = FeaturePatternType;
  struct Case {
    FeaturePattern pattern;
    std::string text;
    bool matches;
  };
  // Contains is case sensitive. StartsWith skips leading whitespace and EndsWith trailing
  // whitespace, including U+3000. PrefixChar needs the marker at a word start followed by a
  // letter: "#1", "#", "##x" and "a# b" fail, while "x #é" passes, so a non-ASCII letter counts.
  // PairedDelimiters with an end needs both delimiters in any order ("}} {{" matches); without one
  // only the opener is needed. Regex patterns match nothing here, not even "x" on "x".
  const std::vector<Case> cases = {
      {{T::Contains, "v-if", {}}, "<div v-if=x>", true},
      {{T::Contains, "V-IF", {}}, "<div v-if=x>", false},
      {{T::StartsWith, "<template", {}}, " \t<template>", true},
      {{T::StartsWith, "<template", {}}, "x <template>", false},
      {{T::EndsWith, "%}", {}}, "{% if x %}  \u3000", true},
      {{T::EndsWith, "%}", {}}, "{% if x %} ;", false},
      {{T::PrefixChar, "#", {}}, "#items", true},
      {{T::PrefixChar, "#", {}}, "a# b", false},
      {{T::PrefixChar, "#", {}}, "#1", false},
      {{T::PrefixChar, "#", {}}, "#", false},
      {{T::PrefixChar, "#", {}}, "##x", false},
      {{T::PrefixChar, "#", {}}, "x #é", true},
      {{T::PrefixChar, "@", {}}, "no marker", false},
      {{T::PairedDelimiters, "{{", std::string("}}")}, "{{ x }}", true},
      {{T::PairedDelimiters, "{{", std::string("}}")}, "}} {{", true},
      {{T::PairedDelimiters, "{{", std::string("}}")}, "{{ x", false},
      {{T::PairedDelimiters, "{{", {}}, "{{ x", true},
      {{T::PairedDelimiters, "{{", {}}, "}} x", false},
      {{T::Regex, "x", {}}, "x", false},
      {{T::Regex, "", {}}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.pattern.pattern_type)) + " " + c.pattern.pattern + " on " + c.text);
    EXPECT_EQ(match_pattern(c.text, c.pattern), c.matches);
  }
}

// Every case runs on "abc", where yes ("a") always matches, no ("zzz") never does and regex never
// counts as a match.
TEST(FrameworkRules, DetectFrameworkSyntax) {
  using T = FeaturePatternType;
  const FeaturePattern yes{T::Contains, "a", {}};
  const FeaturePattern no{T::Contains, "zzz", {}};
  const FeaturePattern regex{T::Regex, "a", {}};
  // Name, slice type and priority stay at their defaults; only the rules decide detection.
  auto config = [](std::vector<DetectionRule> rules) {
    FrameworkDetectionConfig c;
    c.rules = std::move(rules);
    return c;
  };
  using Any = DetectionRule::Any;
  using All = DetectionRule::All;
  using Combo = DetectionRule::Combo;
  struct Case {
    const char* name;
    FrameworkDetectionConfig config;
    bool matches;
  };
  // A config with no rules and an empty Any both fail, while an empty All or Combo holds. A Combo
  // needs every required pattern and, when optional is not empty, at least one optional:
  // Combo{{yes},{no}} fails. Every rule of a config must hold. A regex inside Any can be
  // outweighed by another pattern, but inside All or required it fails the rule.
  const std::vector<Case> cases = {
      {"no rules", config({}), false},
      {"any, empty", config({{Any{}}}), false},
      {"all, empty", config({{All{}}}), true},
      {"combo, both empty", config({{Combo{}}}), true},
      {"any, one matches", config({{Any{{no, yes}}}}), true},
      {"any, none matches", config({{Any{{no, no}}}}), false},
      {"all, one fails", config({{All{{yes, no}}}}), false},
      {"combo, required and one optional", config({{Combo{{yes}, {no, yes}}}}), true},
      {"combo, optional none", config({{Combo{{yes}, {no}}}}), false},
      {"combo, required fails", config({{Combo{{no}, {}}}}), false},
      {"combo, only optional", config({{Combo{{}, {yes}}}}), true},
      {"every rule must hold", config({{All{}}, {Any{{no}}}}), false},
      {"regex in any", config({{Any{{regex, yes}}}}), true},
      {"regex in all", config({{All{{regex, yes}}}}), false},
      {"regex in required", config({{Combo{{regex}, {}}}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_framework_syntax("abc", c.config), c.matches);
  }
}

// Only regular files named with a lower-case ".json" directly inside frameworks/ or languages/ are
// read: upper.JSON, the file named ".json", notes.txt and deeper/d.json are passed over without
// any log line.
TEST(FrameworkConfigLoader, OrdersByPriorityAndSkipsWhatIsNotARuleFile) {
  TempDir dir;
  dir.write("frameworks/a.json", config_json("ten_a", 10));
  dir.write("frameworks/b.json", config_json("ten_b", 10));
  dir.write("languages/c.json", config_json("twenty", 20, "JinjaTemplate"));
  // Cut-off JSON: a parse warning.
  dir.write("frameworks/broken.json", "{\"name\": ");
  // Valid JSON with the lower-case slice type "html_block": also a parse warning, not a read
  // warning.
  dir.write("frameworks/lower.json", config_json("lower", 20, "html_block"));
  dir.write("frameworks/upper.JSON", config_json("upper", 99));
  dir.write("frameworks/.json", config_json("dot", 99));
  dir.write("frameworks/notes.txt", "not a rule");
  dir.write("frameworks/deeper/d.json", config_json("deeper", 99));
  // The byte E9 alone is not valid UTF-8, so this file fails as a read error before any parse.
  dir.write("frameworks/latin1.json", "{\"name\":\"caf\xe9\"}");
  // A directory with a .json name is a read error too, as is the pipe below.
  fs::create_directories(dir.path() / "frameworks" / "dir.json");
  // Nobody writes to this pipe: opening it for reading must not wait for a writer.
  ASSERT_EQ(::mkfifo((dir.path() / "frameworks" / "pipe.json").c_str(), 0600), 0);

  CaptureSink sink;
  const auto loaded = ConfigLoader(dir.path()).load_all_configs();
  ASSERT_TRUE(loaded) << loaded.error();
  std::vector<std::string> names;
  for (const auto& c : *loaded) names.push_back(c.name);
  // Three load: ten_a, ten_b and twenty. Higher priority comes first, so twenty (20) leads the two
  // of priority 10.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "twenty");
  // Equal priorities keep the listing order, which the system does not fix.
  EXPECT_TRUE((names[1] == "ten_a" && names[2] == "ten_b") || (names[1] == "ten_b" && names[2] == "ten_a"));
  EXPECT_EQ((*loaded)[0].slice_type, SliceType::JinjaTemplate);

  EXPECT_EQ(sink.count(obs::Level::Error), 0u);
  // One Info per loaded config, and five warnings: broken, lower, latin1, dir and pipe.
  EXPECT_EQ(sink.count(obs::Level::Info), 3u);
  ASSERT_EQ(sink.count(obs::Level::Warn), 5u);
  std::vector<std::string> warnings;
  for (const auto& r : sink.records) {
    if (r.level == obs::Level::Warn) warnings.push_back(r.message);
  }
  // Looks for the code, a colon and the quoted path inside any warning, so the exact quoting of
  // quoted_path matters.
  auto warned = [&](const std::string& code, const fs::path& file) {
    const std::string text = code + ":" + quoted_path(file);
    for (const auto& w : warnings) {
      if (w.find(text) != std::string::npos) return true;
    }
    return false;
  };
  const fs::path fw = dir.path() / "frameworks";
  EXPECT_TRUE(warned("E_FRAMEWORK_CONFIG_PARSE_JSON", fw / "broken.json"));
  EXPECT_TRUE(warned("E_FRAMEWORK_CONFIG_PARSE_JSON", fw / "lower.json"));
  EXPECT_TRUE(warned("E_FRAMEWORK_CONFIG_READ_FILE", fw / "latin1.json"));
  EXPECT_TRUE(warned("E_FRAMEWORK_CONFIG_READ_FILE", fw / "dir.json"));
  EXPECT_TRUE(warned("E_FRAMEWORK_CONFIG_READ_FILE", fw / "pipe.json"));
}

// A missing configuration is tolerated but an unlistable one is not: with neither directory the
// load succeeds with nothing and logs one Error; with only languages/ it succeeds; with
// frameworks/ a plain file it fails with a READ_DIR error naming that path and logs no Error.
TEST(FrameworkConfigLoader, DirectoryProblems) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool make_frameworks_a_file;
    std::optional<std::size_t> loaded;  // nothing: the load fails
    std::string error_starts;
    std::size_t error_logs;
  };
  const std::vector<Case> cases = {
      {"neither directory", {}, false, 0u, "", 1},
      {"only languages", {{"languages/x.json", config_json("x", 1)}}, false, 1u, "", 0},
      {"frameworks cannot be listed",
       {{"languages/x.json", config_json("x", 1)}},
       true,
       std::nullopt,
       "E_FRAMEWORK_CONFIG_READ_DIR:",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [rel, text] : c.files) dir.write(rel, text);
    // A regular file named frameworks exists but cannot be listed as a directory.
    if (c.make_frameworks_a_file) dir.write("frameworks", "a file");
    CaptureSink sink;
    const auto loaded = ConfigLoader(dir.path()).load_all_configs();
    ASSERT_EQ(loaded.ok(), c.loaded.has_value());
    if (loaded) {
      EXPECT_EQ(loaded->size(), *c.loaded);
    } else {
      EXPECT_EQ(loaded.error().substr(0, c.error_starts.size()), c.error_starts);
      EXPECT_NE(loaded.error().find(quoted_path(dir.path() / "frameworks")), std::string::npos);
    }
    ASSERT_EQ(sink.count(obs::Level::Error), c.error_logs);
    if (c.error_logs) {
      // The message is compared whole, including its long run of spaces.
      EXPECT_EQ(sink.records[0].message,
                "E_FRAMEWORK_CONFIG_DIR_MISSING:" + quoted_path(dir.path()) +
                    " (frameworks/ and languages/ both absent;                  framework/language detection "
                    "will run with ZERO configs)");
    }
  }
}

TEST(FrameworkConfigLoader, QuotedPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/etc/config", "\"/etc/config\""},       {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl", "\"tab\\there\\nnl\""}, {"esc\x1b", "\"esc\\u{1b}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},       {"bad\xff", "\"bad\\xFF\""},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(quoted_path(path), want);
  }
}

// Reads the test binary's own path through /proc, so this helper needs Linux.
fs::path executable_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The working directory is process state: these run in a child.
TEST(FrameworkConfigLoader, ResolvesTheConfigurationDirectory) {
  TempDir with_config;
  fs::create_directories(with_config.path() / "config");
  TempDir without_config;
  const fs::path exe_dir = executable_dir();
  // The expected fallback when the working directory has no config: the binary's own config
  // directory if present, otherwise two levels above it.
  const fs::path fallback = fs::exists(exe_dir / "config") ? exe_dir / "config" : exe_dir / "../../config";
  for (const auto& [cwd, want] :
       {std::pair{with_config.path(), fs::path("config")}, std::pair{without_config.path(), fallback}}) {
    SCOPED_TRACE(cwd.string());
    // The child changes directory and returns the resolved path as a string, which comes back as
    // run.result.
    const auto run = run_in_child({}, [&cwd = cwd] {
      if (::chdir(cwd.c_str()) != 0) return std::string("chdir failed");
      return ConfigLoader::create().config_dir().string();
    });
    ASSERT_TRUE(run.exited_normally);
    EXPECT_EQ(run.result, want.string());
  }
}

TEST(FrameworkConfigLoader, ProcessWideListIsBuiltOnceAndLogged) {
  TempDir dir;
  dir.write("config/frameworks/low.json", config_json("low", 1));
  dir.write("config/languages/high.json", config_json("high", 9));
  dir.write("config/languages/bad.json", "[]");
  // The list is built once per process, from config/ under the working directory at the first
  // call.
  const auto run = run_in_child({{"KESTRAVO_LOCALE", "en"}}, [&] {
    if (::chdir(dir.path().c_str()) != 0) return std::string("chdir failed");
    CaptureSink sink;
    const auto first = get_framework_configs();
    // Later changes to the files are not seen.
    fs::remove_all(dir.path() / "config");
    const auto second = get_framework_configs();
    // Equal data() pointers show both calls see the same storage rather than two builds.
    std::string out = std::to_string(first.size()) + (first.data() == second.data() ? " same" : " other");
    for (const auto& c : second) out += " " + c.name;
    for (const auto& r : sink.records)
      out.append("\n").append(obs::to_string(r.level)).append(" ").append(r.message);
    return out;
  });
  ASSERT_TRUE(run.exited_normally) << run.stderr_text;
  std::vector<std::string> lines;
  // Splits the result on newlines; when no newline is left, substr takes the rest and the loop
  // ends.
  for (std::size_t start = 0;;) {
    const std::size_t nl = run.result.find('\n', start);
    lines.push_back(run.result.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // Five lines: the count and names, the Info for low, the two from languages and the closing
  // summary.
  ASSERT_EQ(lines.size(), 5u) << run.result;
  EXPECT_EQ(lines[0], "2 same high low");
  EXPECT_EQ(lines[1], "INFO Loaded config: low (" + quoted_path("config/frameworks/low.json") + ")");
  // The two files of "languages" come in the order the system lists them.
  std::vector<std::string> middle = {lines[2], lines[3]};
  std::sort(middle.begin(), middle.end());
  const std::string bad = quoted_path("config/languages/bad.json");
  EXPECT_EQ(middle[0], "INFO Loaded config: high (" + quoted_path("config/languages/high.json") + ")");
  // Compared only up to " at line", where the parser's position follows; bad.json's "[]" fails as
  // an array of the wrong length.
  EXPECT_EQ(middle[1].substr(0, middle[1].find(" at line")),
            "WARN Failed to load config file " + bad + ": E_FRAMEWORK_CONFIG_PARSE_JSON:" + bad +
                ":invalid length 0, expected struct FrameworkConfigFile with 5 elements");
  EXPECT_EQ(lines[4], "INFO Loaded 2 framework configs");
}

// When the load fails, the list is empty and only a warning is logged; the valid languages file is
// not used.
TEST(FrameworkConfigLoader, FailedLoadLeavesTheListEmpty) {
  TempDir dir;
  dir.write("config/languages/x.json", config_json("x", 1));
  dir.write("config/frameworks", "not a directory");
  const auto run = run_in_child({{"KESTRAVO_LOCALE", "en"}}, [&] {
    if (::chdir(dir.path().c_str()) != 0) return std::string("chdir failed");
    CaptureSink sink;
    std::string out = std::to_string(get_framework_configs().size());
    for (const auto& r : sink.records)
      out.append("\n").append(obs::to_string(r.level)).append(" ").append(r.message);
    return out;
  });
  ASSERT_TRUE(run.exited_normally) << run.stderr_text;
  // The first line is the list's size, 0, followed by the log lines.
  EXPECT_EQ(run.result.substr(0, 2), "0\n") << run.result;
  EXPECT_NE(run.result.find(
                "WARN Failed to load framework configs: E_FRAMEWORK_CONFIG_READ_DIR:\"config/frameworks\":"),
            std::string::npos)
      << run.result;
  EXPECT_NE(run.result.find(", using empty config"), std::string::npos) << run.result;
}

}  // namespace
}  // namespace vantrel
