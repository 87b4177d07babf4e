"""Routing: which plugin wins the slices of realistic samples, at least one per plugin family.

The samples are the demo's inputs in examples/ (one per family) and further cases in
tests/data/routing/. The output document does not name the plugin that produced a token, so the
routing probe (built with the tests, build/tests/route_probe) compresses each sample the way
`vantrel.compress` does and reports the run's per-plugin slice counts.

Each row holds the plugins that win today. A row whose sample reaches a plugin not made for it is
marked `misrouted` with the plugin that should have taken it and why it does not: the row keeps
what happens today, so that any change of routing, for better or worse, shows up here and the row
is updated on purpose. A row with `needs` is checked once that plugin is registered.
"""

import dataclasses
import json
import pathlib
import subprocess

import pytest

import vantrel

ROOT = pathlib.Path(__file__).resolve().parents[2]
PASSTHROUGH = "dispatcher_passthrough"


@dataclasses.dataclass(frozen=True)
class Route:
    sample: str  # under the repository root
    family: str
    # The one plugin that wins every dispatched slice, or the exact slice count per plugin
    # (PASSTHROUGH for slices no plugin took) when the sample's slices go different ways.
    wins: "str | dict"
    misrouted: "str | None" = None  # "expected X: why it goes elsewhere"
    needs: "str | None" = None  # a plugin that is not registered yet

    def __str__(self):
        return self.sample.rsplit("/", 1)[-1].removesuffix(".txt")


E = "examples/"
R = "tests/data/routing/"

SMART_PATH_0_9 = "the path plugin claims any text with a '/' or '\\' at 0.9"

