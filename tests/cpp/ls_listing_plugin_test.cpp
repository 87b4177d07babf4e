#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "plugins/ls_listing_plugin/ls_listing_plugin.hpp"

using namespace vantrel;
using vantrel::plugins::LsListingPlugin;

namespace {

Slice slice_of(const std::string& text) {
  Slice s;
  s.text = CowStr(text);
  return s;
}

std::string run(const std::string& text) {
  LsListingPlugin plugin;
  Arena arena;
  DictionaryEngine engine;
  DedupEngine dedup{DedupLimits{3, 1000, 1000}};
  CompressResult r = plugin.compress(slice_of(text), {engine, dedup, arena});
  EXPECT_EQ(r.tokens.size(), 1u);
  EXPECT_FALSE(r.metadata.has_value());
  EXPECT_EQ(r.plugin, std::optional<std::string>("ls_listing"));
  return r.tokens.empty() ? "<none>" : r.tokens[0].text.to_string();
}

// What `aws s3 ls --recursive` prints.
const std::string kS3 =
    "$ aws s3 ls s3://build-artifacts/releases/ --recursive\n"
    "2024-03-01 12:00:01      10240 releases/v1.2.0/app-linux-amd64.tar.gz\n"
    "2024-03-01 12:00:02       2048 releases/v1.2.0/checksums.txt\n"
    "2024-03-02 08:15:44     131072 releases/v1.3.0/app-linux-amd64.tar.gz\n"
    "2024-03-02 08:15:45       2048 releases/v1.3.0/checksums.txt\n"
    "2024-03-02 08:15:46        512 releases/v1.3.0/release notes.md   \n";

const std::string kS3Out =
    "$ aws s3 ls s3://build-artifacts/releases/ --recursive\n"
    "[LS] 5 entries\n"
    "2024-03-01 12:00:01 10240 releases/v1.2.0/app-linux-amd64.tar.gz\n"
    "2024-03-01 12:00:02 2048 releases/v1.2.0/checksums.txt\n"
    "2024-03-02 08:15:44 131072 releases/v1.3.0/app-linux-amd64.tar.gz\n"
    "2024-03-02 08:15:45 2048 releases/v1.3.0/checksums.txt\n"
    "2024-03-02 08:15:46 512 releases/v1.3.0/release notes.md";

// `ls -la`: a total, then long entries whose columns are padded to line up.
const std::string kLongListing =
    "total 104\n"
    "drwxr-xr-x 12 root root  4096 Dec 13 00:13 .\n"
    "drwxr-xr-x 15 root root  4096 Dec 13 00:11 ..\n"
    "-rw-r--r--  1 root root   144 Aug 18  2021 .clang-format\n"
    "lrwxrwxrwx  1 root root     7 May  9  2026 bin -> usr/bin\n"
    "crw-rw-rw-  1 root root  1,  3 Dec 13 00:09 null\n"
    "-rw-r--r--  1 root root 18092 2024-03-01 12:00 release  notes.md\n";

const std::string kLongListingOut =
    "total 104\n"
    "drwxr-xr-x 12 root root 4096 Dec 13 00:13 .\n"
    "drwxr-xr-x 15 root root 4096 Dec 13 00:11 ..\n"
    "-rw-r--r-- 1 root root 144 Aug 18 2021 .clang-format\n"
    "lrwxrwxrwx 1 root root 7 May 9 2026 bin -> usr/bin\n"
    "crw-rw-rw- 1 root root 1, 3 Dec 13 00:09 null\n"
    "-rw-r--r-- 1 root root 18092 2024-03-01 12:00 release  notes.md\n";

// The start of a MariaDB 10.11 error log (mariadbd's log_error).
const std::string kServerLog =
    "2026-12-13 16:26:52 0 [Note] Starting MariaDB 10.11.19-MariaDB-0+deb12u1-log as process 25073\n"
    "2026-12-13 16:26:52 0 [Note] InnoDB: Compressed tables use zlib 1.2.13\n"
    "2026-12-13 16:26:52 0 [Note] InnoDB: Using transactional memory\n"
    "2026-12-13 16:26:52 0 [Note] InnoDB: Number of transaction pools: 1\n"
    "2026-12-13 16:26:52 0 [Note] InnoDB: Using AVX512 instructions\n"
    "2026-12-13 16:26:52 0 [Note] InnoDB: Using liburing\n";

// sqlite3 -separator $'\t' jobs.db 'select finished, bytes, name from job'
const std::string kTabbedRows =
    "2026-12-16 14:20:01\t1204\tnightly backup\n"
    "2026-12-16 14:20:07\t98311\tlog  rotation\n"
    "2026-12-16 14:21:44\t7\tcache warm-up\n"
    "2026-12-16 14:22:10\t55120\treport  export\n"
    "2026-12-16 14:23:59\t310\tindex rebuild\n"
    "2026-12-16 14:25:02\t4096\tmail digest\n";

std::string long_entries(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "-rw-r--r--  1 root root  1" + std::to_string(i) + " Dec 13 00:13 f\n";
  return out;
}

std::string entries(int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += "2024-03-01 12:00:0" + std::to_string(i) + "        1" + std::to_string(i) + " f" +
           std::to_string(i) + "\n";
  return out;
}

}  // namespace

