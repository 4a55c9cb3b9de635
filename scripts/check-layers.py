#!/usr/bin/env python3
"""Checks that the source folders depend on each other only downwards.

platform/ is at the bottom; engine/ and components/ build on it; server/ (Ostrel) builds on
those three; playlist/ (VYR) builds on platform/ only and shares nothing with Ostrel. tests/ and
bench/ may use everything. A dependency is an #include of another folder's header or a CMake
target of another folder named in target_link_libraries. Inside server/, host/ (the server side
without a window) sits below windows/ and links no widgets, not even through the targets it
links. Prints each breach and exits 1 when there is one."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# What each folder may use besides itself.
ALLOWED = {
    "platform": set(),
    "engine": {"platform"},
    "components": {"platform"},
    "server": {"platform", "engine", "components"},
    "playlist": {"platform"},
}
# Folders inside a layer that sit below others of the same layer: what each may not use.
BELOW = {
    "server/host": {"server/windows"},
}
# Folders whose targets run without a window: nothing they link, directly or not, links widgets.
NO_WIDGETS = {"server/host"}
SOURCES = (".cpp", ".h")
FULL_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)
TARGET = re.compile(r"\badd_(?:library|executable)\(\s*([A-Za-z0-9_-]+)")
LINK = re.compile(r"\btarget_link_libraries\(\s*([A-Za-z0-9_-]+)([^)]*)\)", re.S)


def files_below(folder, wanted):
    for here, dirs, names in os.walk(os.path.join(ROOT, folder)):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in names:
            if wanted(name):
                yield os.path.join(here, name)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def cmake_targets():
    """Every CMake target of the tree: the folder that defines it and the words it links."""
    defined, links = {}, {}
    for layer in ALLOWED:
        for path in files_below(layer, lambda n: n == "CMakeLists.txt"):
            text = read(path)
            folder = os.path.relpath(os.path.dirname(path), ROOT)
            for name in TARGET.findall(text):
                defined[name] = folder
            for m in LINK.finditer(text):
                links.setdefault(m.group(1), set()).update(m.group(2).split())
    return defined, links


def inside(folder, prefix):
    return folder == prefix or folder.startswith(prefix + "/")


def sublayer_breaches(defined, links):
    breaches = []
    for lower, above in BELOW.items():
        for path in files_below(lower, lambda n: n.endswith(SOURCES)):
            for used in FULL_INCLUDE.findall(read(path)):
                for folder in above:
                    if used.startswith(folder + "/"):
                        breaches.append((path, "includes " + used + " from above"))
        for path in files_below(lower, lambda n: n == "CMakeLists.txt"):
            for _, args in LINK.findall(read(path)):
                for word in args.split():
                    if any(inside(defined.get(word, ""), folder) for folder in above):
                        breaches.append((path, "links " + word + " from above"))
    for folder in NO_WIDGETS:
        for target in [t for t, f in defined.items() if inside(f, folder)]:
            seen, todo = set(), [target]
            while todo:
                word = todo.pop()
                if word in seen:
                    continue
                seen.add(word)
                todo.extend(links.get(word, ()))
            if "Qt6::Widgets" in seen:
                where = os.path.join(ROOT, defined[target], "CMakeLists.txt")
                breaches.append((where, target + " links Qt6::Widgets"))
    return breaches


def main():
    layers = list(ALLOWED)
    defined, links = cmake_targets()
    owner = {name: folder.split("/")[0] for name, folder in defined.items()}  # its layer

    breaches = []
    for layer in layers:
        may = ALLOWED[layer] | {layer}
        for path in files_below(layer, lambda n: n.endswith(SOURCES)):
            for used in INCLUDE.findall(read(path)):
                if used in ALLOWED and used not in may:
                    breaches.append((path, "includes from " + used + "/"))
        for path in files_below(layer, lambda n: n == "CMakeLists.txt"):
            for _, args in LINK.findall(read(path)):
                for word in args.split():
                    used = owner.get(word)
                    if used and used not in may:
                        breaches.append((path, "links " + word + " of " + used + "/"))

    breaches += sublayer_breaches(defined, links)

    for path, what in breaches:
        print("%s: %s" % (os.path.relpath(path, ROOT), what))
    if breaches:
        print("layering: %d dependencies run against the layers" % len(breaches))
        return 1
    print("layering: every dependency runs downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