ROUTES = [
    # Version control.
    Route(E + "git_status.txt", "vcs", "vcs"),
    Route(R + "vcs/git_log_command.txt", "vcs", "vcs"),
    Route(E + "git_log.txt", "vcs", {PASSTHROUGH: 28, "generic_text": 23, "noise_filter": 4},
          misrouted="expected vcs: a first line '$ git log' names no tool (the first word is the prompt), "
                    "so the text is cut into paragraphs that go to the plain-text plugins"),
    Route(E + "git_diff.txt", "vcs",
          {"git_diff": 2, "generic_text": 5, "pytest": 1, "smart_code": 1, "smart_path": 1},
          misrouted="expected git_diff: over 2 KiB the diff is sliced at its empty context lines, the "
                    "document classifier names pytest as the first sticky plugin (the diff touches "
                    "tests), and the hunk pieces without a file header go to git_diff's rivals"),
    Route(R + "diff/git_diff_of_tests.txt", "vcs", "pytest",
          misrouted="expected git_diff: a diff of test code over 2 KiB is classified as a pytest "
                    "document, and the pytest plugin, sticky from the start, takes the whole slice at 0.9 "
                    "before git_diff's 1.0 is asked"),
    # Native toolchains.
    Route(E + "build_log.txt", "gcc/clang", "gcc_log"),
    Route(R + "native/clang_cmake_build.txt", "gcc/clang", "gcc_log"),
    Route(R + "packages/apt_install.txt", "gcc/clang", "gcc_log",
          misrouted="expected generic_text: package names gcc-12 and g++ in an apt transcript satisfy the "
                    "build-log plugin's broad 'gcc' test (and the content analyzer hints gcc_log)"),
    Route(E + "cargo_build.txt", "cargo/go", "rust_go"),
    Route(E + "go_test.txt", "cargo/go", "rust_go"),
    Route(E + "xcode_build.txt", "xcode", "gcc_log",
          misrouted="expected xcode_log: its detector counts build-step lines among the first 20 lines only, "
                    "and an xcodebuild log opens with the invocation and dependency graph; the "
                    "'file:line:col: error:' lines then satisfy the build-log plugin"),
    # JVM, .NET, game engines, JavaScript.
    Route(E + "maven_build.txt", "maven/gradle/android",
          {"maven": 1, "java_stack": 1, "generic_text": 1, "shell_session": 1, "smart_path": 1},
          misrouted="expected maven: over 2 KiB the build is sliced at its '[INFO] ' blank lines, and the "
                    "Maven plugin claims only a slice holding '[INFO] Building' or 'from pom.xml' (at 0.5, "
                    "which never holds it as the sticky plugin); the surefire trace goes to java_stack and "
                    "the rest to plugins not made for it"),
    Route(E + "gradle_android.txt", "maven/gradle/android", "android_gradle"),
    Route(R + "negatives/release_notes_android.txt", "maven/gradle/android", "generic_text"),
    Route(E + "dotnet_build.txt", "dotnet", "dotnet"),
    Route(E + "unity_log.txt", "unity/unreal", "unity_unreal"),
    Route(R + "engines/unreal_log.txt", "unity/unreal", "smart_path",
          misrouted="expected unity_unreal: its detector looks for a few fixed categories (LogUObject, "
                    "LogHAL, LogLinker) and engine words, none of which this log holds; " + SMART_PATH_0_9),
    Route(E + "vite_build.txt", "webpack/vite", "webpack_vite"),
    Route(R + "javascript/webpack_errors.txt", "webpack/vite", "nodejs",
          misrouted="expected webpack_vite: its detector knows webpack 4's 'Hash: '/'Version: webpack' "
                    "header, not webpack 5's 'webpack 5.x compiled with 1 error'; the Node.js tooling "
                    "plugin claims it at 0.85"),
    Route(E + "npm_install.txt", "node/npm", "nodejs"),
    Route(E + "node_crash.txt", "node/npm", "node_error"),
    Route(E + "ansi_colored.txt", "ANSI", "shell_session",
          misrouted="expected nodejs (a yarn/jest run once the escapes are gone): the terminal-escape "
                    "cleaner never claims (0.1 by design), the Node.js tooling plugin does not recognise "
                    "the run, and the transcript plugin's 0.4 is the best claim left"),
    # Tests and stack traces.
    Route(E + "pytest_run.txt", "pytest", "pytest"),
    Route(E + "python_traceback.txt", "stack traces", "python_traceback"),
    Route(E + "java_stack.txt", "stack traces", "java_stack"),
    Route(E + "php_error.txt", "stack traces", "php_ruby"),
    Route(R + "traces/rails_error.txt", "stack traces", "php_ruby"),
    Route(E + "spring_boot.txt", "spring boot", {"smart_path": 2},
          misrouted="expected spring_boot: the banner (full of '/' and '\\') is a slice of its own and goes "
                    "to the path plugin at 0.9, which then stays sticky for the log lines"),
    # Containers, infrastructure, CI.
    Route(E + "kubectl_pods.txt", "kubernetes/docker", "smart_path",
          misrouted="expected kubernetes_docker: a 'kubectl get pods' table without the echoed command is "
                    "not recognised; " + SMART_PATH_0_9 + " (the '1/1' ready counts)"),
    Route(R + "containers/docker_ps.txt", "kubernetes/docker", "kubernetes_docker"),
    Route(E + "terraform_plan.txt", "terraform", "terraform"),
    Route(E + "pulumi_up.txt", "pulumi", "pulumi"),
    Route(E + "cloudformation_events.txt", "cloudformation", "cloudformation"),
    Route(R + "infra/cloudformation_request_token.txt", "cloudformation", "privacy",
          misrouted="expected cloudformation: 'RequestToken: <uuid>' is a generic secret assignment to the "
                    "redaction plugin, which is asked before every other plugin"),
    Route(E + "helm_install.txt", "helm", "helm"),
    Route(E + "ansible_play.txt", "ansible", "ansible"),
    Route(E + "bazel_build.txt", "bazel", "bazel"),
    # The CI plugin peels the timestamps off; the job's own output inside is a pytest run.
    Route(E + "ci_log.txt", "CI logs", "pytest"),
    Route(E + "junit_report.txt", "CI logs", "artifact_summary"),
    # System, database and cloud logs.
    Route(E + "syslog.txt", "syslog/journal", "syslog"),
    Route(R + "system/journalctl.txt", "syslog/journal", "smart_path",
          misrouted="expected syslog: the journal header line '-- Journal begins at ...' keeps the syslog "
                    "plugin below the path plugin's 0.9"),
    Route(E + "postgres_log.txt", "db logs", "db_log"),
    # The cloud plugin unwraps the entries to their messages; the request entry becomes an access
    # line of its own slice, which the web-log plugin claims (the other messages pass as plain text).
    Route(E + "cloud_log.txt", "cloud logs", "web_log"),
    Route(E + "access_log.txt", "web logs", "web_log", needs="web_log"),
    # Data formats and documents.
    Route(E + "json_document.txt", "JSON", "nodejs",
          misrouted="expected json: the content analyzer hints nodejs for a package.json, and hinted "
                    "candidates run first, so the JSON plugin's 1.0 loses (the text comes back unchanged)"),
    Route(R + "negatives/app_log_with_json.txt", "JSON", "generic_text"),
    Route(E + "events_ndjson.txt", "NDJSON", "generic_text"),
    Route(R + "cargo_go/go_test_json.txt", "NDJSON", "ndjson"),
    Route(E + "deployment_yaml.txt", "YAML", "smart_path",
          misrouted="expected yaml (0.85): " + SMART_PATH_0_9),
    Route(E + "settings_toml.txt", "TOML/INI", "toml_ini"),
    Route(R + "documents/toml_with_db_user.txt", "TOML/INI", "privacy",
          misrouted="expected toml_ini: a connection URI with a user name and no password "
                    "('postgres://indexer@host') is redacted as a credential"),
    Route(E + "page_html.txt", "XML/HTML", "smart_path",
          misrouted="expected xml_html (0.8): " + SMART_PATH_0_9),
    Route(E + "markdown_doc.txt", "Markdown", "smart_path",
          misrouted="expected markdown (0.6): " + SMART_PATH_0_9),
    Route(E + "sql_queries.txt", "SQL", "smart_path",
          misrouted="expected sql (0.4): " + SMART_PATH_0_9 + " (the '/ 100.0' division)"),
    Route(R + "negatives/app_log_with_sql.txt", "SQL", "sql",
          misrouted="expected generic_text: upper-case SELECT/INSERT/UPDATE/DELETE words in ordinary log "
                    "lines make the SQL plugin's 0.4 the only claim"),
    Route(E + "protoc_output.txt", "protobuf", "protobuf"),
    Route(E + "source_code.txt", "code", "smart_code"),
    Route(E + "ls_listing.txt", "ls listings", "ls_listing"),
    Route(E + "shell_session.txt", "shell sessions", "smart_path",
          misrouted="expected shell_session (0.4): " + SMART_PATH_0_9 + " (the prompt's '~/shop-api')"),
    Route(R + "shell/shell_session_with_secret.txt", "shell sessions", "privacy"),
    Route(E + "secrets_config.txt", "privacy", "privacy"),
    Route(E + "plain_text.txt", "plain text", "generic_text"),
    Route(R + "negatives/app_log_error_word.txt", "plain text", "nodejs",
          misrouted="expected generic_text: 'Error:' in ordinary log lines makes the Node.js tooling "
                    "plugin claim 0.85, and nothing else claims the slice"),
]


