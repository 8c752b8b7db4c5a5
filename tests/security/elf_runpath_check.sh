#!/usr/bin/env bash
# No ELF file under the given folders (a build tree, an install tree) carries a
# run path with an empty or relative entry: the loader reads those as the
# current directory.
# Usage: elf_runpath_check.sh FOLDER...
set -u
checked=0 bad=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  checked=$((checked + 1))
  paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  [ -n "$paths" ] || continue
  # An entry is safe when absolute or anchored at the file's own folder.
  while IFS= read -r entry; do
    case "$entry" in
      /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
      *) echo "FAIL: $file has run path [$paths] with the unsafe entry '${entry}'"; bad=$((bad + 1)) ;;
    esac
  done < <(printf '%s\n' "$paths" | tr ':;' '\n\n')
done < <(find "$@" -type f -size +1k -print0)
echo "run paths: $checked ELF files checked, $bad unsafe"
[ $checked -gt 0 ] && [ $bad -eq 0 ]
