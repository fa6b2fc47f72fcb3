#!/usr/bin/env bash
# Measures streaming clients against the floor (floor_client: libcurl, lines cut, nothing decoded) on
# the local fake server (fake_openai_server), the floor and each client run one after the other RUNS
# times with the same scenario headers, and prints the CPU (user + system) and peak RSS of each run,
# then per client the medians and the client/floor ratio. Ratios taken in one run hold better than
# absolute times on a loaded machine.
#
#   bench/measure.sh [--build DIR] [--runs N] [--header 'x-fake-n: 400000']... [--floor 'PROGRAM...']
#                    [--task-clock] -- CLIENT [ARGUMENT...]
#                    [-- CLIENT [ARGUMENT...]]...
#
# --floor 'PROGRAM [ARGUMENT...]' measures that floor instead of floor_client (PROGRAM a program of
# DIR/bench, or a path), e.g. --floor 'reply_floor_client --calls 20' for whole replies.
# --task-clock takes the CPU from `perf stat -e task-clock` (to the microsecond, no peak RSS) instead of
# GNU time's 10 ms steps: for runs of a few milliseconds, such as a process making one small call.
# Each CLIENT is run as: CLIENT [ARGUMENT...] http://127.0.0.1:PORT/v1/responses 'Header: value'...
# DIR is a build with -DVELMORA_BUILD_BENCH=ON (default build/bench); GNU time (/usr/bin/time, Debian's
# package "time") does the measuring.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/bench
runs=5
task_clock=0
headers=()
floor=(floor_client)
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --header) headers+=("$2"); shift 2 ;;
    --task-clock) task_clock=1; shift ;;
    --floor) read -ra floor <<<"$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "measure.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: bench/measure.sh [--build DIR] [--runs N] [--header H]... [--floor 'PROGRAM...'] [--task-clock] -- CLIENT [ARGUMENT...] [-- CLIENT...]" >&2
  exit 2
fi
# The clients: where each command line starts in the words after the first --, and how long it is.
words=("$@")
starts=()
lengths=()
start=0
for i in $(seq 0 $#); do
  if [ "$i" = $# ] || [ "${words[$i]}" = -- ]; then
    [ "$i" -gt "$start" ] && { starts+=("$start"); lengths+=($((i - start))); }
    start=$((i + 1))
  fi
done
[[ ${floor[0]} == */* ]] || floor[0]=$build/bench/${floor[0]}
for program in "$build/bench/fake_openai_server" "${floor[0]}"; do
  if [ ! -x "$program" ]; then
    echo "measure.sh: no $program; build it: cmake --build $build --target $(basename "$program")" >&2
    exit 2
  fi
done
[ -x /usr/bin/time ] || { echo "measure.sh: needs GNU time (/usr/bin/time)" >&2; exit 2; }

work=$(mktemp -d)
"$build/bench/fake_openai_server" >"$work/port" &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(head -1 "$work/port")/v1/responses"

# Runs the command; prints its CPU seconds and peak RSS in KB; its last line of output is kept.
measured() {
  if [ "$task_clock" = 1 ]; then
    perf stat -x, -e task-clock -o "$work/time" "$@" >"$work/output" || echo "measure.sh: failed: $*" >&2
    awk -F, '/task-clock/ { printf "%.4f 0\n", $1 / 1000 }' "$work/time"
    return
  fi
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >"$work/output" || echo "measure.sh: failed: $*" >&2
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time"
}

for run in $(seq "$runs"); do
  read -r floor_cpu floor_rss < <(measured "${floor[@]}" "$url" "${headers[@]}")
  echo "run $run: floor ${floor_cpu} s ${floor_rss} KB"
  for index in "${!starts[@]}"; do
    command=("${words[@]:${starts[$index]}:${lengths[$index]}}")
    read -r client_cpu client_rss < <(measured "${command[@]}" "$url" "${headers[@]}")
    echo "run $run: client $((index + 1)) ${client_cpu} s ${client_rss} KB: $(tail -1 "$work/output")"
    echo "$floor_cpu $client_cpu $client_rss" >>"$work/runs.$index"
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "floor CPU median: $(cut -d' ' -f1 "$work/runs.0" | median) s"
for index in "${!starts[@]}"; do
  runs_of=$work/runs.$index
  echo "client $((index + 1)) (${words[*]:${starts[$index]}:${lengths[$index]}}):"
  rss=", peak RSS at most $(cut -d' ' -f3 "$runs_of" | sort -n | tail -1) KB"
  [ "$task_clock" = 1 ] && rss=
  echo "  CPU median: $(cut -d' ' -f2 "$runs_of" | median) s$rss"
  if awk '$1 > 0 { found = 1 } END { exit !found }' "$runs_of"; then
    echo "  client/floor ratio median: $(awk '$1 > 0 { printf "%.2f\n", $2 / $1 }' "$runs_of" | median)"
  else
    echo "  client/floor ratio: the floor took too little CPU to time (10 ms steps); ask for more events"
  fi
done
