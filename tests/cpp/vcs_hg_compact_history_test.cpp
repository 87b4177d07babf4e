// Mercurial operations that change or list history: clone, commit, merge, pull, push,
// rollback, backout, phase, bookmarks, branches and tag.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "plugins/vcs/hg/hg_output_parser.hpp"

using namespace vantrel::plugins;
using vcs_compact::Tag;
using vcs_compact::VcsParser;

namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

void run_cases(const VcsParser& parser, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vcs_hg::process_parser(parser, c.input), c.expected);
  }
}

}  // namespace

TEST(HgHistoryParsers, EchoedCommandLine) {
  // Each row holds its parser by reference, which works because the parser locals below outlive
  // the loop that reads them.
  struct Row {
    const VcsParser& parser;
    const char* line;
    bool dropped;
  };
  const vcs_hg::HgPushParser push;
  const vcs_hg::HgPullParser pull;
  const vcs_hg::HgCloneParser clone;
  const vcs_hg::HgMergeParser merge;
  const vcs_hg::HgTagParser tag;
  // Command matching ignores letter case. Push and pull still match with a flag after them. A
  // longer word such as "pushy" or "clonex" keeps the line, and so does an argument after merge or
  // tag.
  const std::vector<Row> rows = {
      {push, "HG PUSH", true},          {push, "hg push -f", true},      {push, "hg pushy", false},
      {pull, "Hg Pull --rebase", true}, {clone, "hg clone", true},       {clone, "hg clonex", false},
      {merge, "hg merge", true},        {merge, "hg merge -r 5", false}, {tag, "HG TAG", true},
      {tag, "hg tag rel-1", false},
  };
  for (const Row& r : rows) {
    // The newline is added so that parse sees a complete line. The driver check below passes the
    // line without one.
    const auto doc = r.parser.parse(std::string(r.line) + "\n");
    EXPECT_EQ(!doc.has_value(), r.dropped) << r.line;
    // The driver then gives the input back unchanged: nothing else was printed.
    if (r.dropped) {
      // This compares against r.line itself, so the driver must neither add nor strip a character.
      EXPECT_EQ(vcs_hg::process_parser(r.parser, r.line), r.line);
    }
  }
}

// Clone keeps the command, destination, added, new-changeset and count lines. Progress lines such
// as "requesting all changes" and "adding manifests" vanish, and the final newline goes.
TEST(HgCloneParser, KeepsDestinationBranchAndCounts) {
  // Worked rewrites: "destination directory: proj" becomes "dest: proj", "updating to branch
  // default" becomes "branch: default", and the count line loses every "files". In the second case
  // the upper-case progress lines and the destination line with no value are all dropped, so the
  // CRLF input comes back byte for byte.
  run_cases(
      vcs_hg::HgCloneParser{},
      {
          {"a clone",
           "hg clone https://hg.example.org/proj proj\ndestination directory: proj\n"
           "requesting all changes\nadding changesets\nadding manifests\nadding file changes\n"
           "added 42 changesets with 180 changes to 61 files\nnew changesets 0a1b2c3d4e5f:3f2a9c1b4d5e\n"
           "updating to branch default\n61 files updated, 0 files merged, 0 files removed, 0 files "
           "unresolved\n",
           "hg clone https://hg.example.org/proj proj\ndest: proj\nadded 42 changesets with 180 changes to "
           "61 files\n"
           "new changesets 0a1b2c3d4e5f:3f2a9c1b4d5e\nbranch: default\n61 updated, 0 merged, 0 removed, 0 "
           "unresolved"},
          {"progress only gives the input back",
           "hg clone ../a b\r\nCLONING FROM ../a\r\nSearching For Changes\r\n"
           "destination directory:\r\n",
           "hg clone ../a b\r\nCLONING FROM ../a\r\nSearching For Changes\r\ndestination directory:\r\n"},
          {"an error stays", "hg clone ssh://hg@example.org/x\nabort: repository x not found!\n",
           "hg clone ssh://hg@example.org/x\nabort: repository x not found!"},
      });
}

