#!/usr/bin/env bash
# The README's sample job, on an existing build tree: the virtual printer
# must receive the whole receipt, answer the status request and draw it,
# and the script must end with the picture's path.
# Usage: sample_receipt_test.sh <print-sample-receipt.sh> <build dir>
set -euo pipefail
out=$("$1" --no-build "$2")
echo "$out"
grep -q "printer status 0x12: online" <<<"$out"
# The whole receipt arrived, and the 3 bytes of the status request after it.
sent=$(sed -n 's/^sent \([0-9]*\) of \1 receipt bytes$/\1/p' <<<"$out")
[ -n "$sent" ]
grep -q "job 1: $((sent + 3)) bytes, 1 status request(s) answered" <<<"$out"
grep -q "the printer says the receipt has printed" <<<"$out"
grep -q "Thank you!" "$2/sample-receipt-run/job-0001.bin"
grep -q "rendered as .* (576 x [0-9]* dots, 1 cut(s))" <<<"$out"
[ "$(tail -n 1 <<<"$out")" = "$2/sample-receipt-run/job-0001.png" ]
