#include <gtest/gtest.h>

#include <string>

#include "core/utils/regex.hpp"
#include "plugins/kubernetes_docker_plugin/kubernetes_docker_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::plugins::KubernetesDockerPlugin;

namespace {

const std::string kDockerPs =
    "CONTAINER ID   IMAGE                 COMMAND                  CREATED       STATUS       PORTS      "
    "NAMES\n"
    "4f1c2d3e4a5b   postgres:16-alpine    \"docker-entrypoint.s…\"   2 hours ago   Up 2 hours   5432/tcp   "
    "db\n"
    "9a8b7c6d5e4f   nginx:1.25            \"/docker-entrypoint.…\"   2 hours ago   Up 2 hours   80/tcp     "
    "web\n";

// `kubectl logs` of a pod whose application writes JSON lines.
const std::string kKubectlJson =
    R"({"time":"2024-05-14T08:00:01.120Z","level":"info","message":"listening on :8080"})"
    "\n"
    R"({"time":"2024-05-14T08:00:07.431Z","level":"error","message":"upstream payments-api timed out after 5s"})"
    "\n"
    R"({"time":"2024-05-14T08:00:08.002Z","level":"warn","message":"retrying request","attempt":2})"
    "\n"
    R"({"time":"2024-05-14T08:00:09.950Z","level":"error","message":"giving up on order 8812"})"
    "\n";

float score(const KubernetesDockerPlugin& p, const std::string& text) {
  auto [matched, confidence, note] = p.detect(slice_of(text));
  return matched ? confidence : -1.0f;
}

}  // namespace

