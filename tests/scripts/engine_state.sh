#!/usr/bin/env bash
# No library of src/ keeps process-wide state (but its allow-list), and the player and output depend one way.
set -euo pipefail
exec bash "$(dirname "$0")/../../scripts/check-state.sh" "$1"
