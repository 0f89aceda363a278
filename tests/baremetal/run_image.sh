#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a bare-metal test image under qemu-system-arm with semihosting:
#
#   run_image.sh QEMU MACHINE SECONDS IMAGE
#
# The image's own status (SYS_EXIT_EXTENDED) is the exit status; a run that
# does not end within SECONDS fails (124, timeout's status).
set -uo pipefail

qemu=$1 machine=$2 seconds=$3 image=$4
timeout --kill-after=5 "$seconds" "$qemu" -M "$machine" -nographic -monitor none -serial none \
  -semihosting-config enable=on,target=native -kernel "$image"
status=$?
((status == 124)) && echo "FAIL  no exit within ${seconds} s"
exit $status