TEST(KubernetesDockerPlugin, DetectionScores) {
  const KubernetesDockerPlugin p;
  // A lone commit hash scores 0.3, which is not enough; a pod name adds 0.5.
  EXPECT_EQ(score(p, "merged 3f2a9c1d8e7b into main\n"), -1.0f);
  EXPECT_FLOAT_EQ(score(p, "merged 3f2a9c1d8e7b for default/web-7d4b9c8f6d-x2x7k\n"), 0.8f);
  EXPECT_GE(score(p, kDockerPs), 0.5f);
  EXPECT_FLOAT_EQ(score(p, "Step 3/7 : RUN make\n"), 0.5f);
  // Pod names: the namespace and the front of the name may be any word characters.
  EXPECT_FLOAT_EQ(score(p,
                        "prod/\xc3\xb1"
                        "and\xc3\xba-api-5d8f7b6c9d-bcdfg Running\n"),
                  0.5f);
  EXPECT_FLOAT_EQ(score(p, "ns/a-bcdfghjklm-bcdfg\n"), 0.5f);
  // Generated names only: no vowels, no 0, 1 or 3 in the hash and the suffix, and the name ends.
  EXPECT_EQ(score(p, "ns/a-abcdefghij-abcde\n"), -1.0f);
  EXPECT_EQ(score(p, "see doc/en/basic-mariadb-articles\n"), -1.0f);
  EXPECT_EQ(score(p, "ns/a-bcdfghjklm-bcdfgh\n"), -1.0f);
  EXPECT_EQ(score(p, "ns/a-abcdefghijk-abcde ns/a-abcd-abcde ns/a-abcde-abcd\n"), -1.0f);
  EXPECT_FLOAT_EQ(score(p, "Sending build context to Docker daemon  2.048kB\n"), 0.5f);
  // The classic builder's last line names the image by its short id; pip's names packages (it
  // once scored as a docker build, and with a wheel's sha256 beside it as a match).
  EXPECT_FLOAT_EQ(score(p, " ---> 8f1c2b9d0e3a\nSuccessfully built 8f1c2b9d0e3a\n"), 0.8f);
  EXPECT_EQ(score(p, "  Created wheel for okpkg: filename=okpkg-0.1-py3-none-any.whl size=1067 "
                     "sha256=d764f400ee05c5afa4d9225fe38bba490daa2afab9ecdd6e1a6f7fcf982bd136\n"
                     "Successfully built okpkg\nSuccessfully built deadbeef\nSuccessfully built 8f1c2b9d0e3ax\n"),
            -1.0f);
  EXPECT_FLOAT_EQ(score(p, "#5 naming to docker.io/acme/api:latest done\n"), 0.5f);
  EXPECT_FLOAT_EQ(score(p, "deployment.apps/api configured\n"), 0.5f);
  EXPECT_FLOAT_EQ(score(p, "service/web created\nconfigmap/app-env unchanged\n"), 0.5f);
  EXPECT_FLOAT_EQ(score(p, "  \"service/web\" deleted\n"), 0.5f);
  // A resource name inside a longer word is a path: a Maven module's source file.
  EXPECT_EQ(score(p, "[ERROR] /tmp/shop-service/src/main/java/a/Pricing.java:[7,19] ';' expected\n"), -1.0f);
  EXPECT_EQ(score(p, "see /etc/systemd/service/x and old.configmap/y\n"), -1.0f);
  // JSON records in a container log's own form: docker's json-file record, one a log shipper
  // filled with the pod's metadata.
  const std::string docker_record = R"({"log":"GET /healthz 200
","stream":"stdout","time":"2024-05-14T08:00:00Z"})";
  EXPECT_FLOAT_EQ(score(p, "  " + docker_record + "\n"), 0.6f);
  EXPECT_FLOAT_EQ(score(p, R"({"message":"ready","kubernetes":{"namespace_name":"shop"}})"), 0.6f);
  EXPECT_FLOAT_EQ(score(p, R"({"msg":"ready","pod_name":"api"})"), 0.6f);
  // Leading white space is Unicode white space: a no-break space before the brace counts.
  EXPECT_FLOAT_EQ(score(p, "\t\xc2\xa0" + docker_record + "\n"), 0.6f);
  EXPECT_EQ(score(p, "\xc3\xa9" + docker_record + "\n"), -1.0f);
  // Any application's structured log line, or a cloud export's record, is no container log:
  // the plugin would keep only the message of the record.
  EXPECT_EQ(score(p, "  {\"message\":\"hello\"}\n"), -1.0f);
  EXPECT_EQ(score(p, R"({"level":"error","message":"payment failed","orderId":"118273"})"), -1.0f);
  EXPECT_EQ(score(p, R"({"logGroup":"/aws/lambda/api","logStream":"2024/05/14","message":"x"})"), -1.0f);
  EXPECT_EQ(score(p, R"({"log":"started","level":"info"})"), -1.0f);
  // Many signals: capped at 1.0.
  EXPECT_FLOAT_EQ(score(p, kDockerPs + "Step 1/2 : FROM alpine\nkubectl apply -f x.yaml\n"
                                       "prod/api-5d8f7b6c9d-bcdfg\n"),
                  1.0f);
  EXPECT_EQ(score(p, "nothing container-like here\n"), -1.0f);
  // A logfmt log names pods and services in its values: the logger's format, not a container
  // tool's output. A lone record among kubectl's lines is not a log.
  EXPECT_EQ(score(p, "time=2026-12-13T16:27:58Z level=info msg=\"scaling\" pod=shop/api-7d4b9c8f6d-x2kq9 n=3\n"
                     "time=2026-12-13T16:27:58Z level=info msg=\"endpoint updated\" target=service/api\n"),
            -1.0f);
  EXPECT_FLOAT_EQ(score(p, "service/web created\nlevel=info msg=applied\nconfigmap/app-env unchanged\n"), 0.5f);
  // A kubectl table without the echoed command: its header and a row.
  EXPECT_FLOAT_EQ(score(p, "NAME                 READY   STATUS    RESTARTS   AGE\n"
                           "api-7c9f8d6b5-2xk4p  1/1     Running   0          3d4h\n"),
                  0.8f);
  EXPECT_FLOAT_EQ(score(p, "NAMESPACE   NAME    STATUS   ROLES           AGE   VERSION\n"
                           "default     node1   Ready    control-plane   12d   v1.29.2\n"),
                  0.8f);
  EXPECT_FLOAT_EQ(score(p, "NAME   TYPE        CLUSTER-IP   EXTERNAL-IP   PORT(S)   AGE\n"
                           "web    ClusterIP   10.0.0.12    <none>        80/TCP    2d\n"),
                  0.8f);
  EXPECT_EQ(score(p, "NAME                 READY   STATUS    RESTARTS   AGE\n"), -1.0f);  // no row
  EXPECT_EQ(score(p, "NAME   SIZE   MODIFIED\nnotes  12K    today\n"), -1.0f);  // no AGE
  EXPECT_EQ(score(p, "NAME  the  AGE of it\nrow\n"), -1.0f);
  EXPECT_EQ(score(p, "The NAME   AGE  columns\nrow\n"), -1.0f);
  // docker's image list: REPOSITORY first, IMAGE ID and CREATED among the columns. An image id
  // in the row adds the id's 0.3.
  EXPECT_FLOAT_EQ(score(p, "REPOSITORY   TAG       IMAGE ID       CREATED       SIZE\n"
                           "postgres     16        b2c4d6e8f0a1   3 weeks ago   243MB\n"),
                  1.0f);
  EXPECT_FLOAT_EQ(score(p, "REPOSITORY   TAG       IMAGE ID   CREATED       SIZE\n"
                           "<none>       <none>    (pruned)   3 weeks ago   243MB\n"),
                  0.8f);
  EXPECT_EQ(score(p, "REPOSITORY   TAG       IMAGE ID\npostgres     16        b2c4d6e8f0a1\n"), -1.0f);
  EXPECT_EQ(score(p, "REPOSITORY  URL  IMAGE ID  CREATED\n"), -1.0f);  // no row
}

