// Compact mode of repo output: the status, sync and upload compactors and the line-by-line
// compaction of everything else (diffs included), called directly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/repo/vcs_repo_compact.hpp"

#include "vcs_probe_support.hpp"

using namespace vantrel::plugins::vcs_repo;

namespace {

using Row = testsupport::TextCase;
// Each test passes one braced list of TextCase rows (a label, the compactor, its input and the
// expected text); every row is compared with EXPECT_EQ under a trace of its label.
constexpr auto run = &testsupport::run_text_cases;

}  // namespace

// The rows expect project lines rewritten as "PRJ:path BR:branch", with the path's final slash and
// the doubled closing parenthesis cut, while a "(no branch)" line stays as it is. Change bullets
// become "M:", "A:" and "D:" with their dashes, tabs and carriage return gone. A Renamed line and
// a bare "Add" are dropped, as are a second status or sync command line and the sync progress
// lines. Only the first ref of a line with two is kept. Each output ends without a line feed.
TEST(VcsRepoCompact, SubcommandCompactors) {
  run({
      {"status", &compact_repo_status_cmd,
       "repo status\nproject frameworks/base/     branch my-feature (2 commits ahead))\n"
       "project build/make/   branch main\nproject external/zlib/ (no branch)\n"
       " - Modified: core/java/Foo.java\n- \t--Added:   docs/a.md\r\n- Deleted: old.c\n- Renamed: x -> y\n- "
       "Add\n"
       "repo status -j4\nnothing to commit\n",
       "repo status\nPRJ:frameworks/base BR:my-feature (2 commits ahead)\nPRJ:build/make BR:main\n"
       "project external/zlib/ (no branch)\nM:core/java/Foo.java\nA:docs/a.md\nD:old.c\nnothing to commit"},
      {"sync", &compact_repo_sync,
       "repo sync -c\nFetching: 100% (512/512), done in 1m2s\nDownloading objects\ndownloading lower case\n"
       "Syncing: 40% (2/5)\nSyncing done.\nproject kernel/common/: HEAD is now at 1a2b3c4 Fix build\n"
       "project tools/: detached\nrepo sync again\n",
       "repo sync -c\nFetching: 100% (512/512), done in 1m2s\ndownloading lower case\n"
       "PRJ:kernel/common @1a2b3c4 Fix build\nproject tools/: detached"},
      {"upload", &compact_repo_upload,
       "repo upload --cbr .\n * [new reference]   HEAD -> refs/for/main\nUpload project: kernel/common/\n"
       "To ssh://review.example.org:29418/kernel/common\n * [new reference]   HEAD -> refs/for/main  \n"
       "x HEAD -> refs/for/a HEAD -> refs/for/b\nUpload project: tools\nTo https://review.example.org/tools\n"
       "HEAD -> refs/for/dev\n2 projects uploaded.\n1 project uploaded.\nrepo upload --again\n",
       "repo upload --cbr .\n* [new reference]   HEAD -> refs/for/main\nPRJ:kernel/common: HEAD -> "
       "refs/for/main\n"
       "PRJ:kernel/common: HEAD -> refs/for/a\nPRJ:tools: HEAD -> refs/for/dev\nrepo upload --again"},
  });
}

// A one-hunk input comes back unchanged. A diff header with its index and file lines folds to
// "D:path", a hunk header to "@@-old->+new@@" without its function context, and changed or context
// lines lose the space after the sign. Malformed headers and bare "+++" or "---" lines stay. In
// other output, progress chatter and a bare repeated address go, and an error line gets one "!" in
// front unless it already has one.
TEST(VcsRepoCompact, LineByLine) {
  run({
      {"short input", &compact_repo_log_for_ai, "repo diff\ndiff --git a/x b/x\n+y",
       "repo diff\ndiff --git a/x b/x\n+y"},
      {"diff", &compact_repo_log_for_ai,
       "repo diff\nproject kernel/common/\ndiff --git a/src/x.c b/src/x.c\nindex 1a2b..3c4d 100644\n"
       "--- a/src/x.c\n+++ b/src/x.c\n@@ -10,6 +10,7 @@ static int init(void)\n+    return "
       "0;\n-\told();\n+\n-\n"
       " context\n@@ -1 +1 @@\ndiff --git x y\n+++\n---\n@@no space\n",
       "repo diff\nproject kernel/common/\nD:src/x.c\n@@-10,6->+10,7@@\n+return 0;\n-old();\n+\n-\ncontext\n"
       "@@-1->+1@@\ndiff --git x y\n+++\n---\n@@no space"},
      // The last " @@" starts inside the first "@@ ": no ranges between them. Such a header goes
      // on through the later rules and the lines around it are kept.
      {"overlapping hunk header", &compact_repo_log_for_ai,
       "repo diff --absolute\n@@ @@\n@@ @@ failed\n@@ -3 +3\n+added line\n",
       "repo diff --absolute\n@@ @@\n!@@ @@ failed\n@@-3->+3@@\n+added line"},
      {"chatter and addresses", &compact_repo_other_for_ai,
       "repo init -u https://android.googlesource.com/platform/manifest\nrepo initialized in /src\n"
       "repo: reusing existing repo client checkout\nYour identity is: Jane <j@x.org>\nDOWNLOADING Repo "
       "source\n"
       "Syncing done.\nlisting projects ...\nhttps://android.googlesource.com/platform/manifest\n"
       "see https://source.android.com\nrepo sync\nfatal: manifest rejected\n!already failed\n",
       "repo init -u https://android.googlesource.com/platform/manifest\nsee "
       "https://source.android.com\nrepo sync\n"
       "!fatal: manifest rejected\n!already failed"},
  });
}
