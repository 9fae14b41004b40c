#!/usr/bin/env bash
# Installs every Debian package (and the npm TypeScript compiler) that the build,
# the service and the tests need. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build lld pkg-config git ca-certificates ccache
  protobuf-compiler libprotobuf-dev protobuf-compiler-grpc libgrpc++-dev libgrpc-dev
  libsqlite3-dev sqlite3 libcpp-httplib-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libssl-dev openssl zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  util-linux iproute2 curl wrk
)
# Only what is missing, so that a run on a machine that has everything
# neither waits for apt-get update nor says it installs.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "installed" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
# Node.js and npm run the TypeScript compiler. Some machines carry a Node.js
# build that bundles npm (Debian's separate npm package then conflicts).
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps.sh: installing ${#missing[@]} missing Debian packages (a few minutes on a machine" \
    "without them): ${missing[*]}" >&2
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The TypeScript compiler checks the output of the `-ts` mode in the tests.
if [ ! -x tools/tsc/node_modules/.bin/tsc ]; then
  echo "install-deps.sh: installing the TypeScript compiler from npm" >&2
  mkdir -p tools/tsc
  (cd tools/tsc && npm install --no-audit --no-fund --silent --prefix . typescript@5 >/dev/null)
fi