TEST(KubernetesDockerPlugin, SignalsAreFoundWhereverTheyStand) {
  // The sweep goes sixteen bytes at a time: the words and pod names at every offset, near the
  // end and in short texts.
  const KubernetesDockerPlugin p;
  for (std::size_t before = 0; before <= 34; ++before) {
    for (std::size_t after : {0u, 1u, 2u, 15u, 16u, 17u}) {
      const std::string pre(before, 'x');
      const std::string post(after, 'y');
      EXPECT_FLOAT_EQ(score(p, pre + "KUBECTL Apply" + post), 0.5f) << before << " " << after;
      EXPECT_FLOAT_EQ(score(p, pre + "ns/web-7d4b9c8f6d-x2x7k" + (after ? " " + post : "")), 0.5f)
          << before << " " << after;
      EXPECT_FLOAT_EQ(score(p, pre + " --- -9 ns/web-7d4b9c8f6d-x2x7k" + (after ? " " + post : "")), 0.5f)
          << before << " " << after;
      EXPECT_EQ(score(p, pre + "kubectl aply" + post), -1.0f) << before << " " << after;
    }
  }
  // A build step and a table header are searched only where the sweep saw their capital letter
  // (or stopped before the end): each must score as it does alone, wherever it stands.
  const std::string step = "Step 2/4 : RUN make\n";
  const std::string table = "NAME   READY   STATUS    RESTARTS   AGE\nweb-1  1/1     Running   0          5d\n";
  const std::string early = "kubectl apply ns/web-7d4b9c8f6d-x2x7k\n";
  for (const std::string& alone : {step, table, early + step, early + std::string(40, 'z') + table}) {
    const float expected = score(p, alone);
    EXPECT_GT(expected, 0.0f) << alone;
    for (std::size_t before = 0; before <= 34; ++before) {
      EXPECT_FLOAT_EQ(score(p, std::string(before, 'x') + "\n" + alone), expected) << before << "\n" << alone;
    }
  }
}

TEST(KubernetesDockerPlugin, ContainerIdScanAgreesWithThePattern) {
  const vantrel::Regex re(R"(\b[0-9a-f]{12,64}\b)");
  const std::string cases[] = {
      "id 4f1c2d3e4a5b",
      "id 4f1c2d3e4a5",
      "id 4F1C2D3E4A5B",
      "x4f1c2d3e4a5b",
      "4f1c2d3e4a5b_",
      "é4f1c2d3e4a5bé",
      std::string(64, 'a'),
      std::string(65, 'a'),
      "sha256:" + std::string(64, 'e'),
      "a-4f1c2d3e4a5b-b",
      "",
      "deadbeefcafe.",
  };
  for (const std::string& c : cases) {
    EXPECT_EQ(KubernetesDockerPlugin::has_container_id(c), re.find(c).has_value()) << c;
  }
}

