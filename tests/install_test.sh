#!/usr/bin/env bash
# Installs the host build into a temporary prefix and uses the installed gaugebench from another
# folder, as a user with an aircraft folder of their own would: the launcher runs the program by
# itself (under the emulator where needed), and the modules come from PREFIX/share/gaugebench.
#   install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
tmp=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
prefix=$(cd "$prefix" && pwd -P)
bench=$prefix/bin/gaugebench
for f in Calvet Dunmere Pellow Wrenfield; do
  [ -f "$prefix/share/gaugebench/$f.gau" ] || fail "$f.gau not installed"
done

mkdir "$tmp/aircraft"
cd "$tmp/aircraft"
# (Outputs are read whole before matching: grep -q leaving early would break the pipe.)
version=$("$bench" --version) && [[ $version == "gaugebench "* ]] || fail "--version: $version"
info=$("$bench" info "$prefix/share/gaugebench/Pellow.gau") && [[ $info == *'gauge "pellow"'* ]] ||
  fail "info"

# A panel of the aircraft's own, with no gauges folder beside it.
cat > panel.cfg <<'CFG'
[Window00]
size_mm=400,200
visible=1
gauge00=Pellow!pellow, 0, 0, 200
gauge01=Dunmere!dunmere, 200, 0, 200
CFG
"$bench" render --panel panel.cfg --set 136=2400 -o panel.png >/dev/null 2>err.txt ||
  fail "render: $(cat err.txt)"
[ ! -s err.txt ] || fail "render complained: $(cat err.txt)"
[ "$(head -c 8 panel.png | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "not a PNG"

# The installed data folder is searched before the build's own: a missing module names it first
# after the panel's own folder and its gauges folder. The panel still draws, the gauge as a
# placeholder in its place.
printf '[Window00]\nsize_mm=100,100\nvisible=1\ngauge00=Nosuch!x, 0, 0, 100\n' > missing.cfg
"$bench" render --panel missing.cfg -o m.png 2>err.txt || fail "render of a missing module: $(cat err.txt)"
[ -s m.png ] || fail "no picture of a panel with a missing module"
grep -q "Nosuch.gau not found in ., ./gauges, $prefix/share/gaugebench" err.txt ||
  fail "search folders: $(cat err.txt)"

# serve from the same folder answers with the panel's layout.
"$bench" serve panel.cfg --port 0 >serve.txt 2>&1 &
server=$!
# Waited for up to two minutes, as the browser tests wait: under the emulator on a busy machine
# the modules take a while to load.
for _ in $(seq 600); do
  grep -q 'open http' serve.txt && break
  sleep 0.2
done
url=$(grep -o 'http://[^ ]*' serve.txt) || fail "serve did not start: $(cat serve.txt)"
layout=$(curl -sf "${url}api/layout") && [[ $layout == *pellow* ]] || fail "serve: no layout"
echo "ok"
