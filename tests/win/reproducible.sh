#!/usr/bin/env bash
# The shipped modules are reproducible: copies of the sources in two folders of different names
# and depths, each built in a folder of its own (the module targets only, no compiler cache),
# give .gau files byte-identical to each other and to the ones this build made.
# Usage: reproducible.sh SOURCE_DIR DIST_DIR CMAKE
set -euo pipefail
src=$1 dist=$2 cmake=$3
modules=(Calvet Dunmere Pellow Wrenfield)

work=$(mktemp -d "${TMPDIR:-/tmp}/gau-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A cached object would prove nothing about the compiler's output.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
export CCACHE_DISABLE=1

build() { # $1: the folder to copy the sources into and build in
  mkdir -p "$1"
  tar -C "$src" -cf - --exclude=./build --exclude=./dist --exclude=./.git \
    --exclude=node_modules . | tar -C "$1" -xf -
  "$cmake" -S "$1" -B "$1/out/target" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$1/cmake/mingw-i686.cmake" \
    -DGAUGE_WINDOWS_TESTS=OFF >"$1.log" 2>&1
  "$cmake" --build "$1/out/target" -j 1 --target "${modules[@]}" >>"$1.log" 2>&1 ||
    { cat "$1.log"; exit 1; }
}

first="$work/a"
second="$work/second-checkout/of/the/same/commit"
build "$first" &
one=$!
build "$second" &
two=$!
wait $one
wait $two

status=0
for m in "${modules[@]}"; do
  for other in "$second/dist/$m.gau" "$dist/$m.gau"; do
    if ! cmp "$first/dist/$m.gau" "$other"; then
      echo "$m.gau differs between $first and $other" >&2
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "the four modules are byte-identical from both folders and in $dist"
for m in "${modules[@]}"; do sha256sum "$first/dist/$m.gau" | sed "s|$first/dist/||"; done
exit $status
