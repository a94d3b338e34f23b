#!/usr/bin/env bash
# setlanguage, registeraccount, dpxdeleteall and listbuilds as a user runs
# them, against an installation's korvexutil and qeldaemon (default
# build/install; give another tree as $1). The binaries are copied into a
# scratch tree, so the installation's own user data is left alone. The output
# is diffed against settings.expected.
set -u
here=$(cd "$(dirname "$0")" && pwd)
scratch=korvex-settings
# shellcheck source=common.sh
. "$here/common.sh"

language() {
  store_sql "select value from settings where section='internet' and key='language'"
}

local_assets() {
  echo "local assets: $(find UserData/local -mindepth 1 -maxdepth 1 -name 'kuid*' | wc -l)"
}

mkdir -p fx/one fx/two
printf 'kuid <kuid:5:10>\nkind "scenery"\nusername "Shed"\n' > fx/one/config.txt
printf 'kuid <kuid:5:11>\nkind "scenery"\nusername "Barn"\n' > fx/two/config.txt

{
  run setlanguage
  run setlanguage SE
  run setlanguage FR
  run closeqeldaemon
  echo "language: $(language)"

  run registeraccount bob
  run registeraccount bob pw
  # The daemon gone between two commands of one batch: the read fails and
  # nothing is written.
  printf 'closeqeldaemon\nregisteraccount bob pw\n' > lines.txt
  run @lines.txt

  run installfrompath fx
  local_assets
  run dpxdeleteall
  local_assets
  run status '<kuid:5:10>'

  mkdir -p "My Folder"
  (cd "My Folder" && run listbuilds Builds.TXT)
  echo "Builds.TXT: $(cat "My Folder/Builds.TXT")"
  run listbuilds
  run listbuilds no/such/folder/builds.txt
  run closeqeldaemon
} > actual.txt 2>&1

expect_output settings
