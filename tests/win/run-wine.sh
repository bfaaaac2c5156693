#!/usr/bin/env bash
# Runs a Windows program under Wine (the command line given) with its output going to a file,
# then shows that file and exits with the program's status. Wine's server and service processes
# outlive the program; were they handed the test's own output, the test would wait for them.
set -u
out=$(mktemp "${TMPDIR:-/tmp}/wine-output.XXXXXX")
"$@" </dev/null >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit $status
