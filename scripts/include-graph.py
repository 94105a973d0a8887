#!/usr/bin/env python3
"""Prints the include edges between the folders of src/ and fails on a cycle.

An edge "a -> b" means a file in src/a includes a header of src/b. The layers
point one way (runtime at the bottom, transfer and the server at the top), so
any cycle is a fault.
"""
import pathlib
import re
import sys

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)/[^/"]+"', re.M)


def edges():
    found = {}
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".cc") or not path.is_file():
            continue
        here = path.parent.relative_to(SRC).as_posix()
        if here == ".":
            here = "(top)"
        for there in INCLUDE.findall(path.read_text(errors="replace")):
            if there != here:
                found.setdefault(here, {}).setdefault(there, 0)
                found[here][there] += 1
    return found


def cycle(graph):
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in graph.get(node, {}):
            if state.get(nxt) == "open":
                return trail + [node, nxt]
            if nxt not in state:
                found = visit(nxt, trail + [node])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [])
            if found:
                return found[found.index(found[-1]):]
    return None


def main():
    graph = edges()
    for here in sorted(graph):
        for there, count in sorted(graph[here].items()):
            print(f"{here} -> {there} ({count})")
    loop = cycle(graph)
    if loop:
        print("include cycle: " + " -> ".join(loop), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
