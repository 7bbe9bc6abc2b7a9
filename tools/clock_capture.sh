#!/bin/bash
# Captures real callback stamps and the device's record of them, for clock_replay.
# Usage: tools/clock_capture.sh <build-dir> <seconds> <device-latency-ms, 0 = SDL's own> <out-dir>
# Runs a private PulseAudio daemon with a null sink (stopped by PID at the end), records its
# monitor with parec while clock_capture plays; writes stamps.txt, rec.raw and pulse.log.
set -euo pipefail
build=$1 seconds=$2 latency=$3 out=$4
mkdir -p "$out"
run=$(mktemp -d)
export XDG_RUNTIME_DIR=$run PULSE_RUNTIME_PATH=$run/runtime PULSE_SERVER=unix:$run/native
export SDL_AUDIODRIVER=pulseaudio
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=yes \
  --high-priority=yes --enable-memfd=no --log-level=debug --log-time=1 \
  --log-target=file:"$out/pulse.log" \
  -L "module-null-sink sink_name=movra_null rate=44100 channels=2 norewinds=1" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$run/native" >/dev/null 2>&1 &
daemon=$!
trap 'kill $daemon 2>/dev/null; rm -rf "$run"' EXIT
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
parec -d movra_null.monitor --format=s16le --rate=44100 --channels=2 --raw \
  --latency-msec=50 >"$out/rec.raw" &
recorder=$!
sleep 0.3
if [ "$latency" != 0 ]; then export PULSE_LATENCY_MSEC=$latency; else unset PULSE_LATENCY_MSEC; fi
"$build/tools/clock_capture" "$seconds" "$out/stamps.txt"
sleep 0.3
kill $recorder
echo "stamps $(wc -l <"$out/stamps.txt"); underruns $(grep -c 'Implicit underrun' "$out/pulse.log" || true)"