TEST(KubernetesDockerPlugin, JsonMessagesUnwrap) {
  const KubernetesDockerPlugin p;
  PluginRun run(false);
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // The docker json-file stream: each message keeps its decoded newline and its line end.
      {"{\"log\":\"GET /healthz 200\\n\",\"stream\":\"stdout\",\"time\":\"2024-05-14T08:00:00.1Z\"}\n"
       "{\"log\":\"GET /orders 201\\n\",\"stream\":\"stdout\",\"time\":\"2024-05-14T08:00:00.2Z\"}\n",
       "GET /healthz 200\n\nGET /orders 201\n\n"},
      // A shipper's record: the pod's metadata is the envelope. Text before the object goes with it.
      {"2024-05-14T08:00:00Z stdout F {\"msg\":\"ready\"}\n"
       "{\"message\":\"serving\",\"kubernetes\":{\"pod_name\":\"api-1\"},\"@timestamp\":\"t\"}\r\n",
       "2024-05-14T08:00:00Z stdout F {\"msg\":\"ready\"}\nserving\r\n"},
      // One line: the whole text becomes the message.
      {"  {\"log\":\"a\\tb\",\"stream\":\"stderr\"}\n", "a\tb"},
      // An application's own JSON log, alone or beside container records: its level, time and
      // fields are content, not an envelope.
      {"{\"message\":\"serving\"}\n{\"msg\":\"ready\",\"stream\":\"stdout\"}\n",
       "{\"message\":\"serving\"}\n{\"msg\":\"ready\",\"stream\":\"stdout\"}\n"},
      {"{\"log\":\"x\",\"level\":\"info\",\"msg\":\"request 7\",\"kubernetes\":{\"pod\":\"a\"}}\n",
       "{\"log\":\"x\",\"level\":\"info\",\"msg\":\"request 7\",\"kubernetes\":{\"pod\":\"a\"}}\n"},
      {"{\n  \"msg\": \"multi\",\n  \"n\": 1\n}\n", "{\n  \"msg\": \"multi\",\n  \"n\": 1\n}\n"},
      // Two lines in one record, an empty or non-string line, or not JSON: unchanged.
      {"{\"log\":\"a\",\"message\":\"b\",\"stream\":\"stdout\"}\n",
       "{\"log\":\"a\",\"message\":\"b\",\"stream\":\"stdout\"}\n"},
      {"{\"log\":\"\",\"stream\":\"stdout\"}\n{\"log\":7,\"stream\":\"stdout\"}\n",
       "{\"log\":\"\",\"stream\":\"stdout\"}\n{\"log\":7,\"stream\":\"stdout\"}\n"},
      {"{\"log\": broken, \"stream\":\"stdout\"}\nplain\n", "{\"log\": broken, \"stream\":\"stdout\"}\nplain\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run.compress(p, c.in), c.out) << c.in;
}

TEST(KubernetesDockerPlugin, ErrorLinesStayReadable) {
  const KubernetesDockerPlugin p;
  PluginRun run(false);
  // `kubectl logs` of an application that writes JSON: its records are no envelope, and stay.
  EXPECT_EQ(run.compress(p, kKubectlJson), kKubectlJson);
  // A container's line that fails, in a record whose envelope says so only by its stream.
  EXPECT_EQ(run.compress(p, R"({"log":"Error: connect ECONNREFUSED\n","stream":"stderr"})"),
            "Error: connect ECONNREFUSED\n");
}

TEST(KubernetesDockerPlugin, PodsAndIdsBecomeReferences) {
  const KubernetesDockerPlugin p;
  PluginRun run;
  const std::string text =
      "kube-system/coredns-5d78c9869d-7xk2p Running\n"
      "payments/api-7d4b9c8f6d-x2x7k CrashLoopBackOff\n"
      "kube/dns-5d78c9869d-7xk2q Running\n"
      "payments/api-7d4b9c8f6d-x2x7k restarted, container 4f1c2d3e4a5b\n";
  const std::string out = run.compress(p, text);
  const std::string ns = run.manager->get_or_add_package("payments");
  const std::string pod = run.manager->get_or_add_path("api-7d4b9c8f6d-x2x7k");
  const std::string id = run.manager->get_or_add_path("4f1c2d3e4a5b");
  EXPECT_EQ(ns.rfind("$PK", 0), 0u);
  EXPECT_NE(out.find(ns + "/" + pod + " CrashLoopBackOff\n"), std::string::npos) << out;
  EXPECT_NE(out.find(ns + "/" + pod + " restarted, container " + id + "\n"), std::string::npos) << out;
  // A namespace of four bytes stays as it is.
  EXPECT_NE(out.find("kube/$P"), std::string::npos) << out;
  // Nothing to restore: the references are resolved by the general dictionary step.
  EXPECT_EQ(p.decompress(out, run.manager->snapshot()), out);
  // Without a dictionary, everything stays.
  PluginRun unbound(false);
  EXPECT_EQ(unbound.compress(p, text), text);
}

TEST(KubernetesDockerPlugin, Normalize) {
  const KubernetesDockerPlugin p;
  EXPECT_EQ(p.normalize("pod 10.1.2.3 id " + std::string(40, 'c') + " at 1715673600123 ok"),
            "pod [IP] id [ID] at [ID] ok");
}

// docker compose's output: its containers' lines behind their names and a bar, in one column, and
// its own status lines. Text with bars that is not compose's stays unclaimed.
TEST(KubernetesDockerPlugin, ComposeOutputIsClaimed) {
  const KubernetesDockerPlugin p;
  struct Case {
    std::string what;
    std::string text;
    float score;
  };
  const Case cases[] = {
      {"up, with its status lines",
       "[+] Running 3/3\n"
       " \xe2\x9c\x94 Network shop_default  Created   0.1s\n"
       " \xe2\x9c\x94 Container shop-db-1   Started   0.4s\n"
       "Attaching to db-1, web-1\n"
       "db-1   | 2026-12-13 10:00:01.123 UTC [1] LOG:  database system is ready to accept connections\n"
       "web-1  | [2026-12-13 10:00:02 +0000] [1] [INFO] Listening at: http://0.0.0.0:8000 (1)\n"
       "web-1  | [2026-12-13 10:00:09 +0000] [7] [ERROR] Exception in worker process\n"
       "db-1 exited with code 0\n",
       0.6f},
      {"the first compose's names",
       "shop_web_1  | Listening on :8000\nshop_db_1   | ready to accept connections\nshop_web_1  |\n", 0.6f},
      {"logs of one service", "worker-2  | job 1 done\nworker-2  | job 2 done\n", 0.6f},
      {"a text table: no container names", "alpha  | 1\nbeta   | 2\ngamma  | 3\n", -1.0f},
      {"a Markdown table", "| name | value |\n|------|-------|\n| web-1 | up |\n", -1.0f},
      {"bars out of line", "web-1 | a\ndb-1      | b\nweb-1 | c\n", -1.0f},
      {"one such line among prose",
       "The service web-1  | printed this\nand then some more prose\nand more\nand the end\n", -1.0f},
      {"a shell pipe", "cat-1 |grep x\nsort-2 |uniq\n", -1.0f},
      // The exit line tips the share of compose's own lines (three of four, against two of four).
      {"a container's exit", "web-1  | a\ndb-1   | b\ndb-1 exited with code 0\nplain words\n", 0.6f},
      {"two exits on one line",
       "web-1  | a\ndb-1   | b\ndb-1 exited with code 137, web-1 exited with code 0\nplain words\n", 0.6f},
      {"an exit after prose", "web-1  | a\ndb-1   | b\nthe db-1 exited with code 0\nplain words\n", -1.0f},
      {"an exit after a spaced name", "web-1  | a\ndb-1   | b\ndb 1 exited with code 0\nplain words\n", -1.0f},
      {"an exit two blanks on", "web-1  | a\ndb-1   | b\ndb-1  exited with code 0\nplain words\n", -1.0f},
      {"an exit of a short name", "web-1  | a\ndb-1   | b\nd-1 exited with code 0\nplain words\n", 0.6f},
      {"an exit of no name", "web-1  | a\ndb-1   | b\n exited with code 0\nplain words\n", -1.0f},
      // Lines of white space alone, ASCII or not, are passed over, and count for no share.
      {"blank lines between", "web-1  | a\n\t \n\xe3\x80\x80\xc2\xa0\ndb-1   | b\n", 0.6f},
      {"a line that opens with a Unicode blank",
       "web-1  | a\n\xe3\x80\x80word\nmore prose\ndb-1   | b\n", -1.0f},
      {"a diffstat", " src/a.c | 2 +-\n src/b.c | 4 ++--\n 2 files changed, 3 insertions(+), 3 deletions(-)\n", -1.0f},
      {"a diffstat of names that end in digits", " src/a1 | 2 +-\n src/b22 | 4 ++--\n", -1.0f},
      {"the last bar at the text's end", "web-1  | a\ndb-1   |", 0.6f},
      {"bars at line ends alone, the last at the text's end", "web-1  |\ndb-1   |", 0.6f},
      {"one bar, at the text's end", "web-1  |", -1.0f},
      {"bars before carriage returns", "web-1  |\r\ndb-1   |\r\n", -1.0f},
      {"a digit before a bar that opens no line's name", "web  | a 1 | b\ndb   | c\n", -1.0f},
      // Names padded to the bar by more than eight blanks, and by exactly eight.
      {"long padding", "web-1              | a\nshop-db-1          | b\n", 0.6f},
      {"eight blanks of padding", "web-1        | a\ndb-10        | b\n", 0.6f},
      {"blanks alone before the bars", "            | a\n            | b\n", -1.0f},
      {"a diffstat of long padded names", " src/a1              | 2 +-\n src/b22             | 4 ++--\n", -1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(score(p, c.text), c.score) << c.what;
  }
}

// The byte test reads the name after each "/" sixteen bytes at a time: a pod's tail is found
// wherever it falls against those blocks, and a byte that ends the name (a dot, a blank, a
// colon) hides the tail after it.
TEST(KubernetesDockerPlugin, ByteTestFindsAPodTailWhereverItFalls) {
  const KubernetesDockerPlugin plugin;
  // The pod-name way to a claim as the byte test reads it: a "/" after a name byte, and in the
  // run of name bytes after it a "-" that opens "-" 5 to 10 of [a-z0-9] "-" 5 of [a-z0-9].
  const vantrel::Regex pod_way(R"([A-Za-z0-9_-]/[A-Za-z0-9_-]*?-[a-z0-9]{5,10}-[a-z0-9]{5})");
  struct Case {
    std::string head;  // the name's bytes between the "/" and the "-" of the tail
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"", "-7d4b9c8f6d-x2kq9"},           // a generated pod name's tail
      {"api", "-7d4b9c8f6d-x2kq9 up"},
      {"API_v2", "-abcde-fghij"},          // capitals and "_" are name bytes, the tail's are not
      {"api", "-7D4B9C8F6D-x2kq9"},        // a tail of capitals is no pod's
      {"api", "-7d4b9-x2kq"},              // too short after the second "-"
      {"api", "-7d4b-x2kq9"},              // too short before it
      {"api", "-7d4b9c8f6d1-x2kq9"},       // too long before it
      {"api.v1", "-7d4b9c8f6d-x2kq9"},     // a dot ends the name before the tail
      {"api v1", "-7d4b9c8f6d-x2kq9"},     // so does a blank
      {"api:v1", "-7d4b9c8f6d-x2kq9"},     // and a colon
      {"a--b", "-abcde-fghij"},            // runs of "-" before the tail
      {"", "-abcde-fghi"},                 // the text ends inside the tail
  };
  for (const Case& c : cases) {
    // Every offset of the tail against the blocks, in names of every length about them.
    for (std::size_t pad = 0; pad < 40; ++pad) {
      for (const std::string& before : {std::string("ns/"), std::string("+ ns/"), std::string("x.ns/")}) {
        const std::string text = before + std::string(pad, 'q') + c.head + c.tail;
        EXPECT_EQ(plugin.may_claim_without_words(text), pod_way.is_match(text)) << text;
        const std::string two = "path/to/" + text + "\nmore/" + std::string(pad, 'w') + c.tail + "\n";
        EXPECT_EQ(plugin.may_claim_without_words(two), pod_way.is_match(two)) << two;
      }
    }
  }
}
