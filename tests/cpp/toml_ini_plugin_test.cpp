#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/toml_ini_plugin/toml_ini_plugin.hpp"

using vantrel::Arena;
using vantrel::CompressResult;
using vantrel::DedupEngine;
using vantrel::DedupLimits;
using vantrel::Dictionary;
using vantrel::DictionaryEngine;
using vantrel::Slice;
using vantrel::plugins::TomlIniPlugin;

namespace {

Slice slice_of(const std::string& text) {
  Slice s;
  s.text = vantrel::CowStr::borrowed(text);
  return s;
}

std::string compress(const TomlIniPlugin& plugin, const std::string& text) {
  DictionaryEngine engine;
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;
  CompressResult r = plugin.compress(slice_of(text), {engine, dedup, arena});
  EXPECT_EQ(r.plugin, "toml_ini");
  EXPECT_EQ(r.tokens.size(), 1u);
  return r.tokens.empty() ? std::string() : r.tokens[0].text.to_string();
}

}  // namespace

TEST(TomlIniPlugin, Identity) {
  const TomlIniPlugin plugin;
  EXPECT_EQ(plugin.name(), "toml_ini");
  EXPECT_EQ(plugin.priority(), 145);
  EXPECT_EQ(plugin.min_key_lines, 3u);
  EXPECT_EQ(plugin.next_plugins(), std::vector<std::string>{"smart_path"});
}

TEST(TomlIniPlugin, ConfigLikeText) {
  struct Case {
    std::string text;
    bool config_like;
  };
  std::string late_key;
  for (int i = 0; i < 40; ++i) late_key += "prose line\n";
  late_key += "a = 1\nb = 2\nc = 3\n";
  const std::vector<Case> cases = {
      {"a = 1\nb = 2\nc = 3\n", true},
      {"a = 1\nb = 2\n", false},
      {"[server]\nport = 80\n", true},
      {"  [server.http]   # main\r\nport=80\r\n", true},
      {"[[servers]]\nport = 80\n", false},  // an array-of-tables header is no section
      {late_key, false},                    // beyond the 40th line
      {"; a = 1\n# b = 2\n  ;[s]\nc = 3\n", false},
      {"a: 1\nb: 2\nc: 3\n", false},  // colons are not assignments
  };
  const TomlIniPlugin plugin;
  for (const Case& c : cases) {
    EXPECT_EQ(TomlIniPlugin::is_config_like(c.text, 3), c.config_like) << c.text;
    const vantrel::Detection d = plugin.detect(slice_of(c.text));
    EXPECT_EQ(d.claims, c.config_like) << c.text;
    EXPECT_FLOAT_EQ(d.confidence, 0.85f) << c.text;
  }
}

// Assignments in source code look like key lines; a line no configuration file would hold
// keeps such a slice from this plugin.
TEST(TomlIniPlugin, SourceCodeIsNotClaimed) {
  const TomlIniPlugin plugin;
  struct Case {
    std::string text;
    bool matched;
  };
  const std::vector<Case> cases = {
      {"import os\nx = 1\ny = 2\nz = 3\n", false},
      {"def f():\n    a = 1\n    b = 2\n    c = 3\n", false},
      // A class body cut out of a module: indented, aligned assignments under no header, with
      // or without a comment among them, and TOML values or not.
      {"    BLACK           = 30\n    RED             = 31\n\n"
       "    # These are fairly well supported, but not part of the standard.\n"
       "    LIGHTBLACK_EX   = 90\n    LIGHTRED_EX     = 91\n",
       false},
      {"    BRIGHT    = 1\n    DIM       = 2\n    NORMAL    = 22\n    RESET_ALL = 0\n", false},
      {"\tname = \"demo\"\n\tversion = \"0.1.0\"\n\tedition = \"2021\"\n", false},
      // A module's constants in capitals under no header: single-quoted, they parse as TOML.
      {"CSI = '\\033['\nOSC = '\\033]'\nBEL = '\\a'\n", false},
      {"MAX_RETRIES = 3\nTIMEOUT = 30\nDEFAULT_HOST = \"localhost\"\n", false},
      // Keys that are words stay TOML, capitals or not; capitals under a header or a comment too.
      {"baseURL = 'https://example.org/'\nlanguageCode = 'en-us'\ntitle = 'My New Hugo Site'\n", true},
      {"[build.environment]\nNODE_VERSION = \"18\"\nNPM_FLAGS = \"--ci\"\n", true},
      // Under a section header indented keys are an INI file's layout.
      {"[colors]\n    black = 30\n    red   = 31\n", true},
      {"[package]\nname = \"demo\"\nauthors = [\n  \"ann\",\n  'bob',\n]\n[[bin]]\nname = \"x\"\n", true},
      {"; settings\n[section]\nkey = value\nother = 2\n", true},  // INI is still claimed
      {"ports = [\n  8080,\n  -1,\n  { a = 1 },\n]\nhost = \"x\"\nmode = \"y\"\n", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugin.detect(slice_of(c.text)).claims, c.matched) << c.text;
  }
}

