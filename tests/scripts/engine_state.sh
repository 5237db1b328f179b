#!/usr/bin/env bash
# The player and output libraries keep no process-wide state and depend one way.
set -euo pipefail
exec bash "$(dirname "$0")/../../scripts/check-state.sh" "$1"
