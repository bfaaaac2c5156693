#!/usr/bin/env bash
# One entry point for both builds.
#   ./make.sh         install what is missing, build everything, run the main job (the demo)
#   ./make.sh test    install what is missing, build everything, run every test
#   ./make.sh art     redraw the committed bitmaps with the artwork generator
#   ./make.sh install [PREFIX]   build everything, install gaugebench and the modules (/usr/local)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=$(nproc)

scripts/deps.sh

build() {
  cmake -S . -B build/target -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
  cmake --build build/target -j "$jobs"
  cmake -S . -B build/host -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/host-i386.cmake >/dev/null
  cmake --build build/host -j "$jobs"
}

case "${1:-run}" in
  run)
    build
    # The main job: the default panel started from cold by clicks, frames into dist/demo/.
    scripts/gaugebench demo --out dist/demo
    ;;
  test)
    build
    scripts/check-artwork.sh
    # The browser tests' one npm package, exactly as locked.
    [ -d tests/browser/node_modules/playwright-core ] || npm ci --prefix tests/browser --no-audit --no-fund
    ctest --test-dir build/host --output-on-failure -j "$jobs"
    ;;
  install)
    build
    cmake --install build/host --prefix "${2:-/usr/local}"
    ;;
  art)
    cmake -S tools/artgen -B build/artgen -G Ninja >/dev/null
    cmake --build build/artgen -j "$jobs"
    build/artgen/artgen "$root"
    ;;
  *)
    echo "usage: ./make.sh [run|test|art|install [PREFIX]]" >&2
    exit 2
    ;;
esac
