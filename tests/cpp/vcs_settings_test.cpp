// Settings of the version-control plugin: defaults, tool keys, override files and their layers.
// Loading reads the working directory and the environment and writes to standard error, so it
// runs in a forked child (fork_capture.hpp) inside a fresh temporary directory.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "utils/i18n/i18n.hpp"
#include "fork_capture.hpp"
#include "plugins/vcs/settings.hpp"

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::plugins;
using testsupport::EnvChanges;

namespace {

// Separators go only between words: {"a","b"} gives "a,b" and an empty vector gives "".
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ',';
    out += w;
  }
  return out;
}

// Everything the settings hold, one line per item, so that a whole state compares at once.
std::string describe(const VcsSettings& s) {
  // Every tool present in a map gets its own line, even with an empty list ("cmd svn: "). That
  // keeps a tool with no words apart from a tool that is missing.
  std::string out = fmt::format(
      "max_blank_lines={} dictionaryize_paths={} compact_leading_ws={} "
      "collapse_blank_lines={}\n",
      s.max_blank_lines, s.dictionaryize_paths, s.compact_leading_ws, s.collapse_blank_lines);
  for (const auto& [tool, words] : s.command_whitelists)
    out += fmt::format("cmd {}: {}\n", tool.as_str(), join(words));
  for (const auto& [tool, words] : s.signatures)
    out += fmt::format("sig {}: {}\n", tool.as_str(), join(words));
  return out;
}

class VcsSettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, and writing through tpl.data() is allowed
    // since C++17; the ASSERT in SetUp stops the test before any file is written when no directory
    // could be made.
    std::string tpl = (fs::temp_directory_path() / "vt_vcs_XXXXXX").string();
    ASSERT_NE(mkdtemp(tpl.data()), nullptr);
    // dir_ takes the name that mkdtemp filled in, not the template.
    dir_ = tpl;
  }
  void TearDown() override {
    // The error_code overload is used so that a failed removal in TearDown does not throw.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // rel is relative to the test's directory and may name subdirectories, which are created first.
  // An existing file is overwritten, and the returned full path is the one the loader's messages
  // quote.
  fs::path write(const std::string& rel, const std::string& text) {
    const fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any later read.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // Both strings come back from the child, so the parent can compare them after the child has
  // exited.
  struct Loaded {
    std::string settings;  // describe() of the loaded settings
    std::string stderr_text;
  };

  // VcsSettings::load() in a child working in the temporary directory. VANTREL_VCS_CONFIG is
  // unset unless `env` sets it.
  Loaded load(EnvChanges env = {}) {
    // The unset entry goes first, so any entry for the same name in `env` comes after it.
    env.insert(env.begin(), {"VANTREL_VCS_CONFIG", std::nullopt});
    // The lambda captures by reference and runs in the forked child, so chdir changes only the
    // child's working directory. A failed chdir returns a text that matches no describe() output,
    // so the comparison fails.
    const auto child = testsupport::run_in_child(env, [&]() -> std::string {
      if (::chdir(dir_.c_str()) != 0) return "chdir failed";
      return describe(VcsSettings::load());
    });
    // EXPECT rather than ASSERT, so the result is still returned and compared even when the child
    // ended abnormally.
    EXPECT_TRUE(child.exited_normally);
    return {child.result, child.stderr_text};
  }

  // Builds the expected describe() text: the defaults with one change applied. A test then states
  // only what its files should alter.
  static std::string defaults_with(const std::function<void(VcsSettings&)>& change) {
    VcsSettings s = VcsSettings::defaults();
    change(s);
    return describe(s);
  }

  fs::path dir_;
};

}  // namespace

