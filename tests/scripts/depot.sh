#!/usr/bin/env bash
# Installing from the download service, which our daemon serves from the
# installation's "depot" folder: two packages there, one asset needing the
# other. Runs against an installation's korvexutil and qeldaemon (default
# build/install; give another tree as $1) in a scratch tree; the output is
# diffed against depot.expected.
set -u
here=$(cd "$(dirname "$0")" && pwd)
scratch=korvex-depot
# shellcheck source=common.sh
. "$here/common.sh"

mkdir -p fx/shed fx/roof depot
printf 'kuid <kuid:5:10>\nkind "scenery"\nusername "Shed"\nkuid-table {\n  0 <kuid:5:20>\n}\n' > fx/shed/config.txt
printf 'mesh of the shed\n' > fx/shed/shed.pm
printf 'kuid <kuid:5:20>\nkind "mesh"\nusername "Roof"\n' > fx/roof/config.txt
printf 'mesh of the roof\n' > fx/roof/roof.pm

{
  # The depot's two packages, made from assets that are then deleted.
  run installfrompath fx
  run createcdp depot/shed.cdp '<kuid:5:10>'
  run createcdp depot/roof.cdp '<kuid:5:20>'
  run delete '<kuid:5:10>'
  run delete '<kuid:5:20>'
  echo "\$ ls depot"
  ls depot

  # The shed comes from the depot, and the roof it needs with it.
  run installfromdpx '<kuid:5:10>'
  run status '<kuid:5:10>'
  run status '<kuid:5:20>'
  # Installed already: nothing is fetched.
  run installfromdpx '<kuid:5:10>'
  # An asset nobody knows counts as installed: no search runs.
  run installfromdpx '<kuid:5:99>'
  run installfromdpx shed
  run closeqeldaemon
} > actual.txt 2>&1

expect_output depot
