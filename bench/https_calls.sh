#!/usr/bin/env bash
# The CPU of one small HTTPS call on a new connection, side by side in one run: the floor (https_floor:
# plain libcurl), the library before (a build of an earlier commit, optional), the library now
# (velmora_transport_load https) with the system's key-exchange groups and with X25519 offered first,
# and the official Node SDK 7 (node/https_client.mjs). Every client calls the same local HTTPS server
# (velmora_transport_load serve-https, which closes each connection after one reply; the build before
# starts that server's own copy in a child process) and resumes TLS sessions as it does by default.
#
#   bench/https_calls.sh [--build DIR] [--before FILE] [--rounds R] [--calls N] [--few M]
#                        [--openssl-conf FILE] [--no-node]
#
# CPU per call = (CPU at N calls − CPU at M calls) / (N − M), of each client's own process (each
# reports the CPU of its timed calls, after one warm-up call; the server's is never counted). Each
# round runs every client at N and at M, the clients in one order in odd rounds and reversed in even
# ones; the script prints every round, then per client the median, the range and the median of the
# rounds' ratios to the floor (for the clients offering X25519, to the floor offering X25519).
# --openssl-conf sets OPENSSL_CONF for the clients (/dev/null: OpenSSL's own defaults instead of the
# system's configuration file). FILE of --before is a velmora_transport_load of another build. DIR is a build with -DVELMORA_BUILD_BENCH=ON (default
# build/bench); Node.js with `npm ci` run in bench/node, and the openssl program, are needed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/bench
before=
rounds=7
calls=300
few=50
node=1
conf=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --before) before=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --calls) calls=$2; shift 2 ;;
    --few) few=$2; shift 2 ;;
    --openssl-conf) conf=("OPENSSL_CONF=$2"); shift 2 ;;
    --no-node) node=0; shift ;;
    *) echo "https_calls.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
bin=$build/bench
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A test authority and a certificate for 127.0.0.1 that it signed; the clients trust the system's
# authorities and that one.
(
  cd "$work"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=bench CA" \
    -keyout ca.key -out ca.pem
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout server.key \
    -out server.csr
  printf 'subjectAltName=IP:127.0.0.1\n' > ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out server.pem
  cat /etc/ssl/certs/ca-certificates.crt ca.pem > bundle.pem
) > "$work/openssl.log" 2>&1

"$bin/velmora_transport_load" serve-https "$work/server.pem" "$work/server.key" > "$work/port" &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
url=https://127.0.0.1:$(head -1 "$work/port")/v1/responses

# Each client: a name and a command line in which @N@ stands for the number of calls.
trust=("SSL_CERT_FILE=$work/bundle.pem" "SSL_CERT_DIR=/etc/ssl/certs")
names=(floor floor-x25519)
commands=(
  "env ${conf[*]} SSL_CERT_FILE=$work/bundle.pem $bin/https_floor $url @N@"
  "env ${conf[*]} SSL_CERT_FILE=$work/bundle.pem $bin/https_floor $url @N@ groups=X25519"
)
if [ -n "$before" ]; then
  names+=(before)
  commands+=("env ${conf[*]} ${trust[*]} $before https $work/server.pem $work/server.key @N@")
fi
names+=(now now-x25519)
commands+=(
  "env ${conf[*]} ${trust[*]} $bin/velmora_transport_load https $url @N@"
  "env ${conf[*]} ${trust[*]} $bin/velmora_transport_load https $url @N@ groups=X25519"
)
if [ "$node" = 1 ]; then
  names+=(node)
  commands+=("env ${conf[*]} NODE_EXTRA_CA_CERTS=$work/ca.pem node $root/bench/node/https_client.mjs $url @N@")
fi

# The CPU (µs) of a client's timed calls at `count` calls.
cpu_of() {
  local line
  line=$(${commands[$1]//@N@/$2})
  echo "$line" | sed -n 's/.*"calls":\([0-9]*\).*"cpu_us_per_call":\([0-9.]*\).*/\1 \2/p' | awk '{ print $1 * $2 }'
}

count=${#names[@]}
for round in $(seq "$rounds"); do
  order=$(seq 0 $((count - 1)))
  if [ $((round % 2)) = 0 ]; then order=$(seq $((count - 1)) -1 0); fi
  for i in $order; do
    many=$(cpu_of "$i" "$calls")
    some=$(cpu_of "$i" "$few")
    awk -v a="$many" -v b="$some" -v n="$calls" -v m="$few" 'BEGIN { printf "%.1f\n", (a - b) / (n - m) }' \
      > "$work/round.$round.$i"
  done
  line="round $round:"
  for i in $(seq 0 $((count - 1))); do line="$line ${names[$i]} $(cat "$work/round.$round.$i") µs"; done
  echo "$line"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "CPU per call on a new connection, medians of $rounds rounds ($calls − $few calls)${conf:+, ${conf[*]}}:"
for i in $(seq 0 $((count - 1))); do
  values=$(for round in $(seq "$rounds"); do cat "$work/round.$round.$i"; done)
  floor=0 floor_name=floor  # the X25519 clients beside the floor offering X25519 too
  case ${names[$i]} in *-x25519) floor=1 floor_name=floor-x25519 ;; esac
  ratios=$(for round in $(seq "$rounds"); do
    awk -v c="$(cat "$work/round.$round.$i")" -v f="$(cat "$work/round.$round.$floor")" 'BEGIN { if (f > 0) printf "%.2f\n", c / f }'
  done)
  printf '  %-13s %8s µs  (%s-%s)  %sx %s\n' "${names[$i]}" "$(echo "$values" | median)" \
    "$(echo "$values" | sort -n | head -1)" "$(echo "$values" | sort -n | tail -1)" "$(echo "$ratios" | median)" "$floor_name"
done
echo "the server's handshakes: $(curl -s --cacert "$work/ca.pem" "https://127.0.0.1:$(head -1 "$work/port")/stats")"
