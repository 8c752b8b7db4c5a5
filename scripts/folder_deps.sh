#!/usr/bin/env bash
# Which of our folders each folder's code includes: one line a folder,
# "folder: included folders", from the #include "folder/..." lines of its
# .h/.cpp/.c files. With a revision, the tree as it was then (git archive),
# so two revisions can be compared:
#   scripts/folder_deps.sh            the working tree
#   scripts/folder_deps.sh d330e2c    that commit
set -euo pipefail
cd "$(dirname "$0")/.."
root=.
if [ $# -gt 0 ]; then
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  git archive "$1" | tar -x -C "$root"
fi
cd "$root"
folders=$(find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name 'build*' -printf '%f\n' | sort)
for folder in $folders; do
  deps=$(grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[A-Za-z0-9_]+/' "$folder" \
           --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' 2>/dev/null |
         sed -E 's/.*"([A-Za-z0-9_]+)\/.*/\1/' | sort -u |
         while read -r dep; do
           [ "$dep" != "$folder" ] && [ -d "$dep" ] && echo "$dep"
         done | tr '\n' ' ' || true)
  echo "$folder: ${deps% }"
done