// Listings of "name=value" pairs that are not configuration files: without a section header only
// text written and parsed as TOML is claimed.
TEST(TomlIniPlugin, KeyValueListingsAreNotClaimed) {
  const TomlIniPlugin plugin;
  struct Case {
    std::string text;
    bool matched;
  };
  const std::vector<Case> cases = {
      {"attrs==26.1.0\nblinker==1.9.0\nboto3==1.43.11\nclick==8.4.0\n", false},        // pip freeze
      {"GOARCH=\"amd64\"\nGOBIN=\"\"\nGOOS=\"linux\"\nGOPATH=\"/root/go\"\n", false},  // go env
      {"LANG=C.UTF-8\nLANGUAGE=\nLC_ALL=\nHOME=/root\n", false},                         // env
      {"; \"default\" config\n\naccess = null\nall = false\ncache = \"/root/.npm\"\n", false},
      {"name = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n", true},
      {"[env]\nGOOS=\"linux\"\n", true},  // a section header makes it configuration
      {"# staging\nLOG_LEVEL=debug\nREGION=eu\nPORT=8080\n", true},  // a commented .env file
      // A logfmt log opens its lines as key lines, with several pairs on each; a heading or a
      // comment above it makes it no configuration.
      {"# service log\ntime=2026-12-13T10:00:01Z level=info msg=\"starting\" port=8080\n"
       "time=2026-12-13T10:00:02Z level=error msg=\"query failed\" err=\"reset\"\n",
       false},
      {"[api]\nlevel=info ts=2026-12-13T10:00:01Z caller=main.go:42 msg=started\n"
       "level=warn ts=2026-12-13T10:00:02Z caller=cache.go:7 msg=\"miss ratio high\"\n",
       false},
      {"[service]\nlevel = info\nmsg = \"a value\"\n", true},  // one value per key line
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugin.detect(slice_of(c.text)).claims, c.matched) << c.text;
  }
}

TEST(TomlIniPlugin, CanonicalFormBehindTheTag) {
  const TomlIniPlugin plugin;
  const std::string text =
      "# deployment settings\n"
      "[client]\n"
      "    retries   =   3\n"
      "    path      =   'C:\\tools\\bin'\n\n\n"
      "[server]\n"
      "    port      =   8080        # http\n"
      "    host      =   \"example.internal\"\n"
      "    mask      =   0x1F\n";
  EXPECT_EQ(compress(plugin, text),
            "$TOML|\n[client]\npath = 'C:\\tools\\bin'\nretries = 3\n\n[server]\nhost = 'example.internal'\n"
            "mask = 0x1F\nport = 8080\n");
  // Without a final line break in the slice the record has none either.
  EXPECT_EQ(compress(plugin, "[t]\nalpha   =   1\nbeta    =   2\ngamma   =   3"),
            "$TOML|\n[t]\nalpha = 1\nbeta = 2\ngamma = 3");
}

