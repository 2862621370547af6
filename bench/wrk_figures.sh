# Sourced by the benchmarks that drive wrk: its figures, and the arithmetic of their rounds.
# shellcheck shell=bash

# Reads the output of `wrk --latency`; prints "<requests/s> <p50 us> <p99 us> <errors>", the
# errors "-" when there were none.
wrk_figures() {
  awk '
    function us(v) {
      if (v ~ /us$/) return v + 0;
      if (v ~ /ms$/) return v * 1000;
      if (v ~ /s$/) return v * 1000000;
      return v;
    }
    /Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = us($2) }
    /^ +99%/ { p99 = us($2) }
    /Socket errors/ { errors = $0 }
    /Non-2xx/ { errors = errors " " $0 }
    END { printf "%s %s %s %s\n", rps, p50, p99, (errors == "" ? "-" : errors) }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
median() { printf "%s\n" "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
