#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugins/ansible_plugin/ansible_plugin.hpp"

using namespace vantrel::plugins;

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
  EXPECT_EQ(
      compact_ansible(text),
      "PLAY [webservers] **************************************************************\n"
      "fatal: [web2]: FAILED! => {\"changed\": false, \"checksum\": \"a1b2\", \"msg\": \"Destination "
      "directory "
      "/etc/app does not exist\"}\n"
      "...ignoring this continuation\n"
      "TASK [Gathering Facts] ok:web1,web2\n"
      "TASK [Install packages] changed:web1[nginx,git],web2[nginx] ok:web2[git]\n"
      "TASK [Copy config] changed:web1\n"
      "TASK [HANDLER restart nginx] changed:web1\n"
      "RECAP: web1 ok=4 changed=3 unreachable=0 failed=0 skipped=0 rescued=0 ignored=0 | web2 ok=2 changed=1 "
      "unreachable=0 failed=1 skipped=0 rescued=0 ignored=0");
}

// ansible-core 2.19 against two hosts over the local connection, a loop item failing on one:
// the failed item once became "failed:web1", its item and reason gone.
TEST(AnsibleCompaction, FailedLoopItemKeepsItsItemAndReason) {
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
  EXPECT_EQ(compact_ansible(text),
            "PLAY [Configure web] ***********************************************************\n"
            "[ERROR]: Task failed: Action failed: No package matching 'nginx' is available\n"
            "Origin: /home/dev/site/play.yml:8:7\n"
            "6 command: echo up\n"
            "7 changed_when: false\n"
            "8 - name: Install packages\n"
            "^ column 7\n"
            "failed: [web1] (item=nginx) => {\"ansible_loop_var\": \"item\", \"changed\": false, \"item\": "
            "\"nginx\", \"msg\": \"No package matching 'nginx' is available\"}\n"
            "TASK [Check uptime] ok:web2,web1\n"
            "TASK [Install packages] failed:web1[nginx] skipping:web2,web1[curl],web2[curl,nginx]\n"
            "RECAP: web1 ok=1 changed=0 unreachable=0 failed=1 skipped=0 rescued=0 ignored=0 | web2 ok=1 changed=0 "
            "unreachable=0 failed=0 skipped=1 rescued=0 ignored=0");
}

TEST(AnsibleCompaction, ResultsDetailsAndTaskOrder) {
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
  // A failed loop item keeps its item; a failure keeps its whole line, reason and all, among the
  // error lines; failures after the recap are kept.
  EXPECT_EQ(compact_ansible(text),
            "ok: [early] => {\"msg\": \"never printed\"}\n"
            "failed: [web3] (item=c) => {\"msg\": \"loop item failed\"}\n"
            "failed: [web4] => {\"changed\": false, \"msg\": \"boom   now\"}\n"
            "unreachable: [db1] => {\"changed\": false, \"unreachable\": true}\n"
            "failed: [late] => {\"msg\": \"after recap\"}\n"
            "ERROR! after recap is ignored too\n"
            "TASK [deploy] changed:web2,web1[a,b] failed:web4,web3[c] ok:web5,web6,web9 unreachable:db1 "
            "detail:{\"stderr\": \"warn: x\"}\n"
            "RECAP: web1 ok=1");
}

TEST(AnsibleCompaction, Helpers) {
  EXPECT_EQ(compact_ansible_detail("ok", "  "), std::nullopt);
  EXPECT_EQ(compact_ansible_detail("ok", "{\"msg\" :  \"a  b\"}"), "msg=a b");
  EXPECT_EQ(compact_ansible_detail("ok", "{\"changed\": true}"), std::nullopt);
  EXPECT_EQ(compact_ansible_detail("ok", "{\"rc\": 1, \"Traceback\": 1}"), "{\"rc\": 1, \"Traceback\": 1}");
  EXPECT_EQ(compact_ansible_detail("failed", " {\"rc\":  2} "), "{\"rc\": 2}");
  EXPECT_EQ(compact_ansible_loop_item("(item=web  conf) => {}"), "web conf");
  EXPECT_EQ(compact_ansible_loop_item("{\"item\": 1}"), std::nullopt);
  EXPECT_EQ(compact_ansible_hosts({"a", "b[1]", "c", "b[2]", "a[x]", "a"}), "a,c,a,a[x],b[1,2]");
  EXPECT_EQ(compact_ansible_hosts({}), "");
}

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

TEST(AnsibleCompaction, EdgeTexts) {
  // An error anchor appears twice; a task banner with no results prints nothing.
  EXPECT_EQ(compact_ansible("ERROR! the role 'web' was not found\nTASK [x] ***\n"),
            "ERROR! the role 'web' was not found\nERROR! the role 'web' was not found");
  for (const std::string text : {"", "PLAY [x] ***\n\nTASK [nothing] ***\n", "plain words\n"}) {
    EXPECT_EQ(compact_ansible(text), text);
  }
  // A second run pasted below the first recap is read like the first.
  EXPECT_EQ(compact_ansible("PLAY RECAP ***\nweb1 : ok=1 failed=0\nPLAY [again] ***\nTASK [t] ***\n"
                            "failed: [web2] => {\"msg\": \"disk full\"}\nPLAY RECAP ***\nweb2 : ok=0 failed=1\n"),
            "PLAY RECAP ***\nfailed: [web2] => {\"msg\": \"disk full\"}\nTASK [t] failed:web2\n"
            "RECAP: web1 ok=1 failed=0 | web2 ok=0 failed=1");
}