TEST(LsListingPlugin, Identity) {
  LsListingPlugin p;
  EXPECT_EQ(p.name(), "ls_listing");
  EXPECT_EQ(p.priority(), 165);
  EXPECT_TRUE(p.next_plugins().empty());
  EXPECT_EQ(p.normalize("a  b"), "a  b");
}

TEST(LsListingPlugin, Detect) {
  struct Case {
    std::string name, text;
    bool matched;
  };
  const Case cases[] = {
      {"listing", kS3, true},
      {"four entries", "head\n" + entries(4), false},
      {"five of ten", entries(5) + "a\nb\nc\nd\ne\n", true},
      {"four of ten", entries(4) + "a\nb\nc\nd\ne\nf\n", false},
      {"indented, blank lines between", "\n  " + entries(3) + "\n\n\t" + entries(2), true},
      {"two spaces between date and time",
       "2024-03-01  12:00:01 1 a\n2024-03-01  12:00:01 1 a\n"
       "2024-03-01  12:00:01 1 a\n2024-03-01  12:00:01 1 a\n"
       "2024-03-01  12:00:01 1 a\n",
       false},
      {"no size",
       "2024-03-01 12:00:01 a\n2024-03-01 12:00:01 b\n2024-03-01 12:00:01 c\n"
       "2024-03-01 12:00:01 d\n2024-03-01 12:00:01 e\n",
       false},
      {"ls -la", kLongListing, true},
      {"four long entries", "total 4\n" + long_entries(4), false},
      // ls -lR: a directory line and a total per directory count beside the entries.
      {"ls -lR", "src:\ntotal 8\n" + long_entries(2) + "\nsrc/a:\ntotal 4\n" + long_entries(1) +
                     "\nsrc/b:\ntotal 4\n" + long_entries(2),
       true},
      // Totals and directory lines count only as many as there are entries.
      {"prose outnumbers the listing",
       "total 9\nsrc:\na\nb\nc\nd\ne\nf\ng\nh\ni\nj\n" + long_entries(5), false},
      {"as many directory lines as entries", "a:\nb:\nc:\nd:\ne:\n" + long_entries(5), true},
      {"find -ls", "  2157000      4 drwxr-xr-x   6 root     root         4096 Dec 13 00:14 native\n" +
                       std::string("2157229 4 ") + long_entries(4),
       true},
      // The patterns take decimal digits of any script.
      {"a year in other digits",
       "٢٠٢٤-03-01 12:00:01    1 a\n٢٠٢٤-03-01 12:00:01    1 b\n"
       "٢٠٢٤-03-01 12:00:01    1 c\n٢٠٢٤-03-01 12:00:01    1 d\n"
       "٢٠٢٤-03-01 12:00:01    1 e\n",
       true},
      // The shape of an entry without a listing's padded sizes, from a MariaDB error log (its
      // thread number after the time) and from sqlite3's tab-separated query results.
      {"a server log with a thread number after its time", kServerLog, false},
      {"query results split by tabs", kTabbedRows, false},
      {"sizes not lined up",
       "2024-03-01 12:00:01  1 a\n2024-03-01 12:00:01  22 b\n2024-03-01 12:00:01  333 c\n"
       "2024-03-01 12:00:01  4444 d\n2024-03-01 12:00:01  55555 e\n",
       false},
      {"lined up, never padded",
       "2024-03-01 12:00:01 1 a\n2024-03-01 12:00:01 2 b\n2024-03-01 12:00:01 3 c\n"
       "2024-03-01 12:00:01 4 d\n2024-03-01 12:00:01 5 e\n",
       false},
      {"counts in a summary line",
       " 3 files changed, 175 insertions(+)\n 3 files changed\n 3 files changed\n 3 files changed\n"
       " 3 files changed\n",
       false},
      {"modes in prose",
       "-rw-r--r-- is the default\n-rw-r--r-- 1 a b\n-rw-r--r-- 1 a b c\n-rw-r--r-- x\n-rw-r--r-- y\n", false},
  };
  LsListingPlugin p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [matched, confidence, note] = p.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    EXPECT_FLOAT_EQ(confidence, 0.9f);
  }
}

