/*
 * Checks compact_ansible, which rewrites ansible-playbook output into a shorter text. A task in
 * which nothing failed becomes one "TASK [name] status:hosts" line, and a task with a failed or
 * fatal result stays as written between those summaries. Recap rows join into one RECAP line, and
 * a YAML syntax error becomes one condensed line. The three helpers it relies on,
 * compact_ansible_detail, compact_ansible_loop_item and compact_ansible_hosts, are also called
 * directly. Each expected text is compared whole: rewritten output ends without a line break,
 * while the EdgeTexts inputs, which need no rewrite, come back unchanged.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/ansible_plugin/ansible_plugin.hpp"

using namespace vantrel::plugins;

// Blank lines between sections go, and Gathering Facts lists its hosts in the order they reported.
// Loop items sit in brackets after their host under each status, so web2's git, reported ok, lands
// in ok:web2[git], apart from its changed nginx. The handler becomes a task named "HANDLER restart
// nginx", and the padded recap rows lose their spacing and are joined by " | ".
TEST(AnsibleCompaction, PlaybookRunWithAFailedTaskAndRecap) {
  const std::string text =
      "PLAY [webservers] **************************************************************\n"
      "\n"
      "TASK [Gathering Facts] *********************************************************\n"
      "ok: [web1]\n"
      "ok: [web2]\n"
      "\n"
      "TASK [Install packages] ********************************************************\n"
      "changed: [web1] => (item=nginx)\n"
      "changed: [web1] => (item=git)\n"
      "changed: [web2] => (item=nginx)\n"
      "ok: [web2] => (item=git)\n"
      "\n"
      "TASK [Copy config] *************************************************************\n"
      "fatal: [web2]: FAILED! => {\"changed\": false, \"checksum\": \"a1b2\", \"msg\": \"Destination "
      "directory "
      "/etc/app does not exist\"}\n"
      "...ignoring   this  continuation\n"
      "changed: [web1]\n"
      "\n"
      "RUNNING HANDLER [restart nginx] ************************************************\n"
      "changed: [web1]\n"
      "\n"
      "PLAY RECAP *********************************************************************\n"
      "web1                       : ok=4    changed=3    unreachable=0    failed=0    skipped=0    rescued=0 "
      "   "
      "ignored=0\n"
      "web2                       : ok=2    changed=1    unreachable=0    failed=1    skipped=0    rescued=0 "
      "   "
      "ignored=0\n"
      "\n";
  // The failed task stands whole and as written between the summaries of the others.
  EXPECT_EQ(
      compact_ansible(text),
      "PLAY [webservers] **************************************************************\n"
      "TASK [Gathering Facts] ok:web1,web2\n"
      "TASK [Install packages] changed:web1[nginx,git],web2[nginx] ok:web2[git]\n"
      "TASK [Copy config] *************************************************************\n"
      "fatal: [web2]: FAILED! => {\"changed\": false, \"checksum\": \"a1b2\", \"msg\": \"Destination "
      "directory "
      "/etc/app does not exist\"}\n"
      "...ignoring   this  continuation\n"
      "changed: [web1]\n"
      "TASK [HANDLER restart nginx] changed:web1\n"
      "RECAP: web1 ok=4 changed=3 unreachable=0 failed=0 skipped=0 rescued=0 ignored=0 | web2 ok=2 changed=1 "
      "unreachable=0 failed=1 skipped=0 rescued=0 ignored=0");
}

// ansible-core 2.19 against two hosts over the local connection, a loop item failing on one:
// the failed item once became "failed:web1", its item and reason gone.
TEST(AnsibleCompaction, FailedLoopItemKeepsItsItemAndReason) {
  // Within one task come a skipped item, an [ERROR] block with its source excerpt, and then the
  // failed item itself.
  const std::string text =
      "\n"
      "PLAY [Configure web] ***********************************************************\n"
      "\n"
      "TASK [Check uptime] ************************************************************\n"
      "ok: [web2]\n"
      "ok: [web1]\n"
      "\n"
      "TASK [Install packages] ********************************************************\n"
      "skipping: [web1] => (item=curl) \n"
      "[ERROR]: Task failed: Action failed: No package matching 'nginx' is available\n"
      "Origin: /home/dev/site/play.yml:8:7\n"
      "\n"
      "6       command: echo up\n"
      "7       changed_when: false\n"
      "8     - name: Install packages\n"
      "        ^ column 7\n"
      "\n"
      "failed: [web1] (item=nginx) => {\"ansible_loop_var\": \"item\", \"changed\": false, \"item\": "
      "\"nginx\", \"msg\": \"No package matching 'nginx' is available\"}\n"
      "skipping: [web2] => (item=curl) \n"
      "skipping: [web2] => (item=nginx) \n"
      "skipping: [web2]\n"
      "\n"
      "PLAY RECAP *********************************************************************\n"
      "web1                       : ok=1    changed=0    unreachable=0    failed=1    skipped=0    "
      "rescued=0    ignored=0   \n"
      "web2                       : ok=1    changed=0    unreachable=0    failed=0    skipped=1    "
      "rescued=0    ignored=0   \n"
      "\n";
  // Install packages holds a failed item, so everything from its banner through the last skipping
  // line stays, including the error block's inner blank lines and the trailing space after
  // "(item=curl)". Only the blank line before the recap goes.
  EXPECT_EQ(compact_ansible(text),
            "PLAY [Configure web] ***********************************************************\n"
            "TASK [Check uptime] ok:web2,web1\n"
            "TASK [Install packages] ********************************************************\n"
            "skipping: [web1] => (item=curl) \n"
            "[ERROR]: Task failed: Action failed: No package matching 'nginx' is available\n"
            "Origin: /home/dev/site/play.yml:8:7\n"
            "\n"
            "6       command: echo up\n"
            "7       changed_when: false\n"
            "8     - name: Install packages\n"
            "        ^ column 7\n"
            "\n"
            "failed: [web1] (item=nginx) => {\"ansible_loop_var\": \"item\", \"changed\": false, \"item\": "
            "\"nginx\", \"msg\": \"No package matching 'nginx' is available\"}\n"
            "skipping: [web2] => (item=curl) \n"
            "skipping: [web2] => (item=nginx) \n"
            "skipping: [web2]\n"
            "RECAP: web1 ok=1 changed=0 unreachable=0 failed=1 skipped=0 rescued=0 ignored=0 | web2 ok=1 changed=0 "
            "unreachable=0 failed=0 skipped=1 rescued=0 ignored=0");
}

// A failed task reaches the reader whole and as written: the lines before its failure (the
// connection log of -vvv, where "task path:" names the failing task), its result block with its
// indentation, and "...ignoring". Each text here is one failed task, as the dispatcher hands it
// over (the last one starts inside the task); ansible-core 2.14, connection local.
TEST(AnsibleCompaction, FailedTaskStaysWholeAndAsWritten) {
  // Five failed tasks in different output forms: a verbose -vvv log ending in an unfinished JSON
  // block, YAML and JSON result blocks, failed loop items under ignore_errors, and a text that
  // starts partway into a task with no banner.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      // ansible-playbook -vvv
      {"verbose connection log", R"(TASK [failing command] *********************************************************
task path: /work/tmp/ph/ops/ans/site.yml:20
<localhost> ESTABLISH LOCAL CONNECTION FOR USER: root
<localhost> EXEC /bin/sh -c 'echo ~root && sleep 0'
<localhost> EXEC /bin/sh -c '( umask 77 && mkdir -p "` echo /root/.ansible/tmp `"&& mkdir "` echo /root/.ansible/tmp/ansible-tmp-1797331002.0374901-1954-76618522041069 `" && echo ansible-tmp-1797331002.0374901-1954-76618522041069="` echo /root/.ansible/tmp/ansible-tmp-1797331002.0374901-1954-76618522041069 `" ) && sleep 0'
Using module file /usr/lib/python3/dist-packages/ansible/modules/command.py
<localhost> PUT /root/.ansible/tmp/ansible-local-1104qryvzx99/tmpl505kq2h TO /root/.ansible/tmp/ansible-tmp-1797331002.0374901-1954-76618522041069/AnsiballZ_command.py
<localhost> EXEC /bin/sh -c 'chmod u+x /root/.ansible/tmp/ansible-tmp-1797331002.0374901-1954-76618522041069/ /root/.ansible/tmp/ansible-tmp-1797331002.0374901-1954-76618522041069/AnsiballZ_command.py && sleep 0'
<localhost> EXEC /bin/sh -c '/usr/bin/python3 /root/.ansible/tmp/ansible-tmp-1797331002.0374901-1954-76618522041069/AnsiballZ_command.py && sleep 0'
<localhost> EXEC /bin/sh -c 'rm -f -r /root/.ansible/tmp/ansible-tmp-1797331002.0374901-1954-76618522041069/ > /dev/null 2>&1 && sleep 0'
fatal: [localhost]: FAILED! => {
    "changed": true,
    "cmd": [
        "/bin/false"
    ],
    "delta": "0:00:00.004978",
    "end": "2026-12-15 10:36:42.265230",
    "invocation": {
        "module_args": {
            "_raw_params": "/bin/false",
            "_uses_shell": false,
            "argv": null,
            "chdir": null,
            "creates": null,
            "executable": null,
            "removes": null,
            "stdin": null,
            "stdin_add_newline": true,
            "strip_empty_ends": true
        }
    },
    "msg": "non-zero return code",
    "rc": 1,
    "start": "2026-12-15 10:36:42.260252",
    "stderr": "",
    "stderr_lines": [],
    "stdout": "",
)"},
      // ANSIBLE_STDOUT_CALLBACK=yaml
      {"yaml result block", R"(TASK [failing command] *********************************************************
fatal: [localhost]: FAILED! => changed=true 
  cmd:
  - /bin/false
  delta: '0:00:00.003694'
  end: '2026-12-15 10:36:32.578162'
  msg: non-zero return code
  rc: 1
  start: '2026-12-15 10:36:32.574468'
  stderr: ''
  stderr_lines: <omitted>
  stdout: ''
  stdout_lines: <omitted>
...ignoring
)"},
      // the default callback, a failed assert
      {"json result block", R"(TASK [assert something] ********************************************************
fatal: [localhost]: FAILED! => {
    "assertion": "1 == 2",
    "changed": false,
    "evaluated_to": false,
    "msg": "the universe is broken"
}

)"},
      // ansible-playbook --diff, loop items failing under ignore_errors
      {"failed loop items", R"(TASK [process files] ***********************************************************
changed: [localhost] => (item=/etc/passwd)
failed: [localhost] (item=/etc/missing1) => {"ansible_loop_var": "item", "changed": true, "cmd": ["test", "-e", "/etc/missing1"], "delta": "0:00:00.004111", "end": "2026-12-15 10:40:51.603839", "item": "/etc/missing1", "msg": "non-zero return code", "rc": 1, "start": "2026-12-15 10:40:51.599728", "stderr": "", "stderr_lines": [], "stdout": "", "stdout_lines": []}
changed: [localhost] => (item=/etc/hostname)
failed: [localhost] (item=/etc/missing2) => {"ansible_loop_var": "item", "changed": true, "cmd": ["test", "-e", "/etc/missing2"], "delta": "0:00:00.003770", "end": "2026-12-15 10:40:51.953345", "item": "/etc/missing2", "msg": "non-zero return code", "rc": 1, "start": "2026-12-15 10:40:51.949575", "stderr": "", "stderr_lines": [], "stdout": "", "stdout_lines": []}
changed: [localhost] => (item=/etc/hosts)
...ignoring
)"},
      {"slice inside the task", R"(<localhost> PUT /root/.ansible/tmp/ansible-local-1104qryvzx99/tmpl505kq2h TO /root/.ansible/tmp/ansible-tmp-1797331002.0374901-1954-76618522041069/AnsiballZ_command.py
<localhost> EXEC /bin/sh -c '/usr/bin/python3 /root/.ansible/tmp/ansible-tmp-1797331002.0374901-1954-76618522041069/AnsiballZ_command.py && sleep 0'
fatal: [localhost]: FAILED! => {
)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is the input with every final line break removed; the JSON case ends in a
    // blank line, so two go there.
    std::string whole = c.text;
    while (whole.ends_with('\n')) whole.pop_back();
    EXPECT_EQ(compact_ansible(c.text), whole);
  }
}

// The text from `first` to the end of `last` after it, as written.
std::string lines_of(std::string_view text, std::string_view first, std::string_view last) {
  // Finds `first`, then searches for `last` only from that point. So lines_of(run, "TASK [fail
  // hard]", "\"stdout_lines\": []}") ends on fail hard's own result line, not on the earlier
  // failing command's line that ends the same way. Both strings must occur in the text.
  const std::size_t from = text.find(first);
  return std::string(text.substr(from, text.find(last, from) + last.size() - from));
}

// The lines of a failed task stay in it, between the tasks before and after it, whether or not
// the run went on to its recap (ansible-playbook --diff, a loop whose items fail under
// ignore_errors).
TEST(AnsibleCompaction, LinesStayInTheirTask) {
  // The run stops mid-play, before any recap.
  const std::string cut_short = R"(PLAY [localhost] ***************************************************************

TASK [process files] ***********************************************************
changed: [localhost] => (item=/etc/passwd)
failed: [localhost] (item=/etc/missing1) => {"ansible_loop_var": "item", "changed": true, "cmd": ["test", "-e", "/etc/missing1"], "delta": "0:00:00.004111", "end": "2026-12-15 10:40:51.603839", "item": "/etc/missing1", "msg": "non-zero return code", "rc": 1, "start": "2026-12-15 10:40:51.599728", "stderr": "", "stderr_lines": [], "stdout": "", "stdout_lines": []}
changed: [localhost] => (item=/etc/hostname)
failed: [localhost] (item=/etc/missing2) => {"ansible_loop_var": "item", "changed": true, "cmd": ["test", "-e", "/etc/missing2"], "delta": "0:00:00.003770", "end": "2026-12-15 10:40:51.953345", "item": "/etc/missing2", "msg": "non-zero return code", "rc": 1, "start": "2026-12-15 10:40:51.949575", "stderr": "", "stderr_lines": [], "stdout": "", "stdout_lines": []}
changed: [localhost] => (item=/etc/hosts)
)";
  // The PLAY banner stays and the blank line after it goes. The whole task then follows as
  // written, from its banner to the last item, with no final line break.
  EXPECT_EQ(compact_ansible(cut_short), "PLAY [localhost] ***************************************************************\n" +
                                            lines_of(cut_short, "TASK [process files]", "(item=/etc/hosts)"));
  // ansible-playbook --diff, the whole run.
  const std::string run = R"(
PLAY [localhost] ***************************************************************

TASK [ensure dir] **************************************************************
ok: [localhost]

TASK [render config] ***********************************************************
--- before: /work/tmp/ph/ops/ans/target/app.conf
+++ after: /root/.ansible/tmp/ansible-local-30559x6aivyht/tmpt9kj9mg0/app.conf.j2
@@ -1,4 +1,5 @@
 # managed by ansible
-name = old
-workers = 2
+name = demo
+workers = 4
 listen = 127.0.0.1:8080
+timeout = 34

changed: [localhost]

TASK [run a command that changes] **********************************************
changed: [localhost]

TASK [loop over items] *********************************************************
ok: [localhost] => (item=a) => {
    "msg": "item a"
}
ok: [localhost] => (item=b) => {
    "msg": "item b"
}
ok: [localhost] => (item=c) => {
    "msg": "item c"
}

TASK [skipped task] ************************************************************
skipping: [localhost]

TASK [failing command] *********************************************************
fatal: [localhost]: FAILED! => {"changed": true, "cmd": ["/bin/false"], "delta": "0:00:00.004571", "end": "2026-12-15 10:36:26.646380", "msg": "non-zero return code", "rc": 1, "start": "2026-12-15 10:36:26.641809", "stderr": "", "stderr_lines": [], "stdout": "", "stdout_lines": []}
...ignoring

TASK [stat missing file] *******************************************************
ok: [localhost]

TASK [fail hard] ***************************************************************
fatal: [localhost]: FAILED! => {"changed": true, "cmd": "ls /nonexistent/dir && echo ok", "delta": "0:00:00.005524", "end": "2026-12-15 10:36:27.030384", "msg": "non-zero return code", "rc": 2, "start": "2026-12-15 10:36:27.024860", "stderr": "ls: cannot access '/nonexistent/dir': No such file or directory", "stderr_lines": ["ls: cannot access '/nonexistent/dir': No such file or directory"], "stdout": "", "stdout_lines": []}

PLAY RECAP *********************************************************************
localhost                  : ok=6    changed=3    unreachable=0    failed=1    skipped=1    rescued=0    ignored=1   

)";
  // Tasks that did not fail become summaries. The diff under render config is dropped and the task
  // reads changed:localhost, the three loop items with their msg blocks shrink to
  // ok:localhost[a,b,c], and the skipped task reads skipping:localhost. The two failed tasks run
  // from their banners to their last lines as written, "...ignoring" included, each followed by
  // one line break, and the blank lines between tasks are gone.
  EXPECT_EQ(compact_ansible(run),
            "PLAY [localhost] ***************************************************************\n"
            "TASK [ensure dir] ok:localhost\n"
            "TASK [render config] changed:localhost\n"
            "TASK [run a command that changes] changed:localhost\n"
            "TASK [loop over items] ok:localhost[a,b,c]\n"
            "TASK [skipped task] skipping:localhost\n" +
                lines_of(run, "TASK [failing command]", "...ignoring") + "\nTASK [stat missing file] ok:localhost\n" +
                lines_of(run, "TASK [fail hard]", "\"stdout_lines\": []}") +
                "\nRECAP: localhost ok=6 changed=3 unreachable=0 failed=1 skipped=1 rescued=0 ignored=1");
}

// Near miss: a task that did not fail keeps its summary line, even with the connection log of
// -vvv and a result block of many lines.
TEST(AnsibleCompaction, TaskThatDidNotFailIsSummarised) {
  // The expected text holds the banner twice, first as written and then as the summary
  // "ok:localhost"; the -vvv connection log and the multi-line ok block both vanish.
  EXPECT_EQ(compact_ansible(R"(TASK [stat missing file] *******************************************************
task path: /work/tmp/ph/ops/ans/site.yml:23
<localhost> ESTABLISH LOCAL CONNECTION FOR USER: root
<localhost> EXEC /bin/sh -c 'echo ~root && sleep 0'
<localhost> EXEC /bin/sh -c '( umask 77 && mkdir -p "` echo /root/.ansible/tmp `"&& mkdir "` echo /root/.ansible/tmp/ansible-tmp-1797331002.3236644-2146-263762059102729 `" && echo ansible-tmp-1797331002.3236644-2146-263762059102729="` echo /root/.ansible/tmp/ansible-tmp-1797331002.3236644-2146-263762059102729 `" ) && sleep 0'
Using module file /usr/lib/python3/dist-packages/ansible/modules/stat.py
<localhost> PUT /root/.ansible/tmp/ansible-local-1104qryvzx99/tmpfr1s_uhu TO /root/.ansible/tmp/ansible-tmp-1797331002.3236644-2146-263762059102729/AnsiballZ_stat.py
<localhost> EXEC /bin/sh -c 'chmod u+x /root/.ansible/tmp/ansible-tmp-1797331002.3236644-2146-263762059102729/ /root/.ansible/tmp/ansible-tmp-1797331002.3236644-2146-263762059102729/AnsiballZ_stat.py && sleep 0'
<localhost> EXEC /bin/sh -c '/usr/bin/python3 /root/.ansible/tmp/ansible-tmp-1797331002.3236644-2146-263762059102729/AnsiballZ_stat.py && sleep 0'
<localhost> EXEC /bin/sh -c 'rm -f -r /root/.ansible/tmp/ansible-tmp-1797331002.3236644-2146-263762059102729/ > /dev/null 2>&1 && sleep 0'
ok: [localhost] => {
    "changed": false,
    "invocation": {
        "module_args": {
            "checksum_algorithm": "sha1",
            "follow": false,
            "get_attributes": true,
            "get_checksum": true,
            "get_md5": false,
            "get_mime": true,
            "path": "/nonexistent/file"
        }
    },
    "stat": {
        "exists": false
    }
}
)"),
            "TASK [stat missing file] *******************************************************\n"
            "TASK [stat missing file] ok:localhost");
}

// In the second expectation nothing failed, so the second deploy's host web9 joins the first
// deploy's line in play one. Within changed, the plain host web2 precedes web1's loop items.
// web5's {"changed": false} gives no detail, while web6's stderr result is kept as raw JSON.
// check's lone msg becomes detail:msg=all good, its spacing collapsed, and the empty task prints
// nothing.
TEST(AnsibleCompaction, ResultsDetailsAndTaskOrder) {
  // The first deploy has failed results and stays whole. The early ok line before any play stays
  // in place, and both PLAY banners and the empty task vanish. The second deploy is summarised on
  // its own as ok:web9, and the failed result and ERROR! line after the recap follow the RECAP
  // line as written.
  const std::string text =
      "ok: [early] => {\"msg\": \"never printed\"}\n"
      "PLAY [one] ***\n"
      "TASK [deploy] ***\n"
      "changed: [web1] => (item=a)\n"
      "changed: [web2]\n"
      "changed: [web1] => (item=b)\n"
      "failed: [web3] (item=c) => {\"msg\": \"loop item failed\"}\n"
      "failed: [web4] => {\"changed\": false, \"msg\": \"boom   now\"}\n"
      "unreachable: [db1] => {\"changed\": false, \"unreachable\": true}\n"
      "ok: [web5] => {\"changed\": false}\n"
      "ok: [web6] => {\"stderr\": \"warn: x\"}\n"
      "TASK [empty] ***\n"
      "PLAY [two] ***\n"
      "TASK [deploy] ***\n"
      "ok: [web9]\n"
      "PLAY RECAP ***\n"
      "failed: [late] => {\"msg\": \"after recap\"}\n"
      "ERROR! after recap is ignored too\n"
      "web1 : ok=1\n";
  // The first "deploy" failed: it stays whole where it ran; the summary of the second takes its own
  // place. Failures after the recap are kept in their place.
  EXPECT_EQ(compact_ansible(text),
            "ok: [early] => {\"msg\": \"never printed\"}\n"
            "TASK [deploy] ***\n"
            "changed: [web1] => (item=a)\n"
            "changed: [web2]\n"
            "changed: [web1] => (item=b)\n"
            "failed: [web3] (item=c) => {\"msg\": \"loop item failed\"}\n"
            "failed: [web4] => {\"changed\": false, \"msg\": \"boom   now\"}\n"
            "unreachable: [db1] => {\"changed\": false, \"unreachable\": true}\n"
            "ok: [web5] => {\"changed\": false}\n"
            "ok: [web6] => {\"stderr\": \"warn: x\"}\n"
            "TASK [deploy] ok:web9\n"
            "RECAP: web1 ok=1\n"
            "failed: [late] => {\"msg\": \"after recap\"}\n"
            "ERROR! after recap is ignored too");
  // Tasks that did not fail: loop items grouped by host after the plain labels, the details of
  // their results, and one line for a task that runs again in a later play, where it first ran.
  EXPECT_EQ(compact_ansible("PLAY [one] ***\n"
                            "TASK [deploy] ***\n"
                            "changed: [web1] => (item=a)\n"
                            "changed: [web2]\n"
                            "changed: [web1] => (item=b)\n"
                            "ok: [web5] => {\"changed\": false}\n"
                            "ok: [web6] => {\"stderr\": \"warn: x\"}\n"
                            "TASK [empty] ***\n"
                            "PLAY [two] ***\n"
                            "TASK [check] ***\n"
                            "ok: [web1] => {\"msg\": \"all  good\"}\n"
                            "TASK [deploy] ***\n"
                            "ok: [web9]\n"
                            "PLAY RECAP ***\n"
                            "web1 : ok=1\n"),
            "PLAY [one] ***\n"
            "TASK [deploy] changed:web2,web1[a,b] ok:web5,web6,web9 detail:{\"stderr\": \"warn: x\"}\n"
            "TASK [check] ok:web1 detail:msg=all good\n"
            "RECAP: web1 ok=1");
}

// A detail is std::nullopt when nothing worth keeping remains in a result.
TEST(AnsibleCompaction, Helpers) {
  // Blank input gives no detail.
  EXPECT_EQ(compact_ansible_detail("ok", "  "), std::nullopt);
  // A result holding only msg shrinks to msg=value, with the spacing around the colon and inside
  // the value collapsed.
  EXPECT_EQ(compact_ansible_detail("ok", "{\"msg\" :  \"a  b\"}"), "msg=a b");
  // A result that reports only changed carries no detail.
  EXPECT_EQ(compact_ansible_detail("ok", "{\"changed\": true}"), std::nullopt);
  // A Traceback key keeps the whole result as written, even for an ok status.
  EXPECT_EQ(compact_ansible_detail("ok", "{\"rc\": 1, \"Traceback\": 1}"), "{\"rc\": 1, \"Traceback\": 1}");
  // For failed, the JSON stays JSON, trimmed at both ends and with runs of spaces collapsed to
  // one.
  EXPECT_EQ(compact_ansible_detail("failed", " {\"rc\":  2} "), "{\"rc\": 2}");
  // The item comes from the "(item=...)" marker, with spaces collapsed.
  EXPECT_EQ(compact_ansible_loop_item("(item=web  conf) => {}"), "web conf");
  // An item given only in the JSON body is not read.
  EXPECT_EQ(compact_ansible_loop_item("{\"item\": 1}"), std::nullopt);
  // Plain hosts come first in input order with duplicates kept, then bracketed hosts grouped with
  // their items merged. a[x] precedes b[1,2] even though b's first item came earlier.
  EXPECT_EQ(compact_ansible_hosts({"a", "b[1]", "c", "b[2]", "a[x]", "a"}), "a,c,a,a[x],b[1,2]");
  // No hosts gives the empty string.
  EXPECT_EQ(compact_ansible_hosts({}), "");
}

// The first case keeps the original ERROR! line and adds a condensed one. That line takes its
// message from the indented line, spacing collapsed, and its location from "The error appears to
// be in". The second case has no message line, so it reads "unknown syntax problem", and its
// original ERROR! line does not remain.
TEST(AnsibleCompaction, SyntaxErrors) {
  const struct {
    std::string text, out;
  } cases[] = {
      {"ERROR! Syntax Error while loading YAML.\n"
       "  did not find   expected key\n"
       "\n"
       "The error appears to be in '/home/dev/site.yml': line 7, column 5, but may\n"
       "be elsewhere in the file depending on the exact syntax problem.\n",
       "ERROR! Syntax Error while loading YAML.\n"
       "ERROR! YAML syntax: did not find expected key @/home/dev/site.yml:7:5"},
      {"$ ansible-playbook site.yml\nERROR! Syntax Error while loading YAML.\n\nThe error appears to be in "
       "'site.yml': line 3, column 1\n",
       "$ ansible-playbook site.yml\nERROR! YAML syntax: unknown syntax problem @site.yml:3:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compact_ansible(c.text), c.out);
  }
}

// Texts with nothing to compact come back byte for byte, blank lines and final line break
// included. In the second-run case below, the first PLAY RECAP banner stays and the second run's
// PLAY banner goes. The rows of both recaps join into a single RECAP line after the failed task.
TEST(AnsibleCompaction, EdgeTexts) {
  // An error before any task is kept as written, once; a task banner with no results prints
  // nothing.
  for (const std::string text : {"", "PLAY [x] ***\n\nTASK [nothing] ***\n", "plain words\n",
                                 "ERROR! the role 'web' was not found\nTASK [x] ***\n"}) {
    EXPECT_EQ(compact_ansible(text), text);
  }
  // A second run pasted below the first recap is read like the first.
  EXPECT_EQ(compact_ansible("PLAY RECAP ***\nweb1 : ok=1 failed=0\nPLAY [again] ***\nTASK [t] ***\n"
                            "failed: [web2] => {\"msg\": \"disk full\"}\nPLAY RECAP ***\nweb2 : ok=0 failed=1\n"),
            "PLAY RECAP ***\nTASK [t] ***\nfailed: [web2] => {\"msg\": \"disk full\"}\n"
            "RECAP: web1 ok=1 failed=0 | web2 ok=0 failed=1");
}
