#!/usr/bin/env bash
# The README's sample job, on an existing build tree: the virtual printer
# must receive the whole receipt, answer the status request and draw it,
# and the script must end with the picture's path.
# Usage: sample_receipt_test.sh <print-sample-receipt.sh> <build dir>
set -euo pipefail
out=$("$1" --no-build "$2")
echo "$out"
grep -q "printer status 0x12: online" <<<"$out"
grep -q "job 1: 2750 bytes, 1 status request(s) answered" <<<"$out"
grep -q "Thank you!" "$2/sample-receipt-run/job-0001.bin"
grep -q "rendered as .* (576 x [0-9]* dots, 1 cut(s))" <<<"$out"
[ "$(tail -n 1 <<<"$out")" = "$2/sample-receipt-run/job-0001.png" ]