TEST(LsListingPlugin, Compress) {
  struct Case {
    std::string name, in, out;
  };
  const Case cases[] = {
      {"header and five entries", kS3, kS3Out},
      {"four entries stay", "head\n" + entries(4), "head\n" + entries(4)},
      // The first line is the head even when it is an entry: it stays first, uncounted.
      {"entry first", entries(6),
       "2024-03-01 12:00:00        10 f0\n[LS] 5 entries\n2024-03-01 12:00:01 11 f1\n2024-03-01 12:00:02 12 "
       "f2\n"
       "2024-03-01 12:00:03 13 f3\n2024-03-01 12:00:04 14 f4\n2024-03-01 12:00:05 15 f5"},
      // Other lines move behind the rows, without their indentation.
      {"others last", "listing\n" + entries(3) + "   Total Objects: 5\n" + entries(2) + "\tTotal Size: 65\n",
       "listing\n[LS] 5 entries\n2024-03-01 12:00:00 10 f0\n2024-03-01 12:00:01 11 f1\n"
       "2024-03-01 12:00:02 12 f2\n2024-03-01 12:00:00 10 f0\n2024-03-01 12:00:01 11 f1\n"
       "Total Objects: 5\nTotal Size: 65"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.in), c.out);
  }
  // Text of the dated shape whose columns do not line up like a listing's stays as written.
  EXPECT_EQ(run(kServerLog), kServerLog);
  EXPECT_EQ(run(kTabbedRows), kTabbedRows);
  // A long listing keeps its lines in place; only the columns before a name are single-spaced.
  EXPECT_EQ(run(kLongListing), kLongListingOut);
  // Names keep their blanks, leading ones too, quoted (as ls writes them on a terminal) or not.
  const std::string names =
      "total 4\n"
      "-rw-r--r-- 1 root root    0 Dec 16 14:16 '  leading.txt'\n"
      "drwxr-xr-x 3 root root 4096 Dec 16 14:16  .\n"
      "-rw-r--r-- 1 root root    0 Dec 16 14:16 Report 2024  final.pdf\n"
      "lrwxrwxrwx 1 root root   15 Dec 16 14:16 link  to -> two  spaces.txt\n"
      "-rw-r--r-- 1 root root    0 Dec 16 14:16   leading.txt\n";
  EXPECT_EQ(run(names),
            "total 4\n"
            "-rw-r--r-- 1 root root 0 Dec 16 14:16 '  leading.txt'\n"
            "drwxr-xr-x 3 root root 4096 Dec 16 14:16  .\n"
            "-rw-r--r-- 1 root root 0 Dec 16 14:16 Report 2024  final.pdf\n"
            "lrwxrwxrwx 1 root root 15 Dec 16 14:16 link  to -> two  spaces.txt\n"
            "-rw-r--r-- 1 root root 0 Dec 16 14:16   leading.txt\n");
  EXPECT_EQ(run("total 4\n" + long_entries(4)), "total 4\n" + long_entries(4));
  // Escapes are removed first; CRLF line ends do not reach the paths.
  std::string crlf = "\x1B[1mlisting\x1B[0m\r\n";
  for (int i = 0; i < 5; ++i) crlf += "2024-03-01 12:00:00     100 dir/file" + std::to_string(i) + ".bin\r\n";
  EXPECT_EQ(run(crlf),
            "listing\n[LS] 5 entries\n2024-03-01 12:00:00 100 dir/file0.bin\n2024-03-01 12:00:00 100 "
            "dir/file1.bin\n"
            "2024-03-01 12:00:00 100 dir/file2.bin\n2024-03-01 12:00:00 100 dir/file3.bin\n"
            "2024-03-01 12:00:00 100 dir/file4.bin");
}

