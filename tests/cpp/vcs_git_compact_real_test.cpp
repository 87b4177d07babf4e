// Git compaction on real git output: each test builds a small repository in a temporary
// directory with the installed git and feeds what git printed, behind the echoed command line,
// to the compactors. Skipped when git is not installed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/utils/ansi.hpp"
#include "plugins/vcs/git/git_output_parser.hpp"
#include "plugins/vcs/git/vcs_git_compact.hpp"

using namespace vantrel::plugins::vcs_git;

namespace {

// Runs "git --version" once through the shell and caches, in a function-local static, whether it
// exited with status 0; every later call reuses that answer.
bool git_installed() {
  static const bool installed = std::system("git --version >/dev/null 2>&1") == 0;
  return installed;
}

// GTEST_SKIP returns from the test body, so the macro has to come first, before any Repo is built.
#define REQUIRE_GIT() \
  if (!git_installed()) GTEST_SKIP() << "git is not installed"

// Counts newline-separated pieces: "a\nb" gives 2, and "a\n" also gives 2 because the empty piece
// after the newline counts; "" gives 0. The compacted outputs checked with it end without a
// newline, so the count equals their visible lines.
std::size_t count_lines(const std::string& s) {
  if (s.empty()) return 0;
  std::size_t n = 1;
  for (char c : s) n += c == '\n';
  return n;
}

// A scratch repository under a fresh temporary directory, removed afterwards. Commands run in
// a shell of their own with a fixed identity, dates and language, so the test process and the
// user's configuration stay out of it.
class Repo {
 public:
  // mkdtemp writes the unique name into tmpl's own buffer, so root_ is the directory it created.
  // The repository sits one level down, in root/repo, so sibling paths such as ../remote.git and
  // ../repo-feature also fall under root_ and are removed with it. symbolic-ref makes the branch
  // main whatever default git would pick.
  Repo() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vt-git-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    std::filesystem::create_directories(root_ / "repo");
    sh("git init -q . && git symbolic-ref HEAD refs/heads/main");
  }
  // The error_code overload reports a failed removal through ec instead of throwing, so the
  // destructor never throws.
  ~Repo() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would give two objects that each remove the same directory.
  Repo(const Repo&) = delete;
  Repo& operator=(const Repo&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Runs `command` in the repository; standard output and error together.
  std::string sh(const std::string& command) const {
    // HOME in the scratch root, GIT_CONFIG_GLOBAL=/dev/null and GIT_CONFIG_NOSYSTEM shut out every
    // outside setting. The fixed dates make each commit print "2024-03-05 14:22:01", which the
    // expectations spell out. GIT_EDITOR=true accepts messages without an editor, and the pagers
    // are cat. The parentheses let 2>&1 cover a whole "&&" chain.
    const std::string full =
        "cd '" + (root_ / "repo").string() + "' && export HOME='" + root_.string() +
        "' GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null LC_ALL=C LANG=C LANGUAGE=C "
        "GIT_AUTHOR_NAME='Jane Doe' GIT_AUTHOR_EMAIL=jane@example.com "
        "GIT_COMMITTER_NAME='Jane Doe' GIT_COMMITTER_EMAIL=jane@example.com "
        "GIT_AUTHOR_DATE='2024-03-05T14:22:01+0100' GIT_COMMITTER_DATE='2024-03-05T14:22:01+0100' "
        "GIT_PAGER=cat PAGER=cat GIT_TERMINAL_PROMPT=0 GIT_EDITOR=true && (" +
        command + ") 2>&1";
    // If popen fails, the result is empty. pclose's exit status is not read, so a failing command
    // shows up only through what it printed.
    std::string out;
    if (FILE* p = ::popen(full.c_str(), "r")) {
      char buf[4096];
      std::size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }
  // What a pasted terminal shows: the command line, then its output.
  std::string echo(const std::string& command) const { return command + "\n" + sh(command); }

  // For each file, creates its parent directories and appends text as one line, then stages
  // everything and commits. Repeated commits of one file stack their lines: three calls with "1",
  // "2" and "3" leave "1\n2\n3\n". Files, message and text go inside single quotes, so none of
  // them may hold a single quote.
  void commit_files(const std::vector<std::string>& files, const std::string& message,
                    const std::string& text) const {
    std::string cmd;
    for (const std::string& f : files) {
      cmd += "mkdir -p \"$(dirname '" + f + "')\" && printf '%s\\n' '" + text + "' >> '" + f + "' && ";
    }
    sh(cmd + "git add -A && git commit -q -m '" + message + "'");
  }

 private:
  std::filesystem::path root_;
};

// History: "Initial commit" tagged v1.0 on main, "Add feature" on branch feature, "Fix the parser"
// on main, then a --no-ff merge commit. That makes four commits, three of them not merges, all
// with the same fixed date.
TEST(GitRealOutput, LogShortlogReflog) {
  REQUIRE_GIT();
  Repo repo;
  repo.commit_files({"src/a.c", "Makefile"}, "Initial commit", "one");
  repo.sh("git tag v1.0");
  repo.sh("git checkout -q -b feature");
  repo.commit_files({"src/b.c"}, "Add feature", "two");
  repo.sh("git checkout -q main");
  repo.commit_files({"src/a.c"}, "Fix the parser", "three");
  repo.sh("git merge -q --no-ff feature -m 'Merge branch feature'");

  const std::string log = compact_git_log_enhanced(repo.echo("git log --decorate --stat"));
  // The command, four commits, and the stat lines of the three that are no merge (they stand
  // before their commit's line, which is written when the next commit starts).
  ASSERT_EQ(count_lines(log), 1u + 4u + 7u) << log;
  EXPECT_TRUE(log.starts_with("git log --decorate --stat\n")) << log;
  // Only the merge commit carries "HEAD -> main" and merge parents; the tag decoration lands on
  // the first commit.
  EXPECT_NE(log.find(" @jane 2024-03-05 14:22:01 [HEAD -> main] merge="), std::string::npos) << log;
  EXPECT_NE(log.find(" @jane 2024-03-05 14:22:01 [t:v1.0] Initial commit"), std::string::npos) << log;
  // The first commit touched two files with one line each, so "2 files changed, 2 insertions(+)"
  // becomes "2 files, 2 ins".
  EXPECT_NE(log.find("\n2 files, 2 ins\n"), std::string::npos) << log;

  const std::string graph = compact_git_log_enhanced(repo.echo("git log --graph --oneline --decorate"));
  EXPECT_EQ(count_lines(graph), 5u) << graph;
  EXPECT_EQ(graph.find_first_of("*|\\"), std::string::npos) << graph;

  // HEAD names the revision to summarise, and </dev/null leaves shortlog no input to wait on; the
  // redirect is echoed along with the command line.
  const std::string shortlog = compact_git_log_enhanced(repo.echo("git shortlog HEAD </dev/null"));
  // One author line lists all four subjects, oldest first, joined by " | ".
  EXPECT_EQ(shortlog,
            "git shortlog HEAD </dev/null\nJane Doe(4): Initial commit | Add feature | Fix the parser | "
            "Merge branch feature");

  const std::string reflog = compact_git_log_enhanced(repo.echo("git reflog"));
  EXPECT_TRUE(reflog.starts_with("git reflog\n")) << reflog;
  // The merge is the newest reflog entry, HEAD@{0}, and its message is kept as git prints it.
  EXPECT_NE(reflog.find(" HEAD@{0}: merge feature: Merge made by the 'ort' strategy."), std::string::npos)
      << reflog;
}

TEST(GitRealOutput, StatusAndDiff) {
  REQUIRE_GIT();
  Repo repo;
  // Three files are then modified, one of them in src/sub, and src/d.c is deleted; Makefile and
  // old.txt stay clean.
  repo.commit_files({"src/a.c", "src/b.c", "src/sub/c.c", "src/d.c", "Makefile", "old.txt"}, "base", "x");
  repo.sh(
      "printf 'y\\n' >> src/a.c && printf 'y\\n' >> src/b.c && printf 'y\\n' >> src/sub/c.c && rm src/d.c");
  // Long-form status becomes a tree with no command line. Directories come before files, files are
  // sorted, and each leaf carries its status letter.
  const std::string tree = compact_git_status_for_ai(repo.echo("git status"));
  EXPECT_EQ(tree,
            "\u2514\u2500 src\n   \u251c\u2500 sub\n   \u2502  \u2514\u2500 M c.c\n   \u251c\u2500 M a.c\n"
            "   \u251c\u2500 M b.c\n   \u2514\u2500 D d.c\n");

  // Restores the work tree, then leaves one unstaged change (Makefile), one untracked file (notes)
  // and one staged rename (old.txt).
  repo.sh(
      "git checkout -q -- . && printf 'y\\n' >> Makefile && printf 'n\\n' > notes && git mv old.txt new.txt");
  EXPECT_EQ(compact_git_status_for_ai(repo.echo("git status --short")),
            "git status --short\nM Makefile\nR old.txt -> new.txt\n? notes");
  // Here the long form stays a flat list: "BR:main", then the staged rename, the unstaged change
  // and the untracked file.
  EXPECT_EQ(compact_git_status_for_ai(repo.echo("git status")),
            "git status\nBR:main\nR old.txt -> new.txt\nM Makefile\n? notes");
  // git prints the rename as a similarity score and two tab-separated paths; the compactor shows
  // it as "R old.txt -> new.txt".
  EXPECT_EQ(compact_git_diff_for_ai(repo.echo("git diff --cached -M --name-status")),
            "git diff --cached -M --name-status\nR old.txt -> new.txt");
  EXPECT_EQ(compact_git_diff_for_ai(repo.echo("git diff")),
            "git diff\nDIFF://Makefile\n@@ -1 +1,2 @@\n x\n+y");
}

TEST(GitRealOutput, ShowAndBlame) {
  REQUIRE_GIT();
  Repo repo;
  repo.commit_files({"src/a.c"}, "Initial commit", "int a;");
  // The second commit appends a blank line and "int b;" under Bob's name, so src/a.c has three
  // lines: the first from Jane, the other two from Bob.
  repo.sh("printf '\\nint b;\\n' >> src/a.c && git commit -q -am 'Add b' --author='Bob <bob@example.com>'");
  const std::string show = compact_git_show_for_ai(repo.echo("git show"));
  // Seven lines: the command, the commit record, the DIFF line, the hunk header, and the three
  // hunk lines.
  EXPECT_EQ(count_lines(show), 7u) << show;
  EXPECT_NE(show.find(" @bob 2024-03-05 14:22:01 Add b\nDIFF://src/a.c\n@@ -1 +1,3 @@\n int a;\n+\n+int b;"),
            std::string::npos)
      << show;

  const std::string blame = compact_git_blame_for_ai(repo.echo("git blame src/a.c"));
  // Splits on newlines and keeps the last piece even when it is empty; lines[0] is the command.
  const auto lines = [&blame] {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = blame.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(blame.substr(start, nl - start));
    }
    out.push_back(blame.substr(start));
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u) << blame;
  EXPECT_NE(lines[1].find(" @Jane Doe 2024-03-05 14:22:01 1 int a;"), std::string::npos) << blame;
  // The file's second line is empty and prints "<BLANK>". The third line shares commit and author
  // with the second, so it prints only "^ 3".
  EXPECT_NE(lines[2].find(" @Bob 2024-03-05 14:22:01 2 <BLANK>"), std::string::npos) << blame;
  EXPECT_EQ(lines[3], "^ 3 int b;");
}

TEST(GitRealOutput, StashWorktreeAndTodoList) {
  REQUIRE_GIT();
  Repo repo;
  repo.commit_files({"src/a.rs"}, "one", "1");
  repo.commit_files({"src/a.rs"}, "two", "2");
  repo.commit_files({"src/a.rs"}, "three", "3");
  // Three commits add "1", "2" and "3"; the uncommitted "wip" line is stashed, leaving a clean
  // tree.
  repo.sh("printf 'wip\\n' >> src/a.rs && git stash -q");
  // The "stash@{0}: " reference is dropped. rev-parse prints the short hash with a newline, and
  // substr(0, 7) keeps seven characters without it.
  EXPECT_EQ(compact_git_stash_for_ai(repo.echo("git stash list")),
            "git stash list\nWIP on main: " + repo.sh("git rev-parse --short HEAD").substr(0, 7) + " three");
  const std::string pop = compact_git_stash_for_ai(repo.echo("git stash pop"));
  // The pop's status part is compacted like git status, and git's "Dropped" line is kept with the
  // stash hash.
  EXPECT_TRUE(pop.starts_with("git stash pop\nBR:main\nM src/a.rs\nDropped refs/stash@{0} (")) << pop;

  // A pop that stops keeps its conflict and error lines beside the status.
  repo.sh(
      "printf 'mine\\n' >> src/a.rs && git stash -q && printf 'theirs\\n' >> src/a.rs && git commit -qam "
      "four");
  // The stash holds "mine" while commit "four" adds "theirs" to the same file, so the pop
  // conflicts. git keeps the stash when a pop conflicts, which lets the apply below find it again.
  EXPECT_EQ(compact_git_stash_for_ai(repo.echo("git stash pop")),
            "git stash pop\n!CONFLICT:src/a.rs\nBR:main\nUU src/a.rs");
  // reset --hard clears the conflict. The local edit then makes apply refuse to overwrite
  // src/a.rs, and its error line is prefixed with "!error:".
  repo.sh("git reset -q --hard && printf 'local\\n' >> src/a.rs");
  EXPECT_EQ(
      compact_git_stash_for_ai(repo.echo("git stash apply")),
      "git stash apply\n!error:Your local changes to the following files would be overwritten by merge:\n"
      "BR:main\nM src/a.rs");

  // The worktree goes to root/repo-feature, beside root/repo, so the shared prefix is root/repo
  // and the second path reads "$P0-feature".
  repo.sh("git checkout -q -- . && git worktree add -q ../repo-feature -b feature");
  const std::string wt = compact_git_worktree_for_ai(repo.echo("git worktree list"));
  // The substring runs to the second newline, so it holds the command line and the "[paths]" line.
  EXPECT_EQ(wt.substr(0, wt.find('\n', wt.find('\n') + 1)),
            "git worktree list\n[paths] $P0=" + (repo.root() / "repo").string());
  EXPECT_NE(wt.find("\n$P0-feature "), std::string::npos) << wt;

  // The editor prints the todo list; git's line-clearing escape goes as the dispatcher would
  // strip it.
  const std::string todo = compact_git_rebase_enhanced(
      "git rebase -i HEAD~2\n" +
      vantrel::strip_ansi(repo.sh("GIT_SEQUENCE_EDITOR=cat git rebase -i HEAD~2")));
  EXPECT_TRUE(
      todo.starts_with("git rebase -i HEAD~2\n[REBASE] 2 commits (interactive mode, help suppressed)\npick "))
      << todo;
  EXPECT_TRUE(todo.ends_with(" four\nOK:rebase")) << todo;
  EXPECT_EQ(count_lines(todo), 5u) << todo;
}

TEST(GitRealOutput, RejectedPushAndFailedMerge) {
  REQUIRE_GIT();
  Repo repo;
  repo.commit_files({"f.txt"}, "base", "base");
  // The base commit is pushed to a bare remote beside the repository and then amended, so the next
  // push is no fast-forward and git rejects it.
  repo.sh("git init -q --bare ../remote.git && git push -q ../remote.git main");
  repo.sh("git commit -q --amend -m rewritten");
  const std::string push = compact_git_push_for_ai(repo.echo("git push ../remote.git main"));
  EXPECT_EQ(
      push,
      "git push ../remote.git main\nTo ../remote.git\n! [rejected]        main -> main (non-fast-forward)\n"
      "!error:failed to push some refs to '../remote.git'")
      << push;

  // Both branches replace f.txt's single line with different text, so the merge stops with a
  // conflict. GitMergeParser keeps the Auto-merging line and the failure line, and rewrites the
  // conflict line as "!CONFLICT:f.txt".
  repo.sh("git checkout -q -b other && printf 'theirs\\n' > f.txt && git commit -q -am theirs");
  repo.sh("git checkout -q main && printf 'ours\\n' > f.txt && git commit -q -am ours");
  const std::string merge = process_parser(GitMergeParser{}, repo.echo("git merge other"));
  EXPECT_EQ(merge,
            "git merge other\nAuto-merging f.txt\n!CONFLICT:f.txt\nAutomatic merge failed; fix conflicts and "
            "then commit "
            "the result.");
}

}  // namespace
