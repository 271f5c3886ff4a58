#!/usr/bin/env python3
"""The map of the tree (docs/ARCHITECTURE.md) names files, folders and types in
backticks; each must still exist, so the map cannot quietly go stale when code
moves. Names with a placeholder (`<name>`) stand for a pattern and are skipped;
a `*` is a glob. Options, trace words and texts are not names and are skipped.

    architecture_map_test.py REPO_ROOT
"""
import fnmatch
import os
import re
import sys

CODE = (".cpp", ".h", ".py", ".cmake", ".txt", ".ui", ".bash", ".sh", ".scd", ".nsi")
PATHISH = re.compile(r"\.(cpp|h|py|scd|cmake|md|bash|sh|txt|ui|nsi)$")
CAMEL = re.compile(r"^[A-Z][A-Za-z0-9]*[a-z][A-Za-z0-9]*$")          # CardCommands, TRIComm
MEMBER = re.compile(r"^([A-Z][A-Za-z0-9]*)::([A-Za-z_][A-Za-z0-9_]*)(\(.*\))?$")
LOWER_CAMEL = re.compile(r"^[a-z]+[A-Z][A-Za-z0-9]*$")              # fixedRate
SNAKE = re.compile(r"^[a-z][a-z0-9]*(_[a-z0-9]+)+$")               # card_knowledge
ENV = re.compile(r"^RELAYCARD_[A-Z0-9_]+$")


def tree(root):
    files = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
        for name in names:
            files.append(os.path.relpath(os.path.join(folder, name), root))
    folders = {os.path.dirname(f) for f in files}
    folders |= {p for f in folders for p in [os.path.dirname(f)] if p}
    return files, folders


def main(root):
    files, folders = tree(root)
    text = ""
    for f in files:
        if f.endswith(CODE):
            with open(os.path.join(root, f), encoding="utf-8", errors="replace") as source:
                text += source.read() + "\n"
    words = set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", text))
    stems = {os.path.splitext(os.path.basename(f))[0] for f in files}

    def path_exists(name):
        name = name.rstrip("/")
        if "*" in name:
            return any(fnmatch.fnmatch(f, name) or fnmatch.fnmatch(f, "*/" + name) for f in files)
        return any(f == name or f.endswith("/" + name) for f in files) or \
            any(d == name or d.endswith("/" + name) for d in folders)

    with open(os.path.join(root, "docs", "ARCHITECTURE.md"), encoding="utf-8") as page:
        names = re.findall(r"`([^`\n]+)`", page.read())

    missing = []
    for name in sorted(set(names)):
        if "<" in name or "…" in name or "://" in name or name.startswith(("/", ".")) \
                or " " in name and not MEMBER.match(name):
            continue
        if ENV.match(name.rstrip("*")):
            ok = any(w.startswith(name.rstrip("*")) for w in words)
        elif "/" in name or PATHISH.search(name):
            # A path without an extension names a unit: its .h and .cpp.
            ok = path_exists(name) or path_exists(name + ".*")
        elif MEMBER.match(name):
            kind, member = MEMBER.match(name).group(1, 2)
            ok = kind in words and member in words
        elif CAMEL.match(name) or LOWER_CAMEL.match(name):
            ok = name in words
        elif SNAKE.match(name) or name.endswith("_*"):
            ok = name in words or name in stems or path_exists(name + "*")
        else:
            continue
        if not ok:
            missing.append(name)

    for name in missing:
        print(f"docs/ARCHITECTURE.md names `{name}`, which the tree no longer has")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
