#!/usr/bin/env bash
# How the stream fares on each link profile of the link emulator: one
# streamed session per profile through scripts/run.sh (standalone, the
# painter's moving content with grain over the bottom 30 % of the screen, so
# that the stream fills its bitrate; the software encoder; the launcher's rate
# control), then a table of what the launcher saw and what the link did.
# Run by hand; not part of the test suite.
#
#   bench/link_profiles.sh [PROFILE[:EXTRA EMULATOR OPTIONS] ...]
#
# Without arguments: lan, wifi, cable, mobile, congested, and mobile and
# congested with their caps lowered below the stream's 8 Mbit/s
# ("mobile:--rate-mbit 4", "congested:--rate-mbit 2"). Settings as for run.sh
# (VN_RUN_SECONDS defaults to 20 here and VN_RUN_BUSY to 30, VN_RUN_SIZE,
# VN_RUN_FPS, VN_RUN_BITRATE); outputs under build/bench-link/.
set -euo pipefail
cd "$(dirname "$0")/.."

export VN_RUN_SECONDS=${VN_RUN_SECONDS:-20}
export VN_RUN_BUSY=${VN_RUN_BUSY:-30}
cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
  cases=(lan wifi cable mobile congested "mobile:--rate-mbit 4" "congested:--rate-mbit 2")
fi
root=build/bench-link
mkdir -p "$root"
results=()
for case in "${cases[@]}"; do
  profile=${case%%:*}
  extra=""
  [ "$case" != "$profile" ] && extra=${case#*:}
  name=$(printf '%s' "$case" | tr -c 'A-Za-z0-9' '_')
  out="$root/$name"
  echo "== $case"
  VN_RUN_LINK="$profile" VN_RUN_LINK_OPTIONS="$extra" VN_RUN_OUT="$out" scripts/run.sh standalone >"$out.log" 2>&1 ||
    echo "   (the session did not end cleanly: $out.log)"
  cp build/linux/agent/agent.log "$out/agent.log" 2>/dev/null || true
  results+=("$case|$out")
done

python3 - "${results[@]}" <<'PY'
import json, re, sys

def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except Exception:
        return {}

rows = []
for item in sys.argv[1:]:
    case, out = item.split("|", 1)
    s = load(f"{out}/summary.json")
    link = load(f"{out}/link.json")
    try:
        log = open(f"{out}/agent.log").read()
    except OSError:
        log = ""
    levels = re.findall(r"Adaptive FEC: \d+% -> (\d+)%", log)
    fec_max = max([int(l) for l in levels], default=0)
    # Video on the wire (headers, tags and repair included) against the
    # access units rebuilt: the transport's overhead, FEC included.
    wire = 0
    for m in link.get("udp", []):
        if m.get("target", "").endswith(":48002"):
            wire = m["down"]["bytes"]
    payload = s.get("video_mbps", 0) * s.get("streaming_s", 0) * 1e6 / 8
    overhead = f"{100.0 * (wire / payload - 1):.0f} %" if payload > 0 and wire > 0 else "n/a"
    def num(key, fmt="{:.1f}"):
        v = s.get(key)
        return fmt.format(v) if isinstance(v, (int, float)) else "n/a"
    rate = "n/a"
    if s.get("rate_target_kbps") is not None:
        rate = f"{s['rate_target_kbps']} kbit/s"
        if s.get("rate_decreases"):
            rate += f", last cut at {s['rate_last_decrease_s']} s"
    healthy = s.get("recovered_at_s")
    healthy = "not at the end" if healthy is None else f"{healthy} s"
    rows.append([case, num("fps"), str(s.get("frames_lost", "n/a")), num("loss_before_fec_pct", "{:.2f} %"),
                 num("latency_p50_ms"), num("latency_p99_ms"), num("rtt_ms"), f"{fec_max} %", overhead,
                 num("video_mbps", "{:.2f}"), rate, healthy])

head = ["link", "fps", "lost after FEC", "loss before FEC", "latency p50 ms", "p99 ms", "RTT ms", "FEC level max",
        "wire overhead", "video Mbit/s", "rate control", "healthy from"]
print()
print("| " + " | ".join(head) + " |")
print("|" + "---|" * len(head))
for r in rows:
    print("| " + " | ".join(r) + " |")
PY
