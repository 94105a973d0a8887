#!/usr/bin/env python3
"""Checks the include edges between the folders of src/ against the build.

An edge "a -> b" means a file in src/a includes a header of src/b. Which
edges are allowed comes from one place, the CMake link declarations: a
folder may include the folders of the libraries its own targets link,
and of those that these pass on (PUBLIC or INTERFACE), as CMake hands
their headers on. Every other edge points up or sideways and fails. The
declarations must make no cycle, and then neither can the includes. The
docs/code-map.md's table is this rule written out: it must be what --table
prints.

  include-graph.py [--root DIR]          prints the edges; exit 1 on a fault
  include-graph.py [--root DIR] --table  prints the table for docs/code-map.md
"""
import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)/[^/"]+"', re.M)
COMMAND = re.compile(r"\b(add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)", re.S)
LINK_KINDS = ("PUBLIC", "PRIVATE", "INTERFACE")
LIBRARY_KINDS = ("STATIC", "SHARED", "OBJECT", "INTERFACE", "MODULE")
TOP = "(top)"
TABLE_HEAD = "| folder of `src/` | its targets | may include |"


def folder_of(path, src):
    here = path.parent.relative_to(src).as_posix()
    return TOP if here == "." else here


def cmake_files(root):
    yield root / "CMakeLists.txt"
    yield from sorted((root / "src").rglob("CMakeLists.txt"))


def read_build(root):
    """The project's targets: the folder of each, and what each links."""
    src = root / "src"
    folders, links = {}, {}
    for path in cmake_files(root):
        text = re.sub(r"#[^\n]*", "", path.read_text())
        for command, body in COMMAND.findall(text):
            words = body.split()
            if not words:
                continue
            name, rest = words[0], words[1:]
            if command == "target_link_libraries":
                kind = "PUBLIC"
                for word in rest:
                    if word in LINK_KINDS:
                        kind = word
                    else:
                        links.setdefault(name, []).append((kind, word))
                continue
            sources = [w for w in rest if w not in LIBRARY_KINDS and "$" not in w]
            if not sources:
                continue  # generated sources: a target without a folder of src/
            first = (path.parent / sources[0]).resolve()
            if src in first.parents:
                folders[name] = folder_of(first, src)
    return folders, links


def allowed_edges(folders, links):
    """Each folder and the folders it may include."""

    def handed_on(target, seen):
        for kind, used in links.get(target, []):
            if kind != "PRIVATE" and used not in seen:
                seen.add(used)
                handed_on(used, seen)
        return seen

    allowed = {}
    for target, folder in folders.items():
        reach = set()
        for kind, used in links.get(target, []):
            if kind != "INTERFACE":
                reach.add(used)
                handed_on(used, reach)
        allowed.setdefault(folder, set()).update(
            folders[t] for t in reach if t in folders and folders[t] != folder)
    return allowed


def edges(src):
    """Each edge: how many includes make it, and the first file that does."""
    found = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc") or not path.is_file():
            continue
        here = folder_of(path, src)
        for there in INCLUDE.findall(path.read_text(errors="replace")):
            if there != here:
                count, first = found.get((here, there), (0, path.relative_to(src.parent).as_posix()))
                found[(here, there)] = (count + 1, first)
    return found


def cycle(graph):
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(graph.get(node, ())):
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


def table(folders, allowed):
    def shown(folder):
        return "`src/` itself" if folder == TOP else f"`{folder}/`"

    def layer(folder):  # 0 for a folder that includes nothing, else one above its highest
        return 1 + max((layer(f) for f in allowed.get(folder, ())), default=-1)

    rows = [TABLE_HEAD, "|---|---|---|"]
    for folder in sorted(set(folders.values()), key=lambda f: (layer(f), f)):
        targets = ", ".join(f"`{t}`" for t in sorted(t for t, f in folders.items() if f == folder))
        uses = ", ".join(shown(f) for f in sorted(allowed.get(folder, ()))) or "nothing of the project"
        rows.append(f"| {shown(folder)} | {targets} | {uses} |")
    return rows


CODE_MAP = "docs/code-map.md"


def code_map_problem(root, rows):
    lines = (root / CODE_MAP).read_text().splitlines()
    if TABLE_HEAD not in lines:
        return CODE_MAP + " has no table of the folders (its head: " + TABLE_HEAD + ")"
    start = lines.index(TABLE_HEAD)
    if lines[start:start + len(rows)] != rows or (
            start + len(rows) < len(lines) and lines[start + len(rows)].startswith("|")):
        return (CODE_MAP + "'s table of the folders is not what the CMake link declarations allow; "
                "put in the output of scripts/include-graph.py --table")
    return None


def main():
    parser = argparse.ArgumentParser(description="the include edges between the folders of src/")
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    parser.add_argument("--table", action="store_true", help="print the table of docs/code-map.md")
    options = parser.parse_args()
    root = options.root.resolve()
    folders, links = read_build(root)
    allowed = allowed_edges(folders, links)
    loop = cycle(allowed)
    if loop:
        # Layers that may use one another are no layers: no table, no check.
        print("the link declarations make a cycle: " + " -> ".join(loop), file=sys.stderr)
        return 1
    rows = table(folders, allowed)
    if options.table:
        print("\n".join(rows))
        return 0
    found = edges(root / "src")
    faults = []
    for (here, there), (count, example) in sorted(found.items()):
        print(f"{here} -> {there} ({count})")
        if there not in allowed.get(here, ()):
            faults.append(f"{example} includes {there}/, which {here}/ does not link: an include "
                          f"that points up or sideways (the link declarations allow {here}/ "
                          f"{', '.join(sorted(allowed.get(here, ()))) or 'nothing'})")
    problem = code_map_problem(root, rows)
    if problem:
        faults.append(problem)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
