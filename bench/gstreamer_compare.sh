#!/usr/bin/env bash
# CPU time per frame of the agent against a general-purpose GStreamer pipeline
# doing the same work (X11 capture, OpenH264 software encode, packets out over
# UDP on loopback), one after the other on the same private Xvfb with the same
# moving content, size, frame rate, bitrate and encoder threads. Prints both,
# their ratio and a one-line verdict. Run by hand; not part of the test suite.
#
#   bench/gstreamer_compare.sh [--seconds S] [--warmup S] [--size WxH] [--fps F]
#                              [--bitrate BPS] [--threads N] [--rounds N]
#
# Settings (options, or environment): seconds counted VN_GST_SECONDS (10, rounded
# up to a multiple of 5: see "Frames" below), warm-up VN_GST_WARMUP (2),
# size VN_GST_SIZE (1920x1080), fps VN_GST_FPS (60), bitrate VN_GST_BITRATE
# (15000000 bit/s above 720 lines, 8000000 otherwise), encoder threads
# VN_GST_THREADS (2), rounds VN_GST_ROUNDS (1), session port base
# VN_GST_PORT_BASE (47900), the pipeline's UDP port VN_GST_PORT (47910), output
# folder VN_GST_OUT (build/bench-gst).
# On a busy machine take several rounds: they alternate the two sides (agent,
# pipeline, pipeline, agent, ...) so that a changing load weighs on both
# alike; each round is printed, then the totals.
#
# The two sides:
#   agent     a real standalone session: the agent (capture with XShm and
#             XDamage, cursor drawn in, OpenH264, FEC, ChaCha20-Poly1305 sealing,
#             UDP sending) streaming to the reference launcher on loopback, as
#             scripts/run.sh standalone starts it, without a sound server (the
#             agent logs that it has none and streams picture only).
#   pipeline  gst-launch-1.0 ximagesrc ! videoconvert ! openh264enc ! rtph264pay
#             ! udpsink to a small Python receiver on loopback.
#
# Encoder settings, from agent/src/encode/software_encoder.cpp
# (fill_openh264_params) and the library defaults it keeps
# (GetDefaultParams of Debian's libopenh264 2.3), mapped to openh264enc:
#   usage type CAMERA_VIDEO_REAL_TIME      usage-type=camera
#   RC_BITRATE_MODE at the bitrate         rate-control=bitrate bitrate=B
#   no maximum bitrate (library default)   max-bitrate=0
#   intra period max(2 x fps, 30)          gop-size=max(2 x fps, 30)
#   frame skip on                          enable-frame-skip=true
#   LOW_COMPLEXITY (library default)       complexity=low (the element's own
#                                          default is medium)
#   N threads, N fixed slices when N > 1   multi-thread=N slice-mode=n-slices
#                                          num-slices=N (1 when N = 1)
#   denoise off; background detection,     enable-denoise=false background-
#   adaptive quantisation, scene change    detection=true adaptive-quantization=true
#   detection on; deblocking on; QP 0..51  scene-change-detection=true
#   (library defaults)                     deblocking=on qp-min=0 qp-max=51
# Not matched exactly:
#   - The element leaves the level, the SPS/PPS id strategy (the agent asks for
#     constant ids) and the prefix NAL setting to its own choices; none of
#     them changes the encoding work noticeably.
#   - Capture: the agent reads the screen with XShm and tracks changes with
#     XDamage; ximagesrc (use-damage=false) grabs the whole screen with XShm
#     every frame. The painter repaints the whole screen every frame (flat
#     colour bars and a square), so both read every pixel; such a picture is
#     cheap to code, and both encoders stay well under the bitrate.
#   - Colour conversion: the agent's own SSE2/AVX2 BGRA to I420 against
#     videoconvert's.
#   - After the encoder the agent does more: FEC parity, ChaCha20-Poly1305 on
#     every datagram and its own packetiser and sender threads; the pipeline
#     sends plain RTP (no FEC, no encryption).
#   - Pacing: ximagesrc is paced by GStreamer's clock at the caps' frame rate,
#     the agent by its own frame loop.
#
# CPU: utime + stime from /proc/PID/stat (all threads) at the start and end of
# the counted window, for the agent process alone and for the gst-launch-1.0
# process alone. Xvfb (serving the captures), the painter and the receiving
# end (launcher, which also decodes; Python counter) are measured too and
# printed beside, but not counted.
# Frames: the agent's are the frames it sent, from its "Stats:" log lines
# (every 5 s: so its window starts at the first such line after the warm-up
# and lasts a whole number of them); the pipeline's are the RTP packets with
# the marker bit (one per access unit) that arrive at the receiver in a window
# of the same length, starting after the warm-up from its first packet.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${VN_GST_SECONDS:-10}
warmup=${VN_GST_WARMUP:-2}
size=${VN_GST_SIZE:-1920x1080}
fps=${VN_GST_FPS:-60}
bitrate=${VN_GST_BITRATE:-}
threads=${VN_GST_THREADS:-2}
rounds=${VN_GST_ROUNDS:-1}
port_base=${VN_GST_PORT_BASE:-47900}
gst_port=${VN_GST_PORT:-47910}
out=${VN_GST_OUT:-build/bench-gst}

