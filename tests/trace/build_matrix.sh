#!/bin/sh
# Builds the library with gcc and clang at -O0, -O2, -O3 and -O2 -march=native
# and checks every build against the gcc -O2 one (DRIVER_DIR) on the
# conformance vectors and on a longer trace.
#   build_matrix.sh DRIVER_DIR [TRACE_ARGS...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
driver=$1
shift
libs=""
for compiler in gcc clang; do
  case $compiler in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
  esac
  for flags in "-O0" "-O2" "-O3" "-O2 -march=native"; do
    name=$compiler$(echo "$flags" | tr -d ' =')
    dir=$root/build/matrix/$name
    echo "== build $compiler $flags in $dir"
    cmake -S "$root" -B "$dir" -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx \
      -DCMAKE_BUILD_TYPE=Matrix -DCMAKE_C_FLAGS_MATRIX="$flags" -DCMAKE_CXX_FLAGS_MATRIX="$flags" \
      -DVARNEL_TESTS=OFF -DVARNEL_HOST=OFF >/dev/null
    cmake --build "$dir" --target Rizoro_dura -j "${JOBS:-2}" >/dev/null
    libs="$libs $dir/Rizoro_dura.so"
  done
done
if [ "$#" -eq 0 ]; then
  set -- --seed 20261220 --scenarios 200 --steps 50000
fi
sh "$here/check_build.sh" "$driver" $libs -- "$@"