// The mode, link count, owner and group that many entries share are written once, as a
// reference the dictionary gives back; an inode-first `find -ls` line and a lone head stay.
TEST(LsListingPlugin, SharedEntryHeadsBecomeReferences) {
  std::string listing = "total 48\n" + long_entries(8) + "drwxr-xr-x  2 root root  4096 Dec 13 00:13 src\n" +
                        "  1234  4 -rw-r--r--  1 dev dev  12 Dec 13 00:13 ./a\n";
  auto manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  LsListingPlugin plugin;
  Arena arena;
  DedupEngine dedup{DedupLimits{3, 1000, 1000}};
  const CompressResult r = plugin.compress(slice_of(listing), {engine, dedup, arena});
  ASSERT_EQ(r.tokens.size(), 1u);
  const std::string out = r.tokens[0].text.to_string();
  EXPECT_EQ(out.find("-rw-r--r-- 1 root root"), std::string::npos) << out;
  EXPECT_NE(out.find("\ndrwxr-xr-x 2 root root 4096 Dec 13 00:13 src\n"), std::string::npos) << out;
  EXPECT_NE(out.find("1234 4 -rw-r--r-- 1 dev dev 12 Dec 13 00:13 ./a"), std::string::npos) << out;
  // What the reader gets back is the single-spaced listing.
  std::string squeezed = "total 48\n";
  for (int i = 0; i < 8; ++i) squeezed += "-rw-r--r-- 1 root root 1" + std::to_string(i) + " Dec 13 00:13 f\n";
  squeezed += "drwxr-xr-x 2 root root 4096 Dec 13 00:13 src\n1234 4 -rw-r--r-- 1 dev dev 12 Dec 13 00:13 ./a\n";
  EXPECT_EQ(plugin.decompress(out, manager->snapshot()), squeezed);
}

TEST(LsListingPlugin, DecompressResolvesReferences) {
  auto manager = DictionaryManager::create();
  const std::string ref = manager->get_or_add_path("releases/v1.3.0/app");
  const Dictionary dict = manager->snapshot();
  LsListingPlugin p;
  EXPECT_EQ(p.decompress("2024-03-01 12:00:00 1 " + ref + "-linux.tar.gz", dict),
            "2024-03-01 12:00:00 1 releases/v1.3.0/app-linux.tar.gz");
  EXPECT_EQ(p.decompress("no references\r\n", dict), "no references\r\n");
}
