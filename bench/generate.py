#!/usr/bin/env python3
"""Deterministic generator of realistic machine output for the benchmark.

Four kinds of input, each a pure function of (kind, size, seed):

- ``build_log``: a C/C++ build driven by recursive make: gcc/g++ compile lines with long
  flag lists, warnings and errors with file:line:col and caret snippets, "In file included
  from" chains, make[N] enter/leave lines, archiver and linker lines.
- ``access_log``: a web server access log in the combined log format, with a skewed client
  population, REST-style paths with ids and query strings, weighted status codes, referrers
  and user agents.
- ``json_log``: structured application logs, one JSON object per line, with timestamps,
  levels, loggers, messages and per-event fields.
- ``git_log``: ``git log --stat`` style history: commits with hashes, authors, dates,
  wrapped message bodies, merge commits and file-change summaries.

The text is ASCII apart from a few author names, varies the way real logs do (counters,
ids, timestamps, hashes) and repeats the way real logs do (flags, paths, warnings), so the
compressor's duplicate removal sees a realistic share of repeated lines rather than a
degenerate one.

A generated text is exactly the requested number of bytes (UTF-8) and ends with "\\n"; the
last line is cut to fit. No line ends in white space. Files are cached as
``<dir>/<kind>-<size>-seed<seed>-v<version>.log``.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import random
import sys
from datetime import datetime, timedelta, timezone
from pathlib import Path

# Bump when the generated text changes so that cached files are regenerated.
GENERATOR_VERSION = 2

KINDS = ("build_log", "access_log", "json_log", "git_log")
DEFAULT_SEED = 20240611
DEFAULT_SIZES = ("64K", "1M", "16M", "64M")

_UNITS = {"": 1, "B": 1, "K": 1024, "KB": 1024, "KIB": 1024, "M": 1024**2, "MB": 1024**2,
          "MIB": 1024**2, "G": 1024**3, "GB": 1024**3, "GIB": 1024**3}


def parse_size(text: str) -> int:
    """'64K' -> 65536, '1M' -> 1048576, '300' -> 300 (binary units)."""
    t = text.strip().upper()
    digits = t.rstrip("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
    unit = t[len(digits):]
    if not digits or unit not in _UNITS:
        raise ValueError(f"not a size: {text!r} (use e.g. 64K, 1M, 16M)")
    value = int(digits) * _UNITS[unit]
    if value <= 0:
        raise ValueError(f"size must be positive: {text!r}")
    return value


def size_label(size: int) -> str:
    for unit, factor in (("G", 1024**3), ("M", 1024**2), ("K", 1024)):
        if size % factor == 0:
            return f"{size // factor}{unit}"
    return str(size)


# ---------------------------------------------------------------------------------------------
# Shared vocabulary

_WORDS = (
    "alloc arena buffer cache channel chunk client codec config context cursor decoder digest "
    "dispatch encoder engine event frame graph handle header index journal kernel layout ledger "
    "lexer loader mapper matrix metric mutex node packet parser pipeline planner pool profile "
    "queue reader record region registry render resolver router sampler scanner schema "
    "scheduler segment session shard signal socket sorter stream symbol table tensor token "
    "tracer tree vector view walker worker writer"
).split()
_VERBS = ("add fix update remove refactor rename simplify document handle avoid support "
          "speed up clean up rework split merge guard validate cache drop bump").split()
_TOPDIRS = ("core net storage query ui render audio video crypto util runtime compiler "
            "tools platform sync auth search index cache ipc gpu").split()


def _ident(rng: random.Random) -> str:
    a, b = rng.choice(_WORDS), rng.choice(_WORDS)
    return a if rng.random() < 0.3 else f"{a}_{b}"


def _camel(rng: random.Random) -> str:
    return "".join(w.capitalize() for w in rng.sample(_WORDS, rng.randint(1, 3)))


# ---------------------------------------------------------------------------------------------
# C/C++ build log

_WARNINGS = (
    ("-Wunused-variable", "unused variable '{v}'", "    int {v} = {f}();", 8),
    ("-Wunused-parameter", "unused parameter '{v}'", "static void {f}(int {v}, const char *buf)", 22),
    ("-Wsign-compare", "comparison of integer expressions of different signedness: 'int' and "
     "'std::size_t' {{aka 'long unsigned int'}}", "    for (int i = 0; i < {v}.size(); ++i) {{", 22),
    ("-Wmaybe-uninitialized", "'{v}' may be used uninitialized in this function",
     "    return {v} + offset;", 11),
    ("-Wshadow", "declaration of '{v}' shadows a previous local", "        auto {v} = lookup(key);", 13),
    ("-Wdeprecated-declarations", "'{f}' is deprecated: use {f}_v2 instead",
     "    {f}(ctx, {v});", 4),
    ("-Wimplicit-fallthrough=", "this statement may fall through", "        {v} = {f}(state);", 11),
    ("-Wformat=", "format '%d' expects argument of type 'int', but argument 2 has type 'long int'",
     "    printf(\"%d\\n\", {v});", 14),
    ("-Wreorder", "'{cls}::{v}_' will be initialized after", "    size_t {v}_;", 12),
)


class _BuildLog:
    def __init__(self, rng: random.Random):
        self.rng = rng
        self.root = f"/home/ci/builds/{rng.choice(_WORDS)}-{rng.choice(_WORDS)}"
        self.counter = 0
        self.build_no = rng.randint(1000, 9000)

    def _libraries(self):
        """An endless walk over a large synthetic source tree, one library per directory."""
        rng = self.rng
        while True:
            top = rng.choice(_TOPDIRS)
            sub = f"{rng.choice(_WORDS)}{rng.choice(('', '_impl', '_util', 's', '2'))}"
            yield top, sub

    def lines(self):
        rng = self.rng
        cfg = rng.choice(("release", "debug", "relwithdebinfo"))
        opt = {"release": "-O2", "debug": "-O0 -g3", "relwithdebinfo": "-O2 -g"}[cfg]
        yield f"make: Entering directory '{self.root}'"
        yield f"Build #{self.build_no} ({cfg}) started on runner ci-{rng.randint(1, 64):02d}"
        depth = 1
        for top, sub in self._libraries():
            libdir = f"src/{top}/{sub}"
            yield f"make[{depth}]: Entering directory '{self.root}/{libdir}'"
            n_files = rng.randint(3, 25)
            cxx = rng.random() < 0.75
            objs = []
            for _ in range(n_files):
                self.counter += 1
                stem = f"{_ident(rng)}{rng.choice(('', '', '_test', '_impl', '_' + str(rng.randint(2, 9))))}"
                ext = rng.choice((".cpp", ".cc", ".cpp")) if cxx else ".c"
                src = f"{libdir}/{stem}{ext}"
                obj = f"build/{cfg}/obj/{top}/{sub}/{stem}.o"
                objs.append(obj)
                comp = "g++" if cxx else "gcc"
                std = rng.choice(("-std=c++20", "-std=c++17")) if cxx else "-std=c11"
                defs = f"-DNDEBUG -D{top.upper()}_BUILD=1" if cfg != "debug" else f"-D{top.upper()}_DEBUG=1"
                incs = " ".join(f"-I{self.root}/src/{d}" for d in rng.sample(_TOPDIRS, rng.randint(2, 5)))
                extra = rng.choice(("", "-fPIC ", "-fvisibility=hidden ", "-pthread ", "-fno-exceptions "))
                yield (f"{comp} {std} {opt} -Wall -Wextra -Wpedantic {extra}{defs} -I{self.root}/include "
                       f"{incs} -isystem /usr/include/openssl -MMD -MP -MF {obj[:-2]}.d -c {src} -o {obj}")
                r = rng.random()
                if r < 0.35:
                    yield from self._diagnostics(src, stem)
                elif r < 0.37:
                    yield from self._error(src, top, sub)
            lib = f"build/{cfg}/lib/lib{top}_{sub}.a"
            yield f"ar rcs {lib} " + " ".join(objs)
            yield f"ranlib {lib}"
            if rng.random() < 0.2:
                exe = f"build/{cfg}/bin/{sub}_{rng.choice(('server', 'tool', 'bench', 'tests'))}"
                libs = " ".join(f"-l{t}_{_ident(rng)}" for t in rng.sample(_TOPDIRS, rng.randint(2, 6)))
                yield (f"g++ {opt} -o {exe} build/{cfg}/obj/{top}/{sub}/main.o -Lbuild/{cfg}/lib {libs} "
                       f"-lssl -lcrypto -lz -lpthread -Wl,--as-needed -Wl,-rpath,$ORIGIN/../lib")
                if rng.random() < 0.15:
                    yield (f"/usr/bin/ld: warning: libicuuc.so.{rng.randint(60, 74)}, needed by "
                           f"build/{cfg}/lib/lib{top}_{sub}.so, may conflict with libicuuc.so.72")
                if rng.random() < 0.05:
                    sym = f"{_camel(rng)}::{_ident(rng)}(std::string_view)"
                    yield (f"/usr/bin/ld: build/{cfg}/obj/{top}/{sub}/main.o: in function `main':")
                    yield (f"main.cpp:(.text.startup+0x{rng.randint(16, 4095):x}): undefined reference to `{sym}'")
                    yield "collect2: error: ld returned 1 exit status"
                    yield f"make[{depth}]: *** [Makefile:{rng.randint(20, 400)}: {exe}] Error 1"
            yield f"make[{depth}]: Leaving directory '{self.root}/{libdir}'"

    def _diagnostics(self, src: str, stem: str):
        rng = self.rng
        if rng.random() < 0.3:
            hdr = f"include/{rng.choice(_TOPDIRS)}/{_ident(rng)}.hpp"
            yield f"In file included from {src}:{rng.randint(1, 40)}:"
            path = hdr
        else:
            path = src
        func = f"{_camel(rng)}::{_ident(rng)}"
        yield f"{path}: In member function 'void {func}()':"
        for _ in range(rng.randint(1, 3)):
            flag, msg, code, col = rng.choice(_WARNINGS)
            v, f, cls = _ident(rng), _ident(rng), _camel(rng)
            line = rng.randint(10, 2400)
            yield f"{path}:{line}:{col + rng.randint(0, 9)}: warning: {msg.format(v=v, f=f, cls=cls)} [{flag}]"
            text = code.format(v=v, f=f, cls=cls)
            yield f"{line:5d} | {text}"
            yield "      | " + " " * min(col, len(text)) + "^" + "~" * rng.randint(0, 8)

    def _error(self, src: str, top: str, sub: str):
        rng = self.rng
        name = _ident(rng)
        line = rng.randint(10, 2400)
        yield f"{src}:{line}:{rng.randint(5, 40)}: error: '{name}' was not declared in this scope; did you mean '{name}s'?"
        yield f"{line:5d} |     auto r = {name}(ctx);"
        yield "      |              ^~~~~~~~"
        yield f"make[2]: *** [Makefile:{rng.randint(20, 900)}: build/obj/{top}/{sub}/{name}.o] Error 1"


# ---------------------------------------------------------------------------------------------
# Web access log

_UAS = (
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/{v}.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.{m} Safari/605.1.15",
    "Mozilla/5.0 (X11; Linux x86_64; rv:{v}.0) Gecko/20100101 Firefox/{v}.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_{m} like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.{m} Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/{v}.0.0.0 Mobile Safari/537.36",
    "curl/8.{m}.0",
    "python-requests/2.{v}.0",
    "Go-http-client/1.1",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
    "kube-probe/1.{m}",
    "Prometheus/2.{v}.0",
)
_PATHS = (
    ("GET", "/"), ("GET", "/index.html"), ("GET", "/static/css/main.{h}.css"),
    ("GET", "/static/js/app.{h}.js"), ("GET", "/static/img/{w}.png"), ("GET", "/favicon.ico"),
    ("GET", "/api/v1/users/{id}"), ("GET", "/api/v1/users/{id}/orders?page={p}&per_page=50"),
    ("GET", "/api/v1/products?category={w}&sort=price&page={p}"), ("POST", "/api/v1/orders"),
    ("PUT", "/api/v1/orders/{id}"), ("DELETE", "/api/v1/sessions/{h}"), ("POST", "/api/v1/login"),
    ("GET", "/api/v2/search?q={w}+{w2}&limit=20"), ("GET", "/healthz"), ("GET", "/metrics"),
    ("GET", "/blog/{y}/{mo}/{w}-{w2}"), ("GET", "/docs/{w}/{w2}.html"), ("HEAD", "/"),
    ("GET", "/wp-login.php"), ("GET", "/.env"), ("POST", "/graphql"),
)
_STATUS = ((200, 70), (304, 8), (301, 3), (302, 4), (404, 7), (401, 2), (403, 1), (400, 2),
           (500, 1), (502, 1), (503, 1), (201, 3))
_MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")


def _ip(rng: random.Random) -> str:
    if rng.random() < 0.08:
        return ":".join(f"{rng.randint(0, 0xffff):x}" for _ in range(4)).join(("2001:db8:", ""))
    return f"{rng.randint(1, 223)}.{rng.randint(0, 255)}.{rng.randint(0, 255)}.{rng.randint(1, 254)}"


def _access_lines(rng: random.Random):
    clients = [_ip(rng) for _ in range(5000)]
    users = ["-"] * 8 + [f"{_ident(rng)}{rng.randint(1, 99)}" for _ in range(30)]
    statuses = [s for s, w in _STATUS for _ in range(w)]
    t = datetime(2024, 3, 1, 0, 0, 0, tzinfo=timezone.utc)
    hosts = ("https://shop.example.com", "https://www.example.org", "https://news.example.net")
    while True:
        t += timedelta(milliseconds=rng.randint(0, 400))
        # A skewed population: a few heavy clients, a long tail of occasional ones.
        ip = clients[int(len(clients) * rng.random() ** 3)]
        method, tmpl = rng.choice(_PATHS)
        path = tmpl.format(h=f"{rng.getrandbits(32):08x}", w=rng.choice(_WORDS), w2=rng.choice(_WORDS),
                           id=rng.randint(1, 250000), p=rng.randint(1, 40), y=rng.randint(2019, 2024),
                           mo=f"{rng.randint(1, 12):02d}")
        status = rng.choice(statuses)
        size = 0 if status in (304, 204) or method == "HEAD" else int(rng.lognormvariate(7.5, 1.6))
        ref = "-" if rng.random() < 0.4 else f"{rng.choice(hosts)}/{rng.choice(_WORDS)}"
        ua = rng.choice(_UAS).format(v=rng.randint(110, 125), m=rng.randint(0, 6))
        proto = "HTTP/2.0" if rng.random() < 0.4 else "HTTP/1.1"
        stamp = f"{t.day:02d}/{_MONTHS[t.month - 1]}/{t.year}:{t.hour:02d}:{t.minute:02d}:{t.second:02d} +0000"
        yield f'{ip} - {rng.choice(users)} [{stamp}] "{method} {path} {proto}" {status} {size} "{ref}" "{ua}"'


# ---------------------------------------------------------------------------------------------
# JSON-lines application log

_SERVICES = ("checkout", "inventory", "payments", "search", "accounts", "notifier")
_LEVELS = ("debug",) * 3 + ("info",) * 10 + ("warn",) * 2 + ("error",)


def _json_str(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _json_lines(rng: random.Random):
    t = datetime(2024, 5, 14, 8, 0, 0, tzinfo=timezone.utc)
    hosts = [f"{rng.choice(_SERVICES)}-{rng.getrandbits(40):010x}" for _ in range(24)]
    while True:
        t += timedelta(microseconds=rng.randint(0, 30000))
        level = rng.choice(_LEVELS)
        kind = rng.random()
        if kind >= 0.92:
            level = rng.choice(("error", "error", "warn"))
        svc = rng.choice(_SERVICES)
        rid = f"{rng.getrandbits(64):016x}"
        ts = t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{t.microsecond // 1000:03d}Z"
        head = (f'{{"ts":"{ts}","level":"{level}","service":"{svc}","host":"{rng.choice(hosts)}",'
                f'"logger":"{svc}.{rng.choice(_WORDS)}"')
        if kind < 0.45:
            method, tmpl = rng.choice(_PATHS)
            path = tmpl.format(h=f"{rng.getrandbits(32):08x}", w=rng.choice(_WORDS), w2=rng.choice(_WORDS),
                               id=rng.randint(1, 250000), p=rng.randint(1, 40), y=2024, mo="05")
            status = rng.choice((200, 200, 200, 201, 204, 304, 400, 404, 500))
            body = (f',"msg":"request completed","request_id":"{rid}","method":"{method}",'
                    f'"path":{_json_str(path)},"status":{status},"duration_ms":{rng.lognormvariate(2.5, 1.0):.3f},'
                    f'"bytes":{int(rng.lognormvariate(7, 1.5))},"user_id":{rng.randint(1, 90000)}}}')
        elif kind < 0.65:
            table = rng.choice(_WORDS) + "s"
            body = (f',"msg":"query executed","request_id":"{rid}","db":"postgres","table":"{table}",'
                    f'"statement":"SELECT * FROM {table} WHERE id = $1 AND tenant_id = $2",'
                    f'"rows":{rng.randint(0, 500)},"elapsed_ms":{rng.lognormvariate(1.0, 1.2):.2f}}}')
        elif kind < 0.8:
            key = f"{svc}:{rng.choice(_WORDS)}:{rng.randint(1, 99999)}"
            hit = rng.random() < 0.7
            body = (f',"msg":"cache {"hit" if hit else "miss"}","key":"{key}","ttl_s":{rng.choice((30, 60, 300, 3600))}}}')
        elif kind < 0.92:
            job = f"{rng.choice(_WORDS)}-{rng.choice(_WORDS)}"
            state = rng.choice(("started", "finished", "finished", "retrying"))
            body = (f',"msg":"job {state}","job":"{job}","job_id":"{rng.getrandbits(48):012x}",'
                    f'"attempt":{rng.randint(1, 4)},"queue":"{rng.choice(("default", "critical", "bulk"))}"}}')
        else:
            err = rng.choice(("connection reset by peer", "context deadline exceeded",
                              "upstream returned 503", "duplicate key value violates unique constraint",
                              "token expired", "no route to host"))
            body = (f',"msg":"operation failed","request_id":"{rid}","error":{_json_str(err)},'
                    f'"op":"{_ident(rng)}","retry_in_ms":{rng.choice((100, 250, 500, 1000))},'
                    f'"stack":"at {_camel(rng)}.{_ident(rng)} ({svc}/{_ident(rng)}.go:{rng.randint(10, 900)})"}}')
        yield head + body


# ---------------------------------------------------------------------------------------------
# git log --stat

_AUTHORS = (
    ("Alice Martin", "alice@example.com"), ("Bob Chen", "bob.chen@example.org"),
    ("Carla Diaz", "carla@example.net"), ("Dmitri Ivanov", "dmitri@example.com"),
    ("Elif Yilmaz", "elif.yilmaz@example.com"), ("Frank Mueller", "fmueller@example.de"),
    ("Grace Okafor", "grace@example.org"), ("Hiro Tanaka", "hiro@example.jp"),
    ("José Álvarez", "jose@example.es"), ("Zoë Dubois", "zoe@example.fr"),
    ("dependabot[bot]", "49699333+dependabot[bot]@users.noreply.github.com"),
)
_DAYS = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")


def _git_lines(rng: random.Random):
    t = datetime(2024, 6, 1, 18, 0, 0, tzinfo=timezone.utc)
    files = [f"src/{rng.choice(_TOPDIRS)}/{_ident(rng)}.{rng.choice(('c', 'h', 'cpp', 'hpp', 'py', 'rs'))}"
             for _ in range(3000)] + ["README.md", "CMakeLists.txt", "Makefile", "docs/CHANGELOG.md"]
    while True:
        t -= timedelta(seconds=rng.randint(60, 40000))
        name, mail = rng.choice(_AUTHORS)
        tz = rng.choice((0, 1, 2, -5, -8, 9, 5.5))
        local = t + timedelta(hours=tz)
        off = f"{'+' if tz >= 0 else '-'}{int(abs(tz)):02d}{int(abs(tz) * 60) % 60:02d}"
        yield f"commit {rng.getrandbits(160):040x}"
        merge = rng.random() < 0.1
        if merge:
            yield f"Merge: {rng.getrandbits(28):07x} {rng.getrandbits(28):07x}"
        yield f"Author: {name} <{mail}>"
        yield (f"Date:   {_DAYS[local.weekday()]} {_MONTHS[local.month - 1]} {local.day} "
               f"{local.hour:02d}:{local.minute:02d}:{local.second:02d} {local.year} {off}")
        yield ""
        if merge:
            yield f"    Merge pull request #{rng.randint(100, 9999)} from {name.split()[0].lower()}/{rng.choice(_WORDS)}-{rng.choice(_WORDS)}"
            yield ""
            continue
        top = rng.choice(_TOPDIRS)
        verb = rng.choice(_VERBS)
        yield f"    {top}: {verb} {rng.choice(_WORDS)} {rng.choice(('handling', 'lookup', 'path', 'state', 'limits', 'errors'))}"
        if rng.random() < 0.7:
            yield ""
            for _ in range(rng.randint(1, 3)):
                words = [rng.choice(_WORDS + _VERBS) for _ in range(rng.randint(8, 40))]
                line = "   "
                for w in words:
                    if len(line) + len(w) > 72:
                        yield line
                        line = "   "
                    line += " " + w
                yield line + "."
                yield ""
            if rng.random() < 0.3:
                yield f"    Fixes: #{rng.randint(100, 9999)}"
                yield f"    Signed-off-by: {name} <{mail}>"
                yield ""
        else:
            yield ""
        if rng.random() < 0.75:
            changed = rng.sample(files, rng.randint(1, 8))
            width = max(len(f) for f in changed)
            ins = dels = 0
            for f in changed:
                a, d = rng.randint(0, 120), rng.randint(0, 60)
                ins, dels = ins + a, dels + d
                bar = "+" * min(a, 40) + "-" * min(d, 20)
                yield f" {f.ljust(width)} | {a + d:3d} {bar}".rstrip()
            yield (f" {len(changed)} file{'s' if len(changed) > 1 else ''} changed, {ins} insertions(+), "
                   f"{dels} deletions(-)")
            yield ""


# ---------------------------------------------------------------------------------------------

def _line_source(kind: str, rng: random.Random):
    if kind == "build_log":
        return _BuildLog(rng).lines()
    if kind == "access_log":
        return _access_lines(rng)
    if kind == "json_log":
        return _json_lines(rng)
    if kind == "git_log":
        return _git_lines(rng)
    raise ValueError(f"unknown kind {kind!r}; one of {', '.join(KINDS)}")


def generate(kind: str, size: int, seed: int = DEFAULT_SEED) -> bytes:
    """Returns exactly `size` bytes of `kind` text (UTF-8), ending with a newline."""
    if size <= 0:
        raise ValueError("size must be positive")
    # The kind is mixed into the seed so that the four inputs do not share random streams.
    digest = hashlib.sha256(f"{kind}:{seed}".encode()).digest()
    rng = random.Random(int.from_bytes(digest[:8], "little"))
    parts: list[bytes] = []
    total = 0
    for line in _line_source(kind, rng):
        data = line.encode("utf-8") + b"\n"
        if total + len(data) > size:
            room = size - total
            # Cut the last line to fit, on a character boundary, padded so the size is exact.
            # Padding and the cut's own end avoid white space: tools trim trailing blanks, and
            # the bench checks that decompress gives the input back.
            cut = data[: room - 1]
            while cut and (cut[-1] & 0xC0) == 0x80:
                cut = cut[:-1]
            if cut and cut[-1] >= 0xC0:
                cut = cut[:-1]
            cut = cut.rstrip()
            parts.append(cut + b"." * (room - 1 - len(cut)) + b"\n")
            break
        parts.append(data)
        total += len(data)
        if total == size:
            break
    out = b"".join(parts)
    assert len(out) == size
    return out


def cached_path(directory: Path, kind: str, size: int, seed: int = DEFAULT_SEED) -> Path:
    return Path(directory) / f"{kind}-{size_label(size)}-seed{seed}-v{GENERATOR_VERSION}.log"


def ensure(directory: Path, kind: str, size: int, seed: int = DEFAULT_SEED) -> Path:
    """Returns the cached file for (kind, size, seed), generating it when missing or damaged."""
    path = cached_path(directory, kind, size, seed)
    if path.is_file() and path.stat().st_size == size:
        return path
    path.parent.mkdir(parents=True, exist_ok=True)
    data = generate(kind, size, seed)
    tmp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    tmp.write_bytes(data)
    os.replace(tmp, path)  # never leave a half-written file under the cached name
    return path


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default="build/bench-data", help="cache directory")
    ap.add_argument("--sizes", default=",".join(DEFAULT_SIZES), help="comma-separated, e.g. 64K,1M")
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--seed", type=int, default=DEFAULT_SEED)
    args = ap.parse_args(argv)
    try:
        sizes = [parse_size(s) for s in args.sizes.split(",") if s.strip()]
    except ValueError as e:
        ap.error(str(e))
    kinds = [k.strip() for k in args.kinds.split(",") if k.strip()]
    for k in kinds:
        if k not in KINDS:
            ap.error(f"unknown kind {k!r}; one of {', '.join(KINDS)}")
    for kind in kinds:
        for size in sizes:
            print(ensure(Path(args.out), kind, size, args.seed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
