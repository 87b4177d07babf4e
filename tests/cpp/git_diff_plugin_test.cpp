// The unified-diff plugin: detection scores, hunk shortening, and diffs made by git itself in a
// temporary repository.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/git_diff_plugin/git_diff_plugin.hpp"

using namespace vantrel;
using vantrel::plugins::GitDiffPlugin;

namespace {

Detection detect(const std::string& text) {
  Slice slice;
  slice.text = CowStr(text);
  return GitDiffPlugin().detect(slice);
}

// Lines "<prefix>line <n><tail>" for n in [from, to].
std::string numbered(const char* prefix, int from, int to, const std::string& tail = "") {
  std::string out;
  for (int i = from; i <= to; ++i) out += std::string(prefix) + "line " + std::to_string(i) + tail + "\n";
  return out;
}

const std::string kLong = " = compute_the_value(n) + some_offset;  // long enough to be worth dropping";

const std::string kHeader =
    "diff --git a/src/app.c b/src/app.c\n"
    "index 3b18e51..a9f0c2d 100644\n"
    "--- a/src/app.c\n"
    "+++ b/src/app.c\n";

}  // namespace

TEST(GitDiffPlugin, Identity) {
  const GitDiffPlugin plugin;
  EXPECT_EQ(plugin.name(), "git_diff");
  EXPECT_EQ(plugin.priority(), 160);
  EXPECT_EQ(plugin.context_lines, 1u);
  EXPECT_TRUE(plugin.next_plugins().empty());
  const std::string compressed = "@@ -1,9 +1,9 @@\n  ... 5 context lines suppressed ...\n";
  EXPECT_EQ(plugin.decompress(compressed, Dictionary{}), compressed);  // dropped lines stay dropped
  EXPECT_EQ(plugin.normalize("a\r\n"), "a\r\n");
}

TEST(GitDiffPlugin, Detect) {
  struct Row {
    std::string text;
    bool claimed;
    float confidence;
  };
  const std::vector<Row> rows = {
      {"", false, 0.0f},
      {"--- a/x\n", false, 0.2f},
      {"--- a/x\n+++ b/x\n", false, 0.4f},  // not above 0.4
      {"@@ -1,2 +1,2 @@\n", true, 0.5f},
      {"@@ -1,2 +1,2 @@\n--- a/x\n", true, 0.7f},
      {"@@ -1,2 +1,2 @@\n--- a/x\n+++ b/x\n", true, 0.9f},
      {"x\n@@ -1,2 +1,2 @@\n", false, 0.0f},  // a hunk header counts only at the very start
      {"@@ -1 +1 @@\n", false, 0.0f},         // no lengths: no full hunk header
      {"diff --git\n", true, 0.6f},
      {"diff --git a/x b/x\n--- a/x\n", true, 0.8f},
      {kHeader, true, 1.0f},
      {"@@ -1,2 +1,2 @@\ndiff --git a/x b/x\n", true, 1.0f},  // 1.1, capped
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const auto [claimed, confidence, note] = detect(r.text);
    EXPECT_EQ(claimed, r.claimed);
    EXPECT_FLOAT_EQ(confidence, r.confidence);
  }
}

