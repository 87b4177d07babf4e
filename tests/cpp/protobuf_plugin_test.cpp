/*
 * Tests the protocol-compiler plugin through its public calls. Each case wraps raw compiler output
 * in a slice and passes it to compress with the fixture's dictionary engine, dedup engine and
 * arena, then compares the one token returned with the expected summary. Detection is checked on
 * its own over many kinds of line, at 0.9 confidence in every case shown. The dictionary engine is
 * built on the fixture's manager, so a path reference the plugin adds while compressing can be
 * fetched again through that manager and expanded by decompress from its snapshot.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/utils/lines.hpp"
#include "plugins/protobuf_plugin/protobuf_plugin.hpp"

using namespace vantrel;
using vantrel::plugins::ProtobufPlugin;

namespace {

// Only the text is filled in; every other field of the slice keeps its default.
Slice slice_of(const std::string& text) {
  Slice s;
  s.text = CowStr(text);
  return s;
}

class ProtobufTest : public ::testing::Test {
 protected:
  std::string run(const std::string& text) {
    // Every call in one test shares the fixture's members, so a path reference added by an earlier
    // call is still held by the manager for the next call and for the test's own lookups.
    CompressResult r = plugin.compress(slice_of(text), {engine, dedup, arena});
    // These checks run on every call, so each test also requires exactly one token, no metadata
    // and the plugin's own name.
    EXPECT_EQ(r.tokens.size(), 1u);
    EXPECT_FALSE(r.metadata.has_value());
    EXPECT_EQ(r.plugin, std::optional<std::string>("protobuf"));
    return r.tokens.empty() ? "<none>" : r.tokens[0].text.to_string();
  }

  static std::string warnings(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) {
      out += fmt::format(
          "api/v1/user.proto:{}:3: warning: field name \"user_Id{}\" should be lower_snake_case\n", 10 * i,
          i);
    }
    return out;
  }

  // Members are built in declaration order: manager exists before engine takes it through
  // with_manager. Placing engine above manager would hand it a manager not yet constructed.
  Arena arena;
  std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000, 1000}};
  ProtobufPlugin plugin;
};

// Summaries keep this command as their first line, ahead of the PROTOC count.
const std::string kCommand = "$ protoc -I proto --go_out=gen proto/api/v1/user.proto";

}  // namespace

// The plugin's fixed properties. normalize leaves the doubled space as it is.
TEST_F(ProtobufTest, Identity) {
  EXPECT_EQ(plugin.name(), "protobuf");
  EXPECT_EQ(plugin.priority(), 96);
  EXPECT_TRUE(plugin.next_plugins().empty());
  EXPECT_EQ(plugin.normalize("a  b"), "a  b");
}

TEST_F(ProtobufTest, Detect) {
  struct Case {
    std::string text;
    bool matched;
  };
  const Case cases[] = {
      {"libprotoc 3.21.12", true},
      {"PROTOC failed", false},
      {"a.proto:3:1: Expected \";\".", true},
      {"shop/v1/common.proto: warning: Import google/protobuf/timestamp.proto is unused.", true},
      {"build ok\n$ protoc -I proto --go_out=gen proto/a.proto\n", true},
      {"+ /usr/bin/protoc --version", true},
      {"protoc-gen-go: program not found or is not executable", true},
      {"--go_out: protoc-gen-go: Plugin failed with status code 1.", true},
      // The compiler's name or a message's words elsewhere in a line claim nothing: a package
      // list, a commit log or a diagnostic of another language.
      {"ii  rpcsvc-proto  1.4.3-1  amd64  RPC protocol compiler and definitions", false},
      {"| * 092198b Merge branch 'p21-misc': protocol-compiler and file-listing plugins", false},
      {"note: see the compiled protocol in docs/a.proto: it is old", false},
      // A manual's synopsis and a package's file list name the program without running it.
      {"SYNOPSIS\n       protoc [--cpp_out=OUT_DIR] [--java_out=OUT_DIR]\n       protoc --version\n", false},
      {"/usr/bin/protoc\n/usr/share/man/man1/protoc.1.gz\n/usr/lib/x86_64-linux-gnu/libprotoc.so.32.0.12\n", false},
      {"foo.rs: Warning: Field x is deprecated", false},
      {"foo.rs: warning: unused field x", false},
      {"Warning: field \"id\" unused", false},
      {"Type \"Foo\" is not defined.", false},
      {"plain build output\nall good", false},
      // One diagnostic among the lines of another program: the summary would drop them.
      {"h\na.proto:1:1: error\nb\nc\n", false},
      {"make[1]: Entering directory '/src'\ncc -c a.c\nproto/a.proto:3:1: Expected \";\".\nmake[1]: *** [gen] Error 1\n"
       "make: *** [all] Error 2\n",
       false},
      // The compiler's output as it comes, its report lines included.
      {"missing/dep.proto: File not found.\nbad.proto:3:1: Import \"missing/dep.proto\" was not found or had "
       "errors.\nbad.proto: \"Bar\" is not defined.\n",
       true},
      {"protoc-gen-go: running\nGenerated gen/a.pb.go\nGenerated gen/b.pb.go\n", true},
  };
  // The cases carry no names, so SCOPED_TRACE prints the input text with any failure inside the
  // loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Only matched and confidence are checked. Confidence is 0.9 for hits and misses alike, so
    // matched alone tells the cases apart.
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    EXPECT_FLOAT_EQ(confidence, 0.9f);
  }
}

TEST_F(ProtobufTest, WarningsAreCountedAndSixListed) {
  std::string expected = kCommand + "\nPROTOC: 0 errors, 10 warnings";
  for (int i = 1; i <= 6; ++i) {
    expected += fmt::format(
        "\nwarning api/v1/user.proto:{}: field name \"user_Id{}\" should be lower_snake_case", 10 * i, i);
  }
  EXPECT_EQ(run(kCommand + "\n" + warnings(10)), expected);

  // Errors after eight warnings: all counted, six warnings listed, both errors after them.
  const std::string errors =
      "api/v1/user.proto:90:1: error: \"Timestamp\" is not defined.\n"
      "api/v1/user.proto:91: error:    \"Duration\"   is not defined.\n";
  // Eight warnings then two errors: the count reads 2 errors, 8 warnings, the listing still stops
  // after user_Id6, and the errors follow in input order. The second error has no column and runs
  // of spaces in its message, yet comes out shaped like the first, spaces folded to one.
  const std::string out = run(kCommand + "\n" + warnings(8) + errors);
  EXPECT_TRUE(out.starts_with(kCommand + "\nPROTOC: 2 errors, 8 warnings\nwarning api/v1/user.proto:10:"))
      << out;
  EXPECT_TRUE(
      out.ends_with("\nwarning api/v1/user.proto:60: field name \"user_Id6\" should be lower_snake_case\n"
                    "error api/v1/user.proto:90: \"Timestamp\" is not defined.\n"
                    "error api/v1/user.proto:91: \"Duration\" is not defined."))
      << out;
}

TEST_F(ProtobufTest, ErrorFileBecomesReadablePathReference) {
  const std::string text =
      kCommand + "\n" +
      "services/billing/internal/api/proto/v2/invoice.proto:7:1: error: Import "
      "\"common.proto\" was not found or had errors.\n" +
      "services/billing/internal/api/proto/v2/invoice.proto:9:1: error: \"Money\" is not defined.\n";
  // The long directory is replaced by a reference in both error lines, while "/invoice.proto"
  // stays readable after it.
  const std::string out = run(text);
  // The manager already holds this path from the compress call, so the reference returned must be
  // the one the plugin wrote for the expectation to hold.
  const std::string ref = manager->get_or_add_path("services/billing/internal/api/proto/v2");
  EXPECT_EQ(out, kCommand + "\nPROTOC: 2 errors, 0 warnings\nerror " + ref +
                     "/invoice.proto:7: Import \"common.proto\" was not found or had errors.\nerror " + ref +
                     "/invoice.proto:9: \"Money\" is not defined.");
  // The reference comes back through decompression.
  const std::string restored = plugin.decompress(out, manager->snapshot());
  EXPECT_NE(restored.find("error services/billing/internal/api/proto/v2/invoice.proto:7: Import"),
            std::string::npos);

  // Without a dictionary the file stays as written.
  DictionaryEngine unbound;
  EXPECT_NE(ProtobufPlugin::compact_protobuf(text, unbound)
                .find("error services/billing/internal/api/proto/v2/invoice.proto:9: \"Money\""),
            std::string::npos);
}

// Output with no diagnostic keeps its first line and gains one summary line. Four Generated lines
// become "GENERATED: 4 files". A descriptor write becomes "DESCRIPTOR: files=14" from the Included
// files line, or "files=?" without one. The other lines go.
TEST_F(ProtobufTest, SummariesWithoutDiagnostics) {
  struct Case {
    std::string name, in, out;
  };
  const std::string generated =
      "protoc-gen-go: running\n"
      "Generated gen/api/v1/user.pb.go\n"
      "Generated gen/api/v1/user_grpc.pb.go\n"
      "Generated gen/api/v1/order.pb.go\n"
      "Generated gen/api/v1/order_grpc.pb.go\n";
  const std::string descriptor =
      "buf build -o out.bin (protoc compatible)\n"
      "Writing descriptor set to out.bin\n"
      "Included files: 14\n"
      "Included source info: yes\n"
      "done in 120ms with many more words to pad this out\n";
  // In the version case the version line is kept and the trailing newline is gone. The last case
  // has nothing to summarise and comes back byte for byte, newline included.
  const Case cases[] = {
      {"generated", generated, "protoc-gen-go: running\nGENERATED: 4 files"},
      {"descriptor", descriptor, "buf build -o out.bin (protoc compatible)\nDESCRIPTOR: files=14"},
      {"descriptor without count",
       "protoc --descriptor_set_out=out.bin a.proto b.proto c.proto d.proto\nWriting descriptor set to "
       "out.bin\n",
       "protoc --descriptor_set_out=out.bin a.proto b.proto c.proto d.proto\nDESCRIPTOR: files=?"},
      {"version",
       "$ protoc --version && protoc --plugin=protoc-gen-ts --ts_out=gen proto/*.proto\nlibprotoc 3.21.12\n",
       "$ protoc --version && protoc --plugin=protoc-gen-ts --ts_out=gen proto/*.proto\nlibprotoc 3.21.12"},
      {"nothing to say", "protoc ran\nall fine\n", "protoc ran\nall fine\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.in), c.out);
  }
}

// The compiler writes its errors with no level ("file:line:column: message"): every one is kept,
// with the file-level ones ("file: message").
TEST_F(ProtobufTest, ErrorsWithoutALevelSurvive) {
  const std::string text =
      "missing/dep.proto: File not found.\n"
      "bad.proto:3:1: Import \"missing/dep.proto\" was not found or had errors.\n"
      "bad.proto: \"Bar\" is not defined.\n"
      "bad.proto:6:14: Field number 1 has already been used in \"demo.User\" by field \"name\".\n"
      "bad.proto:7:12: \"Foo\" is not defined.\n"
      "bad.proto:12:36: \"Nope\" is not defined.\n";
  const std::string out = run(text);
  // Every input line, the file-level ones without a line number included, must appear verbatim, so
  // none may be reworded into the "error file:line" shape or dropped.
  for_each_line(text, [&](std::string_view line) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    return false;
  });
}

TEST_F(ProtobufTest, ErrorLinesSurvive) {
  const std::string noise =
      "Processing api/v1/user.proto\nProcessing api/v1/order.proto\nProcessing api/v1/common.proto\n";
  // A level written "Error" is no diagnostic; the line is kept as a plain error line, as is
  // any other line with an error word.
  const std::string capital = kCommand + "\n" + noise + warnings(2) + "api/v1/user.proto:5:1: Error: bad\n" +
                              noise + "protoc-gen-go: program panicked\n";
  // The Processing lines between the capitalised error line and the generator's panic are dropped,
  // since the expected tail runs straight from one to the other.
  EXPECT_TRUE(
      run(capital).ends_with("lower_snake_case\napi/v1/user.proto:5:1: Error: bad\n"
                             "protoc-gen-go: program panicked"))
      << run(capital);

  // Escapes are removed before the summary; a longer summary gives the input back.
  EXPECT_EQ(run("\x1B[31mprotoc\x1B[0m: error\n"), "\x1B[31mprotoc\x1B[0m: error\n");
  // The 44 characters compared are the 27 of "protoc --go_out=gen x.proto" with its escapes
  // removed, the newline, and the 16 of "PROTOC: 0 errors".
  EXPECT_EQ(run("\x1B[1mprotoc\x1B[0m --go_out=gen x.proto\n" + warnings(10)).substr(0, 44),
            "protoc --go_out=gen x.proto\nPROTOC: 0 errors");
}
