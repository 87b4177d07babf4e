"""Hostile and degenerate text (the inputs of the benchmark's pathological section, at small
size): compress never raises, decompress gives the input back where the form is reversible,
and the document is exactly the one these inputs have always produced - the memory and time
work on the dictionary snapshot, the duplicate table and the plugins must not change a byte.

The documents are compared as SHA-256 of their tokens and dictionary (metadata holds the run
time; the dictionary's maps are in no fixed order, so their keys are sorted). Inputs stay under
1 MiB, the sequential road, where reference numbers do not depend on thread timing."""
import hashlib
import importlib.util
import json
from pathlib import Path

import pytest

import vantrel

_BENCH = Path(__file__).resolve().parents[2] / "bench"


def _load(name):
    spec = importlib.util.spec_from_file_location(f"bench_{name}", _BENCH / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


generate = _load("generate")
pathological = _load("pathological")

SIZE = 256 * 1024


def nested_directories():
    # Absolute paths sharing directories, nested, a drive root, and "$D" literals of the user's
    # own that the directory numbering must step over.
    lines = []
    for i in range(400):
        a, b, c = i % 3, i // 3 % 3, i // 9 % 12
        lines.append(f"/srv/buildfarm/workspace/component-area-{a}/group{b}/leaf{c}/obj/unit{i}.c:10:5: "
                     "error: expected ';' before '}' token\n")
        if i % 9 == 0:
            lines.append(f"C:\\work\\proj\\src\\win{i % 2}\\u{i % 25}\\x\\unit.cpp:12:3: error: expected ';'\n")
    lines.append("literal $D1 and $D3 here\n")
    return "".join(lines)


def deep_shared_prefix():
    # Two dozen directories below one of thousands of levels: the deep one is worth a
    # reference, and finding it walks the whole depth.
    prefix = "/deep" * 2000
    return "".join(f"{prefix}/branch{i % 2}/sub{i}/file.c:1:1: error: expected ';'\n" for i in range(24))


def build(name):
    if name == "nested_directories":
        return nested_directories()
    if name == "deep_shared_prefix":
        return deep_shared_prefix()
    if name in generate.KINDS:
        return generate.generate(name, SIZE).decode("utf-8")
    return pathological.build(name, SIZE)


def digest(document):
    doc = json.loads(document)
    body = json.dumps([doc["tokens"], doc["dictionary"]], sort_keys=True)
    return hashlib.sha256(body.encode("utf-8")).hexdigest()


# name -> (SHA-256 of the document's tokens and dictionary, whether decompress restores exactly).
# A change that alters a compact form on purpose records the new digests here, taken from a
# build of that change alone.
EXPECTED = {
    "repeated_line": ("a3fa7c0ff822d93076acf3e65b281b1d5f697ec3f3ea6c9acdb656b7ca4598d3", True),
    "slash_token": ("b55e73ff4b70afd9e2dbcc630671c73f34418a07b6135124935e41a684deb94e", True),
    "java_frames": ("9c603042b344df96ead4c03997a8e0d24b38d66cfb88357ffb6f86988fc8fc57", False),
    "python_frames": ("b4804f6f8be7ab15b0b40bfc2512c944266333ad9f80944243f73c6ba8b8a09f", False),
    "compiler_errors": ("41929363f3e12347791a335f2a5ea3f111fbd6abc00fd50f5ada83004e2c5bfb", False),
    "diff_hunks": ("3fe06d26c28821c31eb8a18711662b4423cd40f1f9758636136cf5d1d8698a72", False),
    "quoted_csv": ("39029ab3b50e67e3e12320125afa632b8768c6a35c3b9dbaa013070dfde8ee60", True),
    "echoed_git_log": ("1b3fa381063530a1e912f2edc94164a93ab2eb96d325a55054f85e111ce8bbe0", True),
    "identical_python_frames": ("e66582770c40430fbad523bb081e90a816972d5cfd46ee9d4d78ad75a9df6758", True),
    "no_newline_hunk": ("505b09676d6a652b28c4f965f5f3095f97a823d77451f8a827dcccd8c2ad8cd3", True),
    "repeated_git_log_stat": ("63ddc9cc9a14ade9011dc35f4ac1e326daecd77da6447a8f3257852a521ee9c5", True),
    "long_line": ("406bf653beaf4856f12930f032987627dda381e27df31fb98c1998cccd0a0ddc", True),
    "pipe_line": ("fde1888d828e77702c21f0dfe5f4bfcaa61b1e7cbd772facc9f66ff93973788e", True),
    "dollar_line": ("2a6ebd0d9932e11945694d0f2f4c60ce44dea5ea379f22e6730a10a23804efb5", True),
    "cr_flood": ("77fe655d30c03cb24aafda6ce18bcced43f3a9a3383d241be5926e53b6843966", False),
    "cr_line": ("c191786b51211546bd6421a10aacb1d15dbe1046a2f917d7408d89d4a013ace9", False),
    "open_braces": ("48e05a7d026a10ecccba206cf3d4ac0b6407293b50925a724a27f1c869d2170d", True),
    "open_brackets": ("517937ecd4bd791de5c6cd729b9bc74fb6b3de478781625125c30cad4f8103ec", True),
    "deep_xml": ("01e9b50f444dce4df718f5dd7f80dbdc6f50df369cd7e187fe20da9d7d5e9065", True),
    "yaml_aliases": ("1d5d517b4f1d56398d43ca13fd6d3fe024bf15f1f9c638a06e4e19db6b2bfd17", True),
    "path_segments": ("b77e3412c9c44a0b02e66073e499ae4f16913eda2c3879ec6f366520f213cebe", True),
    "java_record_line": ("90fc5a4a05011165c777400075db78347e00d2f833db9baf4ec759f0c1768d5a", False),
    "python_record_line": ("6f74db3a43483c9e313e02c99e31498356f4058f9acff0f1e00dbd08704b5c9c", False),
    "gcc_record_line": ("19c820c9e6f9f444e6c89db872bdb0a9b43db78ad0a8d8ff5cfd69a8a5655a66", False),
    "diff_record_line": ("02aa8651ab88c41ceb97301bac1df8cc036344a68c824dd730cb96fb6d4e61e7", False),
    "access_record_line": ("b7aae74a396787a65043e435e656c09555d0ea91f55c99260d8f7336b14f4d35", False),
    "json_record_line": ("23f747e11639f93dfc06d0ec78689124067927ac984c625e10594e0286132550", True),
    "syslog_record_line": ("e3fd5f78e8eb5e509adfed41fb4078ab4f4adda335b5de237cf344cf7297688c", True),
    "nested_directories": ("af35fdbc91a926c4d23cb2f133807b3e438847fdf82e3edb0dba731cc97ebea4", True),
    "deep_shared_prefix": ("76b01e2bacee67790b28eabbf788d8a3f4f85d3c8217fac1064713f05f9404a0", True),
    "build_log": ("b20887333d596150f72b70fa144121590c78c9cb8b17f9189b2b1c7ebfad55cd", False),
    "access_log": ("aaee232e0c9f0f7a6788fd4106f798db00514e0c6bad8763b357eff671c0955f", True),
    "json_log": ("7d7b9b354f7536f77b3f37b1a774ba57dbeef4fd48579dcec02ac9e95ff52d28", False),
    "git_log": ("fe3fd8acc87cb4f4360965ad2bc9c924afaaf536d18be56fb47cc871c0044d8e", True),
}


@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_document_and_restore(name):
    text = build(name)
    document = vantrel.compress(text)
    restored = vantrel.decompress(document)
    want_digest, reversible = EXPECTED[name]
    if reversible:
        assert restored == text
    else:
        assert isinstance(restored, str) and restored
    assert digest(document) == want_digest


@pytest.mark.parametrize("name", ["slash_token", "path_segments", "json_record_line", "repeated_line",
                                  "identical_python_frames", "no_newline_hunk"])
def test_parallel_road_restores(name):
    # Large enough for the parallel road, whose reference numbers depend on the threads: only
    # the round trip is checked.
    text = pathological.build(name, 3 * 1024 * 1024)
    assert vantrel.decompress(vantrel.compress(text)) == text


def test_a_long_line_repeated_far_apart_beyond_64_mib_comes_back_whole():
    # Each repetition is one short reference to the line: 530 of a 128 KiB line restore 68 MiB
    # from a document of a few hundred kilobytes. The restore's allowance bounds what resolving
    # adds beyond the references' own values; it once cut the text off at 64 MiB.
    line = "".join(chr(97 + (i * 7) % 26) if i % 9 else " " for i in range(128 << 10))
    text = "".join(f"unique line {i}\n{line}\n" for i in range(530))
    restored = vantrel.decompress(vantrel.compress(text))
    assert len(restored) == len(text)
    assert restored == text
