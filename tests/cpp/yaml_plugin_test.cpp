#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "plugins/yaml_plugin/yaml_plugin.hpp"

using vantrel::Arena;
using vantrel::CompressResult;
using vantrel::DedupEngine;
using vantrel::DedupLimits;
using vantrel::Dictionary;
using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::Slice;
using vantrel::plugins::YamlNode;
using vantrel::plugins::YamlPlugin;

namespace {

Slice slice_of(const std::string& text) {
  Slice s;
  s.text = vantrel::CowStr::borrowed(text);
  return s;
}

struct PluginRun {
  std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;

  std::string compress(const YamlPlugin& plugin, const std::string& text) {
    CompressResult r = plugin.compress(slice_of(text), {engine, dedup, arena});
    EXPECT_EQ(r.plugin, "yaml");
    EXPECT_EQ(r.tokens.size(), 1u);
    if (r.tokens.empty()) return {};
    return r.tokens[0].text.to_string();
  }
};

// The document read back, for comparing documents rather than their layout.
YamlNode read(const std::string& text) {
  auto node = YamlPlugin::parse_document(text);
  EXPECT_TRUE(node.has_value()) << text;
  return node ? *node : YamlNode{};
}

const std::string kConfig =
    "# service settings\n"
    "server:\n"
    "    host:    example.internal\n"
    "    port:    0755\n"
    "    ratio:   1.10\n"
    "    enabled: yes\n"
    "    empty:\n"
    "    multi: |\n"
    "        line one\n"
    "        line two\n"
    "    list:    [ a,  b,  c ]\n"
    "    quoted:  'single ''quoted'''\n";

// The document's scalar texts and structure, with quoted and plain strings alike (a long plain
// string comes back quoted, which reads as the same string).
std::string flatten(const YamlNode& node) {
  std::string out = node.tag;
  switch (node.kind) {
    case YamlNode::Kind::Null:
      return out + "~";
    case YamlNode::Kind::Scalar:
      return out + "<" + node.text + ">";
    case YamlNode::Kind::Sequence:
    case YamlNode::Kind::Mapping:
      out += node.kind == YamlNode::Kind::Sequence ? "[" : "{";
      for (const YamlNode& item : node.items) out += flatten(item) + ",";
      return out + "]";
  }
  return out;
}

}  // namespace

TEST(YamlPlugin, Identity) {
  const YamlPlugin plugin;
  EXPECT_EQ(plugin.name(), "yaml");
  EXPECT_EQ(plugin.priority(), 145);
  EXPECT_EQ(plugin.next_plugins(), std::vector<std::string>{"smart_path"});
  EXPECT_EQ(plugin.max_sequence_items, 50u);
  EXPECT_EQ(plugin.long_string_threshold, 100u);
  EXPECT_EQ(plugin.max_depth, 20u);
}

