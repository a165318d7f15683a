#!/usr/bin/env bash
# The caption renderer embeds Source Code Pro Regular; Debian does not package
# it, so its TrueType file comes from the npm package into a git-ignored
# folder of the work tree, where the renderer's build picks it up.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix="$root/third_party/npm"
font="$prefix/node_modules/source-code-pro/TTF/SourceCodePro-Regular.ttf"

if [ -f "$font" ]; then
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  # Some Node.js builds carry npm themselves and conflict with Debian's npm
  # package, so the package is only installed when no npm is there at all.
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends npm
fi

mkdir -p "$prefix"
echo "install: source-code-pro font into $prefix"
npm install --prefix "$prefix" --no-audit --no-fund --no-save --loglevel=error source-code-pro@2

if [ ! -f "$font" ]; then
  echo "install: $font missing after npm install" >&2
  exit 1
fi
