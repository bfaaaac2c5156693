#!/usr/bin/env bash
# The committed bitmaps must be exactly what the artwork generator draws: build it, draw every
# bitmap into a scratch folder and compare byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S tools/artgen -B build/artgen -G Ninja >/dev/null
cmake --build build/artgen >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build/artgen/artgen "$scratch" >/dev/null
status=0
count=0
while IFS= read -r f; do
  count=$((count + 1))
  if ! cmp -s "$scratch/$f" "$f"; then
    echo "artwork: $f differs from what tools/artgen draws (run ./make.sh art)" >&2
    status=1
  fi
done < <(cd "$scratch" && find . -name '*.bmp' | sort)
echo "artwork: $count bitmaps checked against the generator"
exit $status
