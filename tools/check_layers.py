#!/usr/bin/env python3
"""Checks that the libraries include one another one way only.

Every #include "folder/..." in a library's own sources (not its tests) must point to the folder itself or to
one the table below lets it use: voicebank -> driver -> synthesis -> analysis -> dsp -> common, and
audio_io -> common (the voicebank tool shares the program's loader and lists; the program never includes the
tool). The harnesses around the libraries (tools/, reference/, bench/, fuzz/, demo/) and every tests/ folder
may include anything. The rendering stages (analysis, synthesis, and dsp below them) take plain numbers and
never include common/flags.h: the driver maps the flags to their settings. Prints each edge that breaks the
rule and any cycle between folders, and exits
1 when there is one; 0 when the tree keeps its layers.

Threads are started in common/parallel.{h,cpp} only: any other source outside the tests/ folders (and the
build folders) that names std::thread, std::jthread, std::async or a system call that starts a thread is
reported, and fails the check too.

Usage: tools/check_layers.py [repository root]
"""

import pathlib
import re
import sys

# The folders each library may include besides itself.
ALLOWED = {
    "common": set(),
    "audio_io": {"common"},
    "dsp": {"common"},
    "analysis": {"dsp", "common"},
    "synthesis": {"analysis", "dsp", "common"},
    "driver": {"synthesis", "analysis", "dsp", "audio_io", "common"},
    "voicebank": {"driver", "synthesis", "analysis", "dsp", "audio_io", "common"},
}
# The libraries that never include the flags header.
FLAG_FREE = ("dsp", "analysis", "synthesis")
FLAGS_HEADER = "common/flags.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"', re.MULTILINE)
# A thread started or held (std::thread::hardware_concurrency and the like ask, and are let be).
THREAD_START = re.compile(
    r"\bstd::(?:thread|jthread)\b(?!::)|\bstd::async\b|\bpthread_create\b|\b_beginthread(?:ex)?\b|\bCreateThread\b")
THREAD_HOME = {"common/parallel.h", "common/parallel.cpp"}


def library_edges(root):
    """(from folder, to folder, file) for every cross-folder include in the libraries' own sources."""
    edges = []
    for folder in ALLOWED:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp") or "tests" in path.relative_to(root / folder).parts:
                continue
            for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if target != folder:
                    edges.append((folder, target, path.relative_to(root).as_posix()))
    return edges


def flag_includes(root):
    """The files of the flag-free libraries' own sources that include the flags header."""
    found = []
    pattern = re.compile(r'^\s*#\s*include\s+"' + re.escape(FLAGS_HEADER) + '"', re.MULTILINE)
    for folder in FLAG_FREE:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp") or "tests" in path.relative_to(root / folder).parts:
                continue
            if pattern.search(path.read_text(encoding="utf-8")):
                found.append(path.relative_to(root).as_posix())
    return found


def thread_starts(root):
    """(file, line number) of every thread started outside THREAD_HOME, tests and build folders aside."""
    found = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        parts = path.relative_to(root).parts
        if "tests" in parts or parts[0].startswith(("build", ".")):
            continue
        name = path.relative_to(root).as_posix()
        if name in THREAD_HOME:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if THREAD_START.search(line):
                found.append((name, number))
    return found


def find_cycle(graph):
    """A list of folders forming a cycle in graph (folder -> set of folders), or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
    edges = library_edges(root)
    failed = False
    graph = {}
    for source, target, path in edges:
        graph.setdefault(source, set()).add(target)
        if target not in ALLOWED.get(source, set()):
            print(f"{path}: {source} must not include {target}/")
            failed = True
    for path in flag_includes(root):
        print(f"{path}: a stage must not include {FLAGS_HEADER}")
        failed = True
    for path, number in thread_starts(root):
        print(f"{path}:{number}: threads are started in common/parallel only")
        failed = True
    cycle = find_cycle(graph)
    if cycle:
        print("folders include one another in a cycle: " + " -> ".join(cycle))
        failed = True
    if not failed:
        print("layers kept: " + ", ".join(f"{s} -> {t}" for s, t in sorted({(s, t) for s, t, _ in edges})))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
