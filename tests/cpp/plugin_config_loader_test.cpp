#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/plugin_config_loader/plugin_config_loader.hpp"
#include "fork_capture.hpp"

namespace fs = std::filesystem;
using namespace vantrel;

namespace {

struct Record {
  obs::Level level;
  std::string target;
  std::string message;
};

class CaptureSink : public obs::Sink {
 public:
  void span_enter(std::string_view) override {}
  void span_exit(std::string_view) override {}
  void log(obs::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard<std::mutex> lock(mu_);
    records_.push_back({level, std::string(target), std::string(message)});
  }
  std::vector<Record> records() {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }

 private:
  std::mutex mu_;
  std::vector<Record> records_;
};

class TempDir {
 public:
  TempDir() {
    std::string tpl = (fs::temp_directory_path() / "vt_cfg_XXXXXX").string();
    path_ = mkdtemp(tpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& text) const {
    fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  fs::path path_;
};

// Installs a capturing sink for the lifetime of the fixture.
class RouteLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { obs::install_sink(&sink_); }
  void TearDown() override { obs::install_sink(nullptr); }

  std::vector<std::string> names(const std::vector<RunRouteCapability>& caps) {
    std::vector<std::string> out;
    for (const auto& c : caps) out.push_back(c.name);
    return out;
  }

  CaptureSink sink_;
  TempDir dir_;
};

constexpr const char* kMinimalVcs = R"({"name": "vcs", "route": {}})";

}  // namespace

TEST(RouteCapabilities, BuiltinTableIsOneFallbackRow) {
  const auto table = builtin_run_route_capabilities();
  ASSERT_EQ(table.size(), 1u);
  const auto& g = table[0];
  EXPECT_EQ(g.name, "generic_text");
  EXPECT_TRUE(g.enabled);
  EXPECT_EQ(g.priority, 0u);
  EXPECT_TRUE(g.is_fallback);
  EXPECT_EQ(g.route.route_group, "generic");
  EXPECT_TRUE(g.route.command_keywords.empty());
  EXPECT_FALSE(g.route.command_regex.has_value());
  EXPECT_TRUE(g.route.command_arg_prefixes.empty());
  EXPECT_TRUE(g.skills.empty() && g.workspace_commands.empty() && g.run_parse_hints.empty() &&
              g.run_tool_aliases.empty() && g.run_intents.empty());
}

TEST_F(RouteLoaderTest, MissingDirectoryGivesBuiltinTable) {
  EXPECT_EQ(load_run_route_capabilities(dir_.path() / "absent"), builtin_run_route_capabilities());
  EXPECT_TRUE(sink_.records().empty());
}

TEST_F(RouteLoaderTest, OnlyRouteFileNamesAreRead) {
  // None of these names qualifies: the suffix is compared byte for byte.
  for (const char* name : {"x.json", "x_route.JSON", "route.json", "x_route.json.bak", "x-route.json"}) {
    dir_.write(name, kMinimalVcs);
  }
  EXPECT_EQ(load_run_route_capabilities(dir_.path()), builtin_run_route_capabilities());

  // The bare suffixes qualify on their own.
  dir_.write("_route.json", R"({"name": "a", "route": {}})");
  dir_.write(".route.json", R"({"name": "b", "route": {}})");
  dir_.write("c.route.json", R"({"name": "c", "route": {}})");
  auto got = names(load_run_route_capabilities(dir_.path()));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "generic_text"}));
  EXPECT_TRUE(sink_.records().empty());
}

TEST_F(RouteLoaderTest, DefaultsAndBuiltinFallbackAppended) {
  dir_.write("a_route.json", kMinimalVcs);
  const auto caps = load_run_route_capabilities(dir_.path());
  ASSERT_EQ(names(caps), (std::vector<std::string>{"vcs", "generic_text"}));
  EXPECT_TRUE(caps[0].enabled);
  EXPECT_EQ(caps[0].priority, 10u);
  EXPECT_FALSE(caps[0].is_fallback);
  EXPECT_EQ(caps[1], builtin_run_route_capabilities()[0]);
}

