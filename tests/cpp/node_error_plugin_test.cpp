#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary/dictionary.hpp"
#include "plugins/node_error_plugin/node_error_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::Dictionary;
using vantrel::plugins::NodeErrorPlugin;

namespace {

// An Express handler failing, with frames in the application and in node_modules.
const std::string kError =
    "TypeError: Cannot read properties of undefined (reading 'email')\n"
    "    at buildReceipt (/srv/shop/src/orders/receipt.js:42:27)\n"
    "    at Object.<anonymous> (/srv/shop/src/orders/routes.js:118:19)\n"
    "    at Layer.handle [as handle_request] (/srv/shop/node_modules/express/lib/router/layer.js:95:5)\n"
    "    at next (/srv/shop/node_modules/express/lib/router/route.js:149:13)\n"
    "    at Route.dispatch (/srv/shop/node_modules/express/lib/router/route.js:119:3)\n"
    "    at process.processTicksAndRejections (node:internal/process/task_queues:95:5)\n"
    "    at new Promise (<anonymous>)\n"
    "    at Array.forEach (<anonymous>)\n";

std::string to_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

TEST(NodeErrorPlugin, Identity) {
  const NodeErrorPlugin plugin;
  EXPECT_EQ(plugin.name(), "node_error");
  EXPECT_EQ(plugin.priority(), 85);
  EXPECT_EQ(plugin.next_plugins(), std::vector<std::string>{"smart_path"});
  EXPECT_EQ(plugin.normalize(kError), kError);
  EXPECT_FALSE(plugin.unwrap(kError).has_value());
  EXPECT_FALSE(plugin.peel_document(kError).has_value());
}

TEST(NodeErrorPlugin, Detect) {
  const std::string frame = "    at run (/app/x.js:1:2)\n";
  const std::string other = "plain line\n";
  std::string four_of_ten;
  for (int i = 0; i < 4; ++i) four_of_ten += frame;
  for (int i = 0; i < 6; ++i) four_of_ten += other;
  std::string three_of_ten;
  for (int i = 0; i < 3; ++i) three_of_ten += frame;
  for (int i = 0; i < 7; ++i) three_of_ten += other;
  std::string late;  // frames after the tenth line are not looked at
  for (int i = 0; i < 10; ++i) late += other;
  for (int i = 0; i < 10; ++i) late += frame;
  std::string logged;  // a program's own lines ahead of the crash
  for (int i = 0; i < 12; ++i) logged += "2026-12-13T16:49:10.061Z sync:http GET /items/" + std::to_string(i) + " -> 200\n";
  const std::string crash = "Error: cannot load config /etc/sync/missing.json\n" + frame +
                            "    at async main (/app/x.js:12:3) {\n  [cause]: Error: ENOENT\n}\n";
  const std::string frame_line_text = frame.substr(0, frame.size() - 1);
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const std::vector<Case> cases = {
      {kError, true, 0.8f},
      {"RangeError: Invalid array length\n" + frame + other + other, true, 0.8f},
      {four_of_ten, true, 0.4f},
      {three_of_ten, false, 0.3f},
      {late, false, 0.0f},
      // A header alone: one line of one.
      {"TypeError: x is not a function", true, 1.0f},
      // Real `npm start` crash: a plain "Error:" header behind npm's banner and Node.js's excerpt,
      // frames inside Node.js and in the app after it.
      {"\n> shop-web@1.4.0 start\n> node server.js\n\nnode:internal/modules/cjs/loader:1210\n  throw err;\n"
       "  ^\n\nError: Cannot find module './config.json'\nRequire stack:\n- /tmp/cg/js/shop-web/server.js\n"
       "    at Module._resolveFilename (node:internal/modules/cjs/loader:1207:15)\n"
       "    at Module._load (node:internal/modules/cjs/loader:1038:27)\n"
       "    at Object.<anonymous> (/tmp/cg/js/shop-web/server.js:2:16)\n",
       true, 0.8f},
      // An error with a cause: the cause's header and frames are indented under the error's.
      {"    at async main (/app/x.js:12:3) {\n  [cause]: Error: ENOENT: no such file or directory\n" + frame,
       true, 0.8f},
      // A rejected promise after the program's own lines: the process ended in the error, Node.js
      // wrote its version line last.
      {logged + crash + "\nNode.js v20.20.2\n", true, 0.8f},
      {logged + crash + "\nNode.js v20.20.2", true, 0.8f},
      // Near misses: no version line at the end, a version line with no error above a frame, a
      // header that no frame follows, a line that only starts like the version line.
      {logged + crash, false, 0.0f},
      {logged + crash + "\nNode.js v20.20.2\nmore output\n", false, 0.0f},
      {logged + "Error: x\nplain line\n" + frame_line_text + "\nNode.js v20.20.2\n", false, 0.0f},
      {logged + crash + "\nNode.js version 20\n", false, 0.0f},
      {logged + "\nNode.js v20.20.2\n", false, 0.0f},
      {"", false, 0.8f},
  };
  const NodeErrorPlugin plugin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    EXPECT_FLOAT_EQ(confidence, c.confidence);
  }
}

