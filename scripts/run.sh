#!/usr/bin/env bash
# The main job: one streamed session end to end on this machine, the way the
# service runs it. Installs what is missing, builds the agent, the reference
# launcher, the test backend and a screen painter, starts a private virtual
# display with moving content, a private sound server playing a 1 kHz tone and
# the test backend, runs the agent against the backend, which asks for a
# session, streams picture and sound to the launcher for a few seconds while
# the launcher plays a little keyboard and mouse input, and prints what
# arrived and what the backend was told.
#
#   scripts/run.sh                    the session through the backend (settings below)
#   scripts/run.sh standalone         the same session without a backend
#   scripts/run.sh view               the private desktop streamed to the viewer, a window on
#                                     $DISPLAY (yours) showing, playing and controlling it until
#                                     it is closed; VN_RUN_SECONDS, when set, closes it by itself
#   scripts/run.sh windows [standalone]
#                                     the same, with the Windows agent (agent.exe of
#                                     the cross build) under Wine in a fresh prefix
#   scripts/run.sh agent [options]    just the agent, with its own options
#   scripts/run.sh backend [options]  just the test backend, with its own options
#
# Settings (environment): VN_RUN_SECONDS (8), VN_RUN_SIZE (1280x720),
# VN_RUN_FPS (30), VN_RUN_BITRATE (8000000 bit/s), VN_RUN_BUSY (0: the percentage
# of the screen painted with grain that changes every frame, content that
# costs whatever bitrate it is given), VN_RUN_DROP_PCT (0, simulated
# loss at the launcher), VN_RUN_LINK (none: a link profile of the link
# emulator, e.g. mobile, put between the launcher and the agent; the launcher
# then runs its rate control), VN_RUN_LINK_OPTIONS (more emulator options,
# e.g. "--rate-mbit 3" for a cap below the bitrate),
# VN_RUN_REBIND_AFTER (none: seconds after which that link's NAT changes its
# mapping), VN_RUN_PORT_BASE (47998), VN_RUN_BACKEND_PORT (18080), VN_RUN_OUT
# (build/run).
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh
cmake --preset linux >/dev/null

if [ "${1:-}" = "agent" ]; then
  shift
  cmake --build --preset linux -j "$jobs" --target agent
  exec build/linux/agent/agent "$@"
fi
if [ "${1:-}" = "backend" ]; then
  shift
  cmake --build --preset linux -j "$jobs" --target test_backend
  exec build/linux/tools/test_backend/test_backend "$@"
fi
platform=linux
if [ "${1:-}" = "windows" ]; then platform=windows; shift; fi
mode=backend
if [ "${1:-}" = "standalone" ]; then mode=standalone; shift; fi
if [ "${1:-}" = "view" ]; then mode=view; shift; fi
# The viewer's window goes to the user's display and its sound to the user's
# sound server; the session itself runs on private ones.
user_display=${DISPLAY:-}
user_pulse=${PULSE_SERVER:-}
if [ "$mode" = view ] && [ -z "$user_display" ]; then
  echo "run: 'view' opens a window: DISPLAY must name your X display (e.g. DISPLAY=:0)" >&2
  exit 2
fi

targets=(agent launcher screen_painter test_backend)
if [ "$mode" = view ]; then targets+=(viewer); fi
if [ -n "${VN_RUN_LINK:-}" ]; then targets+=(link_emulator); fi
cmake --build --preset linux -j "$jobs" --target "${targets[@]}"
agent_cmd=(build/linux/agent/agent)
agent_log=build/linux/agent/agent.log
if [ "$platform" = windows ]; then
  # The cross build's agent.exe, run by Wine (installed when missing).
  prefix=$(scripts/build-win-deps.sh | tail -n 1)
  cmake --preset windows -DVN_WIN_DEPS_PREFIX="$prefix" >/dev/null
  cmake --build --preset windows -j "$jobs" --target agent
  if [ "$(dpkg-query -W -f='${Status}' wine64 2>/dev/null)" != "install ok installed" ]; then
    sudo_cmd=""
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends wine64 >/dev/null
  fi
  wine=""
  for w in /usr/bin/wine64 /usr/lib/wine/wine64 /usr/bin/wine; do [ -x "$w" ] && { wine=$w; break; }; done
  wineserver=""
  for w in /usr/bin/wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
    [ -x "$w" ] && { wineserver=$w; break; }
  done
  [ -n "$wine" ] && [ -n "$wineserver" ] || { echo "run: Wine (wine64) is not installed" >&2; exit 1; }
  agent_cmd=("$wine" build/windows/agent/agent.exe)
  agent_log=build/windows/agent/agent.log
