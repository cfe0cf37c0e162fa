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
#       exports it into the calling shell (scripts/run-all-tests.sh does).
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

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    [ $# -ge 2 ] || { echo "usage: $0 <windows build tree> <command> [args...]" >&2; exit 2; }
    wine_environment "$1"
    shift
    exec "$@"
else
    [ $# -ge 1 ] || { echo "usage: . scripts/wine-env.sh <windows build tree>" >&2; return 2; }
    wine_environment "$1"
fi
