#!/usr/bin/env bash
# tilloro print against the virtual printer on loopback: text and a PNG
# printed, cut and confirmed; not confirmed with "paper out" when the
# printer reports it (exit 1); a preview drawn without printing; exit codes
# for a missing file, an image that is none and a printer that is not there;
# receipt documents: a shop's template filled from JSON data printed and
# confirmed, --markup, a malformed document and --data without one.
# Usage: print_command_test.sh <tilloro> <tilloro-virtual-printer> <logo.png> <driver>
set -u
printer=$2 logo=$3
tilloro=$1 driver=$4
# Our driver by its path (a sanitizer's dlopen does not look beside TilloroEx).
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
start_printer() {  # <name> [options...]: sets port
    local name=$1; shift
    mkdir -p "$dir/$name"
    "$printer" --port 0 --port-file "$dir/$name/port" --record "$dir/$name" --quiet "$@" >"$dir/$name/log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$dir/$name/port" ] && break; sleep 0.05; done
    port=$(cat "$dir/$name/port")
}

printf 'Caf\xc3\xa9 au lait   2.40\nTotal            2.40\n' >"$dir/receipt.txt"

start_printer ready
out=$("${print_command[@]}" --quiet --cut --confirm=5000 "tcp://127.0.0.1:$port" "$dir/receipt.txt" "$logo" 2>&1)
check "text and logo printed and confirmed" 0 $? "$out"
sleep 0.2
job=$(od -An -tx1 -v "$dir/ready/job-0001.bin" | tr -d ' \n')
grep -q '436166822061' <<<"$job" && grep -q '1d763000' <<<"$job" && grep -q '1d56' <<<"$job" && grep -qE '1d284806003030[0-9a-f]{8}$' <<<"$job"
check "the job has the text in PC437, the logo, the cut and the request" 0 $? "$job"

start_printer paperout --status 0x12,0x12,0x12,0x72
out=$("${print_command[@]}" --confirm=300 "tcp://127.0.0.1:$port" "$dir/receipt.txt" 2>&1)
check "not printed with paper out" 1 $? "$out" "paper out"

out=$("${print_command[@]}" --preview "$dir" --preview-only --profile 58mm "$dir/receipt.txt" 2>&1)
check "preview only" 0 $? "$out" "384 x"
[ -s "$dir/receipt.png" ]; check "the preview is drawn" 0 $? ""

out=$("${print_command[@]}" "tcp://127.0.0.1:$port" "$dir/missing.txt" 2>&1)
check "a missing file" 66 $? "$out" "cannot read"
printf '\x89PNG\r\n\x1a\nnot really' >"$dir/bad.png"
out=$("${print_command[@]}" --preview "$dir" --preview-only "$dir/bad.png" 2>&1)
check "an image that is none" 66 $? "$out" "PNG"
out=$("${print_command[@]}" "tcp://127.0.0.1:1?timeout=500" "$dir/receipt.txt" 2>&1)
check "no printer there" 2 $? "$out" "cannot open"
out=$("${print_command[@]}" --cut=sideways "tcp://127.0.0.1:$port" "$dir/receipt.txt" 2>&1)
check "a bad option value" 64 $? "$out"

# Receipt documents: a template filled from JSON data, --markup, errors.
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

start_printer documents

out=$("${print_command[@]}" --quiet --confirm=5000 --data "$dir/data.json" "tcp://127.0.0.1:$port" "$dir/shop.receipt" 2>&1)
check "a template filled from data printed and confirmed" 0 $? "$out"
sleep 0.2
job=$(od -An -tx1 -v "$dir/documents/job-0001.bin" | tr -d ' \n')
# The logo's raster image, "Espresso", the QR code's print function, the cut and the request.
grep -q '1d763000' <<<"$job" && grep -q '457370726573736f' <<<"$job" && grep -q '1d286b0300315130' <<<"$job" &&
    grep -q '1d5641' <<<"$job" && grep -qE '1d284806003030[0-9a-f]{8}$' <<<"$job"
check "the job has the logo, the items, the QR code, the cut and the request" 0 $? "$job"

cp "$dir/shop.receipt" "$dir/shop.txt"
out=$("${print_command[@]}" --preview "$dir/preview" --preview-only --markup --data "$dir/data.json" "$dir/shop.txt" 2>&1)
check "--markup reads another name as a document; preview" 0 $? "$out" "576 x"
[ -s "$dir/preview/receipt.png" ]; check "the preview is drawn" 0 $? ""

printf 'fine\n{ width: 10 *\n' >"$dir/bad.receipt"
out=$("${print_command[@]}" --preview "$dir/preview" --preview-only "$dir/bad.receipt" 2>&1)
check "a malformed document" 66 $? "$out" "bad.receipt: line 2, column 1: \"{\" is not closed"
out=$("${print_command[@]}" --preview "$dir/preview" --preview-only --data "$dir/data.json" "$dir/shop.txt" 2>&1)
check "--data without a document" 64 $? "$out" "--data"
[ $failures -eq 0 ]
