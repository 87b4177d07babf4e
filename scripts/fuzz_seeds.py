#!/usr/bin/env python3
"""Builds the seeds of the plugin fuzz target (fuzz/corpus/fuzz_plugin/) from the samples.

Each seed is one byte naming the plugin (its row in the registry order, read from
src/registry/registry.hpp) followed by a sample made for that plugin: the inputs in examples/,
tests/data/ and a few short texts written here for plugins without a sample of their own. With
`--packed`, and the module importable (PYTHONPATH=build/python), each sample is also compressed
and its document's text, references left standing, joins the seeds as "<name>.packed": the
plugins' compact forms, for the mutations of `decompress` to start from.

Seeds are cut at MAX_BYTES so that the committed corpus stays small. Files the script did not
write (findings kept as regression inputs, "crash-*" and the like) are left alone.

    python3 scripts/fuzz_seeds.py [--packed]
"""

import argparse
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
OUT = ROOT / "fuzz" / "corpus" / "fuzz_plugin"
MAX_BYTES = 6144
# Seeds this script writes carry this prefix; any other file in the directory is kept.
PREFIX = "seed-"

E = "examples/"
D = "tests/data/"

# (plugin, sample): the plugin the sample is made for, not always the one that wins it today.
SAMPLES = [
    ("android_gradle", E + "gradle_android.txt"),
    ("android_gradle", D + "routing/negatives/release_notes_android.txt"),
    ("ansible", E + "ansible_play.txt"),
    ("ansi_cleaner", E + "ansi_colored.txt"),
    ("artifact_summary", E + "junit_report.txt"),
    ("bazel", E + "bazel_build.txt"),
    ("cloud_log", E + "cloud_log.txt"),
    ("cloudformation", E + "cloudformation_events.txt"),
    ("cloudformation", D + "routing/infra/cloudformation_request_token.txt"),
    ("ci_log", E + "ci_log.txt"),
    ("db_log", E + "postgres_log.txt"),
    ("db_log", "tests/python/fixtures/postgresql-15-server.log"),
    ("dotnet", E + "dotnet_build.txt"),
    ("gcc_log", E + "build_log.txt"),
    ("gcc_log", D + "gcc_log/cmake_ninja_build.log"),
    ("gcc_log", D + "gcc_log/make_build.log"),
    ("gcc_log", D + "routing/native/clang_cmake_build.txt"),
    ("helm", E + "helm_install.txt"),
    ("java_stack", E + "java_stack.txt"),
    ("json", E + "json_document.txt"),
    ("json", D + "routing/negatives/app_log_with_json.txt"),
    ("kubernetes_docker", E + "kubectl_pods.txt"),
    ("kubernetes_docker", D + "routing/containers/docker_ps.txt"),
    ("ls_listing", E + "ls_listing.txt"),
    ("ndjson", E + "events_ndjson.txt"),
    ("ndjson", D + "routing/cargo_go/go_test_json.txt"),
    ("markdown", E + "markdown_doc.txt"),
    ("maven", E + "maven_build.txt"),
    ("node_error", E + "node_crash.txt"),
    ("nodejs", E + "npm_install.txt"),
    ("nodejs", D + "nodejs/eslint-stylish.txt"),
    ("nodejs", D + "nodejs/npm-eresolve.txt"),
    ("nodejs", D + "nodejs/tsc-errors.txt"),
    ("noise_filter", E + "vite_build.txt"),
    ("generic_text", E + "plain_text.txt"),
    ("generic_text", D + "routing/negatives/app_log_error_word.txt"),
    ("php_ruby", E + "php_error.txt"),
    ("php_ruby", D + "routing/traces/rails_error.txt"),
    ("protobuf", E + "protoc_output.txt"),
    ("pulumi", E + "pulumi_up.txt"),
    ("privacy", E + "secrets_config.txt"),
    ("privacy", D + "routing/shell/shell_session_with_secret.txt"),
    ("pytest", E + "pytest_run.txt"),
    ("python_traceback", E + "python_traceback.txt"),
    ("rust_go", E + "cargo_build.txt"),
    ("rust_go", E + "go_test.txt"),
    ("shell_session", E + "shell_session.txt"),
    ("shell_session", D + "routing/packages/apt_install.txt"),
    ("smart_code", E + "source_code.txt"),
    ("smart_code", E + "demo.py"),
    ("smart_path", E + "deployment_yaml.txt"),
    ("spring_boot", E + "spring_boot.txt"),
    ("sql", E + "sql_queries.txt"),
    ("sql", D + "routing/negatives/app_log_with_sql.txt"),
    ("syslog", E + "syslog.txt"),
    ("syslog", D + "routing/system/journalctl.txt"),
    ("terraform", E + "terraform_plan.txt"),
    ("toml_ini", E + "settings_toml.txt"),
    ("toml_ini", D + "routing/documents/toml_with_db_user.txt"),
    ("unity_unreal", E + "unity_log.txt"),
    ("unity_unreal", D + "routing/engines/unreal_log.txt"),
    ("web_log", E + "access_log.txt"),
    ("xcode_log", E + "xcode_build.txt"),
    ("webpack_vite", E + "vite_build.txt"),
    ("webpack_vite", D + "routing/javascript/webpack_errors.txt"),
    ("xml_html", E + "page_html.txt"),
    ("vcs", E + "git_status.txt"),
    ("vcs", E + "git_log.txt"),
    ("vcs", D + "routing/vcs/git_log_command.txt"),
    ("git_diff", E + "git_diff.txt"),
    ("git_diff", D + "routing/diff/git_diff_of_tests.txt"),
    ("yaml", E + "deployment_yaml.txt"),
]

