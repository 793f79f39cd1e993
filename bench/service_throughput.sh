#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Loads lumivo-service's lookup with wrk, then nginx serving the same answer as a static file,
# both on 127.0.0.1 in the same run, and prints one line with the ratio. The runs take turns for
# several rounds and each side's median counts: on a shared machine one run of each can be
# seconds apart in what the machine had to spare.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${LUMIVO_BUILD_DIR:-build-bench}")
duration=${LUMIVO_BENCH_DURATION:-10s}
rounds=${LUMIVO_BENCH_ROUNDS:-3}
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

# Runs wrk against $1 ($2 names it) and prints its requests per second; error answers and bodies
# other than the checked ones fail, socket errors and timeouts are only noted on stderr since
# they still bound the rate.
load() {
  wrk -t2 -c64 -d"$duration" -s "$work/numbers.lua" "http://127.0.0.1:$1" >"$work/wrk.txt" 2>&1 ||
    { cat "$work/wrk.txt" >&2; fail "wrk failed"; }
  if grep -q "Non-2xx" "$work/wrk.txt"; then
    cat "$work/wrk.txt" >&2
    fail "error answers from $2"
  fi
  # Every answer's body was checked in the Lua script's response(); none may differ.
  local checked bodies requests mismatches
  checked=$(sed -n 's/^Bodies checked: \([0-9]*\) of \([0-9]*\), mismatches: \([0-9]*\)$/\1 \2 \3/p' \
    "$work/wrk.txt")
  read -r bodies requests mismatches <<<"${checked:-0 0 1}"
  if [[ $mismatches -ne 0 || $bodies -eq 0 || $bodies -ne $requests ]]; then
    cat "$work/wrk.txt" >&2
    fail "$2: $mismatches of $bodies bodies differ from the checked answers ($requests requests)"
  fi
  echo "service_throughput: $2: $bodies bodies checked, none differs" >&2
  sed -n "s/^ *Socket errors: /service_throughput: $2 socket errors: /p" "$work/wrk.txt" >&2
  awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.txt"
}

# Starts lumivo-service with the extra options "$2", its stderr to the file $1; sets $port.
start_service() {
  local log=$1 options=$2
  port=
  : >"$log" # exists before the first look, which may come before the service starts
  # shellcheck disable=SC2086 # options and service_args hold several words
  "$build/bin/lumivo-service" --listen 127.0.0.1:0 $options $service_args 2>"$log" &
  pids+=($!)
  for _ in $(seq 100); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$log")
    [[ -n "$port" ]] && break
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$log" >&2; fail "lumivo-service exited"; }
    sleep 0.1
  done
  [[ -n "$port" ]] || fail "lumivo-service did not say its port"
}

start_service "$work/service.log" --quiet

# 2,000 numbers from real mobile prefixes, each with its token: upper-case MD5 of tel + "qelbo".
# Each is asked once before the load and its answer checked: JSON of the answer's shape, with one
# of the 34 province names and well-formed codes. Numbers the data does not place are left out of the load, so every
# answer under load must be one of these checked bodies; the Lua script counts those that are not.
python3 - "$port" "$work/numbers.lua" <<'EOF' || fail "the answers before the load are wrong"
import hashlib, http.client, json, random, re, sys
port, script = int(sys.argv[1]), sys.argv[2]
random.seed(7)  # the same numbers every run
prefixes = ["130", "131", "132", "133", "134", "135", "136", "137", "138", "139", "147", "150",
            "151", "152", "153", "155", "156", "157", "158", "159", "180", "181", "182", "183",
            "185", "186", "187", "188", "189"]
provinces = set("北京 天津 上海 重庆 河北 山西 辽宁 吉林 黑龙江 江苏 浙江 安徽 福建 江西 山东 河南 湖北 "
                "湖南 广东 海南 四川 贵州 云南 陕西 甘肃 青海 台湾 内蒙古 广西 西藏 宁夏 新疆 香港 澳门".split())
assert len(provinces) == 34

def bad(path, why, body):
    sys.exit("service_throughput: %s: %s: %r" % (path, why, body[:200]))

connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
paths, bodies, unplaced = [], set(), 0
for _ in range(2000):
    tel = random.choice(prefixes) + "%08d" % random.randrange(10**8)
    token = hashlib.md5((tel + "qelbo").encode()).hexdigest().upper()
    path = "/index.php/Index/check_phone?tel=%s&token=%s" % (tel, token)
    connection.request("GET", path)
    reply = connection.getresponse()
    body = reply.read()
    if reply.status != 200:
        bad(path, "status %d" % reply.status, body)
    try:
        answer = json.loads(body.decode("utf-8"))
    except ValueError as error:
        bad(path, "not JSON (%s)" % error, body)
    info = answer.get("info") if isinstance(answer, dict) else None
    if (not isinstance(info, dict) or answer.get("code") != 200 or
            not {"city", "prov", "ptype", "update_time"} <= set(info) or
            not set(info) <= {"city", "prov", "ptype", "update_time", "areacode", "zip"} or
            not all(isinstance(info[key], str) for key in ("prov", "city", "ptype")) or
            type(info["update_time"]) is not int or info["update_time"] <= 0):
        bad(path, "not the lookup answer's shape", body)
    # Area code and zip code, where given: "0" and 2 or 3 digits, and 6 digits.
    if not re.fullmatch(r"0[1-9][0-9]{1,2}", info.get("areacode", "010")) or \
            not re.fullmatch(r"[0-9]{6}", info.get("zip", "100000")):
        bad(path, "a malformed area code or zip code", body)
    if info["prov"] == "":
        unplaced += 1
        continue
    if info["prov"] not in provinces:
        bad(path, "no such province", body)
    paths.append(path)
    bodies.add(body)
if len(paths) < 1000:
    sys.exit("service_throughput: only %d of 2000 numbers placed" % len(paths))
print("service_throughput: %d numbers placed, %d left out (unplaced), %d distinct answers"
      % (len(paths), unplaced, len(bodies)), file=sys.stderr)

# Lua's decimal escapes take up to three digits: always three, so a digit after one stays a digit.
def lua_string(data):
    return '"' + "".join(chr(b) if 32 <= b < 127 and b not in b'"\\' else "\\%03d" % b
                         for b in data) + '"'

with open(script, "w") as lua:
    lua.write("local paths = {\n")
    for path in paths:
        lua.write('  "%s",\n' % path)
    lua.write("}\nlocal expected = {\n")
    for body in sorted(bodies):
        lua.write("  [%s] = true,\n" % lua_string(body))
    lua.write("""}
local i = 0
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end

-- Per thread; done() adds them up. Any other body than a checked one is a mismatch.
checked, mismatches, first_mismatch = 0, 0, ""
response = function(status, headers, body)
  checked = checked + 1
  if status ~= 200 or not expected[body] then
    mismatches = mismatches + 1
    if first_mismatch == "" then first_mismatch = status .. " " .. body end
  end
end

local threads = {}
setup = function(thread) table.insert(threads, thread) end
done = function(summary, latency, requests)
  local all, bad, first = 0, 0, ""
  for _, thread in ipairs(threads) do
    all = all + thread:get("checked")
    bad = bad + thread:get("mismatches")
    if first == "" then first = thread:get("first_mismatch") end
  end
  io.write(string.format("Bodies checked: %d of %d, mismatches: %d\\n", all, summary.requests, bad))
  if bad > 0 then io.write("First mismatch: " .. first .. "\\n") end
end
""")
EOF

# The static file holds a real answer of the service, so both send the same bytes.
first=$(sed -n '2s/^ *"\(.*\)",$/\1/p' "$work/numbers.lua")
mkdir -p "$work/www"
curl -sf "http://127.0.0.1:$port$first" -o "$work/www/answer.json" || fail "no answer from the service"
grep -q '"code":200' "$work/www/answer.json" || fail "unexpected answer: $(cat "$work/www/answer.json")"

quiet_port=$port

# The same with a line per request to a file: the log has a thread of its own, so it should cost
# little; the quiet run is the yardstick.
start_service "$work/requests.log" ""
logging_port=$port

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
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/error.log" >&2; fail "nginx exited"; }
  sleep 0.1
done
median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours_runs=() logged_runs=() nginx_runs=()
for _ in $(seq "$rounds"); do
  ours_runs+=("$(load "$quiet_port" lumivo-service)")
  logged_runs+=("$(load "$logging_port" "lumivo-service logging")")
  nginx_runs+=("$(load "$nginx_port" nginx)")
done
lines=$(wc -l <"$work/requests.log")
echo "service_throughput: $lines lines logged" >&2
[[ $lines -gt 1000 ]] || fail "the logging run wrote only $lines lines"
echo "service_throughput: rounds: ours ${ours_runs[*]}; logging ${logged_runs[*]};" \
  "nginx ${nginx_runs[*]} req/s" >&2
ours=$(echo "${ours_runs[*]}" | median)
logged=$(echo "${logged_runs[*]}" | median)
yardstick=$(echo "${nginx_runs[*]}" | median)

awk -v n="$ours" -v m="$yardstick" 'BEGIN {
  printf "service: ours %.0f req/s yardstick %.0f req/s (nginx static) ratio %.2f\n", n, m, n / m }'
awk -v n="$logged" -v m="$ours" 'BEGIN {
  printf "service logging: ours %.0f req/s yardstick %.0f req/s (the quiet run) ratio %.2f\n", n, m, n / m }'
