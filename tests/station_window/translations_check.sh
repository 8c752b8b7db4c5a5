#!/usr/bin/env bash
# Every text of the station's window is in its Japanese translation, and
# finished: lupdate run over the sources into a copy of the translation file
# adds nothing and leaves nothing unfinished.
# Usage: translations_check.sh SOURCE_DIR LUPDATE
set -euo pipefail
sources=$1
lupdate=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$sources/translations/quorvel-station_ja.ts" "$work/ja.ts"
"$lupdate" -silent -locations none -no-obsolete "$sources"/*.cpp "$sources"/*.h -ts "$work/ja.ts"
unfinished=$(grep -c 'type="unfinished"' "$work/ja.ts" || true)
if [ "$unfinished" != 0 ]; then
  echo "FAIL: $unfinished texts without a Japanese translation:" >&2
  grep -B2 'type="unfinished"' "$work/ja.ts" | grep '<source>' >&2
  exit 1
fi
if ! diff -u "$sources/translations/quorvel-station_ja.ts" "$work/ja.ts" >&2; then
  echo "FAIL: the translation file is not what lupdate makes of the sources (texts gone or changed)" >&2
  exit 1
fi
echo "translations: every text translated"