// `diff -u` output has no "diff --git" header: its "--- "/"+++ " pair and hunks whose lines add up
// to the counts of their heads prove it; near misses (counts that do not add up, a lone rule of
// dashes, a marker in prose) are no diff.
TEST(GitDiffPlugin, PlainUnifiedDiff) {
  const std::string plain =
      "--- leak.c\t2026-12-13 16:49:58.455662011 +0000\n"
      "+++ leak_v2.c\t2026-12-13 16:50:06.549299087 +0000\n"
      "@@ -2,4 +2,4 @@\n"
      " #include <stdlib.h>\n"
      "-struct rec { char name[8]; };\n"
      "+struct rec { char name[16]; };\n"
      " \n"
      " static int n;\n"
      "@@ -9 +9,2 @@\n"
      "-    free(r);\n"
      "+    free(r);\n"
      "+    free(label);\n"
      "\\ No newline at end of file\n";
  struct Row {
    const char* name;
    std::string text;
    bool claimed;
  };
  const std::vector<Row> rows = {
      {"diff -u output", plain, true},
      {"after a line of prose", "Changes:\n" + plain, true},
      {"ranges without counts", "--- a.txt\n+++ b.txt\n@@ -1 +1 @@\n-old\n+new\n", true},
      {"one line short", "--- a.txt\n+++ b.txt\n@@ -1,2 +1,2 @@\n-old\n+new\n", false},
      {"a line too many", "--- a.txt\n+++ b.txt\n@@ -1,1 +1,1 @@\n-old\n-older\n+new\n", false},
      {"no hunk", "--- a.txt\n+++ b.txt\nsome text\n", false},
      {"pair apart from the hunk", "--- a.txt\n+++ b.txt\n\n@@ -1 +1 @@\n-old\n+new\n", false},
      {"a rule and a marker in prose", "Notes\n--- \n+++ points\n@@ - see above @@\n", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Detection d = detect(r.text);
    EXPECT_EQ(d.claims, r.claimed);
    if (r.claimed) {
      EXPECT_FLOAT_EQ(d.confidence, 1.0f);
    }
  }
}

TEST(GitDiffPlugin, Hunks) {
  struct Row {
    const char* name;
    std::string in, out;
  };
  const std::string h = "@@ -1,13 +1,13 @@\n";
  const std::vector<Row> rows = {
      {"one change amid six and six", h + numbered(" ", 1, 6) + "-old\n+new\n" + numbered(" ", 7, 12),
       h + "  ... 5 context lines suppressed ...\n  line 6\n-old\n+new\n  line 7\n"
           "  ... 4 context lines suppressed ...\n  line 12\n"},
      {"change first, then two unchanged", "@@ -1,3 +1,3 @@\n-a\n+b\n c\n d\n",
       "@@ -1,3 +1,3 @@\n-a\n+b\n  c\n  d\n"},
      {"one unchanged line between changes", "@@ -1,3 +1,3 @@\n-a\n c\n-d\n",
       "@@ -1,3 +1,3 @@\n-a\n  c\n-d\n"},
      {"three unchanged lines between changes", "@@ -1,5 +1,5 @@\n-a\n c\n d\n e\n-f\n",
       "@@ -1,5 +1,5 @@\n-a\n  c\n  ... 1 context lines suppressed ...\n  e\n-f\n"},
      {"section heading dropped, leading zeros kept", "@@ -01,2 +001,2 @@ int main(void)\n-a\n+b\n",
       "@@ -01,2 +001,2 @@\n-a\n+b\n"},
      {"line feeds only", "@@ -1,2 +1,2 @@\r\n-a\r\n+b\r\n", "@@ -1,2 +1,2 @@\n-a\n+b\n"},
      {"hunk header without lengths: copied as it is", "@@ -1 +1 @@\n a\n b\n c\n-d\n+e\n",
       "@@ -1 +1 @@\n a\n b\n c\n-d\n+e\n"},
      {"file header lines kept", kHeader + "@@ -1,2 +1,2 @@ f\n-a\n+b\n",
       kHeader + "@@ -1,2 +1,2 @@\n-a\n+b\n"},
      {"a mode line stops the special copying",
       "diff --git a/x.sh b/x.sh\nold mode 100644\nnew mode 100755\nindex 1..2\n--- a/x.sh\n+++ b/x.sh\n"
       "@@ -1,2 +1,2 @@ f\n-a\n+b\n",
       "diff --git a/x.sh b/x.sh\nold mode 100644\nnew mode 100755\nindex 1..2\n--- a/x.sh\n+++ b/x.sh\n"
       "@@ -1,2 +1,2 @@\n-a\n+b\n"},
      {"two hunks and two files",
       kHeader + "@@ -1,6 +1,6 @@\n" + numbered(" ", 1, 4) + "-x\n+y\n@@ -20,6 +20,6 @@\n" +
           numbered(" ", 20, 23) +
           "-p\n+q\ndiff --git a/b.c b/b.c\n--- a/b.c\n+++ b/b.c\n@@ -1,1 +1,1 @@\n-m\n+n\n",
       kHeader +
           "@@ -1,6 +1,6 @@\n  ... 3 context lines suppressed ...\n  line 4\n-x\n+y\n@@ -20,6 +20,6 @@\n"
           "  ... 3 context lines suppressed ...\n  line 23\n-p\n+q\ndiff --git a/b.c b/b.c\n--- a/b.c\n"
           "+++ b/b.c\n@@ -1,1 +1,1 @@\n-m\n+n\n"},
      {"text around the diff", "Some note\n" + kHeader + "@@ -1,1 +1,1 @@\n-a\n+b\ntrailer",
       "Some note\n" + kHeader + "@@ -1,1 +1,1 @@\n-a\n+b\ntrailer\n"},
  };
  const GitDiffPlugin plugin;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(plugin.shorten_hunks(r.in), r.out);
  }
}