TEST_F(RouteLoaderTest, FileFallbackReplacesBuiltinFallback) {
  dir_.write("a_route.json", R"({"name": "vcs", "route": {}, "is_fallback": true})");
  EXPECT_EQ(names(load_run_route_capabilities(dir_.path())), (std::vector<std::string>{"vcs"}));
}

TEST_F(RouteLoaderTest, DisabledCapabilityDroppedSilently) {
  dir_.write("a_route.json", R"({"name": "vcs", "route": {}, "enabled": false})");
  EXPECT_EQ(load_run_route_capabilities(dir_.path()), builtin_run_route_capabilities());
  EXPECT_TRUE(sink_.records().empty());

  dir_.write("b_route.json", R"({"name": "other", "route": {}})");
  EXPECT_EQ(names(load_run_route_capabilities(dir_.path())),
            (std::vector<std::string>{"other", "generic_text"}));
}

TEST_F(RouteLoaderTest, SortedByPriorityStableInListingOrder) {
  dir_.write("low_route.json", R"({"name": "low", "priority": 5, "route": {}})");
  dir_.write("high_route.json", R"({"name": "high", "priority": 20, "route": {}})");
  dir_.write("zero_route.json", R"({"name": "zero", "priority": 0, "route": {}})");
  dir_.write("p1_route.json", R"({"name": "p1", "priority": 7, "route": {}})");
  dir_.write("p2_route.json", R"({"name": "p2", "priority": 7, "route": {}})");
  dir_.write("p3_route.json", R"({"name": "p3", "priority": 7, "route": {}})");

  // Equal priorities keep the order in which the directory listing yields the files.
  std::vector<std::string> equal_in_listing_order;
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    const std::string f = e.path().filename().string();
    if (f[0] == 'p') equal_in_listing_order.push_back(f.substr(0, 2));
  }
  std::vector<std::string> expected{"high"};
  expected.insert(expected.end(), equal_in_listing_order.begin(), equal_in_listing_order.end());
  // The built-in fallback comes after a file capability of the same priority.
  expected.insert(expected.end(), {"low", "zero", "generic_text"});
  EXPECT_EQ(names(load_run_route_capabilities(dir_.path())), expected);
}

TEST_F(RouteLoaderTest, BadFilesSkippedWithParseWarning) {
  struct Case {
    const char* label;
    std::string text;
    std::string expected_in_message;  // part of the reader's message, when it is fixed by the format
  };
  const std::vector<Case> cases = {
      {"negative priority", R"({"name": "x", "priority": -1, "route": {}})", ""},
      {"fractional priority", R"({"name": "x", "priority": 1.5, "route": {}})", ""},
      {"priority beyond 32 bits", R"({"name": "x", "priority": 4294967296, "route": {}})", ""},
      {"duplicate key", R"({"name": "x", "name": "y", "route": {}})", "duplicate field `name`"},
      {"duplicate key in route", R"({"name": "x", "route": {"route_group": "a", "route_group": "b"}})",
       "duplicate field `route_group`"},
      {"missing name", R"({"route": {}})", "missing field `name`"},
      {"missing route", R"({"name": "x"})", "missing field `route`"},
      {"missing arg prefix command", R"({"name": "x", "route": {"command_arg_prefixes": [{"args": []}]}})",
       "missing field `command`"},
      {"trailing text", R"({"name": "x", "route": {}} x)", ""},
      {"second value", R"({"name": "x", "route": {}} {})", ""},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       R"({"name": "x", "route": {}})",
       ""},
      {"list of capabilities", R"([{"name": "x", "route": {}}, {"name": "y", "route": {}}])", ""},
      {"skills null", R"({"name": "x", "route": {}, "skills": null})", ""},
      {"enabled as string", R"({"name": "x", "route": {}, "enabled": "true"})", ""},
      {"enabled as number", R"({"name": "x", "route": {}, "enabled": 1})", ""},
      {"route as list of wrong kind", R"({"name": "x", "route": [1]})", ""},
      {"alias value not a string", R"({"name": "x", "route": {}, "run_tool_aliases": {"gh": 1}})", ""},
      {"trailing comma", R"({"name": "x", "route": {},})", ""},
      {"comment", "// c\n{\"name\": \"x\", \"route\": {}}", ""},
      {"empty file", "", ""},
  };
  dir_.write("good_route.json", R"({"name": "good", "route": {}})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path bad = dir_.write("bad_route.json", c.text);
    const auto before = sink_.records().size();
    EXPECT_EQ(names(load_run_route_capabilities(dir_.path())),
              (std::vector<std::string>{"good", "generic_text"}));
    const auto records = sink_.records();
    ASSERT_EQ(records.size(), before + 1);
    const Record& r = records.back();
    EXPECT_EQ(r.level, obs::Level::Warn);
    EXPECT_EQ(r.target, "vantrel::plugin_config_loader");
    const std::string prefix = "E_PLUGIN_CONFIG_PARSE:\"" + bad.string() + "\":";
    EXPECT_EQ(r.message.substr(0, prefix.size()), prefix) << r.message;
    EXPECT_NE(r.message.find(" at line "), std::string::npos) << r.message;
    if (!c.expected_in_message.empty()) {
      EXPECT_NE(r.message.find(c.expected_in_message), std::string::npos) << r.message;
    }
  }
}

