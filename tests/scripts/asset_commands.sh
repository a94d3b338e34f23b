#!/usr/bin/env bash
# The asset commands as a user runs them, against an installation's
# korvexutil and qeldaemon (default build/install; give another tree as $1).
# The binaries are copied into a scratch tree, so the installation's own
# user data is left alone. The output is diffed against asset_commands.expected.
set -u
here=$(cd "$(dirname "$0")" && pwd)
scratch=korvex-assets
# shellcheck source=common.sh
. "$here/common.sh"

mkdir -p fx/scenery1
printf 'kuid <kuid:5:10>\nkind "scenery"\nusername "Shed"\n' > fx/scenery1/config.txt

{
  run installfrompath fx
  run status '<kuid:5:10>'
  run edit '<kuid:5:10>'
  run status '<kuid:5:10>'
  printf 'kuid <kuid:5:10>\nkind "scenery"\nusername "Red Shed"\n' > UserData/editing/kuid_5_10/config.txt
  run commit '<kuid:5:10>'
  run printconfig '<kuid:5:10>' | tr -d '\r'
  run status '<kuid:5:10>'
  run revert '<kuid:5:10>'
  run delete '<kuid:5:10>'
  run status '<kuid:5:10>'
  run edit 5:10
  run generatekuid
  run generatekuid

  # A folder holding config.txt and sub-asset folders is one asset.
  mkdir -p top/inner
  printf 'kuid <kuid:5:20>\nkind "scenery"\n' > top/config.txt
  printf 'kuid <kuid:5:21>\nkind "scenery"\n' > top/inner/config.txt
  run installfrompath top
  run status '<kuid:5:21>'
  mkdir empty
  run installfrompath empty
  mkdir -p loop/a
  ln -s .. loop/a/up
  run installfrompath loop

  # A generator stored by an earlier run.
  run closeqeldaemon
  store_sql \
    "insert or replace into settings values('kuid-generator', 'base-kuid', '<kuid:1234:1000>')"
  run generatekuid
  run closeqeldaemon
} > actual.txt 2>&1

expect_output asset_commands