// The shortened form is kept only when it is not longer, with and without trailing line ends.
TEST(GitDiffPlugin, NeverLongerThanTheInput) {
  struct Row {
    const char* name;
    std::string in;
    bool shortened;
  };
  const std::string h = "@@ -1,13 +1,13 @@\n";
  const std::vector<Row> rows = {
      {"markers and extra blanks outweigh the dropped lines", "@@ -1,4 +1,4 @@\n a\n b\n c\n-d\n", false},
      {"a final line feed added to a text without one", "@@ -1,1 +1,1 @@\n-a\n+b", false},
      {"long unchanged lines dropped",
       h + numbered(" ", 1, 6, kLong) + "-old\n+new\n" + numbered(" ", 7, 12, kLong), true},
      {"carriage returns at line ends", "@@ -1,2 +1,2 @@\r\n-a\r\n+b\r\n", true},
  };
  const GitDiffPlugin plugin;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(plugin.compress_diff(r.in), r.shortened ? plugin.shorten_hunks(r.in) : r.in);
  }
}

// The note after the last line of a file belongs to that line, also when unchanged lines
// before it were held back.
TEST(GitDiffPlugin, NoNewlineNoteStaysWithItsLine) {
  const GitDiffPlugin plugin;
  const std::string note = "\\ No newline at end of file\n";
  const std::string h = "@@ -1,8 +1,8 @@\n";
  // Held back: line 7 was dropped, line 8 queued when the note comes.
  EXPECT_EQ(plugin.shorten_hunks(h + "-a\n+b\n" + numbered(" ", 5, 8) + note),
            h + "-a\n+b\n  line 5\n  ... 2 context lines suppressed ...\n  line 8\n" + note);
  // Between the old and the new side, the note stays right after the last old line.
  EXPECT_EQ(plugin.shorten_hunks(h + numbered(" ", 1, 6) + "-end\n" + note + "+end\n" + note),
            h + "  ... 5 context lines suppressed ...\n  line 6\n-end\n" + note + "+end\n" + note);
  // Other lines that are neither context nor change keep their place too (the empty line is an
  // unchanged line, for both sides).
  const std::string h11 = "@@ -1,11 +1,10 @@\n";
  EXPECT_EQ(plugin.shorten_hunks(h11 + "-a\n" + numbered(" ", 1, 5) + "\n" + numbered(" ", 6, 9)),
            h11 + "-a\n  line 1\n  ... 3 context lines suppressed ...\n  line 5\n\n  ... 3 context lines "
                "suppressed ...\n"
                "  line 9\n");
}

