#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "plugins/noise_filter_plugin/noise_filter_plugin.hpp"
#include "utils/unicode.hpp"

using namespace vantrel;
using vantrel::plugins::NoiseFilterPlugin;

namespace {

// `n` hexadecimal digits of bytes as a dump writes them: decimal digits and letters mixed.
std::string hex_bytes(std::size_t n, std::string_view digits = "0123456789abcdef") {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out.push_back(digits[k % digits.size()]);
  return out;
}

class NoiseFilterTest : public ::testing::Test {
 protected:
  std::string run(const std::string& text) { return run_with(text, engine); }
  std::string run_with(const std::string& text, const DictionaryEngine& e) {
    Slice slice;
    slice.text = CowStr(text);
    CompressResult r = plugin.compress(slice, {e, dedup, arena});
    EXPECT_EQ(r.tokens.size(), 1u);
    EXPECT_FALSE(r.metadata.has_value());
    EXPECT_EQ(r.plugin, std::optional<std::string>("noise_filter"));
    if (r.tokens.empty() || !r.tokens[0].is_text()) return "<no text token>";
    return r.tokens[0].text.to_string();
  }
  Detection detect(const std::string& text) {
    Slice slice;
    slice.text = CowStr(text);
    return plugin.detect(slice);
  }

  Arena arena;
  std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  NoiseFilterPlugin plugin;
};

std::string repeat_lines(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line + " " + std::to_string(i) + "\n";
  return out;
}

// Bytes of a real binary file: the head of an ELF object, with its NULs and table bytes.
std::string elf_head() {
  std::string s(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
  s.append(9, '\0');
  s += std::string("\x03\x00\x3e\x00\x01\x00\x00\x00\x40\x10\x00\x00\x00\x00\x00\x00", 16);
  s += std::string("\x40\x00\x00\x00\x00\x00\x00\x00\x18\x3a\x00\x00\x00\x00\x00\x00", 16);
  return s;
}

}  // namespace

TEST_F(NoiseFilterTest, Identity) {
  EXPECT_EQ(plugin.name(), "noise_filter");
  EXPECT_EQ(plugin.priority(), 200);
  EXPECT_TRUE(plugin.next_plugins().empty());
  EXPECT_EQ(plugin.decompress("a\r\nb", Dictionary{}), "a\r\nb");
  EXPECT_EQ(plugin.normalize("[ 42% ] done [7%] [x%] [ 100 %]"), "[...%] done [...%] [x%] [ 100 %]");
}

TEST_F(NoiseFilterTest, BinaryTest) {
  struct Case {
    std::string text;
    bool binary;
  };
  std::mt19937 rng(7);
  std::string random_bytes;
  for (int i = 0; i < 2048; ++i) random_bytes.push_back(static_cast<char>(1 + rng() % 255));  // no NUL
  const Case cases[] = {
      {std::string("a\0b", 3), true},
      {elf_head(), true},
      {random_bytes, true},
      {"build done\a\n", false},                 // a bell
      {"page one\fpage two\n", false},           // a form feed
      {"\x1b]0;title\x07prompt $ ls\n", false},  // what is left of a title sequence
      {"H\bHE\bEL\bLP\bP overstrike\n", false},  // backspace overstrike
      {"one stray \x01 control byte in a line\n", false},
      {"\x01\x02\x03\x04", true},
      {std::string(32, 'x') + "\x01\x02\x03\x04\x05", true},  // the controls after the last whole block
      {"tabs\tand\r\nline ends\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(plugins::is_binary_text(c.text), c.binary);
  }
  // Each byte alone, in the blocks of sixteen and in the short rest: only the controls other
  // than tab, line ends, bell, backspace, vertical tab, form feed and escape mark binary data.
  for (int b = 0; b < 256; ++b) {
    const bool control = b < 32 && b != '\t' && b != '\n' && b != '\r' && b != 7 && b != 8 && b != 11 &&
                         b != 12 && b != 27;
    for (const std::size_t n : {5, 16, 37}) {
      SCOPED_TRACE(testing::Message() << "byte " << b << " times " << n);
      EXPECT_EQ(plugins::is_binary_text(std::string(n, static_cast<char>(b))), control);
      // The same with a line feed after each: line feeds stand beside the controls in a block.
      std::string lines;
      for (std::size_t k = 0; k < n; ++k) lines += {static_cast<char>(b), '\n'};
      EXPECT_EQ(plugins::is_binary_text(lines), control);
    }
  }
}

TEST_F(NoiseFilterTest, Detect) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {elf_head(), true, 1.0f},
      {"ding\a and a stray byte do not make binary", false, 0.6f},
      {"50%\r60%\r", true, 0.7f},
      {"crlf only\r\n", false, 0.6f},
      // A "\r" that closes the text is the line end of CRLF text whose "\n" the road keeps
      // apart: it redraws nothing.
      {"last byte\r", false, 0.6f},
      {"key: value\r\nother: value\r", false, 0.6f},
      {"50%\r60%", true, 0.7f},
      {"Downloading... 42%", true, 0.5f},
      {"42% [=====>      ] 1.2 MB/s", true, 0.5f},
      {"log\n[ 42%] Building x", true, 0.5f},
      {"%d format then 42%", false, 0.6f},  // only the first "%" counts
      // A percentage inside a sentence, or progress words that make no run the filter folds.
      {"progress 42% done", false, 0.6f},
      {"TOTAL coverage is 87% of 1200 statements", false, 0.6f},
      // A key's value in a report, glued to its key.
      {"used_memory_peak_perc:100.19%\r\nused_memory_dataset_perc:92.94%\r\n", false, 0.6f},
      {"ratio=42%", false, 0.6f},
      {"Progress: 42.5%", true, 0.5f},
      {"Copying a\nCopying b\nother\nmore", false, 0.6f},
      {"Checking shop v0.1.0 (/src/shop)\nerror[E0308]: mismatched types", false, 0.6f},
      {"Checkings x\nplain\nplain\nplain\nplain", false, 0.6f},
      {"Copying a\nCopying b\nCopying c\nCopying d\nCopying e\nCopying f\nother\nmore", true, 0.75f},
      {" Generating indented\nx", false, 0.6f},
      {"Skipping capitalised\nx", false, 0.6f},
      {"dump " + hex_bytes(66) + " end", true, 0.6f},
      {"digest " + hex_bytes(64) + " then dump " + hex_bytes(66), true, 0.6f},
      // No bytes in hexadecimal: letters a-f alone, decimal digits alone, an odd count.
      {"dump " + std::string(66, 'a') + " end", false, 0.6f},
      {"dump " + std::string(66, '7') + " end", false, 0.6f},
      {"dump " + hex_bytes(67) + " end", false, 0.6f},
      // Hashes and digests are their tools' text.
      {"commit " + std::string(40, 'a') + "\nAuthor: dev", false, 0.6f},
      {"sha256:" + std::string(64, 'c'), false, 0.6f},
      {"hash " + std::string(32, 'a') + " end", false, 0.6f},
      {"hash " + std::string(31, 'f') + " end", false, 0.6f},
      {"word" + std::string(70, 'a'), false, 0.6f},
      {"\xC3\xA9" + std::string(70, 'a') + " accented word", false, 0.6f},
      {"", false, 0.6f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    const auto [matched, confidence, note] = detect(c.text);
    EXPECT_EQ(matched, c.matched);
    EXPECT_EQ(confidence, c.confidence);
  }
  // Detection reads 1024 bytes for binary data.
  const std::string late_nuls = std::string(2000, 'x') + std::string(100, '\0');
  EXPECT_FALSE(detect(late_nuls).claims);
  EXPECT_EQ(run(late_nuls), "[BINARY_DATA: Size=2100B, MD5=046b1dd3]");  // but compression reads it all
}

// Printable text is no binary data however random its words, and a stray NUL in it (a query
// log writes each statement with the NUL that ended it) does not make it so; bytes that are no
// text, densely, still do.
TEST_F(NoiseFilterTest, PrintableTextIsNoBinaryData) {
  std::mt19937 rng(11);
  const auto random_from = [&](std::string_view alphabet, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out.push_back(alphabet[rng() % alphabet.size()]);
    return out;
  };
  const std::string alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string sql_values;
  std::string base64;
  std::string hex;
  std::string uuids;
  for (int k = 0; k < 20; ++k) {
    sql_values += "\t\t     3 Query\tINSERT INTO t1 VALUES (" + std::to_string(rng()) + ",'" + random_from(alnum, 128) +
                  "')\n";
    base64 += random_from(alnum + "+/", 76) + "\n";
    hex += random_from("0123456789abcdef", 64) + "  " + random_from("0123456789ABCDEF", 40) + "\n";
    uuids += random_from("0123456789abcdef", 8) + "-" + random_from("0123456789abcdef", 4) + "-4" +
             random_from("0123456789abcdef", 3) + "-a" + random_from("0123456789abcdef", 3) + "-" +
             random_from("0123456789abcdef", 12) + "\n";
  }
  // The head of a server's general query log: statements the client sent with their final NUL.
  std::string query_log =
      "mariadbd, Version: 10.11.19-MariaDB-0+deb12u1-log (Debian 12). started with:\n"
      "Tcp port: 27185  Unix socket: /tmp/my/sock\n"
      "Time\t\t    Id Command\tArgument\n"
      "261213 17:07:44\t     3 Connect\troot@localhost on  using Socket\n"
      "\t\t     3 Query\tCREATE TABLE `t1` (intcol1 INT(32) ,charcol1 VARCHAR(128))";
  query_log += '\0';
  query_log += '\n';
  for (int k = 0; k < 12; ++k) {
    query_log += "\t\t     3 Query\tINSERT INTO t1 VALUES (" + std::to_string(rng()) + ",'" + random_from(alnum, 128) +
                 "')";
    query_log += '\0';
    query_log += '\n';
  }
  std::string random_bytes;
  for (int i = 0; i < 2048; ++i) random_bytes.push_back(static_cast<char>(rng() % 256));
  std::string utf16;
  for (const char c : std::string("a log written as UTF-16 reads as bytes with a NUL between\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  std::string controls;
  for (int k = 0; k < 40; ++k) controls += "rec" + std::string(1, static_cast<char>(1 + k % 6)) + "\x1c";
  std::string high_bytes;  // a blob of bytes 128 and above, and a few controls, read as UTF-8
  for (int i = 0; i < 512; ++i) high_bytes.push_back(static_cast<char>(i % 64 == 0 ? 2 : 128 + rng() % 128));

  struct Case {
    std::string name;
    std::string text;
    bool binary;
  };
  const Case cases[] = {
      {"random alphanumeric SQL values", sql_values, false},
      {"base64 lines", base64, false},
      {"hexadecimal strings", hex, false},
      {"UUID list", uuids, false},
      {"query log head, statements ending in NUL", query_log, false},
      {"one line ending in NUL", "\t\t     3 Query\tSELECT intcol1,charcol1 FROM t1" + std::string(1, '\0'), false},
      {"NUL-laden text", utf16, true},
      {"control-laden records", controls, true},
      {"random bytes", random_bytes, true},
      {"random bytes decoded with replacement characters", unicode::from_utf8_lossy(random_bytes), true},
      {"high bytes and controls", high_bytes, true},
      {"high bytes decoded with replacement characters", unicode::from_utf8_lossy(high_bytes), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugins::is_binary_text(c.text), c.binary);
    EXPECT_EQ(run(c.text).starts_with("[BINARY_DATA:"), c.binary);
  }
}

TEST_F(NoiseFilterTest, BinaryNote) {
  // md5("a\0b") = 70350f60...
  EXPECT_EQ(run(std::string("a\0b", 3)), "[BINARY_DATA: Size=3B, MD5=70350f60]");
  EXPECT_EQ(run(elf_head()).substr(0, 27), "[BINARY_DATA: Size=48B, MD5");
  // A text with one stray control byte keeps its text.
  EXPECT_EQ(run("build finished\a\nnext line"), "build finished\a\nnext line");
  EXPECT_EQ(run("\x1b]0;user@host\x07$ make\n"), "\x1b]0;user@host\x07$ make\n");
}

TEST_F(NoiseFilterTest, Rewriting) {
  const DictionaryEngine unbound;
  const std::string crlf_run = "Copying a\r\nCopying b\r\nCopying c\r\nCopying d\r\nCopying e\r\nCopying f";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      // Carriage-return redraws keep their final state, trimmed; a line redrawn to blanks goes.
      {"10%\r50%\r 100% done \nnext", "100% done\nnext"},
      {"abc\r   \nkept", "kept"},
      // Carriage returns that end a line redraw nothing: the line stays, with its line end.
      {"commit 1a2b\n    Fix parser\r", "commit 1a2b\n    Fix parser\r"},
      {"a\r\r\nb\r\r", "a\r\nb\r"},
      {"  untouched  \n", "  untouched  \n"},
      // Hexadecimal runs: 31 digits stay; more than 128 become a length note.
      {"id " + std::string(31, 'a') + "\n", "id " + std::string(31, 'a') + "\n"},
      {"dump " + hex_bytes(130, "0123456789ABCDEF") + " end", "dump [HEX_DUMP: 130 chars] end"},
      {"dump " + hex_bytes(32) + " end", "dump " + hex_bytes(32) + " end"},  // no dictionary
      // Progress runs: five lines stay, six collapse.
      {repeat_lines("Copying file", 5), repeat_lines("Copying file", 5)},
      {repeat_lines("Copying file", 6), "Copying file 0 (and 5 similar lines suppressed)\n"},
      {"Generating a\nInstalling b\nChecking c\nskipping d\nSkiped e\nCopying f\ndone\n",
       "Generating a (and 5 similar lines suppressed)\ndone\n"},
      {" Generating a\n Generating b\n Generating c\n Generating d\n Generating e\n Generating f\n",
       " Generating a\n Generating b\n Generating c\n Generating d\n Generating e\n Generating f\n"},
      {"", ""},
      // Lines the filter keeps come back with their own line ends (CRLF, a final line without
      // one); only a folded run's summary is new text, and it ends as the run's last line did.
      {"no final break", "no final break"},
      {"a\r\n\r\nb\n", "a\r\n\r\nb\n"},
      {"unix\nwindows\r\nlast", "unix\nwindows\r\nlast"},
      {"\n\n", "\n\n"},
      // A folded run in CRLF text, in the middle, at the end with and without a final line end.
      {"start\r\n" + crlf_run + "\r\nend\r\n", "start\r\nCopying a (and 5 similar lines suppressed)\r\nend\r\n"},
      {"start\r\n" + crlf_run + "\r\n", "start\r\nCopying a (and 5 similar lines suppressed)\r\n"},
      {"start\r\n" + crlf_run, "start\r\nCopying a (and 5 similar lines suppressed)"},
      {repeat_lines("Copying file", 5) + "Copying last", "Copying file 0 (and 5 similar lines suppressed)"},
      // Rewritten lines keep their line ends as well.
      {"x\r\n10%\r100%\r\nhash " + hex_bytes(130) + "\r\ny",
       "x\r\n100%\r\nhash [HEX_DUMP: 130 chars]\r\ny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    EXPECT_EQ(run_with(c.in, unbound), c.out);
  }
}

// Words of the letters a-f, runs of one digit and odd counts are no bytes in hexadecimal: a
// slice the filter takes for another reason (a counter) keeps them as written.
TEST_F(NoiseFilterTest, WordsOfHexLettersStay) {
  const std::vector<std::string> kept = {
      "added added faded faded decaf acceded beaded cabbed dabbed ebbed added added faded faded\n",
      "the key was " + std::string(200, 'a') + " and more words\n",
      "in prose deadbeef and deadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeef here\n",
      "addedfadedbeadedcabbeddabbedaddedfadedbeadedcabbeddabbedaddedfadedbead\n",
      "order " + std::string(40, '9') + " total\n",
      "blob " + hex_bytes(131) + " odd\n",
  };
  for (const std::string& line : kept) {
    SCOPED_TRACE(line.substr(0, 40));
    const std::string text = "Fetching index 42%\n" + line;
    EXPECT_EQ(run(text), text);
    EXPECT_FALSE(plugin.may_claim_without_words(line));
    EXPECT_FALSE(detect(line).claims);
  }
  // A real blob beside them still goes.
  EXPECT_EQ(run("faded " + std::string(130, 'e') + " " + hex_bytes(130) + "\n"),
            "faded " + std::string(130, 'e') + " [HEX_DUMP: 130 chars]\n");
}

TEST_F(NoiseFilterTest, HexRunsBecomeReferencesWithADictionary) {
  const std::string hash = "0123456789abcdef0123456789ABCDEF";
  const std::string out = run("commit " + hash + "\nparent " + hash + "x\n");
  EXPECT_EQ(out, "commit $P1\nparent " + hash + "x\n");
  EXPECT_EQ(manager->snapshot().paths.at("$P1"), hash);
  // 128 digits still become a reference.
  EXPECT_EQ(run(hex_bytes(128)), "$P2");
}

TEST_F(NoiseFilterTest, FindHexRun) {
  using Run = std::optional<std::pair<std::size_t, std::size_t>>;
  const std::string h32 = hex_bytes(32);
  EXPECT_EQ(plugins::find_hex_run(h32, 0), Run({0, 32}));
  EXPECT_EQ(plugins::find_hex_run("x-" + h32 + "aa.", 0), Run({2, 36}));
  EXPECT_EQ(plugins::find_hex_run("g" + h32, 0), std::nullopt);
  EXPECT_EQ(plugins::find_hex_run(h32 + "_", 0), std::nullopt);
  EXPECT_EQ(plugins::find_hex_run("gg" + h32 + " " + h32, 0), Run({35, 67}));
  EXPECT_EQ(plugins::find_hex_run(h32 + "\xC3\xBF", 0), std::nullopt);  // followed by "ÿ"
}

// The byte test probes only for runs longer than any digest; it must answer as a walk over every
// whole-word run (find_hex_run) does, wherever the run starts and whatever stands beside it.
TEST_F(NoiseFilterTest, HexDumpTestAgreesWithEveryRunWalk) {
  const auto by_runs = [](std::string_view text) {
    for (std::size_t from = 0;;) {
      const auto run = plugins::find_hex_run(text, from);
      if (!run) return false;
      if (run->second - run->first > NoiseFilterPlugin::kLongestDigest) return true;
      from = run->second;
    }
  };
  std::size_t dumps = 0;
  for (std::size_t length : {31u, 40u, 64u, 65u, 66u, 129u, 130u, 200u}) {
    for (std::size_t offset : {0u, 1u, 7u, 63u, 64u, 65u, 66u, 130u}) {
      for (std::string_view before : {"", " ", "g", "_", "\xC3\xA9", "-"}) {
        for (std::string_view after : {"", "\n", "x", "\xC3\xBF", " 0123456789abcdef0123456789abcdef0123456789"}) {
          std::string text(offset, 'z');
          text += before;
          for (std::size_t k = 0; k < length; ++k) text.push_back("0123456789abcdefABCDEF"[k % 22]);
          text += after;
          const bool expected = by_runs(text);
          dumps += expected ? 1 : 0;
          EXPECT_EQ(plugin.may_claim_without_words(text), expected) << text;
          EXPECT_EQ(detect(text).claims, expected) << text;
        }
      }
    }
  }
  EXPECT_GT(dumps, 0u);  // the table reaches both answers
}
