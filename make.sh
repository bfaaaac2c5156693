#!/usr/bin/env bash
# One entry point for both builds.
#   ./make.sh         install what is missing, build everything, run the main job (the demo)
#   ./make.sh test    install what is missing, build everything, run every test
#   ./make.sh art     redraw the committed bitmaps with the artwork generator
#   ./make.sh install [PREFIX]   build everything, install gaugebench and the modules (/usr/local)
#   ./make.sh fuzz [SECONDS]   run every fuzz target that long (60 s each by default)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=$(nproc)

scripts/deps.sh
# The serve page's runtime packages (the chart), exactly as locked; the build copies them in.
[ -f bench/server/web-packages/node_modules/uplot/package.json ] ||
  npm ci --prefix bench/server/web-packages --no-audit --no-fund

# The compiler cache, where there is one, makes the checked builds below cheap to repeat.
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

build_target() {
  cmake -S . -B build/target -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    "${launcher[@]}" >/dev/null
  cmake --build build/target -j "$jobs"
}

# CMake's flags for a host build at optimisation level $1 (-O1, -O2), one per line, with line
# tables only (-g1): backtraces keep their file and line, and the build takes a third less time
# than with full debug information.
opt_flags() {
  printf '%s\n' -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$1 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$1 -g1 -DNDEBUG"
}

build() {
  build_target
  local host_flags
  mapfile -t host_flags < <(opt_flags -O2)
  cmake -S . -B build/host -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/host-i386.cmake \
    "${host_flags[@]}" "${launcher[@]}" >/dev/null
  cmake --build build/host -j "$jobs"
}

# The host build again with clang, AddressSanitizer and UndefinedBehaviorSanitizer:
# build/checked. It builds the tests and also links the fuzz targets, so one build runs the
# tests and the fuzz targets' regression under the sanitizers. It compiles at -O1: quicker to
# compile than -O2, and still the file and line in every report.
mapfile -t checked_flags < <(opt_flags -O1)

build_checked() {
  cmake -S . -B build/checked -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/host-i386-clang.cmake \
    -DGAUGE_SANITIZE=ON "${checked_flags[@]}" "${launcher[@]}" >/dev/null
  cmake --build build/checked -j "$jobs"
}

# The fuzz targets for fuzzing runs (clang, libFuzzer's coverage instrumentation, both
# sanitizers): build/fuzz. At -O2, where the checked build's -O1 saves compiling time: the
# request handling (serve_api) runs twice as many inputs a second, and a fuzzing run lasts
# minutes where the build is done once.
mapfile -t fuzz_flags < <(opt_flags -O2)

build_fuzz() {
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/host-i386-clang.cmake \
    -DGAUGE_FUZZ=ON "${fuzz_flags[@]}" "${launcher[@]}" >/dev/null
  cmake --build build/fuzz -j "$jobs" --target fuzz_targets
}

fuzz_targets=(pe panel_config scenario scenario_load serve serve_api)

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
    # The target build's tests: the Windows-side tests under 32-bit Wine, where the configure-time
    # probe found that it runs (else one line says why not), and the reproducible build.
    skipped=$(sed -n 's/^GAUGE_WINDOWS_TESTS_SKIPPED:INTERNAL=//p' build/target/CMakeCache.txt)
    [ -z "$skipped" ] || echo "Windows-side tests skipped: $skipped"
    # The checked build compiles while the plain build's tests run: they mostly wait on
    # sockets, browsers and timers, and the compiler runs at the lowest priority so that what
    # the tests time gets the processor first.
    echo "Building build/checked in the background (log: build/checked-build.log)"
    setsid nice -n 19 bash -c "$(declare -p launcher checked_flags jobs); $(declare -f build_checked); build_checked" \
      >build/checked-build.log 2>&1 &
    checked_pid=$!
    trap 'kill -- "-$checked_pid" 2>/dev/null || true' EXIT
    status=0
    ctest --test-dir build/target --output-on-failure -j "$jobs" || status=1
    ctest --test-dir build/host --output-on-failure -j "$jobs" || status=1
    echo "Waiting for the checked build: $(tail -n 1 build/checked-build.log)"
    if ! wait "$checked_pid"; then
      tail -n 40 build/checked-build.log
      echo "The checked build failed (build/checked-build.log)" >&2
      exit 1
    fi
    # The GoogleTest suites, the scenarios and every fuzz target once over its seed corpus and
    # the inputs that once failed, under the sanitizers; the browser and load tests, which judge
    # the server from outside, stay with the plain build above.
    ctest --test-dir build/checked --output-on-failure -j "$jobs" -LE 'browser|load' || status=1
    exit "$status"
    ;;
  fuzz)
    seconds=${2:-60}
    build_target
    build_fuzz
    emu=$(sed -n 's/^HOST_EMULATOR:STRING=//p' build/fuzz/CMakeCache.txt)
    # Under the emulator, glibc's restartable-sequence registration of a new thread fails now
    # and then ("Fatal glibc error: rseq registration failed"), which ends a run that starts
    # threads (serve) as a crash that is none; the emulated program does without it.
    [ -z "$emu" ] || export GLIBC_TUNABLES=glibc.pthread.rseq=0
    # The emulator's address limit for the sanitizers, and why it is 64 KiB under 3 GB: see
    # cmake/HostEnvironment.cmake.
    for name in "${fuzz_targets[@]}"; do
      # New inputs go to build/fuzz/corpus/NAME (kept between runs); a failing input is written
      # to build/fuzz/findings/NAME-crash-... . The inputs to start from are handed over as a
      # list of files: the 32-bit libFuzzer cannot list folders whose entries have 64-bit inode
      # numbers, and finds nothing in them. No newline after the list: libFuzzer would take it as
      # part of the last name and lose that seed.
      mkdir -p "build/fuzz/corpus/$name" build/fuzz/findings
      find "tests/fuzz/corpus/$name" "build/fuzz/corpus/$name" -type f | paste -sd, - |
        tr -d '\n' >"build/fuzz/seeds-$name.txt"
      echo "== $name: $seconds s"
      $emu "build/fuzz/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=30 \
        -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
        -artifact_prefix="build/fuzz/findings/$name-" \
        -seed_inputs="@build/fuzz/seeds-$name.txt" "build/fuzz/corpus/$name"
    done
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
    echo "usage: ./make.sh [run|test|art|install [PREFIX]|fuzz [SECONDS]]" >&2
    exit 2
    ;;
esac