TEST(NodeErrorPlugin, Records) {
  PluginRun run;
  struct Case {
    std::string line;
    std::string record;  // "" when the line stays as it is
  };
  const std::vector<Case> cases = {
      {"TypeError: Cannot read properties of undefined (reading 'x')",
       "$ND|EX|TypeError|Cannot read properties of undefined (reading 'x')"},
      {"    at Object.<anonymous> (/app/src/index.js:10:15)",
       "$ND|FL|4|Object.<anonymous>|" + run.engine.add_path_layered("/app/src/index.js") + "|10|15"},
      {"  at foo (file.js)", "$ND|FL|  |foo|" + run.engine.add_path_layered("file.js")},
      {"at foo (<anonymous>)", "$ND|FL||foo|<anonymous>"},
      {"    at new Promise (<anonymous>)", ""},
      {"MaxListenersExceededWarning: Possible EventEmitter memory leak",
       "$ND|EX|" + run.manager->get_or_add_package("MaxListenersExceededWarning") +
           "|Possible EventEmitter memory leak"},
      {"DeprecationWarning: x", "$ND|EX|DeprecationWarning|x"},
      {"SyntaxError: Unexpected token | in JSON", "$ND|EX|SyntaxError|Unexpected token | in JSON"},
      // The process prefix has no field: the line stays.
      {"(node:4242) UnhandledPromiseRejectionWarning: Error: boom", ""},
      // A "|" before the last field would shift the fields back.
      {"    at a|b (/app/x.js:1:2)", ""},
      {"    at run (/app/x|y.js:1:2)", ""},
      {"Error: plain errors have no class prefix", ""},
  };
  const NodeErrorPlugin plugin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Paired with a line that both ways keeps, so that the text is long enough to shrink.
    const std::string text = c.line + "\n" + std::string(200, 'x') + "\n" + c.line + "\n";
    const std::string out = run.compress(plugin, text);
    const std::string& expect = c.record.empty() ? c.line : c.record;
    if (expect.size() < c.line.size() || c.record.empty()) {
      EXPECT_EQ(out, expect + "\n" + std::string(200, 'x') + "\n" + expect + "\n");
    }
    EXPECT_EQ(run.decompress(plugin, out), text);
  }
}

TEST(NodeErrorPlugin, ErrorWithFramesInsideAndOutsideNodeModules) {
  const NodeErrorPlugin plugin;
  PluginRun run;
  const std::string out = run.compress(plugin, kError);
  EXPECT_LT(out.size(), kError.size());
  // A function part with blanks is no frame to the pattern: the line stays.
  EXPECT_NE(out.find("\n    at Layer.handle [as handle_request] (/srv/shop/node_modules/"),
            std::string::npos);
  EXPECT_EQ(out.find("/srv/shop/node_modules/express/lib/router/route.js"), std::string::npos);
  EXPECT_NE(out.find("\n$ND|FL|4|next|"), std::string::npos);
  EXPECT_NE(out.find("\n$ND|FL|4|buildReceipt|"), std::string::npos);
  EXPECT_EQ(run.decompress(plugin, out), kError);

  // "\r\n" line ends and no final line break come back as they were.
  std::string crlf = to_crlf(kError);
  crlf.resize(crlf.size() - 2);
  const std::string crlf_out = run.compress(plugin, crlf);
  EXPECT_TRUE(crlf_out.ends_with("\r\n$ND|FL|4|Array.forEach|<anonymous>"));
  EXPECT_EQ(run.decompress(plugin, crlf_out), crlf);
}

TEST(NodeErrorPlugin, DecompressTouchesOnlyItsRecords) {
  const NodeErrorPlugin plugin;
  std::string plain = "ordinary\r\nline $ND|XX|a\nno end";
  const char* data = plain.data();
  std::string back = plugin.decompress(std::move(plain), Dictionary{});
  EXPECT_EQ(back, "ordinary\r\nline $ND|XX|a\nno end");
  EXPECT_EQ(back.data(), data);

  EXPECT_EQ(plugin.decompress("$ND|EX|OnlyThree\r\n"
                              "$ND|FL|4|f\n"
                              "$ND|FL|4|f|a.js|9\n"
                              "x $ND|EX|TypeError|m\n"
                              "$ND|EX|TypeError|a|b\r\n"
                              "$ND|FL|\t|g|b.js|1|2",
                              Dictionary{}),
            "$ND|EX|OnlyThree\r\n"
            "$ND|FL|4|f\n"
            "$ND|FL|4|f|a.js|9\n"
            "x $ND|EX|TypeError|m\n"
            "TypeError: a|b\r\n"
            "\tat g (b.js:1:2)");
}
