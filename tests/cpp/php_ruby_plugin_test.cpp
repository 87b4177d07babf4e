/*
 * Tests a PHP and Ruby error plugin on four things: its fixed identity values, which slices it
 * claims and with what confidence, how compression strips tags from error pages, and how
 * normalization masks request ids. Detection covers PHP CLI errors, Ruby frames, Laravel and
 * Monolog logs, and Whoops or Symfony style pages. Every compression goes through the run helper,
 * which builds a fresh context per call, so cases share no dictionary or dedup state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/php_ruby_plugin/php_ruby_plugin.hpp"

using namespace vantrel;
using vantrel::plugins::PhpRubyPlugin;

namespace {

// Sets only the slice's text; every other field keeps its default, which is all these checks need.
Slice slice_of(const std::string& text) {
  Slice s;
  s.text = CowStr(text);
  return s;
}

std::string run(const PhpRubyPlugin& plugin, const std::string& text) {
  Arena arena;
  DictionaryEngine engine;
  DedupEngine dedup{DedupLimits{3, 1000, 1000}};
  CompressResult r = plugin.compress(slice_of(text), {engine, dedup, arena});
  EXPECT_EQ(r.tokens.size(), 1u);
  EXPECT_FALSE(r.metadata.has_value());
  EXPECT_EQ(r.plugin, std::optional<std::string>("php_ruby"));
  return r.tokens.empty() ? "<none>" : r.tokens[0].text.to_string();
}

// Holds no markup at all, so compression has to hand it back byte for byte.
const std::string kPhpCli =
    "PHP Fatal error:  Uncaught Error: Call to undefined function foo() in /var/www/app/index.php:12\n"
    "Stack trace:\n"
    "#0 {main}\n"
    "  thrown in /var/www/app/index.php on line 12\n";

// storage/logs/laravel.log: Monolog's line format, an exception's trace in its context.
const std::string kLaravelLog =
    "[2026-12-13 10:00:01] production.INFO: GET /orders/42/show {\"user_id\":7} \n"
    "[2026-12-13 10:00:02] production.ERROR: Order 42 not found {\"userId\":7,\"exception\":\"[object] "
    "(App\\\\Services\\\\OrderNotFound(code: 404): Order 42 not found at "
    "/var/www/html/app/Services/OrderRepository.php:12)\n"
    "[stacktrace]\n"
    "#0 /var/www/html/app/Http/Controllers/OrderController.php(12): App\\\\Services\\\\OrderRepository->find()\n"
    "#1 [internal function]: App\\\\Http\\\\Controllers\\\\OrderController->show()\n"
    "#2 /var/www/html/public/index.php(42): Illuminate\\\\Routing\\\\Route->run()\n"
    "#3 {main}\n"
    "\"} \n"
    "[2026-12-13 10:00:03] production.WARNING: Template <div class=\"price\"> has no total {\"view\":\"cart\"} \n";

// Each line end survives tag stripping, so a line made only of tags leaves a bare "\n" behind. For
// example, "<html>\n<head>\n" becomes "\n\n".
const std::string kWhoopsPage =
    "<!DOCTYPE html>\n<html>\n<head>\n<title>Whoops! There was an error.</title>\n</head>\n"
    "<body>\n<div class=\"exception-message\">SQLSTATE[HY000] [2002] Connection refused</div>\n"
    "<div class=\"frame\"><span class=\"frame-file\">app/Http/Kernel.php</span>:<span>128</span></div>\n"
    "</body>\n</html>\n";

}  // namespace

// Decompression returns its input unchanged, tags included, even with an empty dictionary.
TEST(PhpRubyPlugin, Identity) {
  PhpRubyPlugin p;
  EXPECT_EQ(p.name(), "php_ruby");
  EXPECT_EQ(p.priority(), 85);
  EXPECT_TRUE(p.strip_tags);
  EXPECT_EQ(p.next_plugins(), std::vector<std::string>{"smart_path"});
  EXPECT_EQ(p.decompress("<div>x</div>", Dictionary{}), "<div>x</div>");
}

TEST(PhpRubyPlugin, Detect) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  // Confidence is only compared for matched cases. An error marker gives 0.9 and a page marker
  // gives 0.95; where both appear, the error marker wins, as the Whoops-plus-"Fatal error" case
  // shows.
  const Case cases[] = {
      {kPhpCli, true, 0.9f},
      {"PHP Stack trace:\nPHP   1. {main}() /app/x.php:0", true, 0.9f},
      {"ActionView::Template::Error (undefined method `name' for nil):", true, 0.9f},
      {"app/models/user.rb:42:in `save'", true, 0.9f},
      {"rake aborted!\nDon't know how to build task 'db:migrte'", true, 0.9f},
      {kWhoopsPage, true, 0.95f},
      {"<h1 class=\"exception_title\">Oops</h1>", true, 0.95f},
      {"<div class=\"sf-stacktrace\">", true, 0.95f},
      // An error marker outranks a page marker in the same slice.
      {"<title>Whoops! There was an error.</title>\nFatal error: boom", true, 0.9f},
      {"x.rb:1:in `m' at the very start", true, 0.9f},
      // A Ruby frame opens its line; the file named in another format's line is no claim.
      {"\tfrom inventory.rb:7:in `reserve'", true, 0.9f},
      {"actionpack (7.1.3) lib/abstract_controller/base.rb:224:in `process_action'", true, 0.9f},
      {"E, [2026-12-13T00:40:37 #1408] ERROR -- orders: /usr/lib/ruby/json/common.rb:216:in `parse'", false, 0.0f},
      {"see config.rb: it holds the settings", false, 0.0f},
      // The frames a Ruby Logger line writes out belong to the application's log.
      {"E, [2026-12-13T00:40:37.034674 #1408] ERROR -- orders: bad payload\n"
       "/usr/lib/ruby/3.1.0/json/common.rb:216:in `parse'\n/app/orders.rb:9:in `<main>'\n",
       false, 0.0f},
      {"I, [2026-12-13T00:40:37 #1408]  INFO -- orders: start\nActionView::Template::Error (boom):", true, 0.9f},
      {"Deploy log, [note] see below\n/app/orders.rb:9:in `<main>'\n", true, 0.9f},
      {"sf-stacktrace", true, 0.95f},
      {"<div class=\"sf-stackt", false, 0.0f},
      {"rb: x.rb; Whoops! exception-title sf_stacktrace", false, 0.0f},
      {"fatal error: lowercase is not PHP", false, 0.0f},
      // A Laravel log, its lines nearly all its own; Monolog's ISO time too.
      {kLaravelLog, true, 0.9f},
      {"[2026-12-13T10:00:01.123456+00:00] app.ERROR: Queue worker stopped [] []\n"
       "[2026-12-13T10:00:02.000001+00:00] app.INFO: Queue worker started [] []\n",
       true, 0.9f},
      // Near misses: no channel before the level, a lone head among other lines, a trace with no
      // entry heading it, a Markdown list.
      {"[2026-12-13 10:00:01] ERROR: Queue worker stopped\n[2026-12-13 10:00:02] INFO: started\n", false, 0.0f},
      {"[2026-12-13 10:00:01] production.ERROR: boom\nplain line one\nplain line two\nplain three\n", false,
       0.0f},
      {"[stacktrace]\n#0 /var/www/html/app/X.php(3): f()\n#1 {main}\n", false, 0.0f},
      {"#1 first item\n#2 second item\n[2026-12-13 10:00:01] notes.INFO: see list\n", false, 0.0f},
      {"plain log line\nanother", false, 0.0f},
  };
  PhpRubyPlugin p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The third field, the note, is not checked here.
    const auto [matched, confidence, note] = p.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    if (c.matched) {
      EXPECT_FLOAT_EQ(confidence, c.confidence);
    }
  }
}

// Only text read as a page loses its tags. CLI output and a log that quotes markup both come back
// whole.
TEST(PhpRubyPlugin, CompressStripsTagsOfPagesOnly) {
  PhpRubyPlugin p;
  EXPECT_EQ(run(p, kPhpCli), kPhpCli);
  EXPECT_EQ(run(p, kWhoopsPage),
            "\n\n\nWhoops! There was an error.\n\n\nSQLSTATE[HY000] [2002] Connection refused\n"
            "app/Http/Kernel.php:128\n\n\n");
  struct Case {
    std::string in, out;
  };
  // Stripping removes every span from "<" to the next ">", even inside prose. For example,
  // "<div>if a < b and c > d</div>" drops "<div>", then "< b and c >", then "</div>", leaving "if
  // a  d" with two blanks.
  const Case cases[] = {
      {"Fatal error: x\n<div class=\"a\">msg</div>", "Fatal error: x\nmsg"},   // "<div" without "<html>"
      {"Fatal error: x <span>msg</span>", "Fatal error: x <span>msg</span>"},  // only span tags: kept
      {"<div>if a < b and c > d</div>", "if a  d"},  // "<" ... ">" in a message goes too
      {"<div\nclass=\"x\">y</div>", "y"},            // a tag may span lines
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(run(p, c.in), c.out);
  }
  // A log quoting markup is no page: its lines stay whole.
  EXPECT_EQ(run(p, kLaravelLog), kLaravelLog);
  // With the public strip_tags flag cleared, even a real page passes through untouched.
  p.strip_tags = false;
  EXPECT_EQ(run(p, kWhoopsPage), kWhoopsPage);
}

TEST(PhpRubyPlugin, NormalizeReplacesRequestIds) {
  struct Case {
    std::string in, out;
  };
  // Only exactly 32 lowercase hex digits count as an id. Uppercase digits, or a 33rd digit that
  // extends the run, leave the text alone. Tags are stripped before the id is matched, so
  // "<b>…</b>" reduces to "[ID]".
  const Case cases[] = {
      {"request 0123456789abcdef0123456789abcdef failed", "request [ID] failed"},
      {"request 0123456789ABCDEF0123456789ABCDEF failed", "request 0123456789ABCDEF0123456789ABCDEF failed"},
      {"id 0123456789abcdef0123456789abcdef0", "id 0123456789abcdef0123456789abcdef0"},  // 33 digits
      {"<b>0123456789abcdef0123456789abcdef</b>", "[ID]"},  // tags go first, even without "<html>"
  };
  PhpRubyPlugin p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(p.normalize(c.in), c.out);
  }
  // Normalization obeys the same flag as compression: with it off, tags are kept.
  p.strip_tags = false;
  EXPECT_EQ(p.normalize("<b>x</b>"), "<b>x</b>");
}
