#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
# As root it runs apt-get itself; otherwise it prints the command to run.
set -eu
# What the default build needs; `make test` adds the cross toolchain, wine,
# clang, valgrind and the browser as arguments.
packages="cmake make g++ clang-format libgtest-dev libgmock-dev libbenchmark-dev libmpfr-dev
libcli11-dev libtomlplusplus-dev libfmt-dev nlohmann-json3-dev libsamplerate0-dev libjs-chart.js"
# The Python package's extension module.
packages="$packages pybind11-dev python3-pybind11 python3-dev"
[ "$#" -gt 0 ] && packages="$packages $*"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing:$missing"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
else
  echo "missing packages; run as root:"
  echo "  apt-get update && apt-get install -y$missing"
  exit 1
fi
