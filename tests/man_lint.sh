#!/usr/bin/env bash
# Fails on any warning groff gives for a manual page.
# Usage: man_lint.sh PAGE...
set -euo pipefail
status=0
for page in "$@"; do
    warnings=$(groff -t -man -ww -z "$page" 2>&1) || status=1
    if [ -n "$warnings" ]; then
        printf '%s:\n%s\n' "$page" "$warnings"
        status=1
    fi
done
exit $status
