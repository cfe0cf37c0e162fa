# Sourced by the packaging tests: a virtual printer on 127.0.0.1 that
# records each job in $record_dir, stopped when the script exits.
#   start_virtual_printer <virtual printer program> <record dir> [option...]   (sets $port)
#   expect_job <text>   one of the recorded jobs contains text
#   forget_jobs         removes the jobs recorded so far
#   newest_job          the file of the last job recorded
printer_pid=
stop_virtual_printer() {
    if [ -n "$printer_pid" ]; then
        kill "$printer_pid" 2>/dev/null || true
        wait "$printer_pid" 2>/dev/null || true
        printer_pid=
    fi
}
start_virtual_printer() {
    local program=$1
    record_dir=$2
    shift 2  # the rest: the virtual printer's own options (--paper-out, ...)
    mkdir -p "$record_dir"
    "$program" --port 0 --port-file "$record_dir/port" --record "$record_dir" --quiet "$@" \
        >"$record_dir/printer.log" 2>&1 &
    printer_pid=$!
    for _ in $(seq 100); do [ -s "$record_dir/port" ] && break; sleep 0.1; done
    port=$(cat "$record_dir/port")
}
expect_job() {
    # A job is recorded once its connection closes.
    for _ in $(seq 50); do
        grep -qsF "$1" "$record_dir"/job-*.bin && return 0
        sleep 0.1
    done
    echo "the virtual printer did not receive \"$1\"" >&2
    return 1
}
forget_jobs() { rm -f "$record_dir"/job-*.bin; }
newest_job() { find "$record_dir" -name 'job-*.bin' | sort | tail -1; }