TEST_F(RouteLoaderTest, UnreadableEntriesSkippedWithReadWarning) {
  dir_.write("good_route.json", R"({"name": "good", "route": {}})");
  fs::create_directory(dir_.path() / "d_route.json");
  dir_.write("latin1_route.json", "{\"name\": \"caf\xE9\", \"route\": {}}");
  fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "dangling_route.json");
  // A FIFO must neither block the loader nor be read; a device would be read without end.
  ASSERT_EQ(mkfifo((dir_.path() / "fifo_route.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_.path() / "zero_route.json");

  EXPECT_EQ(names(load_run_route_capabilities(dir_.path())),
            (std::vector<std::string>{"good", "generic_text"}));
  auto records = sink_.records();
  ASSERT_EQ(records.size(), 5u);
  std::vector<std::string> messages;
  for (const auto& r : records) messages.push_back(r.message);
  std::sort(messages.begin(), messages.end());
  const std::string d = dir_.path().string();
  EXPECT_EQ(messages[0], "E_PLUGIN_CONFIG_READ:\"" + d + "/d_route.json\":Is a directory");
  EXPECT_EQ(messages[1], "E_PLUGIN_CONFIG_READ:\"" + d + "/dangling_route.json\":No such file or directory");
  EXPECT_EQ(messages[2], "E_PLUGIN_CONFIG_READ:\"" + d + "/fifo_route.json\":not a regular file");
  EXPECT_EQ(messages[3],
            "E_PLUGIN_CONFIG_READ:\"" + d + "/latin1_route.json\":stream did not contain valid UTF-8");
  EXPECT_EQ(messages[4], "E_PLUGIN_CONFIG_READ:\"" + d + "/zero_route.json\":not a regular file");
}

TEST_F(RouteLoaderTest, PathInWarningIsQuotedWithEscapes) {
  const fs::path bad = dir_.write("we\"ird\\na\tme_route.json", "{");
  EXPECT_EQ(load_run_route_capabilities(dir_.path()), builtin_run_route_capabilities());
  const auto records = sink_.records();
  ASSERT_EQ(records.size(), 1u);
  const std::string expected =
      "E_PLUGIN_CONFIG_PARSE:\"" + dir_.path().string() + "/we\\\"ird\\\\na\\tme_route.json\":";
  EXPECT_EQ(records[0].message.substr(0, expected.size()), expected) << records[0].message;
}

TEST(RouteCapabilities, ParsesEveryField) {
  const auto cap = parse_run_route_capability(R"(
    {
      "name": "vcs",
      "enabled": true,
      "priority": 4294967295,
      "route": {
        "command_keywords": ["git", "hg"],
        "command_regex": "^git",
        "command_arg_prefixes": [{"command": "git", "args": ["-C"]}, {"command": "hg"}],
        "route_group": "vcs",
        "unknown_inner": {"deep": [1, 2, {"x": null}]}
      },
      "skills": ["a", "b"],
      "workspace_commands": {"status": ["git status"], "status": ["git status -s"]},
      "run_parse_hints": {"git": {"options_with_value": ["-c", "-C"], "inline_value_prefixes": ["-c"]}, "hg": {}},
      "run_tool_aliases": {"gh": "git", "gh": "github"},
      "run_intents": {"git": {"status": "inspect", "push": "publish"}},
      "is_fallback": false,
      "unknown_outer": 1.5e300
    })");
  ASSERT_TRUE(cap.ok()) << cap.error().to_string();
  EXPECT_EQ(cap->name, "vcs");
  EXPECT_EQ(cap->priority, 4294967295u);
  EXPECT_EQ(cap->route.command_keywords, (std::vector<std::string>{"git", "hg"}));
  EXPECT_EQ(cap->route.command_regex, std::optional<std::string>("^git"));
  ASSERT_EQ(cap->route.command_arg_prefixes.size(), 2u);
  EXPECT_EQ(cap->route.command_arg_prefixes[0], (RunRouteArgPrefix{"git", {"-C"}}));
  EXPECT_EQ(cap->route.command_arg_prefixes[1], (RunRouteArgPrefix{"hg", {}}));
  EXPECT_EQ(cap->route.route_group, "vcs");
  EXPECT_EQ(cap->skills, (std::vector<std::string>{"a", "b"}));
  // Inside a map a repeated key keeps its last value.
  EXPECT_EQ(cap->workspace_commands.at("status"), (std::vector<std::string>{"git status -s"}));
  EXPECT_EQ(cap->run_tool_aliases.at("gh"), "github");
  EXPECT_EQ(cap->run_parse_hints.at("git"), (RunParseHints{{"-c", "-C"}, {"-c"}}));
  EXPECT_EQ(cap->run_parse_hints.at("hg"), RunParseHints{});
  EXPECT_EQ(cap->run_intents.at("git").at("push"), "publish");
  EXPECT_FALSE(cap->is_fallback);
}

TEST(RouteCapabilities, NullAndArrayForms) {
  struct Case {
    const char* label;
    const char* text;
    bool ok;
    const char* message;  // expected part of the error
  };
  const std::vector<Case> cases = {
      {"regex null means absent", R"({"name": "x", "route": {"command_regex": null}})", true, ""},
      {"route_group null", R"({"name": "x", "route": {"route_group": null}})", false, ""},
      {"priority null", R"({"name": "x", "route": {}, "priority": null})", false, ""},
      {"capability as array up to route", R"(["x", false, 3, {}])", true, ""},
      {"route as array", R"({"name": "x", "route": [["git"], null, [], "vcs"]})", true, ""},
      {"arg prefix as array", R"({"name": "x", "route": {"command_arg_prefixes": [["git"]]}})", true, ""},
      {"array stops before route", R"(["x", true, 3])", false,
       "expected struct RunRouteCapability with 10 elements"},
      {"array longer than record", R"(["x", true, 3, {}, [], {}, {}, {}, {}, false, 1])", false, ""},
      {"empty arg prefix array", R"({"name": "x", "route": {"command_arg_prefixes": [[]]}})", false,
       "expected struct RunRouteArgPrefix with 2 elements"},
      {"top-level string", R"("vcs")", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto got = parse_run_route_capability(c.text);
    EXPECT_EQ(got.ok(), c.ok) << (got.ok() ? std::string("parsed") : got.error().to_string());
    if (!got.ok() && *c.message) {
      EXPECT_NE(got.error().to_string().find(c.message), std::string::npos) << got.error().to_string();
    }
  }
  const auto arr = parse_run_route_capability(R"(["x", false, 3, {"route_group": "vcs"}])");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->name, "x");
  EXPECT_FALSE(arr->enabled);
  EXPECT_EQ(arr->priority, 3u);
  EXPECT_EQ(arr->route.route_group, "vcs");
  EXPECT_FALSE(arr->is_fallback);
}

namespace {

// Runs find_config_dir and resolve_config_dir with `cwd` as working directory, in a child
// process so that the test binary's own working directory is never changed.
std::pair<std::string, std::string> lookup_from(const fs::path& cwd) {
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed", ""};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int rc = 1;
    if (chdir(cwd.c_str()) == 0) {
      const std::string out = PluginConfigLoader::find_config_dir().string() + "\n" +
                              PluginConfigLoader::resolve_config_dir().string();
      rc = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
    }
    _exit(rc);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed", ""};
  const auto nl = out.find('\n');
  return {out.substr(0, nl), out.substr(nl + 1)};
}

}  // namespace

TEST(PluginConfigDir, LookupFromWorkingDirectory) {
  // The candidates next to the test executable must not exist for the results to be fixed.
  const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  if (fs::exists(exe_dir / "config/plugins") || fs::exists(exe_dir.parent_path() / "config/plugins")) {
    GTEST_SKIP() << "a config/plugins directory exists next to the test executable";
  }

  struct Case {
    const char* label;
    std::vector<std::string> dirs;   // created under the base, relative to it
    std::vector<std::string> files;  // plain files created under the base
    std::string find, resolve;
  };
  // The working directory is base/a/b, so "../../config/plugins" is base/config/plugins.
  const std::vector<Case> cases = {
      {"nothing anywhere", {}, {}, "./config/plugins", "./config"},
      {"in the working directory", {"a/b/config/plugins"}, {}, "./config/plugins", "./config"},
      {"two levels up", {"config/plugins"}, {}, "../../config/plugins", "../../config"},
      {"working directory wins",
       {"a/b/config/plugins", "config/plugins"},
       {},
       "./config/plugins",
       "./config"},
      {"plain file counts", {}, {"a/b/config/plugins"}, "./config/plugins", "./config"},
      {"one level up is not a candidate", {"a/config/plugins"}, {}, "./config/plugins", "./config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir base;
    fs::create_directories(base.path() / "a/b");
    for (const auto& d : c.dirs) fs::create_directories(base.path() / d);
    for (const auto& f : c.files) base.write(f, "");
    EXPECT_EQ(lookup_from(base.path() / "a/b"), std::make_pair(c.find, c.resolve));
  }

  // A dangling link is not an existing entry: the lookup follows links.
  TempDir base;
  fs::create_directories(base.path() / "a/b/config");
  fs::create_directories(base.path() / "config/plugins");
  fs::create_symlink(base.path() / "missing", base.path() / "a/b/config/plugins");
  EXPECT_EQ(lookup_from(base.path() / "a/b"),
            std::make_pair(std::string("../../config/plugins"), std::string("../../config")));
}

TEST_F(RouteLoaderTest, DefaultDirectoryIsTheLookedUpOne) {
  // Without a directory argument the loader reads find_config_dir(); run it from a directory
  // holding ./config/plugins with one route file, in a child process.
  dir_.write("config/plugins/v_route.json", kMinimalVcs);
  const pid_t pid = fork();
  if (pid == 0) {
    obs::install_sink(nullptr);
    if (chdir(dir_.path().c_str()) != 0) _exit(2);
    const auto caps = load_run_route_capabilities();
    _exit(caps.size() == 2 && caps[0].name == "vcs" && caps[1].name == "generic_text" ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RouteLoaderTest, ProcessTableReadsNoRouteFiles) {
  // Route files wherever the loader would look (./config/plugins of the working directory) or
  // wherever a build once was do not reach the process table: it is the built-in one, built
  // once. In a child, so that the working directory of the test process stays. (Presetting the
  // table in a fresh process is shown by vcs_routed_test.cpp.)
  dir_.write("config/plugins/v_route.json", kMinimalVcs);
  const auto child = testsupport::run_in_child({}, [&]() -> std::string {
    if (chdir(dir_.path().c_str()) != 0) return "chdir";
    const auto& first = ROUTE_CAPABILITIES_CACHE();
    if (&first != &ROUTE_CAPABILITIES_CACHE()) return "rebuilt";
    if (first != builtin_run_route_capabilities()) return "not built-in";
    // Once built, the table can no longer be preset.
    if (preset_route_capabilities_for_testing(load_run_route_capabilities(dir_.path() / "config/plugins"))) {
      return "preset after first use";
    }
    return "ok";
  });
  EXPECT_TRUE(child.exited_normally);
  EXPECT_EQ(child.result, "ok");
}
