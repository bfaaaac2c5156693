#!/usr/bin/env bash
# Installs the Debian packages the two builds, the tools and the tests need, when missing.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config
  gcc-multilib g++-multilib            # host build: 32-bit Linux
  g++-mingw-w64-i686                   # target build: the .gau files
  libgtest-dev:i386                    # tests
  clang libclang-rt-14-dev             # checked build and fuzz targets: the sanitizers and
                                       # libFuzzer for -m32
  libstb-dev                           # bitmap decoding, PNG output
  libpixman-1-dev:i386                 # bench renderer: compositing, needle turning, scaling
  libcairo2-dev libimagequant-dev      # artwork generator (native)
  fonts-dejavu-core                    # artwork generator: the dials' lettering
  qemu-user                            # runs 32-bit programs where the kernel cannot
  wine wine32:i386                     # Windows-side tests (where the kernel runs 32-bit programs)
  libcpp-httplib-dev:i386              # gaugebench serve: the web server
  nlohmann-json3-dev                   # gaugebench serve: JSON answers (header-only)
  libcli11-dev                         # gaugebench: command-line arguments (header only)
  libwebp-dev:i386 libcairo2-dev:i386  # gaugebench demo: the animation and the readings chart
  chromium nodejs                      # gaugebench serve: browser tests (headless)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm comes with some builds of nodejs and conflicts with Debian's own package there.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then dpkg --add-architecture i386; fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
