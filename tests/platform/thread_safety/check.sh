#!/usr/bin/env bash
# Plants wrong accesses to a guarded field, and locks taken out of order, and expects clang, with the
# thread-safety flags of the clang build, to refuse each one for its locking (not for some other error), and
# to accept the right uses.
# usage: check.sh CLANGXX SOURCE_ROOT
set -uo pipefail
clangxx=$1
root=$2
source="$root/tests/platform/thread_safety/Planted.cpp"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# case: what it plants
cases=(
  "0:nothing (right uses: scoped lock, REQUIRES function, wait, unlock and relock, try_lock, ordered pair, a stream's control lock)"
  "1:a write without the lock"
  "2:a read without the lock"
  "3:a call of a REQUIRES function without the lock"
  "4:a write after the scoped lock let the mutex go"
  "5:a wait predicate that reads without saying it holds the lock"
  "6:std::lock_guard, which the analysis cannot see"
  "7:two locks of one object taken against their declared order"
  "8:a write of a field guarded by a stream's control lock without it"
  "9:a call that needs one stream's control lock with another stream's held"
  "10:a Start step of the stream's acquisition state without the control lock"
)
status=0
for entry in "${cases[@]}"; do
  n=${entry%%:*}
  what=${entry#*:}
  if "$clangxx" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wthread-safety -Wthread-safety-beta \
       -Werror=thread-safety -Werror=thread-safety-beta \
       -I "$root" -DZBK_CASE="$n" "$source" >"$out" 2>&1; then
    compiled=yes
  else
    compiled=no
  fi
  if [ "$n" = 0 ]; then
    if [ $compiled = no ]; then
      echo "FAIL case $n ($what): refused"; cat "$out"; status=1
    else
      echo "ok case $n ($what): compiled"
    fi
  elif [ $compiled = yes ]; then
    echo "FAIL case $n ($what): compiled"; status=1
  elif ! grep -q -- '-Werror,-Wthread-safety' "$out" || grep -v -- '-Wthread-safety' "$out" | grep -q 'error:'; then
    echo "FAIL case $n ($what): refused for another reason"; cat "$out"; status=1
  else
    echo "ok case $n ($what): refused"
  fi
done
exit $status
