#!/usr/bin/env bash
# Sets up the machine, builds, and runs the command-line demo: it lists the products whose
# driver plug-ins are installed beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DKVLAB_BUILD_TESTS=OFF
build/bin/kvdemo
