#!/usr/bin/env bash
# The bash completion of tilloro, with the built command on PATH: commands,
# options, the addresses `tilloro list` prints (cut where bash cuts words),
# and files after send's address.
#   completion_test.sh <completion script> <directory of tilloro>
set -u
. "$1"
export PATH="$2:$PATH"
failures=0

# The replies to the command line typed so far.
complete_line() {
    COMP_LINE=$1 COMP_POINT=${#1}
    COMPREPLY=()
    _tilloro tilloro
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {  # <line> <expected replies, one a line>
    local got
    got=$(complete_line "$1")
    if [ "$got" != "$2" ]; then
        echo "FAIL: '$1'"; echo "  expected: $(echo "$2" | tr '\n' ' ')"; echo "  got:      $(echo "$got" | tr '\n' ' ')"
        failures=$((failures + 1))
    fi
}

expect "tilloro " "$(printf '%s\n' --help --version list print send spool status watch)"
expect "tilloro print --pre" "$(printf '%s\n' --preview --preview-only)"
expect "tilloro print --profile 5" "58mm"
expect "tilloro print -t fl" "floyd-steinberg"
expect "tilloro st" "status"
expect "tilloro list --j" "--json"
expect "tilloro status --t" "--timeout"
expect "tilloro watch --" "$(printf '%s\n' --help --json --version)"
expect "tilloro status --timeout " ""

addresses=$(tilloro list 2>/dev/null | awk '$0 != "no printers found" { print $1 }' | sort)
expect "tilloro status " "$addresses"
expect "tilloro send -q " "$addresses"
expect "tilloro print --profile 58mm --cut " "$addresses"
first=$(echo "$addresses" | head -n 1)
if [ -n "$first" ]; then
    # Typed up to and past a ':': bash completes the part after it.
    prefix=${first:0:$((${#first} - 2))}
    cut=${prefix%"${prefix##*[:=]}"}
    expected=$(while read -r a; do [[ $a == "$prefix"* ]] && echo "${a#"$cut"}"; done <<< "$addresses" | sort)
    expect "tilloro status $prefix" "$expected"
else
    echo "note: tilloro list found nothing here; address prefixes not tried"
fi

dir=$(mktemp -d)
touch "$dir/receipt-one.bin" "$dir/receipt-two.bin"
expect "tilloro send tcp://127.0.0.1 $dir/receipt-o" "$dir/receipt-one.bin"
expect "tilloro send --driver $dir/receipt-t" "$dir/receipt-two.bin"
expect "tilloro print -p 58mm tcp://127.0.0.1 $dir/receipt-o" "$dir/receipt-one.bin"
expect "tilloro print --preview-only --preview $dir $dir/receipt-t" "$dir/receipt-two.bin"
rm -r "$dir"

[ $failures -eq 0 ] && echo "all completions as expected"
exit $failures
