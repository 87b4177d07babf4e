// Compact mode of az output: the repository list, show, create and delete compactors and the
// line-by-line compaction, called directly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/az/vcs_az_compact.hpp"

#include "vcs_probe_support.hpp"

using namespace vantrel::plugins::vcs_az;

namespace {

using Row = testsupport::TextCase;
constexpr auto run = &testsupport::run_text_cases;

}  // namespace

// The list compactor writes one line per repository with fields in the order PRJ, REPO, ID, BR,
// whatever the JSON key order is. Size and project ids are dropped, and an empty array leaves only
// the echoed command.
TEST(VcsAzCompact, RepositoryCompactors) {
  // In the open-object case, the first name seen becomes REPO, the second name R is dropped and no
  // PRJ appears. Show moves the ERROR line up with a '!' and turns the dev.azure.com prefix into
  // az:. For a dev.azure.com URL, create writes its last component as the A: name, while the
  // tfs.local URL stays whole in both fields; a lone check mark becomes an empty line.
  run({
      {"list", &compact_az_list,
       "az repos list --project Fabrikam\n[\n  {\n    \"defaultBranch\": \"refs/heads/main\",\n"
       "    \"id\": \"3411ebc1-d5aa-464f-9615-0b527bc66719\",\n    \"name\": \"Fabrikam\",\n"
       "    \"project\": {\n      \"id\": \"eb6e4656\",\n      \"name\": \"FabrikamProject\",\n"
       "      \"state\": \"wellFormed\"\n    },\n    \"size\": 728\n  }\n]\n",
       "az repos list --project Fabrikam\nPRJ:FabrikamProject REPO:Fabrikam "
       "ID:3411ebc1-d5aa-464f-9615-0b527bc66719 "
       "BR:refs/heads/main"},
      {"list, project object left open", &compact_az_list,
       "az repos list\n[{\"project\": {\"name\": \"P\", \"id\": 1, \"name\": \"R\", \"defaultBranch\": "
       "\"dev\"]\n",
       "az repos list\nREPO:P ID:1 BR:dev"},
      {"list, nothing found", &compact_az_list, "az repos list\n[]\n", "az repos list"},
      {"show", &compact_az_show,
       "az repos show -r Fabrikam\nFabrikam\nDefaultBranch: refs/heads/main\nSize: 728\n"
       "RemoteUrl: https://dev.azure.com/org/proj/_git/Fabrikam\nSyncStatus:\nERROR: TF401019 failed\n",
       "az repos show -r Fabrikam\n!ERROR: TF401019 failed\n"
       "PRJ:Fabrikam BR:refs/heads/main URL:az:org/proj/_git/Fabrikam SS:"},
      {"create", &compact_az_create,
       "az repos create --name Fabrikam\n\u2713 Repository created: "
       "https://dev.azure.com/org/proj/_git/Fabrikam\n"
       "Repository created: Fabrikam\nRepository created: see http://tfs.local/c/p\n\u2713\ndone\n",
       "az repos create --name Fabrikam\nA:Fabrikam URL:az:org/proj/_git/Fabrikam\nA:Fabrikam\n"
       "A:http://tfs.local/c/p URL:http://tfs.local/c/p\n\ndone"},
      {"delete", &compact_az_delete,
       "az repos delete --id 3411ebc1 --yes\n\u2713 Repository deleted: Fabrikam\nbye\n",
       "az repos delete --id 3411ebc1 --yes\nD:Fabrikam\nbye"},
  });
}

// The dispatcher gets colour-coded text and a mixed dump, which shows which lines are cleaned,
// renamed or dropped.
TEST(VcsAzCompact, LineByLine) {
  // 45 bytes of text and 15 of escapes: the cleaned text comes back as it is.
  const std::string coloured = "\x1b[1;31m" + std::string(20, 'a') + "\x1b[0m\x1b[0m" + std::string(25, 'b');
  // This check fixes the input at 60 bytes, so the first case starts longer than its 45-byte
  // expected result.
  ASSERT_EQ(coloured.size(), 60u);
  // In the dump, name, Project, id, syncStatus and defaultBranch map to short tags. isDisabled is
  // lower-cased with the blank after its colon removed, and URLs become az:, gh: or bb: paths.
  // Lone '[' and '{' lines go while '[]' stays, the created, deleted and check-mark lines go, the
  // conflict line gets '!' and a final newline remains.
  run({
      {"short after cleaning", &compact_az_dispatch, coloured, std::string(20, 'a') + std::string(25, 'b')},
      {"pipeline show", &compact_az_dispatch,
       "az pipelines show --id 12\naz again\n[\n[]\n{\n\u2713 repository CREATED: Fabrikam\n"
       "Repository deleted\nname: Fabrikam\nisDisabled: false\nwebUrl: https://dev.azure.com/org/proj\n"
       "WEBURL: https://github.com/a/b\nProject: P\nid: 7\nsyncStatus: ok\ndefaultBranch: main\n"
       "remoteUrl: https://bitbucket.org/w/r\nheading:\nmerge conflict: a.c\n\u2713\n",
       "az pipelines show --id 12\naz again\n[]\nREPO:Fabrikam\nisdisabled:false\n"
       "URL:az:org/proj\nURL:gh:a/b\nPRJ:P\nID:7\nSS:ok\nBR:main\nURL:bb:w/r\nheading:\n!merge conflict: "
       "a.c\n"},
  });
}