// A hunk holds the lines its header counts: an unchanged line for both sides, "-" for the old
// one, "+" for the new one, a no-newline note for neither. What follows is outside the hunk and
// stays as written, even where it opens with a blank; a body that ends before its counts are used
// up loses no line after it.
TEST(GitDiffPlugin, HunkEndsWhereItsHeaderCounts) {
  struct Row {
    const char* name;
    std::string in, out;
  };
  // `git stash show -p` and then `git stash show --stat`, whose lines open with a blank.
  const std::string stash_diff =
      "diff --git a/a.txt b/a.txt\n"
      "index a753221..b98768c 100644\n"
      "--- a/a.txt\n"
      "+++ b/a.txt\n";
  const std::string stash_stat =
      " a.txt | 1 +\n"
      " 1 file changed, 1 insertion(+)\n";
  // `ansible -m template --diff` with the minimal callback: the module's JSON result follows.
  const std::string ansible_result =
      "\n"
      "localhost | CHANGED => {\n"
      "    \"changed\": true,\n"
      "    \"checksum\": \"ec2d9cbd92b68fe37ad9d00572834a0af5d6494a\",\n"
      "    \"dest\": \"/work/tmp/ph/ops/ans/target/app.conf\",\n"
      "    \"gid\": 0,\n"
      "    \"uid\": 0\n"
      "}\n";
  // A minitest report: its diff of expected and actual, then the next failure and an error's
  // backtrace, all indented.
  const std::string minitest_rest =
      "\n"
      "\n"
      "  5) Error:\n"
      "TestCalc#test_zero:\n"
      "ZeroDivisionError: divided by 0\n"
      "    /work/tmp/ph/toolchains/src/rb/lib_calc.rb:15:in `/'\n"
      "    /work/tmp/ph/toolchains/src/rb/lib_calc.rb:15:in `div'\n"
      "    test_calc.rb:6:in `test_zero'\n";
  const std::vector<Row> rows = {
      {"a diffstat after the hunk",
       stash_diff + "@@ -28,3 +28,4 @@ line 27 of the file\n line 28 of the file\n line 29 of the file\n"
                    " line 30 of the file\n+wip1\n" + stash_stat,
       stash_diff + "@@ -28,3 +28,4 @@\n  ... 2 context lines suppressed ...\n  line 30 of the file\n"
                    "+wip1\n" + stash_stat},
      {"a JSON result after the hunk",
       "--- before: /work/tmp/ph/ops/ans/target/app.conf\n+++ after: app.conf.j2\n@@ -1,4 +1,5 @@\n"
       " # managed by ansible\n-name = old\n-workers = 2\n+name = demo\n+workers = 4\n"
       " listen = 127.0.0.1:8080\n+timeout = 34\n" + ansible_result,
       "--- before: /work/tmp/ph/ops/ans/target/app.conf\n+++ after: app.conf.j2\n@@ -1,4 +1,5 @@\n"
       "  # managed by ansible\n-name = old\n-workers = 2\n+name = demo\n+workers = 4\n"
       "  listen = 127.0.0.1:8080\n+timeout = 34\n" + ansible_result},
      {"a test report after the hunk",
       "--- expected\n+++ actual\n@@ -1,5 +1,5 @@\n \"alpha\n beta\n-gamma\n+GAMMA\n delta\n \"\n" +
           minitest_rest,
       "--- expected\n+++ actual\n@@ -1,5 +1,5 @@\n  ... 1 context lines suppressed ...\n  beta\n"
       "-gamma\n+GAMMA\n  delta\n  \"\n" + minitest_rest},
      {"a side of length zero", "@@ -0,0 +1,2 @@\n+a\n+b\n c\n", "@@ -0,0 +1,2 @@\n+a\n+b\n c\n"},
      {"the no-newline note counts for neither side",
       "@@ -1,2 +1,2 @@\n-a\n+b\n c\n\\ No newline at end of file\n d\n",
       "@@ -1,2 +1,2 @@\n-a\n+b\n  c\n\\ No newline at end of file\n d\n"},
      {"an empty line counts for both sides", "@@ -1,3 +1,3 @@\n-a\n+b\n\n c\n d\n",
       "@@ -1,3 +1,3 @@\n-a\n+b\n\n  c\n d\n"},
      {"cut short: an unchanged line when the old side is used up",
       "@@ -1,2 +1,3 @@\n-a\n b\n+c\n d\n e\n f\n", "@@ -1,2 +1,3 @@\n-a\n  b\n+c\n d\n e\n f\n"},
      {"cut short: a line of another kind", "@@ -1,9 +1,9 @@\n-a\n+b\n c\nnote\n d\n e\n f\n",
       "@@ -1,9 +1,9 @@\n-a\n+b\n  c\nnote\n d\n e\n f\n"},
      {"cut short: a header without lengths and its body",
       "@@ -1,9 +1,9 @@\n-a\n+b\n c\n@@ -20 +20 @@\n d\n e\n f\n-g\n",
       "@@ -1,9 +1,9 @@\n-a\n+b\n  c\n@@ -20 +20 @@\n d\n e\n f\n-g\n"},
      {"a length past any file", "@@ -1,99999999999 +1,99999999999 @@\n-a\n+b\n c\n d\n e\nend\n f\n",
       "@@ -1,99999999999 +1,99999999999 @@\n-a\n+b\n  c\n  ... 1 context lines suppressed ...\n  e\n"
       "end\n f\n"},
  };
  const GitDiffPlugin plugin;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(plugin.shorten_hunks(r.in), r.out);
  }
}