TEST(VcsSettings, Defaults) {
  const VcsSettings s = VcsSettings::defaults();
  EXPECT_EQ(s.max_blank_lines, 1u);
  EXPECT_TRUE(s.dictionaryize_paths && s.compact_leading_ws && s.collapse_blank_lines);
  // The number of default whitelist words per tool; each of the eight tools is listed once.
  const std::vector<std::pair<VcsTool, std::size_t>> whitelist_sizes = {
      {VcsTool::Git, 23}, {VcsTool::Svn, 28}, {VcsTool::Hg, 44},     {VcsTool::P4, 35},
      {VcsTool::Cvs, 14}, {VcsTool::Bzr, 14}, {VcsTool::Fossil, 14}, {VcsTool::Darcs, 16},
  };
  // Exactly eight tools in each map, so the loop below covers every entry.
  ASSERT_EQ(s.command_whitelists.size(), 8u);
  ASSERT_EQ(s.signatures.size(), 8u);
  for (const auto& [tool, size] : whitelist_sizes) {
    SCOPED_TRACE(tool.as_str());
    // commands_for returns an optional, which is checked before it is dereferenced on the next
    // line.
    ASSERT_TRUE(s.commands_for(tool).has_value());
    EXPECT_EQ(s.commands_for(tool)->size(), size);
    EXPECT_EQ(s.signatures.at(tool).size(), 3u);
  }
  // Signatures keep their order; the P4 list is checked word by word.
  EXPECT_EQ(s.signatures.at(VcsTool::P4), (std::vector<std::string>{"perforce", "client error:", "... //"}));
  EXPECT_EQ(s.command_whitelists.at(VcsTool::Git).back(), "submodule");
  EXPECT_EQ(s.command_whitelists.at(VcsTool::P4).back(), "diff2");
  EXPECT_EQ(s.command_whitelists.at(VcsTool::Darcs).front(), "whatsnew");
}

// from_key trims surrounding white space, folds ASCII case, and accepts both long and short names.
// Empty keys, blank keys, keys with inner blanks and unknown names give no tool.
TEST(VcsSettings, ToolKeys) {
  struct Case {
    std::string key;
    std::optional<VcsTool> tool;
  };
  const std::vector<Case> cases = {
      {"git", VcsTool::Git},         {" Git\t", VcsTool::Git},   {"SUBVERSION", VcsTool::Svn},
      {"svn", VcsTool::Svn},         {"mercurial", VcsTool::Hg}, {"hg", VcsTool::Hg},
      {"Perforce", VcsTool::P4},     {"p4", VcsTool::P4},        {"cvs", VcsTool::Cvs},
      {"bazaar", VcsTool::Bzr},      {"bzr", VcsTool::Bzr},      {"fossil", VcsTool::Fossil},
      {"darcs", VcsTool::Darcs},     {"", std::nullopt},         {"  ", std::nullopt},
      {"gh", std::nullopt},          {"repo", std::nullopt},     {"g it", std::nullopt},
      {"\xC4\xB0git", std::nullopt},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(VcsTool::from_key(c.key), c.tool);
  }
  const char* names[] = {"git", "svn", "hg", "p4", "cvs", "bzr", "fossil", "darcs"};
  // Round trip over every value 0..kCount-1. names is indexed by the enum value, so its order must
  // follow Value.
  for (std::uint8_t v = 0; v < VcsTool::kCount; ++v) {
    const VcsTool tool(static_cast<VcsTool::Value>(v));
    EXPECT_EQ(tool.as_str(), names[v]);
    EXPECT_EQ(VcsTool::from_key(tool.as_str()), tool);
  }
}

// With no override file and the variable unset, loading gives the defaults and writes nothing to
// standard error.
TEST_F(VcsSettingsFiles, NoFilesGiveDefaultsSilently) {
  const auto got = load();
  EXPECT_EQ(got.settings, describe(VcsSettings::defaults()));
  EXPECT_EQ(got.stderr_text, "");
}