// Without a section header nothing shows that the padding lining values up is only layout: the
// text stays as written rather than lose its alignment.
TEST(TomlIniPlugin, AlignmentStaysWithoutASectionHeader) {
  const TomlIniPlugin plugin;
  struct Case {
    std::string text;
    bool rewritten;
  };
  const std::vector<Case> cases = {
      {"alpha   =   1\nbeta    =   2\ngamma   =   3", false},
      {"# colour codes\nBLACK           = 30\nRED             = 31\nLIGHTMAGENTA_EX = 95\n", false},
      {"alpha.beta     =     1\ngamma     =     2\ndelta     =     3\n", false},
      {"[colors]\nBLACK           = 30\nRED             = 31\nLIGHTMAGENTA_EX = 95\n", true},
      {"# settings\nzeta = 'a long enough value'\nalpha = 1\n\n\n\n\nbeta = 2\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string out = compress(plugin, c.text);
    EXPECT_EQ(out != c.text, c.rewritten) << out;
    if (c.rewritten) {
      EXPECT_TRUE(out.starts_with("$TOML|\n")) << out;
    }
  }
}

// Under no section header a comment above "NAME=value" lines is no proof of TOML: a Makefile's
// or a shell script's assignments parse as TOML as well, and the canonical form would drop their
// comments and respell them. Such text stays as written; TOML itself, and INI or TOML under a
// header, are still rewritten.
TEST(TomlIniPlugin, CommentedAssignmentsOfOtherFormatsStayAsWritten) {
  const TomlIniPlugin plugin;
  struct Case {
    std::string text;
    bool rewritten;
  };
  const std::vector<Case> cases = {
      // CPython's installed Makefile (config-3.11-x86_64-linux-gnu/Makefile)
      {"# Modes for directories, executables and data files created by the\n"
       "# install process.  Default to user-only-writable for all file types.\n"
       "DIRMODE=\t755\nEXEMODE=\t755\nFILEMODE=\t644\n",
       false},
      {"# Makefile settings\nJOBS = 4\nVERBOSE = 0\nDEBUG = 1\nPREFIX = \"/usr/local\"\n", false},
      // a shell script's defaults, and a sourced environment file
      {"#!/bin/sh\n# defaults\nPORT=8080\nHOST=\"localhost\"\nDEBUG=true\n", false},
      {"# generated by configure\nENABLE_SHARED=1\nWITH_DTRACE=1\nHAVE_LIBZ=1\n", false},
      // TOML without a header, INI and TOML under one
      {"# project\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n", true},
      {"# settings of the staging server, kept in step with deploy.yml by hand\n[server]\nport = 8080\n"
       "host = \"example.internal\"\n",
       true},
      {"[install]\n# modes for installed files\nDIRMODE=\t755\nEXEMODE=\t755\nFILEMODE=\t644\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string out = compress(plugin, c.text);
    EXPECT_EQ(out != c.text, c.rewritten) << out;
    if (c.rewritten) {
      EXPECT_TRUE(out.starts_with("$TOML|\n")) << out;
    }
  }
}

TEST(TomlIniPlugin, UnchangedWhenTheRewriteWouldNotBeFaithfulOrShorter) {
  const TomlIniPlugin plugin;
  std::string dotted = "k";
  for (int i = 0; i < 5000; ++i) dotted += ".k";
  dotted += " = 1\nb = 2\nc = 3\n";
  for (const std::string& text : {
           std::string("[server]\nratio      =      1.10\nport = 1\n"),   // float spelling
           std::string("[server]\nlimit      =      1_000\nport = 1\n"),  // underscores
           std::string("[server]\nwhen = 1979-05-27T07:32:00.500Z      \nport = 1\n"),
           std::string("[server]\nbig = 99999999999999999999\nport = 1\n"),  // beyond 64 bits: no TOML
           std::string("[section]\nkey: value\nname = value\n"),             // INI, not TOML
           std::string("a = 1\nb = 2\nc = 3\n"),                             // not shorter
           dotted,
           std::string(50000, '['),
       }) {
    EXPECT_EQ(compress(plugin, text), text) << text.substr(0, 40);
  }
}

TEST(TomlIniPlugin, DecompressRemovesEveryTagLine) {
  const TomlIniPlugin plugin;
  const Dictionary none;
  EXPECT_EQ(plugin.decompress("$TOML|\n", none), "");
  EXPECT_EQ(plugin.decompress("$TOML|a = 1", none), "$TOML|a = 1");
  EXPECT_EQ(plugin.decompress("$TOML|\na = 1\nlog $TOML|\n$TOML|\r\n$TOML|\nb = 2", none),
            "a = 1\nlog $TOML|\n$TOML|\r\nb = 2");
  EXPECT_EQ(plugin.decompress("plain text\n", none), "plain text\n");
}

TEST(TomlIniPlugin, Normalize) {
  const TomlIniPlugin plugin;
  EXPECT_EQ(plugin.normalize("b = 1\na = 'x'\n"), "a = 'x'\nb = 1");
  EXPECT_EQ(plugin.normalize("key: value\n"), "key: value\n");
}

// A slice can end inside a document: lines after it belong to the last table of the slice,
// so a rewrite that sorts another table last is declined.
TEST(TomlIniPlugin, LastTableStaysLast) {
  const TomlIniPlugin plugin;
  const std::string reordered = "[zeta]\nx      =      1\n[alpha]\ny      =      2\n";
  EXPECT_EQ(compress(plugin, reordered), reordered);
  const std::string dotted = "alpha.beta     =     1\ngamma     =     2\ndelta     =     3\n";
  const std::string out = compress(plugin, dotted);
  EXPECT_TRUE(out == dotted || out.find('[') == std::string::npos) << out;
  EXPECT_EQ(compress(plugin, "[alpha]\ny      =      2\n[zeta]\nx      =      1\n"),
            "$TOML|\n[alpha]\ny = 2\n\n[zeta]\nx = 1\n");
}
