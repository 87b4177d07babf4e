// Mercurial repository utilities: shelve, copy, move, purge, archive, verify, identify, paths,
// config, summarize and transplant.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "plugins/vcs/hg/hg_output_parser.hpp"

using namespace vantrel::plugins;
using vcs_compact::VcsParser;

namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// Cases go through the driver, so expectations include the echoed command line and have no
// trailing newline.
void run_cases(const VcsParser& parser, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vcs_hg::process_parser(parser, c.input), c.expected);
  }
}

}  // namespace

// The bare command, in any case and padded with blank lines, leading spaces, a trailing space and
// CRLF, gives no document, and the driver returns the padding untouched. With an argument the
// command becomes one record, and its kind is 0 for purge and 1 for the rest.
TEST(HgUtilityParsers, OnlyTheBareCommandLineIsDropped) {
  struct Row {
    const VcsParser& parser;
    const char* command;
    int kind;
  };
  // The parsers are locals, so the references in each Row stay valid through the loop.
  const vcs_hg::HgShelveParser shelve;
  const vcs_hg::HgCopyParser copy;
  const vcs_hg::HgMoveParser move;
  const vcs_hg::HgPurgeParser purge;
  const vcs_hg::HgArchiveParser archive;
  const vcs_hg::HgVerifyParser verify;
  const vcs_hg::HgIdentifyParser identify;
  const vcs_hg::HgPathsParser paths;
  const vcs_hg::HgConfigParser config;
  const vcs_hg::HgSummarizeParser summarize;
  const vcs_hg::HgTransplantParser transplant;
  const std::vector<Row> rows = {
      {shelve, "hg shelve", 1},
      {copy, "HG COPY", 1},
      {move, "hg move", 1},
      {purge, "hg purge", 0},
      {archive, "hg archive", 1},
      {verify, "hg verify", 1},
      {identify, "Hg Identify", 1},
      {paths, "hg paths", 1},
      {config, "hg config", 1},
      {summarize, "hg summarize", 1},
      {transplant, "hg transplant", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    const std::string alone = std::string("\n  ") + r.command + " \r\n\n";
    EXPECT_FALSE(r.parser.parse(alone));
    EXPECT_EQ(vcs_hg::process_parser(r.parser, alone), alone);
    // With arguments the command line is an ordinary line.
    const auto doc = r.parser.parse(std::string(r.command) + " x\n");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->kind, r.kind);
    EXPECT_EQ(doc->records.size(), 1u);
  }
}