TEST(GitDiffPlugin, CompressResultShape) {
  const GitDiffPlugin plugin;
  Arena arena;
  const DictionaryEngine engine;
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Slice slice;
  const std::string text = kHeader + "@@ -1,2 +1,2 @@ x\n-a\n+b\n";
  slice.text = CowStr(text);
  const CompressResult r = plugin.compress(slice, {engine, dedup, arena});
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_TRUE(r.tokens[0].is_text());
  EXPECT_EQ(r.tokens[0].text.view(), kHeader + "@@ -1,2 +1,2 @@\n-a\n+b\n");
  EXPECT_FALSE(r.metadata.has_value());
  EXPECT_EQ(r.plugin, std::optional<std::string>("git_diff"));
}

// Diffs as git writes them: a rename with changes, a file without a final newline and a binary
// file, made in a temporary repository.
TEST(GitDiffPlugin, RealGitDiff) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vantrel_git_diff_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto write = [&](const std::string& name, const std::string& body) {
    std::ofstream(dir / name, std::ios::binary) << body;
  };
  const auto sh = [&](const std::string& cmd) -> std::string {
    // The user's and the system's git settings (prefixes, colours, renames) stay out.
    const std::string full = "cd '" + dir.string() +
                             "' && export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 && " + cmd +
                             " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(full.c_str(), "r")) {
      std::array<char, 4096> buf{};
      std::size_t n = 0;
      while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
      ::pclose(p);
    }
    return out;
  };
  const std::string git = "git -c user.name=T -c user.email=t@example.com -c init.defaultBranch=main ";
  sh(git + "init -q .");
  write("old_name.c", numbered("", 1, 40, kLong));
  write("tail.txt", "first\nsecond\nlast");
  write("blob.bin", std::string("\0\1\2\3binary", 10));
  sh(git + "add -A && " + git + "commit -q -m one");
  sh(git + "mv old_name.c new_name.c");
  std::string renamed = numbered("", 1, 40, kLong);
  renamed.replace(renamed.find("line 20 "), 8, "line twenty ");
  write("new_name.c", renamed);
  write("tail.txt", "first\nsecond\nlast changed");
  write("blob.bin", std::string("\0\1\2\4binary!", 11));
  const std::string diff = sh(git + "diff -M HEAD --no-color");
  fs::remove_all(dir);
  if (diff.empty()) GTEST_SKIP() << "git did not run";

  ASSERT_NE(diff.find("rename from old_name.c"), std::string::npos) << diff;
  ASSERT_NE(diff.find("Binary files"), std::string::npos) << diff;
  ASSERT_NE(diff.find("\\ No newline at end of file"), std::string::npos) << diff;

  EXPECT_TRUE(detect(diff).claims);
  const std::string out = GitDiffPlugin().compress_diff(diff);
  EXPECT_LT(out.size(), diff.size());
  for (const std::string& kept :
       {std::string("diff --git a/old_name.c b/new_name.c\n"), std::string("similarity index"),
        std::string("rename from old_name.c\n"), std::string("rename to new_name.c\n"),
        "  line 19" + kLong + "\n-line 20" + kLong + "\n+line twenty" + kLong + "\n  line 21" + kLong + "\n",
        std::string("Binary files a/blob.bin and b/blob.bin differ\n")}) {
    EXPECT_NE(out.find(kept), std::string::npos) << kept << "\n" << out;
  }
  // Each no-newline note right after the line it speaks of.
  EXPECT_NE(out.find("-last\n\\ No newline at end of file\n+last changed\n\\ No newline at end of file\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("context lines suppressed"), std::string::npos) << out;
}
