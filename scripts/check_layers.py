#!/usr/bin/python3
"""Checks that no file includes a header of a layer above its own, that production code never includes
test support, and that every CMake target links the targets whose headers it includes.

Layers, bottom to top: foundation/common (with foundation/testing, its test support); platform/; the rest of
foundation/; transport/; netclient/ (errors < wire < common < protocol < connection; a testing/ folder belongs
to its layer as a whole and only test code may include it);
messaging/; settings/; server/; host/; extensions/; app/; then tools/, tests/, bench/ and fuzz/.

Run from anywhere; exits 1 and lists every breach when there is one.
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
TOP = ["foundation", "platform", "transport", "netclient", "messaging", "settings", "server", "host",
       "extensions", "app", "tools", "tests", "bench", "fuzz"]
UPPER = ["messaging", "settings", "server", "host", "extensions", "app"]
NETCLIENT_ORDER = ["errors", "wire", "common", "protocol", "connection"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc")


def layer_of(path):
    """The rank of a repository path, as a tuple so that netclient's folders order among themselves."""
    parts = path.split("/")
    top = parts[0]
    sub = parts[1] if len(parts) > 2 else ""
    if top == "foundation":
        return (0,) if sub in ("common", "testing") else (2,)
    if top == "platform":
        return (1,)
    if top == "transport":
        return (3,)
    if top == "netclient":
        # A folder outside the named order (today's single protocol folder holds all of it) sits on top.
        return (4, NETCLIENT_ORDER.index(sub) if sub in NETCLIENT_ORDER else len(NETCLIENT_ORDER))
    if top in UPPER:
        return (5 + UPPER.index(top),)
    return (5 + len(UPPER),)


def layer_name(path):
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] in ("foundation", "netclient") and len(parts) > 2 else parts[0]


def is_testing(path):
    return "/testing/" in "/" + path


def source_files():
    for top in TOP:
        base = os.path.join(ROOT, top)
        for folder, dirs, files in os.walk(base):
            dirs[:] = [d for d in dirs if d not in ("corpus", "node_modules")]
            for name in files:
                if name.endswith(SOURCE_EXTENSIONS):
                    yield os.path.relpath(os.path.join(folder, name), ROOT)


def includes_of(path, cache={}):
    if path not in cache:
        try:
            with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
        cache[path] = [i for i in INCLUDE.findall(text) if i.split("/")[0] in TOP]
    return cache[path]


# --- CMake targets -------------------------------------------------------------------------------------

CALL = re.compile(r"\b(tarvex_library|tarvex_test|tarvex_fuzzer|add_library|add_executable|target_link_libraries)"
                  r"\s*\(([^()]*(?:\$\{[^}]*\}[^()]*)*)\)", re.S)
KEYWORDS = {"SOURCES", "DEPS", "PUBLIC", "PRIVATE", "INTERFACE", "STATIC", "SHARED", "OBJECT"}


class Target:
    def __init__(self, name, folder, kind):
        self.name, self.folder, self.kind = name, folder, kind
        self.sources, self.deps = [], []


def cmake_targets():
    targets = {}
    files = []
    for top in TOP:
        for folder, dirs, names in os.walk(os.path.join(ROOT, top)):
            dirs[:] = [d for d in dirs if d != "corpus"]
            files += [os.path.join(folder, n) for n in names if n == "CMakeLists.txt" or n.endswith(".cmake")]
    for cmake in files:
        folder = os.path.relpath(os.path.dirname(cmake), ROOT)
        with open(cmake, encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        test_depth = 0
        for match in CALL.finditer(text):
            command, args = match.group(1), match.group(2).split()
            if not args:
                continue
            name = args[0]
            if command == "target_link_libraries":
                if name in targets:
                    targets[name].deps += [a for a in args[1:] if a not in KEYWORDS]
                continue
            kind = {"tarvex_library": "library", "add_library": "library"}.get(command, "program")
            if command in ("tarvex_test", "tarvex_fuzzer"):
                kind = "test"
            target = Target(name, folder, kind)
            mode = "SOURCES" if command in ("add_library", "add_executable") else None
            for a in args[1:]:
                if a in ("SOURCES", "DEPS", "ENVIRONMENT"):
                    mode = a
                elif a in KEYWORDS:
                    continue
                elif mode == "SOURCES":
                    src = a.replace("${CMAKE_CURRENT_LIST_DIR}/", "").replace("${PROJECT_SOURCE_DIR}/", "/")
                    if src.startswith("/"):
                        target.sources.append(src[1:])
                    elif src.endswith(SOURCE_EXTENSIONS):
                        target.sources.append(os.path.normpath(os.path.join(folder, src)))
                elif mode == "DEPS":
                    target.deps.append(a)
            targets[name] = target
    return targets


def closure(targets, name, seen=None):
    seen = set() if seen is None else seen
    for dep in targets[name].deps if name in targets else []:
        if dep in targets and dep not in seen:
            seen.add(dep)
            closure(targets, dep, seen)
    return seen


def included_from(starts, follow):
    """Every (file, header it includes) reached from the start files, going on into headers that follow()."""
    seen, pending = set(), list(starts)
    while pending:
        path = pending.pop()
        if path in seen:
            continue
        seen.add(path)
        for header in includes_of(path):
            yield path, header
            if follow(header):
                pending.append(header)


def main():
    problems = []
    files = sorted(source_files())

    # 1. No include reaches up a layer.
    for path in files:
        own = layer_of(path)
        for header in includes_of(path):
            # Test support belongs to its layer as a whole: the order inside a layer does not bind it.
            depth = 1 if is_testing(path) or is_testing(header) else None
            if layer_of(header)[:depth] > own[:depth]:
                problems.append(f"{path}: includes {header}, of {layer_name(header)} above {layer_name(path)}")

    targets = cmake_targets()

    # 2. Production code holds no test code and includes no test support.
    production = set()
    for t in targets.values():
        test_support = (is_testing(t.folder + "/") or t.name.endswith("_testing") or
                        (t.sources and all(is_testing(s) for s in t.sources)))
        if t.kind == "library" and not test_support:
            production.update(t.sources)
    programs = [t for t in targets.values() if t.kind == "program" and t.folder.split("/")[0] in
                ("foundation", "platform", "transport", "netclient") + tuple(UPPER)]
    for t in programs:
        # A program is production unless it is built for the tests only (a peer of a test).
        if not any("peer" in s for s in t.sources):
            production.update(t.sources)
    for path in sorted(production):
        if path.endswith("_test.cpp") or is_testing(path):
            problems.append(f"{path}: test code compiled into a production target")
    for path, header in included_from(production, lambda header: True):
        if is_testing(header):
            problems.append(f"{path}: production code includes test support {header}")

    # 3. A target links (directly or through its dependencies) each library whose headers it includes.
    # A header belongs to the library that compiles its source file; a header without one needs no link.
    library_of_source = {}
    for t in targets.values():
        if t.kind == "library":
            for source in t.sources:
                library_of_source[source] = t.name
    for t in targets.values():
        linked = closure(targets, t.name) | {t.name}
        # The target's own headers are compiled into it, so what they include counts too.
        for path, header in included_from(t.sources, lambda header: os.path.dirname(header) == t.folder):
            owner = library_of_source.get(os.path.splitext(header)[0] + ".cpp")
            if owner and owner not in linked:
                problems.append(f"{t.name}: {path} includes {header} but does not link {owner}")
    for line in sorted(set(problems)):
        print(line)
    if problems:
        print(f"layering check failed: {len(set(problems))} problem(s)")
        return 1
    print("layering check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
