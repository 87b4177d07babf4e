"""Checks of the source tree's shape, read from the files themselves (nothing is built)."""

import re
from pathlib import Path

SRC = Path(__file__).resolve().parents[2] / "src"


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".inc")


def quoted_includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))


def source_files(folder):
    return [p for p in sorted(folder.rglob("*")) if p.is_file() and p.suffix in SOURCE_SUFFIXES]


def include_target(src, path, name):
    """The file that `#include "name"` in `path` reads, or None for a system header or a generated
    file. Include paths start at src/; a bare name may be the including file's neighbour."""
    return next((t for t in (src / name, path.parent / name) if t.is_file()), None)


def write_tree(root, files):
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)


def test_no_folder_includes_a_folder_that_includes_it_back(tmp_path):
    """A folder is the directory of a file under src/; folder A depends on folder B when a file
    in A includes a header in B. Dependencies must not go round: a cycle means neither side can
    be understood, built or moved without the other."""
    def folder_cycles(src):
        src = src.resolve()
        edges = {}  # folder -> {folder it includes from -> one include line that shows it}
        for path in source_files(src):
            here = path.parent.relative_to(src).as_posix()
            for name in quoted_includes(path):
                target = include_target(src, path, name)
                if target is None:  # a system header or a generated file
                    continue
                there = target.resolve().parent.relative_to(src).as_posix()
                if there != here:
                    edges.setdefault(here, {}).setdefault(
                        there, f"{path.relative_to(src).as_posix()}: #include \"{name}\"")

        # Strongly connected components (Tarjan, iterative): each one of more than one folder
        # holds at least one cycle.
        index, low, stack, on_stack, cycles = {}, {}, [], set(), []
        for root in sorted(edges):
            if root in index:
                continue
            work = [(root, iter(sorted(edges.get(root, {}))))]
            index[root] = low[root] = len(index)
            stack.append(root)
            on_stack.add(root)
            while work:
                node, children = work[-1]
                child = next(children, None)
                if child is not None:
                    if child not in index:
                        index[child] = low[child] = len(index)
                        stack.append(child)
                        on_stack.add(child)
                        work.append((child, iter(sorted(edges.get(child, {})))))
                    elif child in on_stack:
                        low[node] = min(low[node], index[child])
                    continue
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    component = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        component.append(member)
                        if member == node:
                            break
                    if len(component) > 1:
                        members = set(component)
                        cycles.append(sorted(
                            line for a in sorted(members) for b, line in edges[a].items() if b in members))
        return cycles

    # The finder itself, on a small tree: a cycle of three folders through a neighbour include,
    # beside a folder that only depends on them.
    files = {
        "a/x.hpp": '#include "b/y.hpp"\n',
        "b/y.hpp": '#include <vector>\n#include "c/z.hpp"\n',
        "c/z.cpp": '#include "z.hpp"\n#include "a/x.hpp"\n',
        "c/z.hpp": "",
        "d/w.cpp": '#include "a/x.hpp"\n#include "missing/q.hpp"\n',
    }
    write_tree(tmp_path, files)
    assert folder_cycles(tmp_path) == [[
        'a/x.hpp: #include "b/y.hpp"',
        'b/y.hpp: #include "c/z.hpp"',
        'c/z.cpp: #include "a/x.hpp"',
    ]]
    (tmp_path / "c/z.cpp").write_text('#include "z.hpp"\n')
    assert folder_cycles(tmp_path) == []

    cycles = folder_cycles(SRC)
    assert not cycles, "folders that include each other:\n" + "\n\n".join(
        "\n".join(lines) for lines in cycles)