usage() { sed -n '2,/^# The two sides/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --fps) fps=$2; shift 2 ;;
    --bitrate) bitrate=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "gstreamer_compare: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "gstreamer_compare: --size takes WxH" >&2; exit 2; }
for v in "$seconds" "$warmup" "$fps" "$threads" "$rounds"; do
  [[ "$v" =~ ^[0-9]+$ ]] || { echo "gstreamer_compare: '$v' is not a whole number" >&2; exit 2; }
done
width=${size%x*}
height=${size#*x}
if [ -z "$bitrate" ]; then
  if [ "$height" -gt 720 ]; then bitrate=15000000; else bitrate=8000000; fi
fi
[ "$fps" -gt 0 ] && [ "$threads" -gt 0 ] && [ "$seconds" -gt 0 ] && [ "$rounds" -gt 0 ] || {
  echo "gstreamer_compare: seconds, fps, threads and rounds must be above 0" >&2
  exit 2
}
# Whole statistics periods of the agent (5 s each).
windows=$(((seconds + 4) / 5))
if [ $((windows * 5)) -ne "$seconds" ]; then
  echo "gstreamer_compare: counting $((windows * 5)) s (whole 5 s statistics periods of the agent)"
fi
seconds=$((windows * 5))
gop=$((fps * 2 > 30 ? fps * 2 : 30))
slices=$threads

# ---- packages and build -----------------------------------------------------
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
scripts/install-deps.sh >/dev/null
gst_packages=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad)
missing=()
for p in "${gst_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "gstreamer_compare: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The first call also fills GStreamer's plugin cache, outside the measurement.
gst-inspect-1.0 openh264enc >/dev/null 2>&1 || { echo "gstreamer_compare: no openh264enc element" >&2; exit 1; }
gst-inspect-1.0 ximagesrc >/dev/null 2>&1 || { echo "gstreamer_compare: no ximagesrc element" >&2; exit 1; }

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc 2>/dev/null || echo 2)" --target agent launcher screen_painter
mkdir -p "$out"
out=$(cd "$out" && pwd)
# A copy of the agent, so that its agent.log goes beside it in $out and a
# rebuild while this runs does not change the program being measured.
cp build/linux/agent/agent "$out/agent"
rm -f "$out/agent.log"

# ---- processes and cleanup --------------------------------------------------
pids=()
cleanup() {
  # Newest first (the painter before its display); only those still children
  # of this script, as the pid of one already reaped may belong to another now.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    [ "$(ps -o ppid= -p "${pids[i]}" 2>/dev/null | tr -d ' ')" = "$$" ] || continue
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The window sampler and the RTP counter.
cat >"$out/measure.py" <<'PY'
import json, os, re, select, socket, sys, time

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        rest = f.read().rsplit(")", 1)[1].split()
    return (int(rest[11]) + int(rest[12])) / os.sysconf("SC_CLK_TCK")

def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False

def sample(named):
    return {name: cpu_seconds(pid) for name, pid in named.items()}

def parse_pids(args):
    # NAME=PID, or NAME=self for this process.
    named = {}
    for arg in args:
        name, pid = arg.split("=")
        named[name] = os.getpid() if pid == "self" else int(pid)
    return named

def log_time(line):
    m = re.match(r"\[\d{4}-\d\d-\d\d (\d\d):(\d\d):(\d\d\.\d+)\]", line)
    return int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))

