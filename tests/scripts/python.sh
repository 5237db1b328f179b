#!/usr/bin/env bash
# The Python module of the build (python/vornquix, over the build's
# libvornquix.so.0) under pytest with Debian's python3: tests/python.
# Exit 77 (skipped) where pytest is not installed.
# Usage: bash tests/scripts/python.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: python.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# Debian's python3 where there is one, whatever else comes first on the PATH.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
[ -f "$build/python/vornquix/__init__.py" ] || { echo "python.sh: no Python module in $build/python" >&2; exit 1; }
"$python" -c "import pytest" 2>/dev/null ||
    { echo "python.sh: pytest is not installed for $python (bash scripts/setup.sh installs python3-pytest)"; exit 77; }
# Nothing is written into the source tree: no cache, no bytecode.
export PYTHONPATH="$build/python" VORNQUIX_BUILD_DIR="$build" PYTHONDONTWRITEBYTECODE=1
exec "$python" -m pytest -q -p no:cacheprovider "$source_dir/tests/python"
