"""The benchmark's input generator: same seed, same text; the size asked for, to the byte."""
import importlib.util
from pathlib import Path

import pytest

_spec = importlib.util.spec_from_file_location(
    "bench_generate", Path(__file__).resolve().parents[2] / "bench" / "generate.py")
generate = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(generate)


@pytest.mark.parametrize("kind", generate.KINDS)
def test_deterministic_exact_size_whole_lines(kind):
    for size in (1, 2, 100, 5000):
        a = generate.generate(kind, size, seed=7)
        assert a == generate.generate(kind, size, seed=7)
        assert len(a) == size
        assert a.endswith(b"\n")
        a.decode("utf-8")  # a cut last line never splits a character
        assert b" \n" not in a and b"\t\n" not in a  # trailing blanks would not survive a round trip
    big = generate.generate(kind, 20000, seed=7)
    assert big != generate.generate(kind, 20000, seed=8)
    assert big.count(b"\n") > 20


def test_kinds_differ_under_one_seed():
    texts = {generate.generate(kind, 4096, seed=1) for kind in generate.KINDS}
    assert len(texts) == len(generate.KINDS)


def test_sizes_parse_in_binary_units_and_reject_nonsense():
    assert [generate.parse_size(s) for s in ("64K", "1M", "16m", "300")] == [65536, 1048576, 16777216, 300]
    assert generate.size_label(65536) == "64K" and generate.size_label(64 * 1024 * 1024) == "64M"
    for bad in ("", "K", "0", "12Q", "-1M"):
        with pytest.raises(ValueError):
            generate.parse_size(bad)


def test_cache_is_reused_and_regenerated_when_damaged(tmp_path):
    path = generate.ensure(tmp_path, "json_log", 3000, seed=3)
    assert path.read_bytes() == generate.generate("json_log", 3000, seed=3)
    stamp = path.stat().st_mtime_ns
    assert generate.ensure(tmp_path, "json_log", 3000, seed=3) == path
    assert path.stat().st_mtime_ns == stamp
    path.write_bytes(b"truncated\n")
    generate.ensure(tmp_path, "json_log", 3000, seed=3)
    assert path.read_bytes() == generate.generate("json_log", 3000, seed=3)
    assert [p.name for p in tmp_path.iterdir()] == [path.name]
