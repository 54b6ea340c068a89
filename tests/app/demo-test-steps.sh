# Steps the demo's script tests share; sourced by them.

# Bounds of the waits, in tenths of a second, stretched by SK_TEST_TIME_SCALE (default 1)
# as the suites' own waits are; each wait ends as soon as its condition holds.
tenths() { awk -v n="$1" -v s="${SK_TEST_TIME_SCALE:-1}" 'BEGIN { if (s < 1) s = 1; printf "%d", n * s + 0.5 }'; }

# Waits until the run command started with setsid leads its own session, and sets `sid` to
# it: every process the demo starts can then be found again by its session. $1 is the
# command's pid; what it printed is in $work/run.out.
await_session() {
  for _ in $(seq "$(tenths 100)"); do
    sid=$(ps -o sid= -p "$1" | tr -d ' ') || true
    [ "$sid" = "$1" ] && return 0
    sleep 0.1
  done
  echo "FAIL: the run command did not start"; cat "$work/run.out"; exit 1
}