TEST(HgCommitParser, FileListAndChangeset) {
  // "committing files:" is removed, paths stay even with a colon, and "committed changeset
  // 5:1a2b3c4d5e6f" becomes a "CH:" record.
  run_cases(vcs_hg::HgCommitParser{},
            {{"a verbose commit",
              "hg commit -v -m \"fix build\"\ncommitting files:\nsrc/a.c\nsrc/dir:name/b.c\n"
              "committing manifest\ncommitting changelog\ncommitted changeset 5:1a2b3c4d5e6f\n",
              "hg commit -v -m \"fix build\"\nsrc/a.c\nsrc/dir:name/b.c\ncommitting manifest\ncommitting "
              "changelog\n"
              "CH:5:1a2b3c4d5e6f"}});
  // 196 'd' characters plus "/a.c" give 200 bytes, one over the 199-byte limit for a path line
  // outside a file list.
  const std::string long_path = std::string(196, 'd') + "/a.c";
  // Each risky path appears once before the upper-case header and once after it, with "note"
  // inside the list and a colon path after the changeset line.
  const auto doc = vcs_hg::HgCommitParser{}.parse("hg commit\nsrc/a:b.txt\n" + long_path +
                                                  "\nsrc/ok.c\nCOMMITTING FILES:\n"
                                                  "src/a:b.txt\n" +
                                                  long_path +
                                                  "\nnote\ncommitted changeset 6:ff\n"
                                                  "src/a:b.txt\n");
  ASSERT_TRUE(doc);
  std::vector<Tag> tags;
  for (const auto& r : doc->records) tags.push_back(r.tag);
  // Nine lines follow the skipped command and the header is dropped, leaving eight records. Before
  // the header, the colon path and the 200-byte path are Raw, while src/ok.c is FileStatus. After
  // it, both risky paths are FileStatus, "note" is Raw, the changeset is ChangeId, and the last
  // colon path is Raw.
  EXPECT_EQ(tags, (std::vector<Tag>{Tag::Raw, Tag::Raw, Tag::FileStatus, Tag::FileStatus, Tag::FileStatus,
                                    Tag::Raw, Tag::ChangeId, Tag::Raw}));
  EXPECT_EQ(doc->kind, 1);
}

TEST(HgMergeParser, MergeLinesAndCounts) {
  // "merging with changeset 7:2c1d." loses "with" and its final period. The spaces in
  // "Auto-merging" shrink to one, the count line drops each "files", and "MERGE COMPLETED" is
  // removed. "merging with ..." has no changeset, so it stays as printed.
  run_cases(vcs_hg::HgMergeParser{},
            {{"a merge with a conflict",
              "hg merge -r 5\nmerging with changeset 7:2c1d.\nmerging src/a.c\n"
              "Auto-merging    src/b.c\nwarning: conflicts while merging src/a.c! (edit, then use 'hg "
              "resolve --mark')\n"
              "0 files updated, 1 files merged, 0 files removed, 1 files unresolved\n"
              "(branch merge, don't forget to commit)\nMERGE COMPLETED\nmerging with ...\n",
              "hg merge -r 5\nmerge changeset 7:2c1d\nmerging src/a.c\nAuto-merging src/b.c\n"
              "warning: conflicts while merging src/a.c! (edit, then use 'hg resolve --mark')\n"
              "0 updated, 1 merged, 0 removed, 1 unresolved\n(branch merge, don't forget to commit)\nmerging "
              "with ..."}});
}

TEST(HgPullParser, SourceUpdatesAndNoChanges) {
  // "pulling from X" becomes "pull: X", "updated to R" becomes "updated: R", and "searching for
  // changes" vanishes. A "no changes found" line in any case leaves its place and "no changes" is
  // written last. In the first case, which has "added 2 changesets", nothing is written for it.
  run_cases(
      vcs_hg::HgPullParser{},
      {
          {"a pull with changes",
           "hg pull -u\npulling from ../upstream\nsearching for changes\nadding changesets\n"
           "added 2 changesets with 3 changes to 3 files\nno changes found\nupdated to 7:2c1d3e4f\n",
           "hg pull -u\npull: ../upstream\nadding changesets\nadded 2 changesets with 3 changes to 3 files\n"
           "updated: 7:2c1d3e4f"},
          {"nothing new", "hg pull\npulling from ../upstream\nsearching for changes\nno changes found\n",
           "hg pull\npull: ../upstream\nno changes"},
          {"no changes ends the output", "hg pull\nNo Changes Found\nremote: ok\n",
           "hg pull\nremote: ok\nno changes"},
      });
}

TEST(HgPushParser, TargetGoesFirst) {
  // Only the first "pushing to" line is kept. It is rewritten as "push: ..." and moved ahead of
  // "searching for changes", which push keeps. Remote and abort lines pass through unchanged.
  run_cases(vcs_hg::HgPushParser{},
            {
                {"two targets, the first wins",
                 "hg push -f\nsearching for changes\npushing to ssh://hg@example.org/proj\n"
                 "pushing to ../other\nremote: added 1 changesets with 1 changes to 1 files\n",
                 "hg push -f\npush: ssh://hg@example.org/proj\nsearching for changes\n"
                 "remote: added 1 changesets with 1 changes to 1 files"},
                {"a rejected push keeps its reason",
                 "hg push\npushing to ../up\nabort: push creates new remote head 5:ab!\n",
                 "hg push\npush: ../up\nabort: push creates new remote head 5:ab!"},
            });
}

