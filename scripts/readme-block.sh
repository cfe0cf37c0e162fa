#!/usr/bin/env bash
# Prints the code block of README.md (or of another Markdown file, such as
# one in docs/) that follows the line "<!-- NAME -->" (its lines between
# the ``` fences), so that the tests and the fresh stage run what the
# README and the docs tell a user to run, as written.
#
#   scripts/readme-block.sh NAME [FILE]       (FILE: README.md of the checkout)
set -euo pipefail
name=${1:?usage: $0 NAME [FILE]}
readme=${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/README.md}
awk -v marker="<!-- $name -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { done = 1; exit }
    found == 2 { print }
    END { if (!done) { print "block \"" marker "\" not found in " FILENAME > "/dev/stderr"; exit 1 } }
' "$readme"
