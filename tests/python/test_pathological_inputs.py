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
    "slash_token": ("e65fbdc02c6799ff73a4232b6821575f0f54430bd28aea8ddb3073f1e34ab84e", True),
    "java_frames": ("95b76590f1f05c274c2429f587811f7ff40f4d4373d867ec062e62390f47ee44", False),
    "python_frames": ("86d79db225f9ec982f1ed9d6edac156913e7ce78c0a582ff8238b443c500797a", False),
    "compiler_errors": ("332a1f27b66a95c495a6f247fb55b0fa2c84b3592c87632a4a29ccd3894d8a20", False),
    "diff_hunks": ("b46b30f02a1984ddabbb50addfc1726eec01b1b8e52c43389d5d680fbb8d07dc", False),
    "quoted_csv": ("130912d4d5d081e025870ac96f708eb56396707ba09af15b60076518d01f9356", True),
    "echoed_git_log": ("dad6f2bf8492c1b5b32f7eaa7d9147229640710bff58122baf09b909c6e4c9d2", True),
    "identical_python_frames": ("4446d363199ffb56737f29175d0aaeef6b0fc3e0616b60f59bf0f625d527bf87", True),
    "no_newline_hunk": ("505b09676d6a652b28c4f965f5f3095f97a823d77451f8a827dcccd8c2ad8cd3", True),
    "repeated_git_log_stat": ("63ddc9cc9a14ade9011dc35f4ac1e326daecd77da6447a8f3257852a521ee9c5", True),
    "long_line": ("406bf653beaf4856f12930f032987627dda381e27df31fb98c1998cccd0a0ddc", True),
    "pipe_line": ("fde1888d828e77702c21f0dfe5f4bfcaa61b1e7cbd772facc9f66ff93973788e", True),
    "dollar_line": ("2a6ebd0d9932e11945694d0f2f4c60ce44dea5ea379f22e6730a10a23804efb5", True),
    "reference_lines": ("e49c1bf0f8d6a16d501bfeae895799a895cbb88759881b489d07ee0905c2bbed", True),
    "cr_flood": ("db5edef202520f5cd92c35590567af22ad4edecfd84a37209811b5bf56ccfec2", False),
    "cr_line": ("c191786b51211546bd6421a10aacb1d15dbe1046a2f917d7408d89d4a013ace9", False),
    "open_braces": ("48e05a7d026a10ecccba206cf3d4ac0b6407293b50925a724a27f1c869d2170d", True),
    "open_brackets": ("517937ecd4bd791de5c6cd729b9bc74fb6b3de478781625125c30cad4f8103ec", True),
    "deep_xml": ("01e9b50f444dce4df718f5dd7f80dbdc6f50df369cd7e187fe20da9d7d5e9065", True),
    "yaml_aliases": ("d5034d67720e1c61bfbd12a1ef37b963bd316cc733774031d852be95eedcc648", True),
    "path_segments": ("46f890f76783526914e783ddc74d7eb6deeb6a59accaff6d2a799676cd93a269", True),
    # Redacted: what comes back holds placeholders.
    "secret_flood_line": ("202a8d3e0e863dda07c00426209a62be92ef246278ea1da11a0943125652646c", False),
    # One legend heads the whole text, for the kinds of all its slices.
    "secret_flood_lines": ("8bc867b7fc1f1bf43f8dd8c52c7c20d4702b27cf64224a2e80d5c2ddf482e2d0", False),
    "java_record_line": ("90fc5a4a05011165c777400075db78347e00d2f833db9baf4ec759f0c1768d5a", False),
    "python_record_line": ("e1738a4463aa08000c6dd74b08640bf0034ddde700703840359461f9460eeb48", False),
    "gcc_record_line": ("d364c75a2ce10dbd095628141348abbe8f51bc59c3ea205ff1ee9f308242389b", True),
    "diff_record_line": ("1b54314de49cc354a44e96c63643a3392d87117b00187c6b98197ae71de5a9da", False),
    "access_record_line": ("bb53d03124cb8a136a20592d0cffc7bce681b0a7f51863541e7fe72c12df3d20", False),
    "json_record_line": ("ed6e592a5f27a301eafce62cae45f5dc3866ee635e19caa1a4cac0343833be3b", True),
    "syslog_record_line": ("8eed4d7c60800536869f2f4dce968d9c54e84fbd3411e4a443c7064e9de16804", True),
    "nested_directories": ("46e58f47c2ee8cf58744629a0a7f407dc62fb76c34e5afbb48cb7384900e6f5c", True),
    "deep_shared_prefix": ("fd4d7250ecb178a51e6ac693f3b3c1f5a6be7c7a581ec7ee9aca40da6215e620", True),
    "build_log": ("ec314a97ae563568f9be60648981f826cdb47eb0419633f133c5ff4c3e0bbec2", False),
    "access_log": ("d9025a68e4a33aeec39183a4bc3165eaee88bd68a0f97e3d7bcd8708bb6780c9", True),
    "json_log": ("473255397260a7314e065a5ee39c005368675b02d33ecf4d1ed381b919419d09", True),
    "git_log": ("ad0bd0d6c9c98dcb981397b7f6ced54624662bd72527a2b2ab2887785e879adc", True),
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
