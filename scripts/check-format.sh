#!/usr/bin/env bash
# Fails when a C or C++ source of the project strays from .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "check-format.sh: sources match .clang-format"
