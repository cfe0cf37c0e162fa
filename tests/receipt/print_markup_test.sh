#!/usr/bin/env bash
# tilloro print with receipt documents against the virtual printer on
# loopback: a shop's template filled from JSON data printed and confirmed,
# --markup for a file of another name, a preview, and the exit codes for a
# malformed document and for --data without a document.
# Usage: print_markup_test.sh <tilloro> <tilloro-virtual-printer> <logo.png> <driver>
set -u
tilloro=$1 printer=$2 logo=$3 driver=$4
print_command=("$tilloro" print --driver "$driver")
dir=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$dir"' EXIT
failures=0
check() {  # <description> <expected exit> <actual exit> [output to grep] [pattern]
    if [ "$2" != "$3" ] || { [ $# -ge 5 ] && ! grep -q -- "$5" <<<"$4"; }; then
        echo "FAIL: $1 (exit $3, expected $2)"; echo "$4"; failures=$((failures + 1))
    else
        echo "ok: $1"
    fi
}

cat >"$dir/shop.receipt" <<'DOC'
{ image: {{logo}} }
^^^"{{shop}}
{ width: * 10; border: line }
{{item}} | {{price}}
---
^TOTAL | ^{{total}}
{ code: {{url}}; option: qrcode,4,m }
=
DOC
printf '{"logo": "%s", "shop": "Tilloro Caf\\u00e9", "item": "Espresso", "price": "2.40", "total": "2.40",
 "url": "https://example.com/r/1"}' "$(base64 -w0 "$logo")" >"$dir/data.json"

mkdir -p "$dir/ready"
"$printer" --port 0 --port-file "$dir/ready/port" --record "$dir/ready" --quiet >"$dir/ready/log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$dir/ready/port" ] && break; sleep 0.05; done
port=$(cat "$dir/ready/port")

out=$("${print_command[@]}" --quiet --confirm=5000 --data "$dir/data.json" "tcp://127.0.0.1:$port" "$dir/shop.receipt" 2>&1)
check "a template filled from data printed and confirmed" 0 $? "$out"
sleep 0.2
job=$(od -An -tx1 -v "$dir/ready/job-0001.bin" | tr -d ' \n')
# The logo's raster image, "Espresso", the QR code's print function, the cut and the request.
grep -q '1d763000' <<<"$job" && grep -q '457370726573736f' <<<"$job" && grep -q '1d286b0300315130' <<<"$job" &&
    grep -q '1d5641' <<<"$job" && grep -qE '1d284806003030[0-9a-f]{8}$' <<<"$job"
check "the job has the logo, the items, the QR code, the cut and the request" 0 $? "$job"

cp "$dir/shop.receipt" "$dir/shop.txt"
out=$("${print_command[@]}" --preview "$dir/preview" --preview-only --markup --data "$dir/data.json" "$dir/shop.txt" 2>&1)
check "--markup reads another name as a document; preview" 0 $? "$out" "576 x"
[ -s "$dir/preview/receipt.png" ]; check "the preview is drawn" 0 $? ""

printf 'fine\n{ width: 10 *\n' >"$dir/bad.receipt"
out=$("${print_command[@]}" --preview "$dir" --preview-only "$dir/bad.receipt" 2>&1)
check "a malformed document" 66 $? "$out" "bad.receipt: line 2, column 1: \"{\" is not closed"
out=$("${print_command[@]}" --preview "$dir" --preview-only --data "$dir/data.json" "$dir/shop.txt" 2>&1)
check "--data without a document" 64 $? "$out" "--data"
[ $failures -eq 0 ]
