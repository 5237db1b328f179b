#!/usr/bin/env bash
# The built libvornquix.so.0 is compatible with 0.1.0: the same functions and
# types, each 0.1.0 function at its symbol version (scripts/check-abi.sh).
# Status 77 (skipped) for a build without debug information.
# Usage: bash tests/scripts/library_abi.sh BUILD_DIR
set -euo pipefail
exec bash "$(dirname "$0")/../../scripts/check-abi.sh" "${1:?usage: library_abi.sh BUILD_DIR}"