def agent(console, warmup, windows, timeout, named):
    # Follows the agent's console: the window opens at the first "Stats:"
    # line at least `warmup` s after "Pipeline running" and closes `windows`
    # lines later; each line gives its period's frame rate.
    deadline = time.monotonic() + timeout
    started = None
    window = None
    frames = 0
    periods = 0
    buffered = ""
    with open(console) as f:
        while time.monotonic() < deadline:
            chunk = f.read()
            if not chunk:
                if not alive(named["agent"]):
                    raise SystemExit("measure: the agent ended before its window closed")
                time.sleep(0.005)
                continue
            buffered += chunk
            *lines, buffered = buffered.split("\n")
            for line in lines:
                if started is None and "Pipeline running" in line:
                    started = log_time(line)
                m = re.search(r"Stats: ([\d.]+) fps, \d+ skipped, ([\d.]+) MB sent", line)
                if started is None or not m:
                    continue
                at, rate, mb = log_time(line), float(m.group(1)), float(m.group(2))
                if window is None:
                    if at - started >= warmup - 0.5:
                        window = {"cpu0": sample(named), "t0": at, "mb0": mb, "last": at}
                    continue
                frames += round(rate * (at - window["last"]))
                window["last"] = at
                periods += 1
                if periods == windows:
                    cpu1 = sample(named)
                    wall = at - window["t0"]
                    return {"frames": frames, "wall": wall,
                            "bits": (mb - window["mb0"]) * 1048576 * 8,
                            "cpu": {k: cpu1[k] - window["cpu0"][k] for k in named}}
    raise SystemExit("measure: the agent's statistics did not arrive in time")

def rtp(port, warmup, seconds, timeout, named):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    sock.bind(("127.0.0.1", port))
    if not select.select([sock], [], [], timeout)[0]:
        raise SystemExit("measure: no RTP packet arrived")
    first = time.monotonic()
    t0 = first + warmup
    t1 = t0 + seconds
    cpu0 = None
    frames = 0
    octets = 0
    while True:
        now = time.monotonic()
        if cpu0 is None and now >= t0:
            cpu0 = sample(named)
        if now >= t1:
            cpu1 = sample(named)
            break
        wait = (t0 if cpu0 is None else t1) - now
        if not select.select([sock], [], [], max(wait, 0))[0]:
            continue
        data = sock.recv(65536)
        if cpu0 is not None and len(data) >= 12:
            octets += len(data)
            frames += data[1] >> 7
    return {"frames": frames, "wall": seconds, "bits": octets * 8,
            "cpu": {k: cpu1[k] - cpu0[k] for k in named}}

mode = sys.argv[1]
if mode == "agent":
    result = agent(sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), parse_pids(sys.argv[6:]))
else:
    result = rtp(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), parse_pids(sys.argv[6:]))
print(json.dumps(result), flush=True)
PY