// The repository layer looks in config/ at the JSON candidate first, then the TOML one.
TEST_F(VcsSettingsFiles, FirstValidCandidateOfALayer) {
  // Invalid JSON, valid TOML: one report, then the TOML file applies; no "no valid" line.
  const fs::path json = write("config/vcs_plugin.json", "{\"max_blank_lines\": \"two\"}");
  write("config/vcs_plugin.toml", "max_blank_lines = 4\n");
  auto got = load();
  EXPECT_EQ(got.settings, defaults_with([](VcsSettings& s) { s.max_blank_lines = 4; }));
  // The expected message reuses read_override_file's own error text, so the parser's wording is
  // not hard-coded here.
  const auto json_error = VcsSettings::read_override_file(json);
  ASSERT_FALSE(json_error.ok());
  EXPECT_EQ(got.stderr_text,
            i18n::t3("vcs_invalid_layer_config", "repo", json.string(), json_error.error()) + "\n");

  // Valid JSON, invalid TOML: the TOML file is never looked at.
  write("config/vcs_plugin.json", "{\"max_blank_lines\": 2}");
  // Unparsable TOML; stderr stays empty because the JSON candidate already succeeded.
  write("config/vcs_plugin.toml", "max_blank_lines = [\n");
  got = load();
  EXPECT_EQ(got.settings, defaults_with([](VcsSettings& s) { s.max_blank_lines = 2; }));
  EXPECT_EQ(got.stderr_text, "");
}

// config/ is the repository layer and .vantrel/ is the local layer, applied after it.
TEST_F(VcsSettingsFiles, OnlyInvalidFilesKeepEarlierSettings) {
  write("config/vcs_plugin.toml", "dictionaryize_paths = false\n");
  const fs::path bad =
      write(".vantrel/vcs_plugin.json", "{\"compact_leading_ws\": false, \"max_blank_lines\": -1}");
  const auto got = load();
  // The repository layer applies; the local layer's only file is invalid and changes nothing.
  EXPECT_EQ(got.settings, defaults_with([](VcsSettings& s) { s.dictionaryize_paths = false; }));
  const auto err = VcsSettings::read_override_file(bad);
  ASSERT_FALSE(err.ok());
  // Two lines, in this order: the report on the file, then the layer's "no valid" line.
  EXPECT_EQ(got.stderr_text, i18n::t3("vcs_invalid_layer_config", "local", bad.string(), err.error()) + "\n" +
                                 i18n::t1("vcs_no_valid_layer_config", "local") + "\n");
}

// Three layers: config/ (repository), .vantrel/ (local), then the file named by the environment
// variable.
TEST_F(VcsSettingsFiles, LayersApplyInOrder) {
  write("config/vcs_plugin.json",
        R"({"dictionaryize_paths": true, "max_blank_lines": 3, "collapse_blank_lines": false})");
  write(".vantrel/vcs_plugin.toml", "dictionaryize_paths = false\nmax_blank_lines = 5\n");
  // An upper-case extension and an unknown key; neither makes the file invalid.
  const fs::path env_file =
      write("elsewhere/over.JSON", R"({"max_blank_lines": 7, "unknown_key": {"x": [1]}})");
  auto got = load();
  EXPECT_EQ(got.settings, defaults_with([](VcsSettings& s) {
              s.dictionaryize_paths = false;  // local beats repository
              s.max_blank_lines = 5;
              s.collapse_blank_lines = false;  // a setting no later layer names stays
            }));
  // Same files, with the environment layer added on top.
  got = load({{"VANTREL_VCS_CONFIG", env_file.string()}});
  EXPECT_EQ(got.settings, defaults_with([](VcsSettings& s) {
              s.dictionaryize_paths = false;
              s.max_blank_lines = 7;  // the environment beats both; the extension's case is ignored
              s.collapse_blank_lines = false;
            }));
  EXPECT_EQ(got.stderr_text, "");
}