def foreign_plugin_includes(src):
    """Each include by which a folder under src/plugins/ reaches into another one there. A folder
    directly under src/plugins/ is one plugin, with everything below it: a wing such as
    src/plugins/vcs/ (the registered plugin, a folder per tool, its own common/) counts as one, so
    its tools may include each other's and the wing's shared code. src/plugins/common/ is what
    every plugin may include; it includes no plugin itself."""
    src = src.resolve()
    plugins = src / "plugins"
    offenders = []
    for path in source_files(plugins):
        here = path.relative_to(plugins).parts
        if len(here) < 2:  # a file lying loose in src/plugins/ belongs to no plugin
            continue
        for name in quoted_includes(path):
            target = include_target(src, path, name)
            if target is None:  # a system header or a generated file
                continue
            try:
                there = target.resolve().relative_to(plugins).parts
            except ValueError:  # the core, src/utils/: not a plugin
                continue
            if len(there) >= 2 and there[0] not in (here[0], "common"):
                offenders.append(f"{path.relative_to(src).as_posix()}: #include \"{name}\"")
    return offenders


def test_no_plugin_folder_includes_another(tmp_path):
    """A plugin is moved, removed or understood on its own: it includes the core, its own folder
    and src/plugins/common/, never another plugin's folder."""
    files = {
        "core/k.hpp": "",
        "plugins/common/c.hpp": '#include "core/k.hpp"\n',
        "plugins/common/c.cpp": '#include "c.hpp"\n#include "plugins/wing/w.hpp"\n',
        "plugins/a_plugin/a.hpp": "",
        "plugins/a_plugin/a.cpp": '#include "a.hpp"\n#include "plugins/common/c.hpp"\n#include "core/k.hpp"\n',
        "plugins/b_plugin/b.hpp": "",
        "plugins/b_plugin/b.cpp": '#include <vector>\n#include "plugins/a_plugin/a.hpp"\n#include "../a_plugin/a.hpp"\n'
                                  '#include "plugins/gone_plugin/g.hpp"\n',
        # Inside one wing the plugin, its tools and its common code include each other freely.
        "plugins/wing/w.hpp": '#include "plugins/wing/t1/t.hpp"\n',
        "plugins/wing/common/wc.hpp": "",
        "plugins/wing/t1/t.hpp": '#include "plugins/wing/common/wc.hpp"\n#include "plugins/wing/t2/u.hpp"\n',
        "plugins/wing/t2/u.hpp": '#include "plugins/common/c.hpp"\n',
        "plugins/wing/t2/u.cpp": '#include "u.hpp"\n#include "plugins/b_plugin/b.hpp"\n',
    }
    write_tree(tmp_path, files)
    assert foreign_plugin_includes(tmp_path) == [
        'plugins/b_plugin/b.cpp: #include "plugins/a_plugin/a.hpp"',
        'plugins/b_plugin/b.cpp: #include "../a_plugin/a.hpp"',
        'plugins/common/c.cpp: #include "plugins/wing/w.hpp"',
        'plugins/wing/t2/u.cpp: #include "plugins/b_plugin/b.hpp"',
    ]

    offenders = foreign_plugin_includes(SRC)
    assert not offenders, "plugin folders that include another plugin's:\n" + "\n".join(offenders)


def test_utils_floor_includes_nothing_above_it():
    """src/utils/ is what everything else builds on (messages, Unicode, compiled-in data): a file
    there that includes the core or a plugin would make the floors include each other."""
    upward = [
        f"{path.relative_to(SRC).as_posix()}: #include \"{name}\""
        for path in source_files(SRC / "utils")
        for name in quoted_includes(path)
        if not name.startswith("utils/") and (SRC / name).is_file()
    ]
    assert not upward, "src/utils/ includes from above it:\n" + "\n".join(upward)


def test_the_core_includes_no_plugin():
    # The core reaches plugins only through its own interfaces (Plugin, SecretGuard, ...), so a
    # plugin can be added, removed or moved without the core knowing.
    offenders = []
    for path in source_files(SRC / "core"):
        for header in quoted_includes(path):
            if header.startswith("plugins/"):
                offenders.append(f"{path.relative_to(SRC)} includes {header}")
    assert offenders == []


def test_the_include_reader_sees_the_tree():
    # Guards the test above against passing on an empty or moved tree.
    assert (SRC / "core").is_dir() and (SRC / "plugins").is_dir()
    pipeline = SRC / "core" / "compression_pipeline" / "compression_pipeline.cpp"
    assert any(h.startswith("core/") for h in quoted_includes(pipeline))