# ---- the shared screen --------------------------------------------------------
display=""
for n in $(seq 170 220); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "gstreamer_compare: no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
pids+=("$xvfb_pid")
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X${display#:}" ] || { echo "gstreamer_compare: Xvfb did not start ($out/xvfb.log)" >&2; exit 1; }
export DISPLAY=$display
# Twice the session's rate, as scripts/run.sh does, so that every capture
# finds a changed screen.
build/linux/tools/screen_painter/screen_painter --fps "$((fps * 2))" &
painter_pid=$!
pids+=("$painter_pid")
# No sound server: the agent finds none at this address and streams picture only.
export PULSE_SERVER="unix:$out/no-sound-server"

echo "== ${width}x${height} @ ${fps} fps, ${bitrate} bit/s, ${threads} encoder thread(s), gop ${gop};" \
  "${seconds} s counted after a ${warmup} s warm-up, ${rounds} round(s); display $display; tree $(git describe --always --dirty 2>/dev/null || echo '?')"

# ---- the agent --------------------------------------------------------------
# One session at a time on this machine: the agent sends from the fixed local
# UDP ports 48002 and 48003, which other agents (and tests) bind too.
udp_port_bound() {
  local hex
  hex=$(printf ':%04X ' "$1")
  cat /proc/net/udp /proc/net/udp6 2>/dev/null | awk '{print $2 " "}' | grep -q -- "$hex"
}
wait_for_quiet() {
  local waited=0
  while pgrep -x agent >/dev/null || udp_port_bound 48002 || udp_port_bound 48003; do
    if [ $((waited % 30)) -eq 0 ]; then
      echo "gstreamer_compare: another agent is running or UDP 48002/48003 is taken; waiting"
    fi
    if [ "$waited" -ge 900 ]; then echo "gstreamer_compare: gave up waiting for the other agent" >&2; exit 1; fi
    sleep 1
    waited=$((waited + 1))
  done
}
skip=$(((warmup + 4) / 5))
[ "$skip" -ge 1 ] || skip=1
streaming=$((5 * (skip + windows) + 3))
# Starts the agent and the launcher; true once the agent streams.
start_session() {
  token=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
  "$out/agent" --width "$width" --height "$height" --fps "$fps" --bitrate "$bitrate" --port-base "$port_base" \
    --encoder-threads "$threads" --session-token "$token" >"$out/agent-console.txt" 2>&1 &
  agent_pid=$!
  pids+=("$agent_pid")
  build/linux/tools/launcher/launcher --host 127.0.0.1 --port-base "$port_base" --token "$token" \
    --duration "$streaming" --connect-timeout 30 --summary-json "$out/launcher.json" >"$out/launcher.txt" 2>&1 &
  launcher_pid=$!
  pids+=("$launcher_pid")
  for _ in $(seq 300); do
    grep -q "Pipeline running" "$out/agent-console.txt" && return 0
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$launcher_pid" "$agent_pid" 2>/dev/null || true
  wait "$launcher_pid" "$agent_pid" 2>/dev/null || true
  return 1
}
# One session; appends its window's figures to $out/results.jsonl.
measure_agent() {
  local round=$1 attempt agent_json launcher_status agent_status
  rm -f "$out/agent-console.txt" "$out/launcher.json"
  for attempt in 1 2 3; do
    wait_for_quiet
    echo "== round $round, agent: standalone session on TCP port $((port_base + 3)) to the launcher ($(cut -d' ' -f1-3 /proc/loadavg) load)"
    start_session && break
    # Someone took 48002/48003 between the check and the bind: try again.
    if [ "$attempt" -lt 3 ] && grep -q "Address already in use" "$out/agent-console.txt"; then
      echo "gstreamer_compare: the agent's UDP port was taken; trying again"
      sleep 2
      continue
    fi
    grep -E "critical|error" "$out/agent-console.txt" | tail -5 >&2 || true
    echo "gstreamer_compare: the agent's session did not start (its console: $out/agent-console.txt)" >&2
    exit 1
  done
  agent_json=$(python3 "$out/measure.py" agent "$out/agent-console.txt" "$warmup" "$windows" "$((streaming + 30))" \
    agent="$agent_pid" xvfb="$xvfb_pid" painter="$painter_pid" receiver="$launcher_pid") || {
    grep -E "critical|error" "$out/agent-console.txt" | tail -5 >&2
    echo "gstreamer_compare: no measurement of the agent (its console: $out/agent-console.txt)" >&2
    exit 1
  }
  set +e
  wait "$launcher_pid"
  launcher_status=$?
  wait "$agent_pid"
  agent_status=$?
  set -e
  if [ "$launcher_status" -ne 0 ] || [ "$agent_status" -ne 0 ]; then
    echo "gstreamer_compare: session exit codes: launcher $launcher_status, agent $agent_status" >&2
  fi
  {
    echo "round $round"
    grep -E "Stats:|Session stats|SoftwareEncoder: (OpenH264|[0-9]+ encoder)" "$out/agent-console.txt" |
      sed -E 's/^\[[^]]*\] \[[^]]*\] \[[0-9]*\] /  /' || true
  } >>"$out/agent-stats.txt"
  python3 -c '
import json, sys
r = json.loads(sys.argv[1])
r.update(side="agent", round=int(sys.argv[2]))
try:
    with open(sys.argv[3]) as f:
        s = json.load(f)
    r["launcher"] = {k: s.get(k) for k in ("frames_decoded", "frames_lost", "fps")}
except (OSError, ValueError):
    pass
print(json.dumps(r))' "$agent_json" "$round" "$out/launcher.json" >>"$out/results.jsonl"
}

# The pipeline and its receiver; appends the window's figures to $out/results.jsonl.
measure_gst() {
  local round=$1 gst_pid receiver_status
  echo "== round $round, GStreamer: ximagesrc ! videoconvert ! openh264enc ! rtph264pay ! udpsink 127.0.0.1:$gst_port ($(cut -d' ' -f1-3 /proc/loadavg) load)"
  # The pipeline first, then the receiver, which counts from its first packet
  # (what the pipeline sends before the receiver binds is lost, unseen).
  gst-launch-1.0 -q ximagesrc display-name="$display" use-damage=false show-pointer=true \
    ! "video/x-raw,framerate=$fps/1" ! videoconvert ! video/x-raw,format=I420 \
    ! openh264enc usage-type=camera rate-control=bitrate bitrate="$bitrate" max-bitrate=0 gop-size="$gop" \
    enable-frame-skip=true complexity=low multi-thread="$threads" slice-mode=n-slices num-slices="$slices" \
    enable-denoise=false background-detection=true adaptive-quantization=true scene-change-detection=true \
    deblocking=on qp-min=0 qp-max=51 \
    ! rtph264pay ! udpsink host=127.0.0.1 port="$gst_port" sync=false async=false >"$out/gst.txt" 2>&1 &
  gst_pid=$!
  pids+=("$gst_pid")
  set +e
  python3 "$out/measure.py" rtp "$gst_port" "$warmup" "$seconds" 60 gst="$gst_pid" xvfb="$xvfb_pid" \
    painter="$painter_pid" receiver=self >"$out/receiver.json" 2>"$out/receiver.err"
  receiver_status=$?
  set -e
  kill "$gst_pid" 2>/dev/null || true
  wait "$gst_pid" 2>/dev/null || true
  if [ "$receiver_status" -ne 0 ]; then
    cat "$out/receiver.err" "$out/gst.txt" >&2
    echo "gstreamer_compare: the pipeline's measurement failed" >&2
    exit 1
  fi
  python3 -c '
import json, sys
r = json.loads(sys.argv[1])
r.update(side="gst", round=int(sys.argv[2]))
print(json.dumps(r))' "$(grep '^{' "$out/receiver.json")" "$round" >>"$out/results.jsonl"
}

# Rounds in the order agent, pipeline, pipeline, agent, ...: a load that
# rises or falls while this runs weighs on both sides alike.
rm -f "$out/results.jsonl" "$out/agent-stats.txt"
for ((round = 1; round <= rounds; round++)); do
  if [ $((round % 2)) -eq 1 ]; then
    measure_agent "$round"
    measure_gst "$round"
  else
    measure_gst "$round"
    measure_agent "$round"
  fi
done

# ---- the figures --------------------------------------------------------------
python3 - "$out/results.jsonl" <<'PY'
import json, statistics, sys
with open(sys.argv[1]) as f:
    results = [json.loads(line) for line in f if line.strip()]

def total(side):
    rs = [r for r in results if r["side"] == side]
    return {"frames": sum(r["frames"] for r in rs), "wall": sum(r["wall"] for r in rs),
            "bits": sum(r["bits"] for r in rs),
            "cpu": {k: sum(r["cpu"][k] for r in rs) for k in rs[0]["cpu"]}}

def per_frame(r, worker):
    return 1000 * r["cpu"][worker] / r["frames"] if r["frames"] else float("nan")

rounds = sorted({r["round"] for r in results})
ratios = []
if len(rounds) > 1:
    for n in rounds:
        a = next(r for r in results if r["round"] == n and r["side"] == "agent")
        g = next(r for r in results if r["round"] == n and r["side"] == "gst")
        ratios.append(per_frame(a, "agent") / per_frame(g, "gst"))
        print(f"round {n}: agent {per_frame(a, 'agent'):.2f} ms per frame ({a['frames'] / a['wall']:.1f} fps), "
              f"pipeline {per_frame(g, 'gst'):.2f} ms per frame ({g['frames'] / g['wall']:.1f} fps), "
              f"ratio {ratios[-1]:.2f}")

def side(title, r, worker, receiver):
    frames, wall, cpu = r["frames"], r["wall"], r["cpu"]
    print(title)
    print(f"  frames {frames} in {wall:.2f} s = {frames / wall:.1f} fps, sent {r['bits'] / wall / 1e6:.2f} Mbit/s")
    print(f"  CPU {cpu[worker]:.2f} s = {100 * cpu[worker] / wall:.0f} % of a core, "
          f"{per_frame(r, worker):.2f} ms per frame")
    for name, label in (("xvfb", "Xvfb"), ("painter", "painter"), ("receiver", receiver)):
        per = f", {1000 * cpu[name] / frames:.2f} ms per frame" if frames else ""
        print(f"  not counted: {label} {cpu[name]:.2f} s{per}")
    return per_frame(r, worker)

a = side("agent (capture, encode, FEC, sealing, sending)", total("agent"), "agent", "launcher (receives and decodes)")
for r in results:
    if r["side"] == "agent" and "launcher" in r:
        l = r["launcher"]
        print(f"  (launcher, round {r['round']}: {l['frames_decoded']} frames decoded, {l['frames_lost']} lost, "
              f"{l['fps'] or 0:.1f} fps over the whole session)")
g = side("GStreamer pipeline (capture, convert, encode, RTP, sending)", total("gst"), "gst", "Python receiver")
ratio = a / g
print(f"CPU per frame, agent / pipeline: {ratio:.2f}", end="")
if ratios:
    print(f" (rounds: median {statistics.median(ratios):.2f}, {min(ratios):.2f} to {max(ratios):.2f})", end="")
print()
if ratio <= 1:
    print(f"verdict: agent at or below the pipeline ({100 * (1 - ratio):.0f} % less CPU per frame)")
else:
    print(f"verdict: agent above the pipeline by {100 * (ratio - 1):.0f} % CPU per frame")
PY
echo "Agent statistics: $out/agent-stats.txt; logs and outputs in $out"