TEST_F(VcsSettingsFiles, EnvironmentVariable) {
  const fs::path file = write("over.json", R"({"compact_leading_ws": false})");
  const std::string changed = defaults_with([](VcsSettings& s) { s.compact_leading_ws = false; });
  const std::string defaults = describe(VcsSettings::defaults());
  struct Case {
    std::string value;
    std::string settings;
    std::string error;  // the error text inside the message; empty: no message
  };
  // A value that is only white space is ignored, but a path with a leading blank is used as
  // written. Its error therefore shows the blank after "E_VCS_OVERRIDE_READ:". A relative path
  // resolves against the child's working directory, the test directory.
  const std::vector<Case> cases = {
      {"", defaults, ""},
      {"   \t", defaults, ""},  // white space only: ignored silently
      {file.string(), changed, ""},
      {"over.json", changed, ""},  // relative to the working directory
      {fmt::format(" {}", file.string()), defaults,
       fmt::format("E_VCS_OVERRIDE_READ: {}:No such file or directory", file.string())},  // the blank is kept
      {(dir_ / "missing.toml").string(), defaults,
       fmt::format("E_VCS_OVERRIDE_READ:{}:No such file or directory", (dir_ / "missing.toml").string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto got = load({{"VANTREL_VCS_CONFIG", c.value}});
    EXPECT_EQ(got.settings, c.settings);
    // Any error is wrapped once in the "invalid env config" message; no case falls through to a
    // layer message.
    EXPECT_EQ(got.stderr_text, c.error.empty() ? "" : i18n::t1("vcs_invalid_env_config", c.error) + "\n");
  }
}

TEST_F(VcsSettingsFiles, ReadErrors) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // expected error text; "*" and a fragment: the error contains the fragment
  };
  // The format is chosen by extension: a name with none, or a dot-file like ".json", is
  // unsupported whatever its content.
  const std::vector<Case> cases = {
      {"a.yaml", "max_blank_lines: 2\n", "Unsupported VCS config format"},
      {"a", "{}", "Unsupported VCS config format"},
      {".json", "{}", "Unsupported VCS config format"},  // a dot-file has no extension
      {"a.json", "\"x\"", "*expected struct VcsOverrideConfig"},
      {"a.json", "3", "*expected struct VcsOverrideConfig"},
      {"a.json", R"({"dictionaryize_paths": "yes"})", "*invalid type: string \"yes\", expected a boolean"},
      {"a.json", R"({"max_blank_lines": -1})", "*invalid value: integer `-1`"},
      {"a.json", R"({"max_blank_lines": 1.5})", "*invalid type: floating point"},
      {"a.json", R"({"max_blank_lines": 1, "max_blank_lines": 2})", "*duplicate field `max_blank_lines`"},
      {"a.json", R"({"signatures": {"git": ["a"], "git": ["b"]}})", "*duplicate key `git`"},
      {"a.json", R"({"signatures": ["git"]})", "*invalid type: sequence, expected a map"},
      {"a.json", R"({"signatures": {"git": "on branch"}})", "*invalid type: string"},
      {"a.json", R"({"signatures": {"git": [1]}})", "*invalid type: integer `1`"},
      {"a.json", "{} {}", "*trailing characters"},
      {"a.json", "{\"max_blank_lines\": 2,}", "*"},
      {"a.toml", "max_blank_lines = -1\n",
       "*invalid value: integer `-1`, expected u64 for key `max_blank_lines`"},
      {"a.toml", "max_blank_lines = 1.0\n", "*invalid type: floating point, expected u64"},
      {"a.toml", "collapse_blank_lines = \"no\"\n", "*invalid type: string, expected a boolean"},
      {"a.toml", "max_blank_lines = 1\nmax_blank_lines = 2\n", "*line 2"},
      {"a.toml", "[signatures]\ngit = \"x\"\n", "*expected a sequence for key `signatures.git`"},
      {"a.toml", "signatures = [\"git\"]\n", "*invalid type: array, expected a map"},
      {"a.toml", "[signatures]\ngit = [\"a\", 2]\n", "*invalid type: integer, expected a string"},
      {"a.toml", "x = \n", "*line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.text);
    // All cases reuse the name "a.json" or "a.toml", so each file is removed at the end of its
    // iteration.
    const fs::path p = write(c.name, c.text);
    const auto got = VcsSettings::read_override_file(p);
    ASSERT_FALSE(got.ok());
    // A lone "*" gives an empty fragment, which every error contains; that case only requires the
    // read to fail.
    if (c.error.starts_with('*')) {
      EXPECT_NE(got.error().find(c.error.substr(1)), std::string::npos) << got.error();
    } else {
      EXPECT_EQ(got.error(), c.error);
    }
    fs::remove(p);
  }

  // A directory under a candidate's name exists, and its read fails with the system's text.
  fs::create_directories(dir_ / "config/vcs_plugin.json");
  const auto dir_read = VcsSettings::read_override_file(dir_ / "config/vcs_plugin.json");
  ASSERT_FALSE(dir_read.ok());
  EXPECT_EQ(dir_read.error(),
            fmt::format("E_VCS_OVERRIDE_READ:{}:Is a directory", (dir_ / "config/vcs_plugin.json").string()));
  // A failed read in the only candidate leaves the defaults in place and is reported on stderr.
  const auto got = load();
  EXPECT_EQ(got.settings, describe(VcsSettings::defaults()));
  EXPECT_NE(got.stderr_text.find("E_VCS_OVERRIDE_READ:"), std::string::npos) << got.stderr_text;
}

TEST_F(VcsSettingsFiles, FifoUnderAnOverrideNameDoesNotStall) {
  // A FIFO (or a device) under an override file's name would block every call of the module,
  // or feed it without end; it is reported as invalid and the next candidate is read.
  fs::create_directories(dir_ / "config");
  const fs::path fifo = dir_ / "config/vcs_plugin.json";
  // Mode 0600 limits the FIFO to its owner; if it cannot be made, the test stops here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The next candidate of the same layer, which must still be read after the FIFO is rejected.
  write("config/vcs_plugin.toml", "max_blank_lines = 9\n");
  const auto got = load();
  EXPECT_EQ(got.settings, defaults_with([](VcsSettings& s) { s.max_blank_lines = 9; }));
  EXPECT_EQ(got.stderr_text,
            i18n::t3("vcs_invalid_layer_config", "repo", fifo.string(),
                     fmt::format("E_VCS_OVERRIDE_READ:{}:not a regular file", fifo.string())) +
                "\n");
}

// Loading keeps nothing between calls: each load sees the files as they are at that moment.
TEST_F(VcsSettingsFiles, FilesAreReadAtEveryLoad) {
  const fs::path file = write("config/vcs_plugin.json", R"({"max_blank_lines": 2})");
  // All three loads run in one child, so only the file changes between them.
  const auto child = testsupport::run_in_child({{"VANTREL_VCS_CONFIG", std::nullopt}}, [&]() -> std::string {
    if (::chdir(dir_.c_str()) != 0) return "chdir failed";
    const std::size_t first = VcsSettings::load().max_blank_lines;
    // trunc replaces the content, so the second load reads 3.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << R"({"max_blank_lines": 3})";
    const std::size_t second = VcsSettings::load().max_blank_lines;
    // With the file gone, the third load falls back to the default of 1, giving "2 3 1".
    fs::remove(file);
    const std::size_t third = VcsSettings::load().max_blank_lines;
    return fmt::format("{} {} {}", first, second, third);
  });
  EXPECT_EQ(child.result, "2 3 1");
  EXPECT_EQ(child.stderr_text, "");
}

// JSON null counts as absent, and keys no field knows are ignored; both formats must give the same
// config.
TEST_F(VcsSettingsFiles, ValuesReadFromBothFormats) {
  const std::string json = R"({
    "dictionaryize_paths": false, "compact_leading_ws": null, "collapse_blank_lines": false,
    "max_blank_lines": null, "command_whitelists": {"svn": ["ST", " up "]}, "signatures": null,
    "replace_command_whitelists": null, "replace_signatures": false, "extra": [1, {"a": null}]
  })";
  const std::string toml = R"(
