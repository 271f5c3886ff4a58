#!/usr/bin/env bash
# Line and branch coverage of the product's code (not the tests, fuzz
# harnesses or benchmarks) from the .gcda files a test run left in BUILD, as
# a figure per folder and in all, then the files of FOCUS (default serial)
# one by one. gcovr leaves out the branches that only exceptions take and the
# ones the compiler proved unreachable. Counters that threads raced on can
# come out negative ("taken -2"); those few lines are skipped, not fatal.
#   scripts/coverage.sh BUILD [FOCUS]            (make coverage)
set -euo pipefail
build=$(cd "${1:?usage: scripts/coverage.sh BUILD [FOCUS]}" && pwd)
focus=${2:-serial}
root=$(cd "$(dirname "$0")/.." && pwd)
summary="$build/coverage.json"

gcovr --root "$root" --object-directory "$build" \
  --exclude "$root/tests/" --exclude "$root/fuzz/" --exclude "$root/bench/" --exclude "$root/build.*/" \
  --exclude-throw-branches --exclude-unreachable-branches \
  --gcov-ignore-parse-errors \
  --json-summary "$summary" --json-summary-pretty >/dev/null

python3 - "$summary" "$focus" <<'PY'
import json, sys
from collections import defaultdict
data = json.load(open(sys.argv[1]))
focus = sys.argv[2].rstrip("/") + "/"
folders = defaultdict(lambda: [0, 0, 0, 0])
for f in data["files"]:
    name = f["filename"]
    if "/" not in name:
        continue
    folder = name.split("/")[0] + "/"
    for i, key in enumerate(("line_covered", "line_total", "branch_covered", "branch_total")):
        folders[folder][i] += f[key]
        folders["all"][i] += f[key]
pct = lambda c, t: "%5.1f %%" % (100.0 * c / t) if t else "    -  "
print("%-12s %16s %22s" % ("folder", "lines", "branches"))
for folder in sorted(folders, key=lambda k: (k == "all", k)):
    lc, lt, bc, bt = folders[folder]
    print("%-12s %s %5d/%-5d  %s %5d/%-5d" % (folder, pct(lc, lt), lc, lt, pct(bc, bt), bc, bt))
print()
print("%s by file:" % focus)
for f in sorted(data["files"], key=lambda f: f["filename"]):
    if f["filename"].startswith(focus):
        print("  %-32s lines %s  branches %s" % (f["filename"], pct(f["line_covered"], f["line_total"]),
                                                  pct(f["branch_covered"], f["branch_total"])))
PY