@pytest.fixture(scope="module")
def probe():
    # Beside the module of the build tree: build/python/vantrel*.so and build/tests/route_probe.
    path = pathlib.Path(vantrel.__file__).resolve().parent.parent / "tests" / "route_probe"
    if not path.exists():
        pytest.skip(f"the routing probe is built with the C++ tests; {path} is missing")
    return path


@pytest.fixture(scope="module")
def registered(probe):
    out = subprocess.run([probe, "--plugins"], check=True, capture_output=True, text=True).stdout
    return set(out.split())


def route(probe, sample):
    """The per-plugin slice counts of one sample, compressed as `vantrel.compress` does it."""
    out = subprocess.run([probe, ROOT / sample], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


@pytest.mark.parametrize("row", ROUTES, ids=str)
def test_sample_reaches_its_plugin(probe, registered, row):
    if row.needs and row.needs not in registered:
        pytest.skip(f"{row.needs} is not registered yet")
    slices = route(probe, row.sample)["slices"]
    if isinstance(row.wins, str):
        won = {name for name in slices if name != PASSTHROUGH}
        ok = won == {row.wins}
    else:
        ok = slices == row.wins
    if row.misrouted:
        assert ok, (f"{row.sample} was recorded as misrouted ({row.misrouted}); it now goes to {slices}: "
                    "update its row")
    else:
        assert ok, f"{row.sample} ({row.family}) should go to {row.wins}, goes to {slices}"


def test_probe_matches_the_module(probe):
    """The probe's document is the module's: the same sizes and token counts for a sample."""
    sample = ROOT / "examples" / "pytest_run.txt"
    meta = json.loads(vantrel.compress(sample.read_text(encoding="utf-8")))["metadata"]
    probed = route(probe, sample)["metadata"]
    for key in ("original_size", "compressed_size", "original_tokens", "compressed_tokens", "slice_count"):
        assert probed[key] == meta[key], key


def test_every_family_sample_is_in_the_table():
    """A demo sample added to examples/ gets a routing row."""
    samples = {p.relative_to(ROOT).as_posix() for p in (ROOT / "examples").glob("*.txt")}
    assert samples == {r.sample for r in ROUTES if r.sample.startswith(E)}


# Plugins that no realistic sample reaches, and why.
NEVER_WIN = {
    "ansi_cleaner": "claims at exactly 0.1, which never passes the candidate threshold",
    "static_rule": "registered without rule sections, so it never claims",
    "cloud_log": "unwraps cloud entries to their messages instead; the messages go elsewhere",
    "ci_log": "peels the job log's timestamps instead; the job's output goes to its own plugin",
    "xcode_log": "see the xcode_build row",
    "json": "see the json_document row",
    "yaml": "see the deployment_yaml row",
    "xml_html": "see the page_html row",
    "markdown": "see the markdown_doc row",
    "spring_boot": "see the spring_boot row",
}


def test_each_registered_plugin_wins_a_sample_or_says_why(probe, registered):
    winners = set()
    for row in ROUTES:
        if row.needs and row.needs not in registered:
            continue
        winners |= {row.wins} if isinstance(row.wins, str) else set(row.wins)
    unexplained = registered - winners - set(NEVER_WIN)
    assert not unexplained, f"no routing row reaches {sorted(unexplained)}"
    # A plugin listed here that now wins a row should leave the list.
    assert not (winners & set(NEVER_WIN)), sorted(winners & set(NEVER_WIN))
