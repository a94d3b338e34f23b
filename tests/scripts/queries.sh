#!/usr/bin/env bash
# Searching, authors, keywords and the import of an old consist list as a
# user runs them, against an installation's korvexutil and qeldaemon
# (default build/install; give another tree as $1). The binaries are copied
# into a scratch tree whose store is laid out as asset folders before the
# daemon first starts. The output is diffed against queries.expected.
set -u
here=$(cd "$(dirname "$0")" && pwd)
scratch=korvex-queries
# shellcheck source=common.sh
. "$here/common.sh"

asset() {  # folder, config lines
  mkdir -p "UserData/$1"
  printf '%s\n' "${@:2}" > "UserData/$1/config.txt"
}

asset local/kuid_101_1 'kuid <kuid:101:1>' 'kind "scenery"' 'username "House"' 'category-class "BH"'
asset local/kuid_102_2 'kuid <kuid:102:2>' 'kind "scenery"' 'username "Mill"' 'category-class "BI"'
asset local/kuid2_101_3_1 'kuid <kuid2:101:3:1>' 'kind "scenery"' 'username "Tree"'
asset local/kuid_102_4 'kuid <kuid:102:4>' 'kind "traincar"' 'username "Wagon"' 'category-class "AH"'
asset local/kuid_-3_5 'kuid <kuid:-3:5>' 'kind "consist"' 'username "Old Train"'
asset local/kuid_-2_9 'kuid <kuid:-2:9>' 'kind "scenery"' 'username "Shed"'
# Created, never committed: not local.
asset editing/kuid_101_6 'kuid <kuid:101:6>' 'kind "scenery"' 'username "Shop"' 'category-class "BC"'

mkdir -p work
cat > work/List.txt <<'LIST'
train-0
{
  name "Express"
  list
  {
    car-0 <kuid:102:4>
    num-0 12
    dir-0 1
    car-1 <kuid:101:11>
    car-2 <kuid:102:4>
  }
}
train-1
{
  name "old train"
  list
  {
    car-0 <kuid:102:4>
  }
}
train-2
{
  name "Goods"
  list
  {
    car-0 <kuid:101:11>
  }
}
train-4
{
  name "Never"
  list
  {
    car-0 <kuid:102:4>
  }
}
LIST
printf '<kuid:101:1> "red;brick"\n<kuid2:101:3:1> "green"\n' > KeywordsDump.dat

{
  run searchbycategory bd
  run searchbycategory -a bd
  run searchbycategory 'scen|cn'
  run searchbycategory xx
  run searchbycategory -a
  # User ids below -2 are named "Zelpo", -2 "unknown"; these authors have no names stored.
  run authors
  run backupkeywords
  tr -d '\r' < bin/KeywordsBackup.dat | sed 1d
  run importkeywords
  run backupkeywords after.dat
  tr -d '\r' < bin/after.dat | sed 1d
  (cd work && run importconsists List.txt)
  run searchbycategory cn
  tr -d '\r' < UserData/local/kuid_-2_1001/config.txt | sed 1d
  (cd work && run importconsists List.txt)
  run searchbycategory cn
  run importconsists
  run importconsists absent.txt
} > actual.txt 2>&1
expect_output queries
