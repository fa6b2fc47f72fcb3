#!/usr/bin/env bash
# The compile cost of a host: preprocessed lines and the CPU time (user + system, the best of RUNS) of
# compiling each host of bench/compile_cost/ with g++ -O2, against the headers of INCLUDE_DIR (default:
# this tree's include/), with the definitions that the velmora::velmora target and velmora.pc give a
# host. A plain program including only <string> is measured beside them as the floor.
#
#   bench/compile_cost.sh [--runs N] [--compiler CXX] [INCLUDE_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=5
compiler=g++
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --compiler) compiler=$2; shift 2 ;;
    *) break ;;
  esac
done
include=${1:-$root/include}
flags=(-std=c++20 -O2 -DJSON_USE_IMPLICIT_CONVERSIONS=0 -DSPDLOG_SHARED_LIB -DSPDLOG_COMPILED_LIB
       -DSPDLOG_FMT_EXTERNAL -DFMT_SHARED -I"$include")
[ -x /usr/bin/time ] || { echo "compile_cost.sh: needs GNU time (/usr/bin/time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include <string>\nint main() { return std::string("hello").empty() ? 1 : 0; }\n' >"$work/floor_host.cpp"

for host in "$work/floor_host.cpp" "$root"/bench/compile_cost/*.cpp; do
  lines=$("$compiler" "${flags[@]}" -E -P "$host" | wc -l)
  best=
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%U %S' -o "$work/time" "$compiler" "${flags[@]}" -c "$host" -o "$work/host.o"
    cpu=$(awk '{ print $1 + $2 }' "$work/time")
    if [ -z "$best" ] || awk -v a="$cpu" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$cpu; fi
  done
  echo "$(basename "$host" .cpp): $lines preprocessed lines, $best s CPU"
done