TEST(HgUtilityParsers, Rewrites) {
  // "shelved as default" becomes "shelved: default", and "shelved as" with no name stays trimmed.
  // The count line is kept as printed, unlike in clone and merge.
  run_cases(vcs_hg::HgShelveParser{},
            {{"shelve",
              "hg shelve\nshelved as default\nshelved as \nsrc/a.c\n"
              "2 files updated, 0 files merged, 0 files removed, 0 files unresolved\n",
              "hg shelve\nshelved: default\nshelved as\nsrc/a.c\n"
              "2 files updated, 0 files merged, 0 files removed, 0 files unresolved"}});
  // Copy splits at the first " to ", so "copying a to b to c" becomes "copy a -> b to c". A copy
  // with no target stays. A bare "HG COPY" inside the output is dropped, while "hg copy a.txt
  // b.txt" is kept.
  run_cases(
      vcs_hg::HgCopyParser{},
      {{"copy",
        "hg copy\ncopying a.txt to b.txt\ncopying a to b to c\ncopying a.txt\nHG COPY\nhg copy a.txt b.txt\n",
        "hg copy\ncopy a.txt -> b.txt\ncopy a -> b to c\ncopying a.txt\nhg copy a.txt b.txt"}});
  // "moving x to y" is rewritten the same way, and a "copying" line stays as printed under move.
  run_cases(vcs_hg::HgMoveParser{}, {{"move", "hg move -v\nmoving x to y\nmoving x\ncopying a to b\n",
                                      "hg move -v\nmove x -> y\nmoving x\ncopying a to b"}});
  // "removed: build/out.o" becomes "D build/out.o"; "removed: notes" and an empty "removed:" stay.
  run_cases(vcs_hg::HgPurgeParser{}, {{"purge", "hg purge\nremoved: build/out.o\nremoved: notes\nremoved:\n",
                                       "hg purge\nD build/out.o\nremoved: notes\nremoved:"}});
  // "created" and the space after each colon go, and runs of spaces shrink, so "size:   12   KB"
  // becomes "size:12 KB".
  run_cases(vcs_hg::HgArchiveParser{},
            {{"archive",
              "hg archive\narchive created: /tmp/proj.tar.gz\nfiles: 61\nsize:   12   KB\narchive created:\n",
              "hg archive\narchive:/tmp/proj.tar.gz\nfiles:61\nsize:12 KB\narchive:"}});
  run_cases(vcs_hg::HgIdentifyParser{},
            {{"identify", "hg identify\n3f2a9c1b4d5e+ tip\n", "hg identify\n3f2a9c1b4d5e+ tip"}});
  // The spaces around '=' are trimmed, but "default =" with no value stays, and a line without '='
  // only has its spaces squeezed.
  run_cases(
      vcs_hg::HgPathsParser{},
      {{"paths",
        "hg paths\ndefault = https://hg.example.org/proj\ndefault-push   =  ssh://hg@example.org/proj\n"
        "default =\nlonely   value\n",
        "hg paths\ndefault=https://hg.example.org/proj\ndefault-push=ssh://hg@example.org/proj\ndefault "
        "=\nlonely value"}});
  // The same rules apply, a section header passes through, and "  = orphan" with no key becomes "=
  // orphan".
  run_cases(
      vcs_hg::HgConfigParser{},
      {{"config",
        "hg config\n[ui]\nui.username = Jane Roe <jroe@example.org>\nui.editor=\n  = orphan\nfree   text\n"
        "default = ../upstream\n",
        "hg config\n[ui]\nui.username=Jane Roe <jroe@example.org>\nui.editor=\n= orphan\nfree text\n"
        "default=../upstream"}});
  // Lower-case "name: value" becomes "name=value", and the continuation line loses its leading
  // space. Of the keys shown, only "Branch:" gets a tag, BR. "Parent:" is lower-cased with its
  // colon kept and its spaces squeezed, and ": x" stays.
  run_cases(
      vcs_hg::HgSummarizeParser{},
      {{"summarize",
        "hg summarize\nparent: 12:ab34cd56 tip\n fix build\nBranch: default\nBranch:\nbranch: stable\n"
        "commit:   (clean)\nupdate: (current)\nphases: 3 draft\nParent:  12:ab  tip\n: x\nmq:\n",
        "hg summarize\nparent=12:ab34cd56 tip\nfix build\nBR:default\nBR:\nbranch=stable\ncommit=(clean)\n"
        "update=(current)\nphases=3 draft\nparent:12:ab tip\n: x\nmq="}});
  // "transplanting 3:1a2b3c4d" shortens to "transplant 3", while "transplanting abc" and the
  // "applying" line stay. The spaces in "transplanted   to" shrink to one.
  run_cases(vcs_hg::HgTransplantParser{},
            {{"transplant",
              "hg transplant\ntransplanting 3:1a2b3c4d\ntransplanting abc\ntransplanted   to 5:ff00\n"
              "applying 1a2b3c4d\n",
              "hg transplant\ntransplant 3\ntransplanting abc\ntransplanted to 5:ff00\napplying 1a2b3c4d"}});
}

TEST(HgVerifyParser, TheLastVerifiedLineAndEveryProblemLine) {
  // Only the last "verified" line with text is kept, and progress and warning lines go. Integrity
  // failures, error counts, aborts, conflicts and rejected hunks stay in input order, trimmed and
  // marked "!", and a line already starting with "!" is not marked again. With no verified line,
  // nothing is removed or marked, and "verified " with no text does not count.
  run_cases(
      vcs_hg::HgVerifyParser{},
      {
          {"a clean run folds to its last verified line",
           "hg verify\nchecking changesets\nchecking manifests\nverified 3 changesets\nwarning: old format\n"
           "verified 4 changesets\n",
           "hg verify\nverified 4 changesets"},
          {"integrity errors stay beside the verified line, in input order",
           "hg verify\nchecking changesets\nverified 3 changesets\n"
           " data/src/b.c.i@4: unpacking 5f2e: integrity check FAILED\n"
           "verified 4 changesets\n2 integrity errors encountered!\n!already marked error\n"
           "abort: data/00changelog.i@3: no match found\nConflict in src/c.c\nrejected hunk 2\n",
           "hg verify\n!data/src/b.c.i@4: unpacking 5f2e: integrity check FAILED\nverified 4 changesets\n"
           "!2 integrity errors encountered!\n!already marked error\n!abort: data/00changelog.i@3: no match "
           "found\n"
           "!Conflict in src/c.c\n!rejected hunk 2"},
          {"without a verified line every line stays",
           "hg verify\nchecking changesets\n2 integrity errors encountered!\n",
           "hg verify\nchecking changesets\n2 integrity errors encountered!"},
          {"verified with nothing after it", "hg verify\nverified \nverified x\n", "hg verify\nverified x"},
      });
}
