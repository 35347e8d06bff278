#!/bin/sh
# Writes the two release archives from the default and windows builds:
#   OUT/varnel-windows-x64.zip     varnel.exe, Rizoro_dura.dll, its import library
#                                  Rizoro_dura.lib and .def, the headers, fields.json,
#                                  the examples and the READMEs
#   OUT/varnel-linux-x64.tar.gz    the same for Linux: varnel, Rizoro_dura.so
#   package.sh SOURCE DEFAULT_BUILD WINDOWS_BUILD OUT
set -eu
source=$(cd "$1" && pwd) linux=$(cd "$2" && pwd) windows=$(cd "$3" && pwd)
mkdir -p "$4"
out=$(cd "$4" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

common() {  # the files both archives hold, into folder $1
  mkdir -p "$1/include/varnel"
  cp "$source/include/varnel/instance.h" "$source/include/varnel/field_table.h" \
     "$source/include/varnel/loop_map.h" "$1/include/varnel/"
  cp "$2/fields.json" "$1/include/varnel/"
  cp -R "$source/examples" "$1/examples"
  cp "$source/README.md" "$1/README.md"
  cp "$source/host/README.md" "$1/MANUAL.md"
}

w="$stage/varnel-windows-x64"
common "$w" "$windows"
x86_64-w64-mingw32-strip -o "$w/varnel.exe" "$windows/varnel.exe"
cp "$windows/Rizoro_dura.dll" "$windows/model/Rizoro_dura.lib" "$source/cmake/Rizoro_dura.def" "$w/"
rm -f "$out/varnel-windows-x64.zip"
(cd "$stage" && zip -q -r -X "$out/varnel-windows-x64.zip" varnel-windows-x64)

l="$stage/varnel-linux-x64"
common "$l" "$linux"
strip -o "$l/varnel" "$linux/varnel"
cp "$linux/Rizoro_dura.so" "$l/"
tar -C "$stage" --owner=0 --group=0 --sort=name -czf "$out/varnel-linux-x64.tar.gz" varnel-linux-x64

echo "written: $out/varnel-windows-x64.zip $out/varnel-linux-x64.tar.gz"
