#!/usr/bin/env bash
# Checks that the project's pages (README.md, CONTRIBUTING.md, docs/*.md) point at what exists:
# every relative link names a file of the tree, every #anchor a heading of its page, and every
# path in backticks that starts at a top folder of the tree (`scripts/fuzz`,
# `pkg_spreadsheet/src/store/read_bounds.h`, `build/...` aside) is a file or folder there. A
# page that names a script or a source that was renamed or removed fails the test.
#   docs_links_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"

work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-links-XXXXXX")"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

check() {
  python3 - "$@" <<'PY'
import os, re, sys

root = sys.argv[1]
pages = sys.argv[2:]
tops = ("pkg_core/", "pkg_spreadsheet/", "tools/", "app/", "bench/", "fuzz/", "packaging/",
        "scripts/", "cmake/", "docs/", ".ci/")

def anchors(path):
    """The anchors of a page's headings, as the project's forge makes them."""
    found = set()
    code = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            code = not code
        if code or not line.startswith("#"):
            continue
        text = line.lstrip("#").strip().lower()
        text = re.sub(r"[^\w\- ]", "", text)
        found.add(text.replace(" ", "-"))
    return found

faults = []
for page in pages:
    here = os.path.dirname(page)
    text = open(page, encoding="utf-8").read()
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    name = os.path.relpath(page, root)
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        full = os.path.normpath(os.path.join(here, path)) if path else page
        if not os.path.exists(full):
            faults.append(f"{name}: link to a missing file: {target}")
        elif anchor and full.endswith(".md") and anchor not in anchors(full):
            faults.append(f"{name}: link to a missing heading: {target}")
    for span in re.findall(r"`([^`\n]+)`", prose):
        for word in span.split():
            word = word.rstrip(".,;:")
            if not word.startswith(tops) or re.search(r"[<>*{}$]|\.\.\.", word):
                continue
            if not os.path.exists(os.path.join(root, word)):
                faults.append(f"{name}: names a path that is not in the tree: {word}")
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
PY
}

# The checker itself must see a fault: a broken link, a missing heading and a missing script.
mkdir -p "$work/docs" "$work/scripts"
: >"$work/scripts/test"
printf '# Page\n\n## Limits\n\nSee [a](docs/missing.md), [b](#threads) and `scripts/test`.\n' \
  >"$work/README.md"
for fault in "docs/missing.md" "#threads"; do
  if check "$work" "$work/README.md" 2>"$work/errors"; then fail "a page with a broken link passed"; fi
  grep -qF "$fault" "$work/errors" || fail "the broken link $fault was not named"
done
printf '# Page\n\n## Limits\n\nSee [a](#limits), `scripts/test` and `scripts/gone`.\n' \
  >"$work/README.md"
if check "$work" "$work/README.md" 2>"$work/errors"; then fail "a page naming a missing script passed"; fi
grep -qF "scripts/gone" "$work/errors" || fail "the missing script was not named"

pages=("$source_dir/README.md" "$source_dir/CONTRIBUTING.md")
for page in "$source_dir"/docs/*.md; do pages+=("$page"); done
for page in "${pages[@]}"; do [ -f "$page" ] || fail "missing page: $page"; done
check "$source_dir" "${pages[@]}" || fail "a page points at what does not exist"
echo "ok: ${#pages[@]} pages"
