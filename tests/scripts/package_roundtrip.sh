#!/usr/bin/env bash
# An asset written to a content package, deleted and installed again from it,
# as a user runs the commands against an installation's korvexutil and
# qeldaemon (default build/install; give another tree as $1). The binaries are
# copied into a scratch tree, so the installation's own user data is left
# alone. The output is diffed against package_roundtrip.expected.
set -u
here=$(cd "$(dirname "$0")" && pwd)
scratch=korvex-packages
# shellcheck source=common.sh
. "$here/common.sh"

mkdir -p fx/shed/art work
printf 'kuid <kuid:5:10>\nkind "scenery"\nusername "Shed"\n' > fx/shed/config.txt
printf 'mesh of the shed\n' > fx/shed/shed.pm
# The descriptor names an image the asset lacks: each install's texture
# conversion says so, and the install goes on.
printf 'Primary=shed.tga\n' > fx/shed/art/shed.texture.txt
: > fx/shed/empty.txt

{
  run installfrompath fx
  run createcdp shed.cdp '<kuid:5:10>'
  run delete '<kuid:5:10>'
  run status '<kuid:5:10>'
  run installcdp shed.cdp
  run status '<kuid:5:10>'
  echo "\$ ls -R UserData/local/kuid_5_10"
  (cd UserData/local/kuid_5_10 && ls -R)
  cmp fx/shed/shed.pm UserData/local/kuid_5_10/shed.pm && echo "shed.pm: the same"
  cmp fx/shed/art/shed.texture.txt UserData/local/kuid_5_10/art/shed.texture.txt && echo "shed.texture.txt: the same"

  # Paths are the user's: a relative package path is taken from where one stands.
  (cd work && run createcdp Shed.cdp 5:10)
  echo "\$ ls work"
  ls work
  run createcdp notes.txt '<kuid:5:10>'
  run createcdp bad.cdp '<kuid:5:10>' shed
  run createcdp missing.cdp '<kuid:5:11>'
  # Nothing is written after a refusal.
  echo "\$ ls bad.cdp missing.cdp"
  ls bad.cdp missing.cdp 2>&1 | sed 's/^ls: //'
  run installcdp nowhere.cdp
  run edit '<kuid:5:10>'
  run installcdp work/Shed.cdp
  run closeqeldaemon
} > actual.txt 2>&1

expect_output package_roundtrip