dictionaryize_paths = false
collapse_blank_lines = false
replace_signatures = false
extra = { a = 1 }
[command_whitelists]
svn = ["ST", " up "]
)";
  // Fields left unset stay empty, which is what the JSON nulls and the missing TOML keys must
  // produce.
  VcsOverrideConfig expected;
  expected.dictionaryize_paths = false;
  expected.collapse_blank_lines = false;
  // Words are stored as written: case and blanks inside the list are kept.
  expected.command_whitelists = {{"svn", {"ST", " up "}}};
  for (const auto& [name, text] : {std::pair{"a.json", json}, std::pair{"b.toml", toml}}) {
    SCOPED_TRACE(name);
    const auto got = VcsSettings::read_override_file(write(name, text));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->dictionaryize_paths, expected.dictionaryize_paths);
    EXPECT_EQ(got->compact_leading_ws, expected.compact_leading_ws);
    EXPECT_EQ(got->collapse_blank_lines, expected.collapse_blank_lines);
    EXPECT_EQ(got->max_blank_lines, expected.max_blank_lines);
    EXPECT_EQ(got->command_whitelists, expected.command_whitelists);
    EXPECT_EQ(got->signatures, expected.signatures);
    EXPECT_FALSE(got->replace_command_whitelists);
    EXPECT_FALSE(got->replace_signatures);
  }
  // 18446744073709551615 is 2^64-1, the largest u64, and is accepted.
  const auto big =
      VcsSettings::read_override_file(write("c.json", R"({"max_blank_lines": 18446744073709551615})"));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->max_blank_lines, 18446744073709551615u);
}

