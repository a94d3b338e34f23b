# Sourced by the scenario scripts after they set $here (their folder) and
# $scratch (the name stem of their scratch tree). Checks the installation
# ($1, default build/install), copies its programs, data, script sources and
# script libraries into a scratch tree,
# enters it and defines run; on exit the daemon is closed and the tree removed.
install=${1:-$here/../../build/install}
for program in korvexutil qeldaemon; do
  if [ ! -x "$install/bin/$program" ]; then
    echo "no $install/bin/$program (cmake --install build --prefix build/install)" >&2
    exit 2
  fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/$scratch-XXXXXX")
trap 'bin/korvexutil closeqeldaemon >/dev/null 2>&1; rm -rf "$root"' EXIT
mkdir -p "$root/bin"
cp "$install/bin/korvexutil" "$install/bin/qeldaemon" "$install/bin/libkorvexnativeinterface.so" \
  "$install/bin/libkorvextexturetools.so" "$install/bin/libkorvexfonts.so" "$root/bin/"
for folder in data scripts libraries; do
  if [ -d "$install/$folder" ]; then cp -r "$install/$folder" "$root/"; fi
done
cd "$root" || exit 2

# SQL on the installation's store. The daemon closes its store just after it
# has closed its connections, so a moment after closeqeldaemon returns the
# store may still be locked: the query waits for the lock (up to 10 s).
store_sql() {
  sqlite3 -cmd ".timeout 10000" UserData/assets.tdx "$@"
}

# One command and its exit status, as the expected files show them; the
# scratch tree's path, which differs from run to run, shows as <root>.
run() {
  echo "\$ korvexutil $*"
  "$root/bin/korvexutil" "$@" | sed "s|$root|<root>|g"
  echo "exit ${PIPESTATUS[0]}"
}

# Compares the scenario's output (actual.txt) with its expected file; the
# script's exit status.
expect_output() {
  local name=$1
  if diff -u "$here/$name.expected" actual.txt; then
    echo "$name: as expected"
  else
    return 1
  fi
}
