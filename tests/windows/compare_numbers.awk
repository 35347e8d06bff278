# Compares two CSV files field by field: text must match, numbers may differ
# by 1e-6 absolute or relative. Prints the first difference.
#   awk -v other=FILE -f compare_numbers.awk FILE
function number(s) { return s ~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/ }
function abs(x) { return x < 0 ? -x : x }
{
  if ((getline line < other) <= 0) { print other ": shorter, at line " NR; bad = 1; exit 1 }
  n = split($0, a, ","); m = split(line, b, ",")
  if (n != m) { print "line " NR ": " n " fields against " m; bad = 1; exit 1 }
  for (i = 1; i <= n; ++i) {
    if (a[i] == b[i]) continue
    if (number(a[i]) && number(b[i])) {
      d = abs(a[i] - b[i]); s = abs(a[i]) > abs(b[i]) ? abs(a[i]) : abs(b[i])
      if (d <= 1e-6 || d <= 1e-6 * s) { ++near; continue }
    }
    print "line " NR ", field " i ": " a[i] " against " b[i]; bad = 1; exit 1
  }
}
END {
  if (!bad && (getline line < other) > 0) { print other ": longer"; exit 1 }
  if (!bad) print FILENAME ": " near + 0 " number(s) differ within the tolerance"
}
