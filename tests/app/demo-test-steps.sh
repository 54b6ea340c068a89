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

# Every process whose environment holds $1 (NAME=VALUE), as "PID ARGS" lines. The run
# command is started with such a mark, which whatever it starts inherits: a process that
# left the demo's session (a daemon that forked itself away) is found by it too.
marked_processes() {
  local file pid
  for file in $(grep -lsxzF -- "$1" /proc/[0-9]*/environ 2>/dev/null || true); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    ps -o pid=,args= -p "$pid" 2>/dev/null || true
  done
}

# Fails unless every process marked with $1 is gone: what the run command stopped may take
# a moment to go.
expect_no_marked_processes() {
  local left=""
  for _ in $(seq "$(tenths 50)"); do
    left=$(marked_processes "$1")
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  echo "FAIL: processes the demo started are left:"; echo "$left"; exit 1
}
