/*
 * Tests the shell session plugin from its registry identity through prompt detection, command
 * classification, block splitting and a full dispatcher run. Detection and compression tests wrap
 * literal text in a Slice via CowStr and read the plugin's results. parse_command_type and
 * compress_shell_session_blocks are called directly as free functions and compared with expected
 * kinds or block vectors. The registry test checks the registered instance's follow-ups against
 * kFollowUps filtered by is_registered_plugin. The last test runs the whole chain through
 * PluginDispatcher, so the follow-up plugins see each block the shell plugin cuts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "registry/registry.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/plugin_dispatcher/plugin_dispatcher.hpp"
#include "plugins/shell_session_plugin/shell_session_plugin.hpp"

using namespace vantrel;
using vantrel::plugins::CommandKind;
using vantrel::plugins::compress_shell_session_blocks;
using vantrel::plugins::parse_command_type;
using vantrel::plugins::ShellSessionPlugin;

namespace {

using Blocks = std::vector<std::string>;

// Builds n numbered lines, each ending in a newline; with prefix "x src/file" and n of 2 it gives
// the lines x src/file0 and x src/file1, and the tar case uses it for 200 verbose extraction
// lines.
std::string lines_of(const std::string& prefix, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

}  // namespace

TEST(ShellSession, Identity) {
  // Both decompress and normalize must hand their input back unchanged, so the carriage return and
  // the doubled blank survive.
  const ShellSessionPlugin plugin;
  EXPECT_EQ(plugin.name(), "shell_session");
  EXPECT_EQ(plugin.priority(), 200);
  EXPECT_EQ(plugin.decompress("$ ls\r\n", Dictionary{}), "$ ls\r\n");
  EXPECT_EQ(plugin.normalize("a  b"), "a  b");
  EXPECT_TRUE(is_registered_plugin("shell_session"));
  EXPECT_FALSE(is_registered_plugin("no_such_plugin"));
}

// The registry hands the plugin its follow-ups: the built ones among the eight, in their order.
// Built alone, it names all eight, or the list it is given.
TEST(ShellSession, FollowUpsComeFromWhoeverBuildsIt) {
  // Filtering kFollowUps in a loop keeps its order, so the expected list is the order the
  // registered instance must report, not the order plugins were registered in.
  std::vector<std::string> built;
  for (std::string_view name : ShellSessionPlugin::kFollowUps) {
    if (is_registered_plugin(name)) built.emplace_back(name);
  }
  const PluginList registered = get_plugins();
  // The registered instance is found by kName, and the ASSERT stops the test before end() would be
  // dereferenced if it is absent.
  const auto it = std::find_if(registered.begin(), registered.end(),
                               [](const auto& p) { return p->name() == ShellSessionPlugin::kName; });
  ASSERT_NE(it, registered.end());
  EXPECT_EQ((*it)->next_plugins(), built);

  // A plugin built directly ignores the registry: the default constructor gives every entry of
  // kFollowUps, and an explicit list, even an empty one, comes back exactly as given.
  const std::vector<std::string> all(std::begin(ShellSessionPlugin::kFollowUps),
                                     std::end(ShellSessionPlugin::kFollowUps));
  EXPECT_EQ(ShellSessionPlugin().next_plugins(), all);
  const std::vector<std::string> two = {"pytest", "bazel"};
  EXPECT_EQ(ShellSessionPlugin(two).next_plugins(), two);
  EXPECT_TRUE(ShellSessionPlugin(std::vector<std::string>{}).next_plugins().empty());
}

TEST(ShellSession, Detect) {
  const ShellSessionPlugin plugin;
  struct Case {
    std::string text;
    bool matched;
  };
  // Each prompt style matches at the start of any line, as the notes case shows, while a prompt
  // with no command after it, as in the ~$ and $ cases, does not.
  const Case cases[] = {
      {"user@host:~$ ls", true},
      {"root@web-1:/srv# systemctl restart nginx", true},
      {"[dev@build-01 shop]$ make", true},
      {"notes\n$ git status\n", true},
      {"~/shop-api$ npm test", true},
      {">>> import json", true},
      {"PS C:\\> dir", true},
      {"C:\\Users\\dev> dir", true},
      // A prompt mark inside a line, or a line that only looks like one, is no prompt: a dpkg.log
      // ("<none> "), a redirection, a comment or heading, a quote, a path, an empty prompt.
      {"2025-06-24 14:36:25 configure libudev1:amd64 252.38-1~deb12u1 <none>\n"
       "2025-06-24 14:36:25 status unpacked libudev1:amd64 252.38-1~deb12u1\n",
       false},
      {"a > b", false},
      {"# comment", false},
      {"> quoted reply", false},
      {"C:\\Users", false},
      {"~$", false},
      {"$ ", false},
      {"mail dev@example.org # not a prompt", false},
      {"plain words", false},
      {"$HOME", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Only the text field of the Slice is set; the note that detect returns is not checked.
    Slice slice;
    slice.text = CowStr(c.text);
    const auto [matched, confidence, note] = plugin.detect(slice);
    EXPECT_EQ(matched, c.matched);
    // Confidence is 0.4 in every case here, so a rejected text still reports 0.4 and only matched
    // tells the cases apart.
    EXPECT_EQ(confidence, 0.4f);
  }
}

// Two commands after prompts that say where they ran make a transcript, which goes before the
// tool whose output stands inside it; quoted commands and a single prompt stay below the tools.
TEST(ShellSession, TranscriptClaimsAboveTools) {
  const ShellSessionPlugin plugin;
  // The rows at 0.4 show what keeps a claim low: one located prompt even with tool output below
  // it, bare $ or >>> prompts, a second located prompt with no command, or prompts inside a
  // markdown code fence.
  const struct {
    std::string text;
    float confidence;
  } cases[] = {
      {"dev@build-01:~/shop$ npm test\n\n> node --test\n\u2716 checkout fails\ndev@build-01:~/shop$ ls\n", 0.95f},
      {"[dev@build-01 shop]$ make\nok\n[dev@build-01 shop]$ make test\n", 0.95f},
      {"~/shop$ git pull\nAlready up to date.\n~/shop$ npm test\n", 0.95f},
      {"PS C:\\> dir\nPS C:\\> cd work\n", 0.95f},
      {"dev@build-01:~/shop$ npm test\n\n> node --test\n\u2716 checkout fails\n", 0.4f},
      {"Install it:\n$ pip install shop\n$ shop --help\n", 0.4f},
      {">>> import json\n>>> json.dumps(1)\n'1'\n", 0.4f},
      {"dev@build-01:~/shop$ npm test\ndev@build-01:~/shop$ \n", 0.4f},  // the second prompt is empty
      {"## Build\n```console\ndev@box:~/shop$ make\ndev@box:~/shop$ make test\n```\n", 0.4f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Slice slice;
    slice.text = CowStr(c.text);
    const auto [matched, confidence, note] = plugin.detect(slice);
    EXPECT_TRUE(matched);
    EXPECT_FLOAT_EQ(confidence, c.confidence);
  }
}

// The dispatcher asks the plugin only about slices that hold one of its detection words, so
// every text it claims must hold one.
TEST(ShellSession, EveryClaimHoldsADetectionWord) {
  const ShellSessionPlugin plugin;
  // The alphabet holds the characters that prompt patterns are built from, plus a newline, a space
  // and a filler letter, so short random strings often form or nearly form prompts.
  const std::string alphabet = "$#>PS~C:\\@u[]\n x";
  // A fixed seed makes the 20000 strings, each 0 to 13 characters long, the same on every run.
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 14, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    // has_prompt_line decides which random texts count as claims here; texts it rejects are not
    // checked.
    if (!plugins::has_prompt_line(text)) continue;
    bool worded = false;
    // A text passes when any one detection word occurs anywhere in it as a substring.
    for (std::string_view w : plugin.detect_words()) worded = worded || text.find(w) != std::string::npos;
    // The failing text is streamed into the message so the counterexample can be added as a fixed
    // case.
    ASSERT_TRUE(worded) << text;
  }
}

TEST(ShellSession, CommandKinds) {
  struct Case {
    std::string command;
    CommandKind kind;
  };
  // Case and surrounding blanks are ignored (SET, DIR), and the command word must be a known name,
  // so lsblk is not ls. Leading NAME=value words are skipped first: LANG=C ls is a listing, a lone
  // FOO=1 leaves no command and gives Other, and --opt=1 is not skipped, so ls after it is never
  // reached.
  const Case cases[] = {
      {"env", CommandKind::Environment},
      {"  SET  ", CommandKind::Environment},
      {"export FOO=1", CommandKind::Environment},
      {"ls -la", CommandKind::Listing},
      {"DIR /s", CommandKind::Listing},
      {"robocopy a b", CommandKind::Robocopy},
      {"curl -O https://example.com/f", CommandKind::Download},
      {"wget x", CommandKind::Download},
      {"xcopy a b", CommandKind::Xcopy},
      {"tree", CommandKind::Tree},
      {"Get-Process", CommandKind::ProcessList},
      {"top -b", CommandKind::Top},
      {"find . -name x", CommandKind::Find},
      {"tar xvf a.tar", CommandKind::Archive},
      {"unzip a.zip", CommandKind::Archive},
      {"du -sh .", CommandKind::DiskUsage},
      // Assignments in front of the command are skipped.
      {"CC=clang CFLAGS=-O2 make -j4", CommandKind::Other},
      {"LANG=C ls", CommandKind::Listing},
      {"FOO=1", CommandKind::Other},
      {"--opt=1 ls", CommandKind::Other},
      {"lsblk", CommandKind::Other},
      {"", CommandKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(parse_command_type(c.command), c.kind);
  }
}

TEST(ShellSession, Blocks) {
  struct Case {
    std::string name;
    std::string in;
    Blocks out;
  };
  // Two header lines and three numeric rows of curl's meter; the download case keeps the header
  // and counts only the three rows into one note.
  const std::string curl_rows =
      "  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current\n"
      "                                 Dload  Upload   Total   Spent    Left  Speed\n"
      "  0     0    0     0    0     0      0      0 --:--:-- --:--:-- --:--:--     0\n"
      " 45 10.2M   45 4.7M    0     0  3102k      0  0:00:03  0:00:01  0:00:02 3101k\n"
      "100 10.2M  100 10.2M    0     0  5321k      0  0:00:01  0:00:01 --:--:-- 5321k\n";
  // Each block starts at a prompt line and runs to the next one; text before any prompt forms one
  // block, a carriage return before a newline is dropped and a missing final newline stays
  // missing. Three empty prompts in a row collapse onto the last with a count and join the block
  // before them. Progress rows, extracted files and robocopy file lines become counted notes, and
  // a tar error splits its count in two. Escape codes go only from listing lines. Values are
  // masked only under env, cut by characters: four two-byte é survive whole.
  const Case cases[] = {
      {"empty", "", {}},
      {"no prompt", "just output\n  indented\r\nlast", {"just output\n  indented\nlast"}},
      {"empty prompts",
       "me@box:~$ make\nok\nme@box:~$ \nme@box:~$ \nuser@host:~$ \nme@box:~$ ls\na\nme@box:~$ \n",
       {"me@box:~$ make\nok\nuser@host:~$  [3 empty prompts skipped]\n", "me@box:~$ ls\na\nme@box:~$ \n"}},
      {"single empty prompt",
       "me@box:~$ \nme@box:~$ pwd\n/home\n",
       {"me@box:~$ \n", "me@box:~$ pwd\n/home\n"}},
      {"prompt kinds",
       "PS C:\\Users\\me> Get-ChildItem\nx\nC:\\work>echo hi\nhi\n+ set -e\n",
       {"PS C:\\Users\\me> Get-ChildItem\nx\n", "C:\\work>echo hi\nhi\n", "+ set -e\n"}},
      {"download",
       "me@box:~$ curl -O https://example.com/file.tgz\n" + curl_rows + "me@box:~$ ls\n",
       {"me@box:~$ curl -O https://example.com/file.tgz\n"
        "  % Total    % Received % Xferd  Average Speed   Time    Time     Time  Current\n"
        "                                 Dload  Upload   Total   Spent    Left  Speed\n"
        "  [... compressed 3 progress bar updates ...]\n",
        "me@box:~$ ls\n"}},
      {"download note before the next kept line",
       "me@box:~$ wget x\n 10 1M 10 1M 0 0 1k 0 x\ndone saving\n",
       {"me@box:~$ wget x\n  [... compressed 1 progress bar updates ...]\ndone saving\n"}},
      {"tar",
       "me@box:~$ tar xvf src.tar\n" + lines_of("x src/file", 200) + "me@box:~$ echo\n",
       {"me@box:~$ tar xvf src.tar\n  [... extracted 200 files ...]\n", "me@box:~$ echo\n"}},
      {"tar error stays",
       "me@box:~$ tar xvf a.tar\nx a\nx b\ntar: c: Cannot open: Permission denied\nx d\n",
       {"me@box:~$ tar xvf a.tar\n  [... extracted 2 files ...]\ntar: c: Cannot open: Permission denied\n"
        "  [... extracted 1 files ...]\n"}},
      {"listing",
       "me@box:~$ ls -l\n-rw-r--r--  1 me  staff   1200 Jan  1 10:00 \x1b[32mREADME.md\x1b[0m\n"
       "drwxr-xr-x  3 me  staff     96 Jan  1 10:00 src",
       {"me@box:~$ ls -l\n-rw-r--r-- 1 me staff 1200 Jan 1 10:00 README.md\ndrwxr-xr-x 3 me staff 96 Jan 1 "
        "10:00 src"}},
      {"environment",
       "me@box:~$ "
       "env\nAPI_KEY=0123456789abcdef0123456789abcdef01234567\nPATH=/usr/local/bin:/usr/bin:/bin:/opt/tools/"
       "bin\n"
       "GREETING=" +
           std::string(31, 'h') + "\nFAREWELL=" + std::string(30, 'g') +
           "\nDB_PASSWORD=\n"
           "AUTH_FILE=/etc/app/auth/credentials.json\nAUTH_MODE=interactive-browser\nSHORT_TOKEN=abc\nnot an "
           "assignment\n",
       {"me@box:~$ env\nAPI_KEY=0123[REDACTED]\nPATH=/usr/local/bin:/usr/bin:/bin:/opt/tools/bin\n"
        "GREETING=hhhh[REDACTED]\nFAREWELL=" +
        std::string(30, 'g') +
        "\nDB_PASSWORD=\n"
        "AUTH_FILE=/etc/app/auth/credentials.json\nAUTH_MODE=inte[REDACTED]\nSHORT_TOKEN=abc[REDACTED]\n"
        "not an assignment\n"}},
      {"masking cuts characters, not bytes",
       "me@box:~$ env\nSECRET=\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\n",
       {"me@box:~$ env\nSECRET=\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9[REDACTED]\n"}},
      {"assignment before make",
       "me@box:~$ CC=clang make\nGREETING=" + std::string(40, 'h') + "\n",
       {"me@box:~$ CC=clang make\nGREETING=" + std::string(40, 'h') + "\n"}},
      // Column padding goes only from ls -l entries, and from ps and df rows under their header;
      // names, errors, du's paths, command lines, mount points and other output stay as written.
      {"listing names and errors stay",
       "me@box:~$ ls -1 . 'no  such'\n'two  spaces.txt'\nls: cannot access 'no  such': No such file or "
       "directory\n",
       {"me@box:~$ ls -1 . 'no  such'\n'two  spaces.txt'\nls: cannot access 'no  such': No such file or "
        "directory\n"}},
      {"long entry keeps its name",
       "me@box:~$ ls -l\n-rw-r--r--  1 me  staff     0 Jan  1 10:00 release  notes.md\n",
       {"me@box:~$ ls -l\n-rw-r--r-- 1 me staff 0 Jan 1 10:00 release  notes.md\n"}},
      {"output after && is no listing",
       "me@box:~$ ls build && cat build/steps.txt\nstep  1    compile\nstep  2    link\n",
       {"me@box:~$ ls build && cat build/steps.txt\nstep  1    compile\nstep  2    link\n"}},
      {"du keeps its paths",
       "me@box:~$ du -a\n4\t./my  dir/f  g\n8\t./my  dir\n",
       {"me@box:~$ du -a\n4\t./my  dir/f  g\n8\t./my  dir\n"}},
      {"ps rows under their header",
       "me@box:~$ ps -o pid,tty,stat,args\n  PID TT       STAT COMMAND\n"
       "29437 pts/0    S    sh -c sleep 9; echo \"two  spaces\"\n"
       "note:  the  run  took  long\nerror:  garbage  option\n",
       {"me@box:~$ ps -o pid,tty,stat,args\n PID TT STAT COMMAND\n"
        "29437 pts/0 S sh -c sleep 9; echo \"two  spaces\"\n"
        "note:  the  run  took  long\nerror:  garbage  option\n"}},
      // A column that may hold blanks before the command line: no row is proven.
      {"ps with the name or the start time before the last column",
       "me@box:~$ ps -o pid,comm,rss\n  PID COMMAND           RSS\n32063 sh               1636\n"
       "me@box:~$ ps -o pid,lstart,rss,args\n  PID                  STARTED   RSS COMMAND\n"
       "32149 Wed Dec 16 14:41:47 2026  1812 sleep 3\n",
       {"me@box:~$ ps -o pid,comm,rss\n  PID COMMAND           RSS\n32063 sh               1636\n",
        "me@box:~$ ps -o pid,lstart,rss,args\n  PID                  STARTED   RSS COMMAND\n"
        "32149 Wed Dec 16 14:41:47 2026  1812 sleep 3\n"}},
      {"ps without a header",
       "me@box:~$ ps -o pid= -o args=\n  301 sleep   9\n",
       {"me@box:~$ ps -o pid= -o args=\n  301 sleep   9\n"}},
      {"df rows under their header",
       "me@box:~$ df -h / /mnt\nFilesystem      Size  Used Avail Use% Mounted on\n"
       "/dev/vda        252G   24G   78G  24% /\n/dev/vdb         20G     0   20G   0% /mnt/my  disk\n"
       "df: /nope:  No such file or directory\n",
       {"me@box:~$ df -h / /mnt\nFilesystem Size Used Avail Use% Mounted on\n"
        "/dev/vda 252G 24G 78G 24% /\n/dev/vdb 20G 0 20G 0% /mnt/my  disk\n"
        "df: /nope:  No such file or directory\n"}},
      {"windows dir",
       "C:\\work>dir\n Volume in drive C is OS\n Volume Serial Number is 1234-ABCD\n\n"
       " Directory of C:\\work\n\n01/01/2024  10:00 AM    <DIR>          src\n"
       "               1 File(s)          1,200 bytes\n               1 Dir(s)  100,000,000 bytes free\n",
       {"C:\\work>dir\n\n Directory of C:\\work\n\n01/01/2024 10:00 AM <DIR> src\n 1 File(s) 1,200 bytes\n"
        " 1 Dir(s) 100,000,000 bytes free\n"}},
      {"summary lines after xcopy",
       "C:\\work>xcopy a b\na\\x.txt\n               1 File(s) copied\n",
       {"C:\\work>xcopy a b\na\\x.txt\n"}},
      {"robocopy",
       "C:\\>robocopy src dst\n  100%        New File               1200        a.txt\n"
       "  100%        New File               1300        b.txt\n   Total    Copied\n",
       {"C:\\>robocopy src dst\n  [... skipped 2 file lines ...]\n   Total    Copied\n"}},
      {"escapes stay in kept lines",
       "me@box:~$ make\n\x1b[31merror\x1b[0m\n",
       {"me@box:~$ make\n\x1b[31merror\x1b[0m\n"}},
  };
  // Each case compares the whole block vector, so a moved block boundary fails even when the
  // joined text is unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compress_shell_session_blocks(c.in), c.out);
  }
}

TEST(ShellSession, CompressGivesOneTokenPerBlock) {
  const ShellSessionPlugin plugin;
  Arena arena;
  DictionaryEngine engine;
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Slice slice;
  slice.text = CowStr(std::string("me@box:~$ a\n1\nme@box:~$ b\n2"));
  // Two prompts give two tokens, split so the first keeps the newline before the next prompt and
  // the last keeps no newline, matching the block splitter.
  CompressResult r = plugin.compress(slice, {engine, dedup, arena});
  ASSERT_EQ(r.tokens.size(), 2u);
  EXPECT_EQ(r.tokens[0].text.view(), "me@box:~$ a\n1\n");
  EXPECT_EQ(r.tokens[1].text.view(), "me@box:~$ b\n2");
  // The result names the plugin and carries no metadata.
  EXPECT_EQ(r.plugin, std::optional<std::string>("shell_session"));
  EXPECT_FALSE(r.metadata.has_value());
  // An empty slice gives no tokens at all, not one empty token.
  slice.text = CowStr(std::string());
  EXPECT_TRUE(plugin.compress(slice, {engine, dedup, arena}).tokens.empty());
}

// A jest failure in a transcript reaches the tool plugins after the transcript is cut into
// blocks, each block handed to the follow-ups in turn. The pytest summary took the jest block
// (its "> 14 |" source line opens like a pytest detail), and the Terraform and Bazel summaries
// kept only its error lines: the failing test's name and the expected and received values
// were gone.
TEST(ShellSession, JestFailureKeepsItsTestAndValuesThroughTheFollowUps) {
  // One jest run sits between two prompts, so the shell plugin cuts the transcript into the jest
  // block, with its failure details and summary, and the echo block.
  const std::string transcript =
      "dev@box:~/shop$ npx jest\n"
      "FAIL src/cart.test.js\n"
      "  \u25cf Cart \u203a applies discount\n"
      "\n"
      "    expect(received).toBe(expected) // Object.is equality\n"
      "\n"
      "    Expected: 90\n"
      "    Received: 100\n"
      "\n"
      "      13 |     cart.applyDiscount(0.1);\n"
      "    > 14 |     expect(cart.total()).toBe(90);\n"
      "         |                          ^\n"
      "      15 |   });\n"
      "\n"
      "      at Object.toBe (src/cart.test.js:14:26)\n"
      "\n"
      "Test Suites: 1 failed, 1 passed, 2 total\n"
      "Tests:       1 failed, 3 passed, 4 total\n"
      "Snapshots:   0 total\n"
      "Time:        0.512 s\n"
      "Ran all test suites.\n"
      "dev@box:~/shop$ echo done\n"
      "done\n";
  // The dispatcher gets every registered plugin, so the follow-ups the registry gave the shell
  // plugin are present to run.
  PluginDispatcher dispatcher(get_plugins(), 1000, SafeExecutor{});
  const Plugin* shell = dispatcher.find_plugin("shell_session");
  ASSERT_NE(shell, nullptr);
  DictionaryEngine engine;
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;
  Slice slice;
  slice.text = CowStr(transcript);
  // Starting the chain at the shell plugin, rather than letting the dispatcher choose, makes the
  // follow-ups work on the blocks it cuts.
  const auto result = dispatcher.execute_plugin_chain_fast(*shell, slice, engine, dedup, arena, nullptr, 0);
  ASSERT_TRUE(result.has_value());
  std::string out;
  // The tokens are joined and searched for key pieces instead of compared exactly, so follow-ups
  // may shorten other lines as long as the file, test name, values, failure count and next prompt
  // survive.
  for (const Token& t : result->tokens) out += t.text.view();
  for (const std::string_view kept : {"src/cart.test.js", "Cart \u203a applies discount", "Expected: 90",
                                      "Received: 100", "1 failed", "dev@box:~/shop$ echo done"}) {
    EXPECT_NE(out.find(kept), std::string::npos) << kept << "\n" << out;
  }
}
