#!/usr/bin/env python3
"""Checks that the source folders depend on each other only downwards.

platform/ is at the bottom; engine/ and components/ build on it; server/ (Ostrel) builds on
those three; playlist/ (VYR) builds on platform/ only and shares nothing with Ostrel. tests/ and
bench/ may use everything. A dependency is an #include of another folder's header or a CMake
target of another folder named in target_link_libraries. Prints each breach and exits 1 when
there is one."""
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
SOURCES = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)
TARGET = re.compile(r"\badd_(?:library|executable)\(\s*([A-Za-z0-9_-]+)")
LINK = re.compile(r"\btarget_link_libraries\(\s*[A-Za-z0-9_-]+([^)]*)\)", re.S)


def files_below(folder, wanted):
    for here, dirs, names in os.walk(os.path.join(ROOT, folder)):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in names:
            if wanted(name):
                yield os.path.join(here, name)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def main():
    layers = list(ALLOWED)
    owner = {}  # CMake target -> the folder that defines it
    for layer in layers:
        for path in files_below(layer, lambda n: n == "CMakeLists.txt"):
            for name in TARGET.findall(read(path)):
                owner[name] = layer

    breaches = []
    for layer in layers:
        may = ALLOWED[layer] | {layer}
        for path in files_below(layer, lambda n: n.endswith(SOURCES)):
            for used in INCLUDE.findall(read(path)):
                if used in ALLOWED and used not in may:
                    breaches.append((path, "includes from " + used + "/"))
        for path in files_below(layer, lambda n: n == "CMakeLists.txt"):
            for args in LINK.findall(read(path)):
                for word in args.split():
                    used = owner.get(word)
                    if used and used not in may:
                        breaches.append((path, "links " + word + " of " + used + "/"))

    for path, what in breaches:
        print("%s: %s" % (os.path.relpath(path, ROOT), what))
    if breaches:
        print("layering: %d dependencies run against the layers" % len(breaches))
        return 1
    print("layering: every dependency runs downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