TEST(HgRollbackAndBackout, Blocks) {
  // With a revision, "rolling back to revision 3." and "rollback completed" merge into "rollback
  // revision 3". Without one, each completed line in any case becomes "rollback", and "rolling
  // back to ." stays.
  run_cases(vcs_hg::HgRollbackParser{},
            {
                {"reported", "hg rollback\nrolling back to revision 3.\nrollback completed\n",
                 "hg rollback\nrollback revision 3"},
                {"not reported", "hg rollback\nRollback Completed\nrollback completed\nrolling back to .\n",
                 "hg rollback\nrollback\nrollback\nrolling back to ."},
            });
  // "backing out changeset R" becomes "backout target: R". A "changeset:" head with an id gives
  // "CH:" and opens a block, and a "Changeset:" with no id opens one too. Only the first summary
  // inside a block becomes "CM:". Summaries before any block, "changeset:x" and "Changeset: 4:ab"
  // open nothing. "CHANGESET BACKED OUT" and "backed out changeset 5:ab" shrink to "backed out".
  run_cases(
      vcs_hg::HgBackoutParser{},
      {
          {"a backout",
           "hg backout -r 5\nbacking out changeset 5:1a2b3c\nchangeset:   6:9f3a2b1c\n"
           "summary: Backed out changeset 1a2b3c\nsummary: x\nchangeset 6:9f3a2b1c backs out changeset "
           "5:1a2b3c\n",
           "hg backout -r 5\nbackout target: 5:1a2b3c\nCH:6:9f3a2b1c\nCM:Backed out changeset "
           "1a2b3c\nsummary: x\n"
           "changeset 6:9f3a2b1c backs out changeset 5:1a2b3c"},
          {"a head without an id still opens the block",
           "hg backout\nChangeset:\nsummary: fix it\nsummary: y\n", "hg backout\nCM:fix it\nsummary: y"},
          {"no block, no message; a capitalised head with an id opens none",
           "hg backout\nsummary: z\nchangeset:x\nChangeset: 4:ab\nsummary: w\n",
           "hg backout\nsummary: z\nchangeset:x\nChangeset: 4:ab\nsummary: w"},
          {"backed-out forms",
           "hg backout\nCHANGESET BACKED OUT\nchangeset 5 backed out\nbacked out changeset 5:ab\n",
           "hg backout\nbacked out\nchangeset 5 backed out\nbacked out"},
      });
}

TEST(HgNameParsers, PhaseBookmarksBranchesTag) {
  // A name followed by a bracketed phase loses the brackets and extra spaces. A lone "(b)", an
  // empty "()" and "3: draft" stay.
  run_cases(vcs_hg::HgPhaseParser{},
            {{"phases", "hg phase -r 3:5\n3: draft\nfeature   (draft)\na (b)\n(b)\na ()\n",
              "hg phase -r 3:5\n3: draft\nfeature draft\na b\n(b)\na ()"}});
  // Indentation goes and " * " is glued to its name, so " * feature" becomes "*feature". The gap
  // before the revision shrinks to one space, and "no bookmarks set" becomes "no bookmarks". "* a
  // b" is left as printed.
  run_cases(vcs_hg::HgBookmarksParser{},
            {{"bookmarks",
              "hg bookmarks\n * feature                   12:ab34cd56\n   release-1.0   10:0f1e2d3c\n"
              "   lonely\n* a b\nno bookmarks set\n",
              "hg bookmarks\n*feature 12:ab34cd56\nrelease-1.0 10:0f1e2d3c\nlonely\n* a b\nno bookmarks"}});
  // Padding before the revision becomes one space, and " (inactive)" turns into a trailing "~".
  // "(closed)" stays after a single space, and a name with no revision stays.
  run_cases(vcs_hg::HgBranchesParser{},
            {{"branches",
              "hg branches\ndefault                       12:3f2a9c1b4d5e\n"
              "stable                         8:9a8b7c6d5e4f (inactive)\nfeature  5:abc   (closed)\norphan\n"
              "old 2:ff (inactive)\n",
              "hg branches\ndefault 12:3f2a9c1b4d5e\nstable 8:9a8b7c6d5e4f~\nfeature 5:abc "
              "(closed)\norphan\nold 2:ff~"}});
  // A quoted name becomes "tag: name", keeping a following word such as "created". An unclosed
  // quote or a blank quoted name is left as printed.
  run_cases(vcs_hg::HgTagParser{},
            {{"tags", "hg tag rel-1\ntag 'rel-1' created\ntag 'rel-1'\ntag 'rel-1\ntag ' ' x\n",
              "hg tag rel-1\ntag: rel-1 created\ntag: rel-1\ntag 'rel-1\ntag ' ' x"}});
}
