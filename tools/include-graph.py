#!/usr/bin/env python3
"""The module graph of the program's own `#include "..."` lines, and the cycles in it.

  include-graph.py [SRC] [--known-cycle A,B,...]...
                                         prints every cycle among modules; exit 1 if there is one
                                         other than the known ones
  include-graph.py [SRC] --edges         prints each module's dependencies (with include counts)
  include-graph.py [SRC] --why FROM TO   prints the include lines that make FROM depend on TO

SRC defaults to the src/ folder beside this script's folder. A file belongs to the module named by
the first component of its path below SRC, without extension (src/input.hpp and
src/input/x.cpp are both `input`). Folders listed in SPLIT hold several modules, one per entry
(src/compat/game21.cpp and src/compat/game21/walls.hpp are `compat/game21`, src/compat/numeric.hpp
is `compat/numeric`). An include is looked up beside the including file first, then below SRC;
names found in neither (outside headers written with quotes) are left out.

A known cycle is a set of modules that is still allowed to depend on itself while it waits to be
broken: it is printed, and it fails only when it gains or loses a module (a cycle that grew, or
one that was broken and should leave the list).
"""
import os
import re
import sys

SOURCE_ENDINGS = (".cpp", ".hpp", ".h", ".inl")
# Folders whose entries are modules of their own rather than parts of one module.
SPLIT = {"compat"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def module_of(rel):
    parts = rel.split("/")
    depth = 2 if parts[0] in SPLIT and len(parts) > 1 else 1
    name = "/".join(parts[:depth])
    if depth == len(parts):
        name = os.path.splitext(name)[0]
    return name


def read_includes(src):
    """(including file, line number, included file) for every include that resolves, paths
    relative to src."""
    found = []
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(src, folder, m.group(1))
                    if target is not None:
                        found.append((rel, number, target))
    return found


def resolve(src, folder, name):
    for base in (folder, src):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            rel = os.path.relpath(candidate, src).replace(os.sep, "/")
            if not rel.startswith("../"):
                return rel
    return None


def module_graph(includes):
    """module -> dependency module -> list of (file, line, included file)."""
    graph = {}
    for rel, number, target in includes:
        a, b = module_of(rel), module_of(target)
        graph.setdefault(a, {})
        graph.setdefault(b, {})
        if a != b:
            graph[a].setdefault(b, []).append((rel, number, target))
    return graph


def strongly_connected(graph):
    """The components of more than one module (Tarjan's algorithm, iterative), each sorted."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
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
                    components.append(sorted(component))
    return sorted(components)


def shortest_cycle(graph, start, members):
    """The shortest cycle through `start` inside `members`, as a list of modules ending at start."""
    previous = {start: None}
    frontier = [start]
    while frontier:
        following = []
        for node in frontier:
            for child in sorted(graph[node]):
                if child not in members:
                    continue
                if child == start:
                    path = [node]
                    while previous[path[-1]] is not None:
                        path.append(previous[path[-1]])
                    return list(reversed(path)) + [start]
                if child not in previous:
                    previous[child] = node
                    following.append(child)
        frontier = following
    return [start]


def print_cycles(graph, out, known=()):
    """Prints every cycle; gives the components that are not known, and the known cycles that
    are no component."""
    components = strongly_connected(graph)
    known = [frozenset(k) for k in known]
    failing = []
    for component in components:
        members = set(component)
        is_known = frozenset(component) in known
        if not is_known:
            failing.append(component)
        out.write(("known cycle among " if is_known else "cycle among ") + ", ".join(component) + "\n")
        # One cycle through each member shows every edge that would have to go.
        shown = set()
        for module in component:
            cycle = shortest_cycle(graph, module, members)
            edges = tuple(zip(cycle, cycle[1:]))
            if edges in shown or any(set(edges) <= set(s) for s in shown):
                continue
            shown.add(edges)
            out.write("  " + " -> ".join(cycle) + "\n")
            for a, b in edges:
                rel, number, target = graph[a][b][0]
                more = len(graph[a][b]) - 1
                note = " (and %d more)" % more if more else ""
                out.write("    %s:%d includes %s%s\n" % (rel, number, target, note))
    # A known cycle inside a larger one is reported with that one; only a vanished one is gone.
    gone = [sorted(k) for k in known if not any(k <= set(c) for c in components)]
    for k in gone:
        out.write("known cycle among %s is no cycle (any more): take it off the list\n" % ", ".join(k))
    return failing, gone


def main(argv):
    args = list(argv[1:])
    mode = "cycles"
    why = None
    known = []
    while "--known-cycle" in args:
        at = args.index("--known-cycle")
        if at + 1 >= len(args):
            sys.stderr.write("--known-cycle needs a list of modules\n")
            return 2
        known.append([m for m in args[at + 1].split(",") if m])
        del args[at:at + 2]
    if "--edges" in args:
        args.remove("--edges")
        mode = "edges"
    if "--why" in args:
        at = args.index("--why")
        why = args[at + 1:at + 3]
        if len(why) != 2:
            sys.stderr.write("--why needs two module names\n")
            return 2
        del args[at:at + 3]
        mode = "why"
    if len(args) > 1 or any(a.startswith("-") for a in args):
        sys.stderr.write(__doc__)
        return 2
    src = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    if not os.path.isdir(src):
        sys.stderr.write("no such folder: %s\n" % src)
        return 2
    graph = module_graph(read_includes(src))
    if mode == "edges":
        for module in sorted(graph):
            deps = ", ".join("%s (%d)" % (d, len(graph[module][d])) for d in sorted(graph[module]))
            sys.stdout.write("%s: %s\n" % (module, deps))
        return 0
    if mode == "why":
        for rel, number, target in graph.get(why[0], {}).get(why[1], []):
            sys.stdout.write("%s:%d includes %s\n" % (rel, number, target))
        return 0
    failing, gone = print_cycles(graph, sys.stdout, known)
    if failing or gone:
        return 1
    sys.stdout.write("no %scycles among %d modules\n" % ("other " if known else "", len(graph)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
