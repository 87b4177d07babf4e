/*
 * Tests compact_helm, which rewrites the text printed by Helm commands into fewer lines and
 * returns text it does not recognise as it came. The cases show the shapes it produces: the first
 * line kept, then one line of release report fields joined by " | ", a sorted "RES:" list of
 * resources, or a "REPO_UPDATE:" or "DEPS:" count in place of repository and download lines.
 * Compacted output has no final line feed, while text returned unchanged keeps its own, which is
 * how the expectations tell the two apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/helm_plugin/helm_plugin.hpp"

using vantrel::plugins::compact_helm;

// An install report: the NOTES block with its commands is dropped, and the header fields become
// one report line after the kept first line, so "NAME: web" appears twice.
TEST(HelmCompaction, InstallAndUpgradeReports) {
  const std::string install =
      "NAME: web\n"
      "LAST DEPLOYED: Sat Dec 12 14:02:11 2026\n"
      "NAMESPACE: shop\n"
      "STATUS: deployed\n"
      "REVISION: 1\n"
      "TEST SUITE: None\n"
      "NOTES:\n"
      "1. Get the application URL by running these commands:\n"
      "  export POD_NAME=$(kubectl get pods --namespace shop -l \"app.kubernetes.io/name=web\" -o "
      "jsonpath=\"{.items[0].metadata.name}\")\n"
      "  echo \"Visit http://127.0.0.1:8080 to use your application\"\n";
  EXPECT_EQ(compact_helm(install),
            "NAME: web\n"
            "NAME: web | LAST DEPLOYED: Sat Dec 12 14:02:11 2026 | NAMESPACE: shop | STATUS: deployed | "
            "REVISION: 1 | "
            "TEST SUITE: None");

  // Both error lines join the report line with their outer blanks trimmed, the "unchanged" and
  // "configured" lines for service/web yield one entry, and "Deployment/ignored" is absent, so a
  // kind written with a capital is not taken as a resource.
  const std::string upgrade =
      "Release \"web\" has been upgraded. Happy Helming!\n"
      "NAME: web\n"
      "LAST DEPLOYED: Sat Dec 12 14:09:40 2026\n"
      "NAMESPACE: shop\n"
      "STATUS:   failed\n"
      "REVISION: 2\n"
      "service/web unchanged\n"
      "deployment/web-api  configured\n"
      "service/web configured\n"
      "Deployment/ignored capitalised\n"
      "Error: UPGRADE FAILED: context deadline exceeded\n"
      "   error:   timed out   waiting for the condition   \n";
  // The failed STATUS line is a report line (once); error lines keep their inner blanks;
  // resources are named once each, in byte order.
  EXPECT_EQ(
      compact_helm(upgrade),
      "Release \"web\" has been upgraded. Happy Helming!\n"
      "NAME: web | LAST DEPLOYED: Sat Dec 12 14:09:40 2026 | NAMESPACE: shop | STATUS: failed | REVISION: 2 "
      "| "
      "Error: UPGRADE FAILED: context deadline exceeded | error:   timed out   waiting for the condition\n"
      "RES: deployment/web-api,service/web");
}

// Other Helm commands: a repository update becomes a count of its successful repositories (two
// here), and a dependency update becomes a count of its "Downloading" lines (three), with the
// "Saving" and "Deleting" lines gone. An uninstall or version line is kept as it is but loses the
// final line feed. The last case, an install command with nothing Helm printed after it, comes
// back whole.
TEST(HelmCompaction, StatusLinesOfOtherCommands) {
  const struct {
    std::string text, out;
  } cases[] = {
      {"Hang tight while we grab the latest from your chart repositories...\n"
       "...Successfully got an update from the \"bitnami\" chart repository\n"
       "...Successfully got an update from the \"jetstack\" chart repository\n"
       "UPDATE COMPLETE. \xE2\x8E\x88Happy Helming!\xE2\x8E\x88\n",
       "Hang tight while we grab the latest from your chart repositories...\nREPO_UPDATE: repos=2"},
      {"Hang tight while we grab the latest from your chart repositories...\n"
       "Saving 3 charts\n"
       "Downloading postgresql from repo https://charts.bitnami.com/bitnami\n"
       "Downloading redis from repo https://charts.bitnami.com/bitnami\n"
       "Downloading common from repo https://charts.bitnami.com/bitnami\n"
       "Deleting outdated charts\n",
       "Hang tight while we grab the latest from your chart repositories...\nDEPS: downloads=3"},
      {"$ helm uninstall web\nrelease \"web\" uninstalled\n",
       "$ helm uninstall web\nrelease \"web\" uninstalled"},
      // Written only in capitals: recognised, but no line holds the word as written.
      {"$ helm uninstall web\nRELEASE \"WEB\" UNINSTALLED\n",
       "$ helm uninstall web\nRELEASE \"WEB\" UNINSTALLED\n"},
      {"$ helm version\nversion.BuildInfo{Version:\"v3.14.2\", GitCommit:\"c309b6f0\"}\n",
       "$ helm version\nversion.BuildInfo{Version:\"v3.14.2\", GitCommit:\"c309b6f0\"}"},
      // "rollback" is an error word: the line is the status line, and no command line follows.
      {"Rollback was a success! Happy Helming!\nversion Version: 3\n",
       "Rollback was a success! Happy Helming!\nRollback was a success! Happy Helming!"},
      {"helm install web ./chart\nnothing else\n", "helm install web ./chart\nnothing else\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compact_helm(c.text), c.out);
  }
}

// When a repository cannot be reached, the "Unable to get an update" line and its reason stay, the
// reason without its leading tab, and REPO_UPDATE counts only the repositories that succeeded, one
// of the two in the first case. With no success at all, as in the second case, no count line is
// written and the closing Error line comes last.
TEST(HelmCompaction, FailedRepositoryUpdatesKeepTheirReasons) {
  // `helm repo update` with one repository that cannot be reached, without and with
  // --fail-on-repo-update-fail.
  const struct {
    std::string text, out;
  } cases[] = {
      {"Hang tight while we grab the latest from your chart repositories...\n"
       "...Unable to get an update from the \"internal\" chart repository (https://charts.internal.example):\n"
       "\tGet \"https://charts.internal.example/index.yaml\": dial tcp: lookup charts.internal.example on "
       "127.0.0.53:53: no such host\n"
       "...Successfully got an update from the \"bitnami\" chart repository\n"
       "Update Complete. \xE2\x8E\x88Happy Helming!\xE2\x8E\x88\n",
       "Hang tight while we grab the latest from your chart repositories...\n"
       "...Unable to get an update from the \"internal\" chart repository (https://charts.internal.example):\n"
       "Get \"https://charts.internal.example/index.yaml\": dial tcp: lookup charts.internal.example on "
       "127.0.0.53:53: no such host\n"
       "REPO_UPDATE: repos=1"},
      {"...Unable to get an update from the \"old\" chart repository (https://old.example/charts):\n"
       "\tfailed to fetch https://old.example/charts/index.yaml : 404 Not Found\n"
       "Error: Failed to update the following repositories: [https://old.example/charts]\n",
       "...Unable to get an update from the \"old\" chart repository (https://old.example/charts):\n"
       "failed to fetch https://old.example/charts/index.yaml : 404 Not Found\n"
       "Error: Failed to update the following repositories: [https://old.example/charts]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compact_helm(c.text), c.out);
  }
}
