/*
 * Checks render_document, which turns a serialized document into plain text: the tokens as
 * written, then an empty line and one "key value" line for each dictionary entry the text names.
 * The doc helper wraps a tokens array in a complete JSON document with a fixed metadata block. The
 * second test requires render_document to refuse the same inputs as from_str, with the same
 * message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/model_text.hpp"
#include "core/document/serialize.hpp"

using namespace vantrel;

namespace {

const std::string kMeta =
    R"({"original_size":1,"compressed_size":2,"original_tokens":3,"compressed_tokens":4,"token_savings":5,)"
    R"("compression_ratio":0.5,"token_ratio":1.0,"slice_count":6,"processing_time_ms":7})";

// A document of these tokens, with the given members of the dictionary (the others empty).
std::string doc(const std::string& tokens, const std::string& paths = "{}", const std::string& macros = "{}",
                const std::string& more = "") {
  std::string dictionary = R"({"paths":)" + paths + R"(,"packages":{},"macros":)" + macros +
                           R"(,"files":{},"directories":{},"flags":{},"custom":{},"aliases":{}})";
  // A full dictionary passed in more replaces the built one, so paths and macros are then ignored.
  if (!more.empty()) dictionary = more;
  return R"({"tokens":)" + tokens + R"(,"dictionary":)" + dictionary + R"(,"metadata":)" + kMeta + "}";
}

struct Case {
  const char* name;
  std::string document;
  std::string expected;
};

}  // namespace

// Named entries follow the text after an empty line, and a line end is added first if the text
// lacks one. Entries named only by other entries are followed too, and an entry that names itself
// is written once. Entries come in the dictionary's table order, and within a table by number, so
// $M2 comes before $M10. A reference followed by a digit or underscore names nothing, and neither
// does a key missing from the dictionary. Unnamed entries are left out, including those in files,
// aliases and custom tables.
TEST(ModelText, JoinsTokensAsWrittenThenTheEntriesTheyName) {
  const std::vector<Case> cases = {
      {"nothing named: the text alone, no line end added", doc(R"([{"Text":"a $HOME b"}])"), "a $HOME b"},
      {"a reference token, then an empty line and its entry",
       doc(R"([{"Text":"x\n"},{"DictRef":"$M1"},{"Text":"\ny\n"}])", "{}", R"({"$M1":"long line"})"),
       "x\n$M1\ny\n\n$M1 long line\n"},
      {"a text without a line end gets one before the empty line",
       doc(R"([{"Text":"cc "},{"DictRef":"$P1"}])", R"({"$P1":"/usr/lib"})"), "cc $P1\n\n$P1 /usr/lib\n"},
      {"a counted reference stays counted, its entry is written once",
       doc(R"([{"DictRef":"$M1×3"},{"Text":"\n"},{"DictRef":"$M1"}])", "{}", R"({"$M1":"v"})"),
       "$M1×3\n$M1\n\n$M1 v\n"},
      {"a reference written inside a text names its entry", doc(R"([{"Text":"see $P2/x.c\n"}])",
                                                                R"({"$P2":"/src"})"),
       "see $P2/x.c\n\n$P2 /src\n"},
      {"entries named only by other entries are written, a ring ends",
       doc(R"([{"Text":"$M1\n"}])", R"({"$P1":"/opt/$M1"})", "",
           R"({"paths":{"$P1":"/opt/$M1"},"packages":{},"macros":{"$M1":"$C1 -O2 $M1"},"files":{},)"
           R"("directories":{"$D1":"/usr"},"flags":{"$C1":"$D1/bin/cc"},"custom":{},"aliases":{}})"),
       "$M1\n\n$M1 $C1 -O2 $M1\n$D1 /usr\n$C1 $D1/bin/cc\n"},
      {"entries no one names, custom tables, files and aliases are left out",
       doc(R"([{"Text":"$M2\n"}])", "", "",
           R"({"paths":{"$P1":"/a"},"packages":{},"macros":{"$M1":"one","$M2":"two"},"files":{"f":"x"},)"
           R"("directories":{},"flags":{},"custom":{"literal_tags":{"web_log":""}},"aliases":{"a":"b"}})"),
       "$M2\n\n$M2 two\n"},
      {"kinds in the dictionary's order, numbers in order within one",
       doc(R"([{"Text":"$M10 $C1 $M2 $D1 $PK1 $P3\n"}])", "", "",
           R"({"paths":{"$P3":"p"},"packages":{"$PK1":"k"},"macros":{"$M10":"ten","$M2":"two"},"files":{},)"
           R"("directories":{"$D1":"d"},"flags":{"$C1":"c"},"custom":{},"aliases":{}})"),
       "$M10 $C1 $M2 $D1 $PK1 $P3\n\n$P3 p\n$PK1 k\n$M2 two\n$M10 ten\n$D1 d\n$C1 c\n"},
      {"a value that ends a line gets no second line end",
       doc(R"([{"DictRef":"$M1"},{"DictRef":"$M2"}])", "{}", R"({"$M1":"a\n","$M2":"b\r\n"})"),
       "$M1$M2\n\n$M1 a\n$M2 b\r\n"},
      {"a marker is its value", doc(R"([{"Marker":{"kind":"StackFrame","value":"at f()\n"}}])"), "at f()\n"},
      {"a reference that runs into the text after it names nothing",
       doc(R"([{"Text":"$M12026-12-13 $P1_x\n"}])", R"({"$P1":"/a"})", R"({"$M1":"v"})"),
       "$M12026-12-13 $P1_x\n"},
      {"a reference token not in the dictionary stays as written", doc(R"([{"DictRef":"$P99"}])"), "$P99"},
      {"an empty document is empty", doc("[]"), ""},
  };
  for (const Case& c : cases) {
    const auto rendered = render_document(c.document);
    // ASSERT stops the case before a failed result is dereferenced.
    ASSERT_TRUE(rendered.ok()) << c.name << ": " << rendered.error().to_string();
    EXPECT_EQ(*rendered, c.expected) << c.name;
  }
}

// The inputs are empty text, text that is not JSON, a document with no dictionary or metadata, a
// DictRef of the wrong type, a lone surrogate escape, and text trailing after the document.
TEST(ModelText, RefusesWhatTheRestoreRefusesWithItsMessage) {
  const std::vector<std::string> documents = {
      "",
      "not json",
      R"({"tokens":[{"Text":"a"}]})",
      doc(R"([{"DictRef":5}])"),
      doc(R"([{"Text":"\ud800"}])"),
      doc(R"([{"Text":"a"}])") + "x",
  };
  for (const std::string& document : documents) {
    const auto rendered = render_document(document);
    ASSERT_FALSE(rendered.ok()) << document;
    const auto read = from_str(document);
    ASSERT_FALSE(read.ok()) << document;
    // Both calls must fail, and their messages must also match exactly.
    EXPECT_EQ(rendered.error().to_string(), read.error().to_string()) << document;
  }
}