TEST(YamlPlugin, DetectionNeedsFourKeyLinesBeforeAnyParse) {
  const YamlPlugin plugin;
  std::string three = "name: a\nkind: b\nsize: 3\n";
  for (int i = 0; i < 17; ++i) three += "plain prose line number " + std::to_string(i) + "\n";
  const auto claim = [&](const std::string& text) {
    const vantrel::Detection d = plugin.detect(slice_of(text));
    return std::make_pair(d.claims, d.confidence);
  };
  EXPECT_EQ(claim(three), std::make_pair(false, 0.85f));
  EXPECT_EQ(claim("name: a\nkind: b\nsize: 3\nmode: fast\n"), std::make_pair(true, 0.85f));
  // The document-start line and sequence entries count; a help text's options do not.
  EXPECT_EQ(claim("---\nname: a\nkind: b\nsize: 3\n"), std::make_pair(true, 0.85f));
  EXPECT_EQ(claim("items:\n  - a\n  - b\n  - ~\n"), std::make_pair(true, 0.85f));
  EXPECT_FALSE(
      plugin
          .detect(slice_of("Usage: curl [options...] <url>\n     --abstract-unix-socket <path> Connect\n"
                           " -a, --append             Append to target file\n"
                           "     --basic              Use HTTP Basic Authentication\n"
                           " -E, --cert <certificate[:password]> Client certificate\n"))
          .claims);
  // Four key lines that do not parse (a repeated key, a second colon in a plain value).
  EXPECT_FALSE(plugin.detect(slice_of("INFO: a\nINFO: b\nWARN: c\nERROR: d\n")).claims);
  EXPECT_FALSE(plugin.detect(slice_of("a: 1\nb: x: y\nc: 3\nd: 4\n")).claims);
  // A log line's timestamp is no key: its ":" stands before a digit.
  EXPECT_FALSE(plugin
                   .detect(slice_of("2026-12-13T00:24:20.820Z info  worker: job started {\"batch\":812}\n"
                                    "2026-12-13T00:24:20.832Z info  worker: sent {\"ms\":184}\n"
                                    "2026-12-13T00:24:20.833Z warn  worker: retry scheduled\n"
                                    "2026-12-13T00:24:20.833Z info  worker: job finished\n"
                                    "    at Module.load (node:internal/modules/cjs/loader:1266:32)\n"))
                   .claims);
  // Plain "key: value" lines under "#" comments are a configuration file of its own kind (the
  // rewrite would drop the comments); with any structure of YAML's own they are YAML.
  const std::string nsswitch =
      "# /etc/nsswitch.conf\n#\npasswd:         files systemd\ngroup:          files systemd\n"
      "hosts:          files dns\nnetworks:       files\n";
  EXPECT_FALSE(plugin.detect(slice_of(nsswitch)).claims);
  EXPECT_TRUE(plugin.detect(slice_of(nsswitch + "order:\n  - files\n")).claims);
  EXPECT_TRUE(plugin.detect(slice_of(nsswitch + "quoted: \"files dns\"\n")).claims);
  // An item left empty (a diff's removed lines, a list of dashes alone) is no YAML its writer
  // meant, nor are entries whose items stand at several depths past their dashes (a diff's
  // removed lines of code); "null", "~", an item whose block stands under it and the same
  // blanks after every dash are.
  for (const char* text : {"-                    # containing only ASCII code points in the input).\n"
                           "-                    # If it does happen, turn the string into bytes\n"
                           "-                    # guaranteed not to fail.\n-        set_charset() for details.\n",
                           "-    # a comment\n-    # another comment\n-\n-    text line\n",
                           "steps:\n  - build\n  -\n  - test\n  - deploy\n", "items:\n- a\n- b\n- c\n-\n",
                           "-                        attachments.append(part)\n-                if found:\n"
                           "-                    yield from attachments\n-                    return\n"}) {
    EXPECT_FALSE(plugin.detect(slice_of(text)).claims) << text;
  }
  for (const char* text : {"items:\n- a\n- ~\n- null\n- d\n", "items:\n-\n  name: a\n  size: 1\n- name: b\n  size: 2\n",
                           "steps:\n  - build # first\n  - test\n  - deploy\n",
                           "-   name: a\n    size: 1\n-   name: b\n    size: 2\n"}) {
    EXPECT_TRUE(plugin.detect(slice_of(text)).claims) << text;
  }
  // A Debian control stanza is no YAML document.
  EXPECT_FALSE(plugin
                   .detect(slice_of("Package: protobuf-compiler\nSource: protobuf\nVersion: 3.21.12-3\n"
                                    "Architecture: amd64\nDescription: compiler\n more text\n .\n end\n"))
                   .claims);
  // Nor is Python's package metadata, whose file list would be folded into one scalar.
  EXPECT_FALSE(plugin
                   .detect(slice_of("Name: mypy\nVersion: 2.4.1\nSummary: Optional static typing\n"
                                    "Requires: pathspec\nFiles:\n  ../../../bin/mypy\n  mypy/__init__.py\n"))
                   .claims);
  EXPECT_FALSE(
      plugin.detect(slice_of("Metadata-Version: 2.1\nName: fastcsv\nVersion: 0.4.2\nLicense: MIT\n")).claims);
  EXPECT_TRUE(plugin.detect(slice_of("Name: web\nVersion: 3\nreplicas: 2\nimage: nginx\n")).claims);
  // Flat "Key: value" lines of other formats, whose layout the rewrite would not keep: a header
  // block's field names, a value folded onto the lines below its key, values set in a column.
  // Near misses on the other side: YAML's own keys, one value past an aligned-looking line, any
  // structure of YAML's own.
  struct Case {
    const char* text;
    bool claims;
  };
  const Case cases[] = {
      {"Filename: pool/main/h/haproxy/haproxy_2.6.12-1_amd64.deb\nSize: 2042876\nMD5sum: 326e27069b35\n"
       "SHA256: c8fa07420a78bfc4\n",
       false},
      {"Content-Type: text/html\nContent-Length: 512\nCache-Control: no-cache\nX-Request-Id: 7f3a\n", false},
      {"Tag: implemented-in::c, interface::daemon,\n network::server, protocol::http,\n use::proxying\n"
       "section: net\npriority: optional\nsize: 4\n",
       false},
      {"notes: first line\n\tsecond line\nkind: b\nsize: 3\nmode: fast\n", false},
      {"Architecture:                            x86_64\nCPU op-mode(s):                          32-bit, 64-bit\n"
       "Byte Order:                              Little Endian\nCPU(s):                                  8\n",
       false},
      {"name:    demo\nversion: 1\nkind:    job\nmode: fast\n", false},
      // xxd's rows: offsets for keys, the bytes and their letters for values. Once claimed as YAML.
      {"00000000: 7f45 4c46 0201 0100 0000 0000 0000 0000  .ELF............\n"
       "00000010: 0300 3e00 0100 0000 d061 0000 0000 0000  ..>......a......\n"
       "00000020: 4000 0000 0000 0000 7047 0200 0000 0000  @.......pG......\n"
       "00000030: 0000 0000 4000 3800 0d00 4000 1f00 1e00  ....@.8...@.....\n",
       false},
      {"0010: a\n0020: b\ncafe: c\nname: d\n", true},
      {"name: demo\nversion: 1\nkind: job\nmode:  fast\n", true},
      {"Name: web\nVersion: 3\nReplicas: 2\nimage_tag: nginx\n", true},
      {"Name: web\nVersion: 3\nReplicas: 2\nImage:\n  - nginx\n", true},
      {"Tag: a\nKind: b\nSize: 3\nMode:\n  sub: fast\n", true},
      // A release's notes read as one plain scalar, folded onto one line: no YAML of its own. A
      // sequence at the top is.
      {"2.91.0\n  - generic phone device\n  - metadata cleanup\n  - blank template for new icons\n"
       "  - folder for preview. #635612\n",
       false},
      {"release notes\n  - first: fixed\n  - second\n  - third\n  - fourth\n", false},
      {"- generic phone device\n- metadata cleanup\n- blank template for new icons\n- folder for preview\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plugin.detect(slice_of(c.text)).claims, c.claims);
  }
}

TEST(YamlPlugin, RewriteKeepsScalarSourceText) {
  const YamlPlugin plugin;
  PluginRun run;
  const std::string out = run.compress(plugin, kConfig);
  ASSERT_TRUE(out.starts_with("$YAML|\n")) << out;
  EXPECT_NE(out.find("port: 0755\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ratio: 1.10\n"), std::string::npos) << out;
  EXPECT_NE(out.find("enabled: yes\n"), std::string::npos) << out;
  const std::string restored = plugin.decompress(out, run.manager->snapshot());
  EXPECT_EQ(flatten(read(restored)), flatten(read(kConfig))) << restored;
}

TEST(YamlPlugin, SequencesDepthAndKeys) {
  const YamlPlugin plugin;
  PluginRun run;
  std::string seq51 = "items:\n";
  for (int i = 0; i < 51; ++i) seq51 += "        -    item" + std::to_string(i) + "\n";
  const YamlNode cut = read(plugin.decompress(run.compress(plugin, seq51), run.manager->snapshot()));
  ASSERT_EQ(cut.items.size(), 2u);
  ASSERT_EQ(cut.items[1].items.size(), 51u);
  EXPECT_EQ(cut.items[1].items[49].text, "item49");
  EXPECT_EQ(cut.items[1].items[50].text, "... 1 more elements truncated ...");

  std::string seq50 = "items:\n";
  for (int i = 0; i < 50; ++i) seq50 += "  -   item" + std::to_string(i) + "\n";
  EXPECT_EQ(flatten(read(run.compress(plugin, seq50).substr(7))), flatten(read(seq50)));

  // 22 nested mappings: the value at depth 21 is replaced.
  std::string deep;
  for (int i = 0; i < 22; ++i) deep += std::string(4 * i, ' ') + "k" + std::to_string(i) + ":\n";
  deep += std::string(4 * 22, ' ') + "leaf: 1\n";
  YamlNode node = read(run.compress(plugin, deep).substr(7));
  for (int i = 0; i < 21; ++i) node = node.items[1];
  EXPECT_EQ(node.kind, YamlNode::Kind::Scalar);
  EXPECT_EQ(node.text, "...depth limit...");

  // A key of ten bytes becomes a macro reference, one of nine stays; the order is kept.
  const std::string keys = "zzzzzzzzzz:     1\nnine_byte:      2\nalpha:          3\nbeta:           4\n";
  EXPECT_EQ(run.compress(plugin, keys), "$YAML|\n\"$M1\": 1\nnine_byte: 2\nalpha: 3\nbeta: 4\n");
}

TEST(YamlPlugin, DeclinedDocumentsComeBackUnchanged) {
  const YamlPlugin plugin;
  PluginRun run;
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  for (const std::string& text : {
           std::string("first:   1\nsecond:  2\n---\nthird:   3\nfourth:  4\n"),    // two documents
           std::string("base: &b\n  x:    1\ncopy: *b\nother:   2\nmore:    3\n"),  // anchor and alias
           std::string("key:     1\nother:   2\nkey:     3\nlast:    4\n"),         // repeated key
           std::string("plain text: with: colons\n"),
           // a line of prose after the keys is no key without a value
           std::string("alpha_key_name: 1\nbeta_key_name: 2\ngamma_key_name: 3\ndelta_key_name: 4\n\n"
                       "Then the operator wrote \"$M1x\" into the runbook.\n"),
           std::string("alpha_key_name: 1\nbeta_key_name: 2\ngamma_key_name: 3\nnested:\n  inner_key: 4\n  "
                       "prose here\n"),
           deep,  // nesting past the limit
           std::string(100000, '[') + std::string(100000, ']'),
       }) {
    EXPECT_EQ(run.compress(plugin, text), text) << text.substr(0, 40);
  }
  // Short documents whose record would be longer stay too.
  EXPECT_EQ(run.compress(plugin, "a: 1\n"), "a: 1\n");
}

// Long keys and strings holding quotes and backslashes restore to the same document.
TEST(YamlPlugin, RoundTripWithQuotesAndBackslashes) {
  const YamlPlugin plugin;
  PluginRun run;
  const std::string text =
      "\"a key with \\\"quotes\\\" and \\\\backslashes\": 1\n"
      "path: 'C:\\Users\\build\\AppData\\Local\\Temp\\" +
      std::string(70, 'q') +
      "\\say \"hi\".txt'\n"
      "plain_long_key_name: " +
      std::string(110, 'p') +
      "\n"
      "number_like_long: " +
      std::string(110, '7') +
      "\n"
      "tabbed: \"a\\tb\"\n";
  const std::string compressed = run.compress(plugin, text);
  ASSERT_TRUE(compressed.starts_with("$YAML|\n")) << compressed;
  EXPECT_NE(compressed.find("\"$M"), std::string::npos) << compressed;
  EXPECT_NE(compressed.find("\"$P"), std::string::npos) << compressed;
  // The long number stays as written: quoting it would make it a string.
  EXPECT_NE(compressed.find(std::string(110, '7')), std::string::npos) << compressed;
  const std::string restored = plugin.decompress(compressed, run.manager->snapshot());
  EXPECT_EQ(flatten(read(restored)), flatten(read(text))) << restored;
}

TEST(YamlPlugin, DecompressStripsEveryTagLine) {
  const YamlPlugin plugin;
  const Dictionary none;
  EXPECT_EQ(plugin.decompress("$YAML|\n", none), "");
  EXPECT_EQ(plugin.decompress("$YAML|", none), "$YAML|");
  EXPECT_EQ(plugin.decompress("before\n$YAML|\na: 1\nmiddle $YAML|\n$YAML|\nb: \"$M7\"\n", none),
            "before\na: 1\nmiddle $YAML|\nb: \"$M7\"\n");

  PluginRun run;
  const std::string a = "first_long_key:  1\nsecond_long_key: 2\nthird:  3\nfourth: 4\n";
  const std::string joined =
      "log line\n" + run.compress(plugin, a) + "other text\n" + run.compress(plugin, a);
  EXPECT_EQ(plugin.decompress(joined, run.manager->snapshot()),
            "log line\n\"first_long_key\": 1\n\"second_long_key\": 2\nthird: 3\nfourth: 4\nother text\n"
            "\"first_long_key\": 1\n\"second_long_key\": 2\nthird: 3\nfourth: 4\n");
}

// A record ends with the block lines its body is written in, a reference ends where the final
// pass ends it, and a value goes back as it stands: text after the record, and the user's own
// "$M1x" or a "$M2" inside a value, come back as written.
TEST(YamlPlugin, RestoresOnlyWholeReferencesWithinItsRecord) {
  const YamlPlugin plugin;
  Dictionary dictionary;
  dictionary.macros["$M1"] = "service_name";
  dictionary.paths["$P2"] = "holds $M1 itself";
  struct Case {
    std::string text;
    std::string restored;
  };
  const std::vector<Case> cases = {
      {"$YAML|\n\"$M1\": \"$M1x\"\nb: \"$P2\"\n", "\"service_name\": \"$M1x\"\nb: \"holds $M1 itself\"\n"},
      {"$YAML|\n\"$M1\": 1\n  - \"$M1\"\n-\nProse quotes \"$M1\" and \"$M1x\"\nkey: \"$M1\"\n",
       "\"service_name\": 1\n  - \"service_name\"\n-\nProse quotes \"$M1\" and \"$M1x\"\nkey: \"$M1\"\n"},
      {"$YAML|\n!!map\n\"$M1\": 2\n\nafter: \"$M1\"", "!!map\n\"service_name\": 2\n\nafter: \"$M1\""},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.decompress(c.text, dictionary), c.restored) << c.text;
}

TEST(YamlPlugin, NormalizeWritesTheDocumentInBlockStyle) {
  const YamlPlugin plugin;
  EXPECT_EQ(plugin.normalize("{a: [1, 2], b: x}"), "a:\n  - 1\n  - 2\nb: x\n");
  EXPECT_EQ(plugin.normalize("a: [\n"), "a: [\n");
}

// A slice can end inside a document (a repeated line after it is replaced by a reference and
// not sliced): the rewritten part must still line up with the lines that continue it.
TEST(YamlPlugin, RewrittenPartLinesUpWithTheRestOfTheDocument) {
  const YamlPlugin plugin;
  struct Case {
    std::string slice;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"server:\n    host:      a.example\n    port:      8080\n    mode:      fast\n",
       "    enabled:   true\n    list:\n    -   x\n"},
      {"containers:\n-   name:      web\n    image:     nginx\n    pull:      always\n",
       "    port:      80\n"},
      {"name:      web\nimage:     nginx\npull:      always\nspec:\n", "    replicas:  3\n"},
      {"items:\n    -     alpha\n    -     beta\n    -     gamma\n    -\n", "        nested:   1\n"},
  };
  for (const Case& c : cases) {
    PluginRun run;
    const std::string compressed = run.compress(plugin, c.slice);
    ASSERT_TRUE(compressed.starts_with("$YAML|\n")) << c.slice;
    const std::string restored = plugin.decompress(compressed + c.rest, run.manager->snapshot());
    EXPECT_EQ(flatten(read(restored)), flatten(read(c.slice + c.rest))) << restored;
  }
  // A block scalar at the end could go on after the slice: such a slice stays as it is.
  PluginRun run;
  const std::string literal = "name:      job\nstage:     build\nimage:     gcc\nscript: |\n  make all\n";
  EXPECT_EQ(run.compress(plugin, literal), literal);
  // It is still YAML, and claimed as such, so that it reaches no plugin made for other text.
  EXPECT_TRUE(plugin.detect(slice_of(literal)).claims);
}
