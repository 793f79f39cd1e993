#!/usr/bin/env bash
# Loads lumivo-service's lookup with wrk, then nginx serving the same answer as a static file,
# both on 127.0.0.1 in the same run, and prints one line with the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${LUMIVO_BUILD_DIR:-build}")
duration=${LUMIVO_BENCH_DURATION:-10s}
service_args=${LUMIVO_SERVICE_ARGS:-} # e.g. "--threads 64", to try other settings
work=$(mktemp -d)
pids=()

# Stops whatever was started, on success and failure alike.
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "service_throughput: $*" >&2; exit 1; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Runs wrk against $1 ($2 names it) and prints its requests per second; error answers fail,
# socket errors and timeouts are only noted on stderr since they still bound the rate.
load() {
  wrk -t2 -c64 -d"$duration" -s "$work/numbers.lua" "http://127.0.0.1:$1" >"$work/wrk.txt" 2>&1 ||
    { cat "$work/wrk.txt" >&2; fail "wrk failed"; }
  if grep -q "Non-2xx" "$work/wrk.txt"; then
    cat "$work/wrk.txt" >&2
    fail "error answers from $2"
  fi
  sed -n "s/^ *Socket errors: /service_throughput: $2 socket errors: /p" "$work/wrk.txt" >&2
  awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.txt"
}

# 2,000 numbers from real mobile prefixes, each with its token: upper-case MD5 of tel + "qelbo".
python3 - "$work/numbers.lua" <<'EOF'
import hashlib, random, sys
random.seed(7)  # the same numbers every run
prefixes = ["130", "131", "132", "133", "134", "135", "136", "137", "138", "139", "147", "150",
            "151", "152", "153", "155", "156", "157", "158", "159", "180", "181", "182", "183",
            "185", "186", "187", "188", "189"]
with open(sys.argv[1], "w") as lua:
    lua.write("local paths = {\n")
    for _ in range(2000):
        tel = random.choice(prefixes) + "%08d" % random.randrange(10**8)
        token = hashlib.md5((tel + "qelbo").encode()).hexdigest().upper()
        lua.write('  "/index.php/Index/check_phone?tel=%s&token=%s",\n' % (tel, token))
    lua.write("}\nlocal i = 0\n")
    lua.write("request = function()\n  i = i % #paths + 1\n  return wrk.format(\"GET\", paths[i])\nend\n")
EOF

: >"$work/service.log" # exists before the first look, which may come before the service starts
# shellcheck disable=SC2086 # service_args holds several words
"$build/bin/lumivo-service" --listen 127.0.0.1:0 --quiet $service_args 2>"$work/service.log" &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/service.log")
  [[ -n "$port" ]] && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/service.log" >&2; fail "lumivo-service exited"; }
  sleep 0.1
done
[[ -n "$port" ]] || fail "lumivo-service did not say its port"

# The static file holds a real answer of the service, so both send the same bytes.
first=$(sed -n '2s/^ *"\(.*\)",$/\1/p' "$work/numbers.lua")
mkdir -p "$work/www"
curl -sf "http://127.0.0.1:$port$first" -o "$work/www/answer.json" || fail "no answer from the service"
grep -q '"code":200' "$work/www/answer.json" || fail "unexpected answer: $(cat "$work/www/answer.json")"

ours=$(load "$port" lumivo-service)

nginx_port=$(free_port)
run_as=""
[[ $(id -u) -eq 0 ]] && run_as="user $(id -un) $(id -gn);" # workers stay the current user
cat >"$work/nginx.conf" <<EOF
$run_as
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off; # the service runs --quiet too
  keepalive_requests 10000; # as the service
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = /index.php/Index/check_phone {
      default_type "application/json; charset=utf-8";
      try_files /answer.json =404;
    }
  }
}
EOF
nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$nginx_port$first" -o /dev/null && break
  kill -0 "${pids[1]}" 2>/dev/null || { cat "$work/error.log" >&2; fail "nginx exited"; }
  sleep 0.1
done
yardstick=$(load "$nginx_port" nginx)

awk -v n="$ours" -v m="$yardstick" 'BEGIN {
  printf "service: ours %.0f req/s yardstick %.0f req/s (nginx static) ratio %.2f\n", n, m, n / m }'
