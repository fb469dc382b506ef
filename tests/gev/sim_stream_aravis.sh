#!/bin/bash
# The simulated camera's streaming side against Aravis, an outside GigE Vision host: arv-tool reads and
# writes features through the camera's own description, and arv-camera-test receives its GVSP stream
# and checks every frame's size against the payload size the camera states.
# Runs inside a network made by netns.sh ("with 2"): the camera on host 1, Aravis on host 0.
#   sim_stream_aravis.sh <zbk_sim_gev_camera>
set -euo pipefail
simulator=$1
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$work"' EXIT

ip netns exec "$ZBK_NETNS_1" "$simulator" --device veth0 --stream --serial ARV0001 \
    --width 320 --height 240 --fps 100 >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do
    grep -q '^ready' "$work/sim.log" && break
    sleep 0.05
done
grep -q '^ready' "$work/sim.log" || { echo "the simulated camera did not start"; cat "$work/sim.log"; exit 1; }

on_host() { ip netns exec "$ZBK_NETNS_0" "$@"; }
fail() { echo "FAILED: $*"; exit 1; }

on_host arv-tool-0.8 -a "$ZBK_NETNS_ADDR_1" control Width=160 PixelFormat=RGB8 TestPattern >"$work/set.txt"
cat "$work/set.txt"
grep -q '^Width = 160 ' "$work/set.txt" || fail "Width was not written"
grep -q '^PixelFormat = RGB8' "$work/set.txt" || fail "PixelFormat was not written"
grep -q '^TestPattern = ColorBarMoving' "$work/set.txt" || fail "TestPattern reads wrong"
on_host arv-tool-0.8 -a "$ZBK_NETNS_ADDR_1" control PayloadSize DeviceSerialNumber >"$work/get.txt"
cat "$work/get.txt"
grep -q '^PayloadSize = 115200 ' "$work/get.txt" || fail "PayloadSize does not follow Width and PixelFormat"
grep -q '^DeviceSerialNumber = ARV0001' "$work/get.txt" || fail "DeviceSerialNumber reads wrong"

# arv-camera-test runs until interrupted, then prints its counters.
on_host timeout -s INT 3 arv-camera-test-0.8 >"$work/stream.txt" 2>&1 || true
cat "$work/stream.txt"
completed=$(awk '/^n_completed_buffers/ {print $3}' "$work/stream.txt")
mismatches=$(awk '/^n_size_mismatch_errors/ {print $3}' "$work/stream.txt")
grep -q '^image width *= 160' "$work/stream.txt" || fail "arv-camera-test saw another geometry"
[[ -n $completed && $completed -gt 0 ]] || fail "no frame completed"
[[ $mismatches == 0 ]] || fail "$mismatches frames had the wrong size"
echo "arv-camera-test completed $completed frames"
