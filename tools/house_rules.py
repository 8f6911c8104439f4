#!/usr/bin/env python3
"""The house rules the compiler cannot keep, checked over the sources and the
build's own list of targets (written by cmake/HouseRules.cmake):

- each folder includes and links only what its row of USES allows
  (ARCHITECTURE.md draws the same arrows);
- no include climbs with "..": includes are written from the repository root;
- a header of ours is included with quotes, never with angle brackets;
- Qt Widgets is neither included (with quotes or angle brackets) by nor
  reachable through the links (LINK_ONLY ones too) of the folders that have no
  window (encoder/audio, encoder/decoding, encoder/core, setup/engine).

Usage: house_rules.py SOURCE_DIR TARGETS_FILE. Prints every breach once and
exits 1 when there is one.
"""

import os
import re
import sys

# What each product folder may use besides itself (its includes and links).
USES = {
    "encoder/audio": {"platform/linetext"},
    "encoder/decoding": {"encoder/audio"},
    "encoder/core": {"encoder/audio", "platform/process"},
    "encoder/app": {"encoder/core", "encoder/audio", "platform/process", "platform/environment",
                    "platform/desktopentry", "platform/ddx", "platform/dialogunits",
                    "platform/prompter", "platform/settings", "platform/wintree"},
    "encoder/cli": {"encoder/core", "encoder/audio", "platform/ddx", "platform/linetext"},
    "setup/wizard": {"setup/engine", "setup/forms", "setup/visuals", "setup/shell",
                     "platform/prompter", "platform/ini", "platform/wintree",
                     "platform/shellopen", "platform/progman"},
    "setup/engine": {"setup/shell", "platform/ini", "platform/wintree", "platform/lz",
                     "platform/prompter", "platform/shellopen", "platform/progman",
                     "platform/environment", "platform/linetext"},
    "setup/forms": {"setup/visuals", "platform/prompter"},
    "setup/shell": {"platform/progman", "platform/dde"},
    "setup/visuals": {"platform/raster"},
    "setup/media": set(),
    "platform/prompter": set(),
    "platform/environment": set(),
    "platform/dialogunits": set(),
    "platform/settings": {"platform/environment"},
    "platform/ddx": {"platform/prompter"},
    "platform/ini": {"platform/wintree"},
    "platform/wintree": {"platform/environment"},
    "platform/raster": set(),
    "platform/dde": set(),
    "platform/progman": {"platform/dde", "platform/desktopentry", "platform/environment",
                         "platform/wintree"},
    "platform/desktopentry": set(),
    "platform/lz": {"platform/wintree"},
    "platform/shellopen": {"platform/wintree"},
    "platform/process": set(),
    "platform/linetext": set(),
    "testsupport": set(),
}
# Folders whose tests, benchmarks and harnesses may use anything they link.
LEAVES = {"bench", "fuzz"}
WITHOUT_WIDGETS = {"encoder/audio", "encoder/decoding", "encoder/core", "setup/engine"}
WIDGETS_LIBRARY = "Qt6::Widgets"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def folder_of(path):
    """The folder of USES (or a leaf) that holds path, the longest match."""
    best = None
    for folder in list(USES) + list(LEAVES):
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def is_test_support(path):
    name = os.path.basename(path)
    return (name.endswith("_test.cpp") or "/testing/" in path or path.startswith("testsupport/")
            or folder_of(path) in LEAVES)


def widget_headers():
    found = set()
    for root in ("/usr/include/x86_64-linux-gnu/qt6/QtWidgets", "/usr/include/qt6/QtWidgets"):
        if os.path.isdir(root):
            found.update(os.listdir(root))
    return found


def sources(source_dir):
    for top in list(USES) + list(LEAVES):
        for root, _, files in os.walk(os.path.join(source_dir, top)):
            for name in files:
                if name.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(root, name), source_dir)


def check_includes(source_dir, breaches):
    widgets = widget_headers()
    for path in sorted(set(sources(source_dir))):
        folder = folder_of(path)
        with open(os.path.join(source_dir, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for kind, name in INCLUDE.findall(text):
            shown = f'"{name}"' if kind == '"' else f"<{name}>"
            if ".." in name.split("/") or name.startswith("./"):
                breaches.append(f"{path}: #include {shown}: includes are written from the "
                                "repository root, never climbing with ..")
                continue
            # Quotes find a system header too, so the widgets are looked for in both.
            if folder in WITHOUT_WIDGETS and (name.split("/")[0] == "QtWidgets"
                                              or name in widgets):
                breaches.append(f"{path}: #include {shown}: {folder} has no widgets")
                continue
            target = folder_of(name)
            if target is None:
                continue
            reasons = []
            if kind == "<":
                reasons.append("a header of ours is included with quotes")
            if (target != folder and not is_test_support(path)
                    and target not in USES.get(folder, set())):
                reasons.append(f"{folder} may not use {target}")
            if reasons:
                breaches.append(f"{path}: #include {shown}: " + "; ".join(reasons))


def read_targets(targets_file):
    """name -> (folder, kind, [links], [usage links]) from the build's list."""
    targets = {}
    with open(targets_file, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 4:
                continue
            name, folder, kind, links = parts
            all_links, usage = [], []
            for link in filter(None, links.split(";")):
                only = re.fullmatch(r"\$<LINK_ONLY:(.+)>", link)
                all_links.append(only.group(1) if only else link)
                if not only:
                    usage.append(link)
            # A link both passed on and LINK_ONLY is one link.
            targets[name] = (folder, kind, list(dict.fromkeys(all_links)), usage)
    return targets


def check_links(targets_file, breaches):
    targets = read_targets(targets_file)

    # What a program linking name gets linked with: LINK_ONLY passes on no
    # headers, but its library all the same.
    def reach(name, seen):
        for link in targets.get(name, (None, None, [], []))[2]:
            if link not in seen:
                seen.add(link)
                reach(link, seen)
        return seen

    for name, (folder, kind, links, _) in sorted(targets.items()):
        if name.endswith(("_test", "_testing")) or folder not in USES:
            continue
        if is_test_support(folder + "/"):
            continue
        for link in links:
            if link not in targets:
                continue
            other = targets[link][0]
            if other.endswith("/testing") or link.endswith("_testing") or other == "testsupport":
                breaches.append(f"{name} ({folder}) links {link}: no product code links "
                                "test support")
            elif other != folder and other not in USES[folder]:
                breaches.append(f"{name} ({folder}) links {link}: {folder} may not use {other}")
        if folder in WITHOUT_WIDGETS and WIDGETS_LIBRARY in reach(name, set()):
            breaches.append(f"{name} ({folder}) reaches {WIDGETS_LIBRARY} through its links: "
                            f"{folder} has no widgets")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    breaches = []
    check_includes(sys.argv[1], breaches)
    check_links(sys.argv[2], breaches)
    # One include or link can be found twice (an include repeated under #if,
    # a target in two lists); it is one breach.
    breaches = list(dict.fromkeys(breaches))
    for breach in breaches:
        print(breach)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