# Short texts for shapes no sample above holds.
WRITTEN = [
    ("noise_filter", "progress", "Downloading 10%\rDownloading 55%\rDownloading 100%\n"
     + "".join(f"Copying file{i}.o\n" for i in range(8)) + "0x" + "deadbeef" * 12 + "\n"),
    ("smart_path", "paths", "/usr/local/lib/python3.11/site-packages/pkg/mod.py:12\n"
     "C:\\Users\\dev\\src\\app\\main.cs(3,4)\n./build/out/../lib/a/b/c/d.o\n"),
    ("yaml", "anchors", "base: &b\n  x: 1\n  y: [1, 2, {z: 3}]\nuse:\n  <<: *b\n  list:\n    - a\n    - |\n"
     "      block\n      text\n"),
    ("xml_html", "xml", "<?xml version=\"1.0\"?>\n<root a=\"1\"><!-- c --><item id='x'>t&amp;t</item>"
     "<![CDATA[ raw <x> ]]><empty/></root>\n"),
    ("toml_ini", "ini", "[section]\nkey = value\n; comment\n[other.sub]\nlist = [1, 2, 3]\n"
     "str = \"a\\\"b\"\n"),
    ("json", "nested", "{\"a\": [1, 2.5e3, -0, true, null, {\"b\": \"\\u00e9\\n\"}], \"c\": {}}\n"),
    ("static_rule", "lines", "INFO start\nWARN disk 91%\nERROR failed to open /tmp/x\nINFO done\n"),
    ("cloud_log", "gcp", "{\"severity\":\"ERROR\",\"textPayload\":\"boom\",\"timestamp\":"
     "\"2024-05-01T10:00:00.123Z\",\"resource\":{\"type\":\"k8s_container\"}}\n"),
]


def registry_rows():
    text = (ROOT / "src/registry/registry.hpp").read_text(encoding="utf-8")
    table = text[text.index("kRegistryOrder"):]
    return re.findall(r'\{"([a-z_]+)", \d+\}', table[: table.index("}};") + 3])


def cut(data: bytes) -> bytes:
    if len(data) <= MAX_BYTES:
        return data
    data = data[:MAX_BYTES]
    end = data.rfind(b"\n")
    return data[: end + 1] if end > 0 else data


def packed_text(text: str) -> str:
    """The document's text as the plugins leave it: text tokens as written, references standing."""
    import vantrel  # noqa: PLC0415 (only needed with --packed)

    document = json.loads(vantrel.compress(text))
    parts = []
    for token in document["tokens"]:
        if "Text" in token:
            parts.append(token["Text"])
        elif "DictRef" in token:
            parts.append(token["DictRef"])
    return "".join(parts)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--packed", action="store_true", help="add the compressed form of each sample")
    args = parser.parse_args()

    rows = registry_rows()
    assert len(rows) == 47 and len(rows) < 256, rows
    OUT.mkdir(parents=True, exist_ok=True)
    for old in OUT.glob(PREFIX + "*"):
        old.unlink()

    seeds = {}
    for plugin, sample in SAMPLES:
        seeds[f"{plugin}-{pathlib.Path(sample).stem}"] = (plugin, (ROOT / sample).read_bytes())
    for plugin, name, text in WRITTEN:
        seeds[f"{plugin}-{name}"] = (plugin, text.encode("utf-8"))
    if args.packed:
        for name, (plugin, data) in list(seeds.items()):
            packed = packed_text(data.decode("utf-8")).encode("utf-8")
            if packed != data:
                seeds[name + ".packed"] = (plugin, packed)

    total = 0
    for name, (plugin, data) in sorted(seeds.items()):
        body = bytes([rows.index(plugin)]) + cut(data)
        (OUT / (PREFIX + name)).write_bytes(body)
        total += len(body)
    print(f"{len(seeds)} seeds, {total} bytes in {OUT.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
