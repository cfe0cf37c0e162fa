#!/usr/bin/env bash
# Wine's environment for one Windows build tree: its own prefix
# (<tree>/wineprefix, made and set up on first use), the prefix's
# architecture from the tree's tools (win32 for i686, win64 for
# x86_64), no debug channels, no Mono or Gecko installer, and the null
# graphics driver, with which a headless Wine creates windows.
#
#   scripts/wine-env.sh build/windows ctest --test-dir build/windows -R 'Network\.'
#       runs one command in that environment;
#   . scripts/wine-env.sh build/windows
#       exports it into the calling shell (scripts/run-all-tests.sh does),
#       with wine_keeper and wine_keeper_end (below) to call.
#
# The tree must be configured (its CMakeCache.txt names its MinGW-w64 tools).

wine_environment() {  # <tree>
    local tree tools arch
    tree=$(cd "$1" && pwd) || return 1
    tools=$(sed -n 's/^CMAKE_AR:[A-Z]*=//p' "$tree/CMakeCache.txt" 2>/dev/null)
    case $tools in
        *i686-w64-mingw32*) arch=win32 ;;
        *x86_64-w64-mingw32*) arch=win64 ;;
        *) echo "wine-env.sh: $1 is not a configured Windows build tree" >&2; return 1 ;;
    esac
    export WINEPREFIX=$tree/wineprefix WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot --init >/dev/null 2>&1
        wineserver --wait
        # Wine processes started before the setting keep the old driver,
        # so the server is stopped once the setting is stored.
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
        wineserver --kill || true
        wineserver --wait || true
    fi
}

# The first Windows process of a Wine session starts the session's own
# processes (services.exe, explorer.exe, ...), and they inherit its
# standard output. A program that reads that output to its end (ctest, for
# each test and for each test list it asks a test program for) then waits
# until those processes end, about 3 s after the last Windows process of
# the session: each test list took that long, and the first test of a run,
# beside a test that keeps a process running, waited out its whole timeout.
# wine_keeper starts the session with Windows processes whose output goes
# nowhere: one that waits on a FIFO no one writes to, until
# wine_keeper_end, keeps the session up, and one that ends at once returns
# when the session has started (each new process waits for that), so that
# the session's processes are started by either of them, never by the
# command that follows.
wine_keeper_pid=
wine_keeper() {
    local fifo=$WINEPREFIX/keeper.fifo
    [ -p "$fifo" ] || { rm -f "$fifo"; mkfifo "$fifo"; }
    wine cmd /c pause <>"$fifo" >/dev/null 2>&1 &
    wine_keeper_pid=$!
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}
wine_keeper_end() {
    if [ -n "$wine_keeper_pid" ]; then kill "$wine_keeper_pid" 2>/dev/null || true; fi
    wine_keeper_pid=
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    [ $# -ge 2 ] || { echo "usage: $0 <windows build tree> <command> [args...]" >&2; exit 2; }
    wine_environment "$1"
    shift
    trap wine_keeper_end EXIT
    wine_keeper
    "$@"
else
    [ $# -ge 1 ] || { echo "usage: . scripts/wine-env.sh <windows build tree>" >&2; return 2; }
    wine_environment "$1"
fi