fi

seconds=${VN_RUN_SECONDS:-8}
size=${VN_RUN_SIZE:-1280x720}
fps=${VN_RUN_FPS:-30}
bitrate=${VN_RUN_BITRATE:-8000000}
drop_pct=${VN_RUN_DROP_PCT:-0}
busy=${VN_RUN_BUSY:-0}
link=${VN_RUN_LINK:-}
read -r -a link_options <<<"${VN_RUN_LINK_OPTIONS:-}"
rebind_after=${VN_RUN_REBIND_AFTER:-}
port_base=${VN_RUN_PORT_BASE:-47998}
backend_port=${VN_RUN_BACKEND_PORT:-18080}
out=${VN_RUN_OUT:-build/run}
width=${size%x*}
height=${size#*x}
mkdir -p "$out"
out=$(cd "$out" && pwd)

pids=()
cleanup() {
  # Newest first: the painter goes before its display.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if [ "$platform" = windows ] && [ -n "${WINEPREFIX:-}" ]; then "$wineserver" -k 2>/dev/null || true; fi
}
trap cleanup EXIT

# A private display, whatever $DISPLAY is, so the session shows the same
# picture everywhere and never captures the user's desktop.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "run: no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp >"$out/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display
if [ "$platform" = windows ]; then
  # A fresh Wine prefix for the run, on the private display; nothing of the
  # machine's own prefixes is touched.
  export WINEPREFIX="$out/wine-prefix" WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  rm -rf "$WINEPREFIX"
  echo "== Wine: booting a fresh prefix in $WINEPREFIX"
  "$wine" wineboot -i >"$out/wineboot.log" 2>&1 || { echo "run: wineboot failed ($out/wineboot.log)" >&2; exit 1; }
  "$wineserver" -w
fi
# A private sound server whose default output is a null sink, playing a
# 1 kHz tone: what the agent captures and the launcher should hear. The
# machine's own sound is not touched (own runtime folder and socket).
pulse_dir="$out/pulse"
rm -rf "$pulse_dir" && mkdir -p "$pulse_dir"
XDG_RUNTIME_DIR="$pulse_dir" HOME="$pulse_dir" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --load="module-native-protocol-unix socket=$pulse_dir/native auth-anonymous=1" \
  --load="module-null-sink sink_name=run_sink" >"$out/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$pulse_dir/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
python3 -c '
import math, struct, sys
second = b"".join(struct.pack("<ff", *(2 * [0.5 * math.sin(2 * math.pi * 1000 * n / 48000)])) for n in range(48000))
while True:
    sys.stdout.buffer.write(second)
' 2>/dev/null | pacat --raw --format=float32le --rate=48000 --channels=2 &
pids+=($!)

# Twice the session's rate, so that every capture finds a changed screen.
build/linux/tools/screen_painter/screen_painter --fps "$((fps * 2))" --busy "$busy" &
pids+=($!)

token=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
rm -f "$agent_log"
agent_args=(--width "$width" --height "$height" --fps "$fps" --bitrate "$bitrate" --port-base "$port_base")
if [ "$mode" = backend ]; then
  # The backend asks for the session as soon as the agent registers, with the
  # hash of the launcher's token, as the service does.
  agent_token="run-$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')"
  token_hash=$(printf '%s' "$token" | sha256sum | cut -d' ' -f1)
  prepare="{\"type\":\"prepare_session\",\"session_id\":\"run-1\",\"session_token_sha256\":\"$token_hash\",\"constraints\":{\"resolution\":\"${width}x${height}\",\"max_fps\":$fps,\"bitrate_kbps\":$((bitrate / 1000))}}"
  echo "== test backend: ws://127.0.0.1:$backend_port/agent/connect"
  build/linux/tools/test_backend/test_backend --port "$backend_port" --agent-token "$agent_token" \
    --prepare-on-register "$prepare" </dev/null >"$out/backend.txt" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^listening on' "$out/backend.txt" 2>/dev/null && break; sleep 0.1; done
  grep -q '^listening on' "$out/backend.txt" || { cat "$out/backend.txt" >&2; echo "run: the test backend did not start" >&2; exit 1; }
  agent_args+=(--saas-host 127.0.0.1 --saas-port "$backend_port" --agent-token "$agent_token" --public-ip 127.0.0.1)
  echo "== agent ($platform): registers with the backend, session on TCP port $((port_base + 3)), ${width}x${height} @ ${fps} fps, display $display"
else
  agent_args+=(--session-token "$token")
  echo "== agent ($platform): standalone session on TCP port $((port_base + 3)), ${width}x${height} @ ${fps} fps, display $display"
fi
"${agent_cmd[@]}" "${agent_args[@]}" >"$out/agent-console.txt" 2>&1 &
agent_pid=$!
pids+=("$agent_pid")

# A little keyboard and mouse from the launcher, injected into the display.
cat >"$out/input.txt" <<'SCRIPT'
# circle the pointer, click, type
move 40 0
wait 100
move 0 40
wait 100
move -40 0
wait 100
move 0 -40
button left down
button left up
type hello
wheel 120
SCRIPT

# With a link profile the launcher talks to the link emulator, which relays
# to the agent over the emulated link: the launcher's ports sit 20 above the
# agent's, the agent's media ports are reached at port_base + 30 and + 31, and
# what the agent sends before the first probe (to its own port base) is
# relayed down to the launcher.
client_port_base=$port_base
client_args=()
if [ -n "$link" ]; then
  client_port_base=$((port_base + 20))
  media_port=$((port_base + 30))
  link_args=(--profile "$link" --summary-json "$out/link.json"
    --tcp "$((client_port_base + 3)):127.0.0.1:$((port_base + 3))"
    --udp "$((client_port_base + 2)):127.0.0.1:$((port_base + 2))"
    --udp "$media_port:127.0.0.1:48002" --udp "$((media_port + 1)):127.0.0.1:48003"
    --udp-down "$port_base:127.0.0.1:$client_port_base" --udp-down "$((port_base + 1)):127.0.0.1:$((client_port_base + 1))")
  [ -n "$rebind_after" ] && link_args+=(--rebind-after "$rebind_after")
  link_args+=("${link_options[@]}")
  # The relay connects each launcher connection on to the agent at once, so
  # the agent must be listening first (a direct connect would be retried).
  for _ in $(seq 300); do
    grep -q "TcpControlServer: listening on port" "$agent_log" 2>/dev/null && break
    sleep 0.1
  done
  build/linux/tools/link_emulator/link_emulator "${link_args[@]}" >"$out/link.txt" 2>&1 &
  link_pid=$!
  pids+=("$link_pid")
  client_args+=(--media-port "$media_port" --rate-control --bitrate "$((bitrate / 1000))")
  echo "== link emulator: profile $link${VN_RUN_LINK_OPTIONS:+ ($VN_RUN_LINK_OPTIONS)}${rebind_after:+, the NAT changes its mapping after ${rebind_after}s}; the launcher controls the bitrate"
fi

set +e
if [ "$mode" = view ]; then
  viewer_env=(env -u PULSE_SERVER DISPLAY="$user_display")
  [ -n "$user_pulse" ] && viewer_env+=(PULSE_SERVER="$user_pulse")
  viewer_args=()
  [ -n "${VN_RUN_SECONDS:-}" ] && viewer_args+=(--duration "$seconds")
  echo "== viewer on $user_display: close its window to end the session (Ctrl+Alt+Enter captures the pointer)"
  "${viewer_env[@]}" build/linux/tools/viewer/viewer --host 127.0.0.1 --port-base "$client_port_base" "${client_args[@]}" --token "$token" \
    --drop-pct "$drop_pct" --connect-timeout 30 --save-png "$out/picture.png" --summary-json "$out/summary.json" \
    "${viewer_args[@]}"
else
  echo "== launcher: ${seconds}s of streaming, with input, hearing a 1 kHz tone"
  build/linux/tools/launcher/launcher --host 127.0.0.1 --port-base "$client_port_base" "${client_args[@]}" --token "$token" \
    --duration "$seconds" --drop-pct "$drop_pct" --connect-timeout 30 --input-script "$out/input.txt" \
    --save-png "$out/picture.png" --save-h264 "$out/stream.h264" --save-wav "$out/audio.wav" \
    --summary-json "$out/summary.json"
fi
launcher_status=$?
if [ "$mode" = backend ]; then
  # The agent reports the end to the backend and waits for the next request;
  # stop it as an operator would.
  for _ in $(seq 150); do grep -q '"type":"session_ended"' "$out/backend.txt" && break; sleep 0.1; done
  kill -INT "$agent_pid" 2>/dev/null || true
fi
wait "$agent_pid"
agent_status=$?
if [ -n "$link" ]; then
  kill -INT "$link_pid" 2>/dev/null
  wait "$link_pid"
fi
set -e

echo "== agent log (milestones)"
grep -E "SaasConnector: (WebSocket connected|prepare_session)|Sent session_ready|Session established|Client requested|Launcher disconnected|capture initialized|encoder = |NAT traversal|destination updated|Adaptive FEC|InputReceiver: (listening|injecting|stopped)|PulseCapture: (initialized|cannot)|WasapiCapture: |Audio pipeline|Stats:|Session stats|ended cleanly|stopped cleanly|critical|error" \
  "$agent_log" | sed 's/^/  /' || true
if [ -n "$link" ]; then
  echo "== what the link ($link) did"
  sed 's/^/  /' "$out/link.txt"
fi
if [ "$mode" = backend ]; then
  echo "== the backend received"
  grep -E '^recv ' "$out/backend.txt" | grep -v '"type":"heartbeat"' | sed 's/^/  /' || true
  echo "  ($(grep -c '"type":"heartbeat"' "$out/backend.txt" || true) heartbeats)"
fi
echo
echo "Received picture: $out/picture.png"
[ "$mode" = view ] || echo "Received stream:  $out/stream.h264 (raw H.264)"
if [ "$mode" = view ]; then
  echo "Received sound:   played on your sound server (the viewer says when it has none)"
elif [ "$platform" = windows ]; then
  # Wine's audio drivers have no loopback capture, and its performance counter
  # runs on the raw monotonic clock, so the launcher's latency figure is off by
  # the two clocks' difference.
  echo "Received sound:   none (Wine has no loopback capture: the agent log says why)"
  echo "Latency:          not comparable under Wine (the agent's clock is Wine's, not the launcher's)"
else
  echo "Received sound:   $out/audio.wav (the 1 kHz tone)"
fi
echo "Summary (JSON):   $out/summary.json"
echo "Agent log:        $agent_log"
[ "$mode" = backend ] && echo "Backend output:   $out/backend.txt"
client=launcher
[ "$mode" = view ] && client=viewer
echo "Exit codes: $client $launcher_status, agent $agent_status"
ended=0
if [ "$mode" = backend ]; then grep -q '"type":"session_ended"' "$out/backend.txt" || ended=1; fi
[ "$launcher_status" -eq 0 ] && [ "$agent_status" -eq 0 ] && [ "$ended" -eq 0 ]