TEST(VcsSettings, ApplyingOverrides) {
  struct Case {
    const char* name;
    std::function<void(VcsOverrideConfig&)> config;
    std::function<void(VcsSettings&)> expected;
    // Example: {"vcs_unknown_tool_signatures", "glab"} means one t1 message with key glab.
    std::vector<std::string> unknown_keys;  // (message key, file key) pairs, flattened
  };
  const std::vector<Case> cases = {
      {"unknown keys reported, words kept as written",
       [](VcsOverrideConfig& c) {
         // " Git " trims to Git and replaces only its list; "gh" names no tool and is reported.
         c.command_whitelists = {{"gh", {"pr"}}, {" Git ", {"status"}}};
       },
       [](VcsSettings& s) { s.command_whitelists[VcsTool::Git] = {"status"}; },
       {"vcs_unknown_tool_whitelist", "gh"}},
      {"replace signatures only",
       [](VcsOverrideConfig& c) { c.replace_signatures = true; },
       [](VcsSettings& s) { s.signatures.clear(); },
       {}},
      {"replace whitelists, one empty list",
       [](VcsOverrideConfig& c) {
         // Replacing drops every default list, so svn with an empty list is the only entry left.
         c.replace_command_whitelists = true;
         c.command_whitelists = {{"svn", {}}};
       },
       [](VcsSettings& s) {
         s.command_whitelists = {{VcsTool::Svn, {}}};
       },
       {}},
      {"unknown signature key, others applied",
       [](VcsOverrideConfig& c) {
         // "x" is reported even though its list is empty; max_blank_lines 0 is applied.
         c.signatures = {{"glab", {"x"}}, {"mercurial", {"hg!"}}, {"x", {}}};
         c.max_blank_lines = 0;
       },
       [](VcsSettings& s) {
         s.signatures[VcsTool::Hg] = {"hg!"};
         s.max_blank_lines = 0;
       },
       {"vcs_unknown_tool_signatures", "glab", "vcs_unknown_tool_signatures", "x"}},
      {"two keys of one tool: byte order decides, the later key wins",
       [](VcsOverrideConfig& c) {
         // "hg" sorts before "mercurial" byte by byte, so mercurial's list is applied last and is
         // the one kept.
         c.command_whitelists = {{"hg", {"a"}}, {"mercurial", {"b"}}};
       },
       [](VcsSettings& s) { s.command_whitelists[VcsTool::Hg] = {"b"}; },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // apply_overrides may write to stderr, so it runs in a child whose stderr is captured.
    const auto child = testsupport::run_in_child({}, [&] {
      VcsSettings s = VcsSettings::defaults();
      VcsOverrideConfig config;
      c.config(config);
      s.apply_overrides(std::move(config));
      return describe(s);
    });
    VcsSettings expected = VcsSettings::defaults();
    c.expected(expected);
    EXPECT_EQ(child.result, describe(expected));
    std::string messages;
    // i + 1 < size walks the flattened pairs two at a time.
    for (std::size_t i = 0; i + 1 < c.unknown_keys.size(); i += 2) {
      messages += i18n::t1(c.unknown_keys[i], c.unknown_keys[i + 1]) + "\n";
    }
    EXPECT_EQ(child.stderr_text, messages);
  }

  // Run in this process; there are no unknown keys here, so nothing is written to stderr.
  VcsSettings s = VcsSettings::defaults();
  VcsOverrideConfig config;
  config.replace_command_whitelists = true;
  config.command_whitelists = {{"svn", {}}};
  s.apply_overrides(std::move(config));
  // After a replace, a tool without a list gives no value at all, not an empty list.
  EXPECT_FALSE(s.commands_for(VcsTool::Git).has_value());
  ASSERT_TRUE(s.commands_for(VcsTool::Svn).has_value());
  EXPECT_TRUE(s.commands_for(VcsTool::Svn)->empty());
}

VANTREL_FRESH_PROCESS_SUITE(VcsSettingsGerman);

// Runs the VcsSettingsGerman tests in a new process with KESTRAVO_LOCALE set to "de", and passes
// only if they pass there.
TEST(VcsSettingsLanguage, RunsInAFreshProcess) {
  const auto run = testsupport::run_suite_in_fresh_process("VcsSettingsGerman", {{"KESTRAVO_LOCALE", "de"}});
  EXPECT_TRUE(testsupport::fresh_run_passed(run)) << run.result << run.stderr_text;
}

// The messages come from the catalogs, in the interface language, which is fixed once per
// process: hence a fresh process with a German interface.
using VcsSettingsGerman = VcsSettingsFiles;

TEST_F(VcsSettingsGerman, InvalidLayerAndUnknownKey) {
  // In the ordinary run this test is skipped; it only runs inside the fresh process started above.
  if (!testsupport::in_fresh_process("VcsSettingsGerman")) GTEST_SKIP() << "needs a fresh process";
  // "[]" is valid JSON of the wrong shape, so the repository layer has no valid file.
  const fs::path bad = write("config/vcs_plugin.json", "[]");
  // The local file is valid, but its key "gh" names no tool, which adds the last message.
  write(".vantrel/vcs_plugin.toml", "[signatures]\ngh = [\"x\"]\n");
  const auto got = load();
  // The messages come in layer order: the repository's two lines, then the local unknown key. The
  // parser's own error text stays in English inside the German message.
  EXPECT_EQ(got.stderr_text,
            fmt::format("[vantrel:vcs] ungültige repo-Konfiguration {}: invalid length 0, expected struct "
                        "VcsOverrideConfig with 8 elements at line 1 column 2\n"
                        "[vantrel:vcs] keine gültige repo vcs_plugin-Konfiguration gefunden; bisherige "
                        "Standardwerte/Überschreibungen werden verwendet\n"
                        "[vantrel:vcs] unbekannter VCS-Werkzeugschlüssel in signatures: gh\n",
                        bad.string()));
}
