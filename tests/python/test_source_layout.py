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


def string_literals(text):
    """The string literals of a C++ source, in order, with comments, character literals and
    #include lines left out. Raw strings count with their body."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            i = text.find("*/", i + 2)
            i = n if i < 0 else i + 2
        elif c == "#" and text[text.rfind("\n", 0, i) + 1:i].strip() == "" and re.match(r"#\s*include", text[i:]):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif c == "R" and text.startswith('"', i + 1) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            close = ")" + text[i + 2:open_paren] + '"'
            end = text.find(close, open_paren)
            end = n if end < 0 else end
            out.append(text[open_paren + 1:end])
            i = end + len(close)
        elif c in "\"'":
            j, body = i + 1, []
            while j < n and text[j] != c and text[j] != "\n":
                if text[j] == "\\" and j + 1 < n:
                    body.append(text[j:j + 2])
                    j += 2
                    continue
                body.append(text[j])
                j += 1
            if c == '"':
                out.append("".join(body))
            i = j + 1
        elif c.isdigit():  # a digit separator (1'000) opens no character literal
            while i < n and (text[i].isalnum() or text[i] in "'._"):
                i += 1
        else:
            i += 1
    return out


def plugin_names(src):
    """Every plugin's name, read from its folder: src/plugins/<name>_plugin/ or a wing such as
    src/plugins/vcs/."""
    return {p.name.removesuffix("_plugin") for p in (src / "plugins").iterdir()
            if p.is_dir() and p.name != "common"}


CATEGORY_LABELS = re.compile(r"kCategoryNames\[[^\]]*\]\s*=\s*\{([^}]*)\}")
# A word of the input with its weight ({"maven", 6.0}, {"yaml", Category::Helm, 1.36}): the
# classifier's reading of text, which names tools and formats, not plugins.
WORD_WEIGHT = re.compile(r'\{\s*"[^"\\\n]*"\s*,\s*(?:Category::\w+\s*,\s*)?-?\d[\d.eE+-]*\s*\}')


def core_literals_naming_a_plugin(src):
    """Each string literal in src/core/ that is a plugin's name. The classifier's labels (the
    kCategoryNames table) and its word weights are its own vocabulary, some of which happen to
    read like plugin names; they count only there."""
    names = plugin_names(src)
    offenders = []
    for path in source_files(src / "core"):
        text = path.read_text(encoding="utf-8", errors="replace")
        labels = set()
        table = CATEGORY_LABELS.search(text)
        if table:
            labels = set(string_literals(table.group(1)))
            text = text[:table.start(1)] + text[table.end(1):]
        text = WORD_WEIGHT.sub("{}", text)
        for literal in string_literals(text):
            if literal in names:
                offenders.append(f"{path.relative_to(src).as_posix()}: \"{literal}\"")
    return offenders, labels


def test_no_core_file_names_a_plugin(tmp_path):
    """The core learns which plugin writes which records, claims which category or takes which
    role from the plugins' own declarations, read through the registry; a plugin is added,
    renamed or removed without the core changing."""
    assert string_literals('#include "core/x.hpp"\nauto a = "json"; // "yaml"\n/* "sql" */ char q = \'"\';'
                           ' int k = 1\'000; auto r = R"x(vcs)x"; auto e = "a\\"b";') == ["json", "vcs", 'a\\"b']
    files = {
        "plugins/json_plugin/j.hpp": "",
        "plugins/vcs/v.hpp": "",
        "plugins/common/c.hpp": "",
        "core/a/a.cpp": '#include "plugins/json_plugin/j.hpp"\n// "vcs" in a comment\nauto k = "vcs";\n',
        "core/b/category.cpp": 'constexpr std::string_view kCategoryNames[] = {"json", "gcc"};\nauto x = "json";\n',
        "core/c/c.cpp": 'auto ok = "json_like"; auto common = "common";\n'
                        'W w[] = {{"json", 6.0}, {"vcs", Category::Git, 1.5}, {"json", x}};\n',
    }
    write_tree(tmp_path, files)
    assert plugin_names(tmp_path) == {"json", "vcs"}
    assert core_literals_naming_a_plugin(tmp_path)[0] == [
        'core/a/a.cpp: "vcs"', 'core/b/category.cpp: "json"', 'core/c/c.cpp: "json"']

    assert len(plugin_names(SRC)) > 40
    offenders, _ = core_literals_naming_a_plugin(SRC)
    assert not offenders, "core files that name a plugin:\n" + "\n".join(offenders)
