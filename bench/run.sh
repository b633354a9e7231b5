#!/usr/bin/env bash
# Measures quarn side by side with what a user would use otherwise, in one run,
# and prints the median ratios (below 1 means quarn is faster).
#
#   bench/run.sh [CASE]...       (scratch folder: build-bench/, about 1.2 GB, and
#                                 12 GB more for the collection cases)
#
# With case names, only those cases run.
#
# big      4 members of 64 MiB   quarn  vs  cat library > one-file (one copy_file_range)
# many     20000 x 200 bytes     quarn  vs  tar -xf of the same 20000 files, both into fresh folders
# typical  296 members, 800 KB   quarn  vs  tar -xf of the same files, both into fresh folders
# fresh    typical, into a fresh folder   quarn  vs  a loop that only creates, writes and
#          closes each file (bench/write_loop.cpp): the floor of writing them
# rerun    typical with real names, over its own complete output  vs  the same into a fresh folder
# disk     a full 1541 disk: 83 members of 8 blocks   quarn -D image  vs  cat library > one-file
# disk81   a full 1581 disk: 79 members of 40 blocks   quarn -D image.d81  vs  cat library > one-file
# batch    200 libraries of 30 members   quarn -q -d out *.lbr  vs  the shell loop
#          that does the same with the one-argument form (mkdir, cd, quarn per library)
# json     typical: quarn -l --json (every member's CRC32, MD5 and SHA-1)  vs  quarn -l
#          and sha1sum over the member files, one after the other
# memory   peak resident size, big library against a one-member library
# fresh20k many, into a fresh folder   quarn  vs  the write loop on the same 20000 files
# instructions   user-space instructions per member on fresh20k (callgrind: the same
#          count on a loaded machine)
# collection   10000 libraries of 1-60 members of 64 B-16 KiB   quarn -q -d out lib/*.lbr
#          vs  a program that makes the same folders and files from memory on 8 threads
#          (write_loop --collection)
# collection-tar   the same  vs  tar -xf of the same files, both into fresh folders
# scale    the collection's first 1000 libraries against all 10000: time per library
# dat      the collection's catalogue, quarn --dat lib/*.lbr  vs  rhash --crc32 --md5 --sha1
#          over the same files (goal <= 1.0)
# check    the collection checked against a catalogue of 150,000 entries (its own 10,000
#          and 140,000 more), quarn --check  vs  quarn --dat of the same (goal <= 1.2)
# checkmem peak resident size of that check over no download, the collection's 10,000,
#          and a folder of 30,000 (7.2 GB more): it follows the catalogue, not the folder
# batchmem peak resident size of quarn -t --json over 48 libraries of 32767 members
# arc      an ARC of 40 members, 2 MB unpacked, LZW  vs  cbmconvert -a -N (goal <= 0.5)
# lynx     a 2 MB Lynx archive  vs  cbmconvert -l -N (goal <= 1.0: both are bound by
#          creating the files, as cp of the same files is)
# lynxmem  peak resident size dissolving a 16 MB Lynx archive, against a one-member library
# nested   typical, which holds no container: quarn -x -n -d  vs  quarn -n -d, both into
#          fresh folders
# nested-disk   disk: quarn -x -D image  vs  quarn -D image
# read-d64 a full 1541 image of 144 files  quarn -n -d  vs  cbmconvert -N -d, both into
#          fresh folders (goal <= 1.0: both are bound by creating the files)
# d64-d81  the same image onto a 1581 image  quarn -D  vs  cbmconvert -D8 (goal <= 0.8: one
#          file written, the work is the tools' own)
# d81mem   peak resident size dissolving a full 1581 image, against a one-member library
#          (goal: growth <= 1.5 MiB)
# d64gz    read-d64's image gzipped, quarn -n -d  vs  the same of the image itself (goal <= 1.1)
# zip      a zip of 50 libraries (deflated), quarn -x -n -d  vs  unzip -q into a fresh folder
#          followed by quarn -n -d over the unzipped libraries (goal <= 1.0)
# g64      read-d64's disk as a .g64 (cc1541 -g), quarn -n -d  vs  the same of the .d64 (goal
#          <= 1.5: decoding 35 tracks of GCR costs little beside writing 144 files)
# zipcode  read-d64's disk as a ZipCode pack (disk2zip), quarn -D x.d64  vs  zip2disk (goal
#          <= 1.0); zipcode-floor: quarn -D x.d64 of the .d64 itself  vs  zip2disk, what
#          quarn takes to write that disk with no pack to read
# page     the page (build-web/page, made by the web preset): from the start of its
#          loading to a small download's listing, in headless chromium, and its size
#          (goals: <= 1 s, <= 1.5 MB)
#
# It needs hyperfine, GNU time and python3; when the first two are missing it
# says so and installs them with apt-get (as root, or say sudo bench/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cases=("$@")

if ! command -v hyperfine >/dev/null || [ ! -x /usr/bin/time ] || ! command -v rhash >/dev/null; then
  echo "bench/run.sh: installing hyperfine, time and rhash with apt-get" >&2
  apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hyperfine time rhash >/dev/null
fi

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target quarn make_bench_library write_loop >/dev/null
# QUARN_BENCH_BINARY measures another build (an earlier release) on the
# same cases, for figures before and after a change.
quarn=${QUARN_BENCH_BINARY:-$root/build/quarn}
make=$root/build/tests/make_bench_library
write_loop=$root/build/tests/write_loop

scratch=${BENCH_DIR:-$root/build-bench}
rm -rf "$scratch" && mkdir -p "$scratch"
cd "$scratch"
"$make" big.lbr 4 $((64 << 20))
"$make" many.lbr 20000 200
"$make" typical.lbr 296 2700 --varied
"$make" one.lbr 1 1000
"$make" disk.lbr 83 2032
"$make" disk81.lbr 79 10160
mkdir -p batch
for number in $(seq 1 200); do "$make" "batch/lib$number.lbr" 30 1000 --varied; done

# The tar archives hold exactly the member files quarn writes.
for name in many typical; do
  mkdir -p "ref-$name" "quarn-$name" "tar-$name"
  (cd "ref-$name" && "$quarn" "../$name.lbr" >/dev/null && rm lbrfile.lst &&
    ls | sort -t. -k2n | tar -cf "../$name.tar" -T -)
done
mkdir -p quarn-big cat-big quarn-disk cat-disk

# The machine's speed drifts over a run: each case is measured in three rounds
# of hyperfine, the two commands in turn first, and the median ratio is kept.
wanted() { [ ${#cases[@]} = 0 ] || [[ " ${cases[*]} " == *" $1 "* ]]; }
bench() { # name, quarn command, other tool, its command, [command run before each run], [runs], [goal]
  wanted "$1" || return 0
  local runs=${6:-20} warmup=3
  [ "$runs" -lt 20 ] && warmup=1
  for round in 1 2 3; do
    if [ $((round % 2)) = 1 ]; then
      first=("quarn $1" "$2") second=("$3" "$4")
    else
      first=("$3" "$4") second=("quarn $1" "$2")
    fi
    hyperfine --warmup "$warmup" --min-runs "$runs" ${5:+--prepare "$5"} --export-json "$1-$round.json" \
      --command-name "${first[0]}" "${first[1]}" \
      --command-name "${second[0]}" "${second[1]}" >/dev/null 2>>hyperfine-warnings.txt
  done
  python3 - "$1" "$3" "${7:-}" <<'PY'
import json, sys
name, other, goal = sys.argv[1], sys.argv[2], sys.argv[3]
rounds = []
for round in (1, 2, 3):
    results = {r["command"]: r["median"] for r in json.load(open(f"{name}-{round}.json"))["results"]}
    rounds.append((results[f"quarn {name}"], results[other]))
ours, theirs = sorted(rounds, key=lambda pair: pair[0] / pair[1])[1]  # the median round
verdict = ""
if goal:
    verdict = f"  goal <= {goal}: " + ("met" if ours / theirs <= float(goal) else "NOT MET")
print(f"{name:>8}: quarn {ours * 1000:8.1f} ms   {other} {theirs * 1000:8.1f} ms   "
      f"ratio {ours / theirs:.2f}  (rounds: {', '.join(f'{a / b:.2f}' for a, b in rounds)}){verdict}")
PY
}

# 256 MiB of dirty pages from one run would still be written back during the
# next: each big run starts with everything on disk, for both commands alike.
# A re-run over identical files writes nothing, so every writing case starts
# without the earlier output, removed before the clock starts: removing 256 MiB
# that is already on disk takes longer than writing it anew, the same for both.
bench big "cd quarn-big && $quarn ../big.lbr >/dev/null" \
  cat "cd cat-big && cat ../big.lbr > one-file" \
  "rm -f $scratch/quarn-big/lbrfile.* $scratch/cat-big/one-file && sync"
# Each run starts with nothing of an earlier run still to be written back.
gone() { echo "rm -rf $scratch/$1 $scratch/$2 && sync"; }
fresh_folders() { echo "rm -rf $scratch/$1 $scratch/$2 && mkdir $scratch/$1 $scratch/$2 && sync"; }
bench many "cd quarn-many && $quarn ../many.lbr >/dev/null" tar "cd tar-many && tar -xf ../many.tar" \
  "$(fresh_folders quarn-many tar-many)"
bench typical "cd quarn-typical && $quarn ../typical.lbr >/dev/null" \
  tar "cd tar-typical && tar -xf ../typical.tar" "$(fresh_folders quarn-typical tar-typical)"
bench fresh "cd quarn-fresh && $quarn ../typical.lbr >/dev/null" \
  "write loop" "cd loop-fresh && $write_loop 296 2700 --varied" \
  "$(fresh_folders quarn-fresh loop-fresh)"
"$quarn" -q -n -d rerun-out typical.lbr
bench rerun "$quarn -q -n -d rerun-out typical.lbr" \
  "fresh run" "$quarn -q -n -d fresh-out typical.lbr" "rm -rf $scratch/fresh-out"
bench disk "cd quarn-disk && $quarn -q -D disk.d64 ../disk.lbr" \
  cat "cd cat-disk && cat ../disk.lbr > one-file" \
  "rm -f $scratch/quarn-disk/disk.d64 $scratch/quarn-disk/disk.lst $scratch/cat-disk/one-file"
bench disk81 "cd quarn-disk && $quarn -q -D disk.d81 ../disk81.lbr" \
  cat "cd cat-disk && cat ../disk81.lbr > one-file" \
  "rm -f $scratch/quarn-disk/disk.d81 $scratch/quarn-disk/disk.lst $scratch/cat-disk/one-file"

bench json "$quarn -l --json typical.lbr >/dev/null" "list and sha1sum" \
  "$quarn -l typical.lbr >/dev/null && sha1sum ref-typical/lbrfile.* >/dev/null"

# The loop a user writes without --directory: a folder per library, a shell
# and a quarn for each. Both re-run over their own earlier outputs.
cat >batch-loop.sh <<LOOP
cd $scratch/batch && for f in *.lbr; do
  mkdir -p "../loop/\${f%.lbr}" && (cd "../loop/\${f%.lbr}" && $quarn "../../batch/\$f" >/dev/null)
done
LOOP
# Both start from fresh output folders, as a user unpacking downloads does.
bench batch "cd batch && $quarn -q -d ../out *.lbr" "shell loop" "bash batch-loop.sh" \
  "rm -rf $scratch/out $scratch/loop"

bench fresh20k "cd quarn-many && $quarn ../many.lbr >/dev/null" \
  "write loop" "cd loop-many && $write_loop 20000 200" "$(fresh_folders quarn-many loop-many)"

if wanted instructions; then
  if command -v valgrind >/dev/null; then
    rm -rf counted && mkdir counted
    (cd counted && valgrind --tool=callgrind --callgrind-out-file=../callgrind.out \
      "$quarn" ../many.lbr >/dev/null 2>../callgrind.txt)
    total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' callgrind.txt)
    echo "instructions: $total in all, $((total / 20000)) per member (fresh20k, user space)"
  else
    echo "instructions: valgrind is not installed"
  fi
fi

# Other archives against cbmconvert, both into fresh folders: an ARC of 40
# members (2 MB unpacked, 1.2 MB LZW-crunched) and a 2 MB Lynx archive
# that cbmconvert itself writes.
if wanted arc || wanted lynx || wanted lynxmem; then
  "$make" --arc bench.arc
  rm -rf lynx-in && mkdir lynx-in
  for number in $(seq 1 8); do head -c $((256 * 1024)) big.lbr >"lynx-in/part$number.prg"; done
  (cd lynx-in && cbmconvert -v0 -n -L ../bench.lnx part*.prg)
fi
bench arc "$quarn -q -n -d $scratch/arc-q bench.arc" cbmconvert \
  "cd arc-c && cbmconvert -v0 -a -N ../bench.arc" "$(fresh_folders arc-q arc-c)" 20 0.5
bench lynx "$quarn -q -n -d $scratch/lynx-q bench.lnx" cbmconvert \
  "cd lynx-c && cbmconvert -v0 -l -N ../bench.lnx" "$(fresh_folders lynx-q lynx-c)" 20 1.0
if wanted lynxmem; then
  rm -rf lynx-in && mkdir lynx-in
  for number in $(seq 1 64); do head -c $((256 * 1024)) big.lbr >"lynx-in/part$number.prg"; done
  (cd lynx-in && cbmconvert -v0 -n -L ../big.lnx part*.prg)
  rm -rf lynxmem-out
  lynx_kb=$(/usr/bin/time -f %M "$quarn" -q -n -d lynxmem-out big.lnx 2>&1 | tail -n 1)
  one_kb=$( (mkdir -p memory-one && cd memory-one && /usr/bin/time -f %M "$quarn" ../one.lbr 2>&1 >/dev/null) | tail -n 1)
  echo " lynxmem: 16 MB Lynx ${lynx_kb} KiB, one-member library ${one_kb} KiB, growth $((lynx_kb - one_kb)) KiB"
fi

# What --nested costs where there is nothing nested: a look at each member's first bytes.
bench nested "$quarn -q -x -n -d $scratch/nested-x typical.lbr" "without -x" \
  "$quarn -q -n -d $scratch/nested-p typical.lbr" "$(gone nested-x nested-p)"
bench nested-disk "$quarn -q -x -D $scratch/nested-x/disk.d64 disk.lbr" "without -x" \
  "$quarn -q -D $scratch/nested-p/disk.d64 disk.lbr" \
  "$(gone nested-x nested-p) && mkdir $scratch/nested-x $scratch/nested-p"

# Disk images read: a full 1541 disk of 144 files and a full 1581 disk, both
# written by quarn from libraries.
if wanted read-d64 || wanted d64-d81 || wanted d81mem || wanted d64gz || wanted g64 ||
  wanted zipcode || wanted zipcode-floor; then
  "$make" d144.lbr 144 1000
  rm -f d144.d64 d144.lst disk81.d81 disk81.lst
  "$quarn" -q -D d144.d64 d144.lbr && "$quarn" -q -D disk81.d81 disk81.lbr
  gzip -9 -c d144.d64 >d144.d64.gz
  # cc1541 writes a .g64 of an image it is given, leaving the image as it is.
  cp d144.d64 g64-source.d64 && cc1541 -g d144.g64 g64-source.d64 >/dev/null
  rm -rf pack && mkdir pack && disk2zip d144.d64 pack/d144 >/dev/null
fi
bench read-d64 "$quarn -q -n -d $scratch/read-q d144.d64" cbmconvert \
  "cd read-c && cbmconvert -v0 -N -d ../d144.d64" "$(fresh_folders read-q read-c)" 40 1.0
bench d64-d81 "$quarn -q -D $scratch/conv-q/x.d81 d144.d64" cbmconvert \
  "cd conv-c && cbmconvert -v0 -D8 x.d81 -d ../d144.d64" "$(fresh_folders conv-q conv-c)" 40 0.8
bench d64gz "$quarn -q -n -d $scratch/gz-q d144.d64.gz" "the image itself" \
  "$quarn -q -n -d $scratch/gz-p d144.d64" "$(gone gz-q gz-p)" 40 1.1
bench g64 "$quarn -q -n -d $scratch/g64-q d144.g64" "the .d64" \
  "$quarn -q -n -d $scratch/g64-d d144.d64" "$(gone g64-q g64-d)" 40 1.5
bench zipcode "$quarn -q -D $scratch/zc-q/x.d64 pack/1!d144" zip2disk \
  "zip2disk pack/d144 $scratch/zc-z/x.d64" "$(fresh_folders zc-q zc-z)" 40 1.0
bench zipcode-floor "$quarn -q -D $scratch/zf-q/x.d64 d144.d64" zip2disk \
  "zip2disk pack/d144 $scratch/zf-z/x.d64" "$(fresh_folders zf-q zf-z)" 40
if wanted zip; then
  rm -rf zip-in && mkdir zip-in
  for number in $(seq 1 50); do "$make" "zip-in/lib$number.lbr" 30 1000 --varied; done
  rm -f bench.zip && (cd zip-in && zip -q -9 ../bench.zip ./*.lbr)
fi
bench zip "$quarn -q -x -n -d $scratch/zip-q bench.zip" "unzip and quarn" \
  "mkdir $scratch/zip-u && cd $scratch/zip-u && unzip -q ../bench.zip && $quarn -q -n -d ../zip-uq ./*.lbr" \
  "rm -rf $scratch/zip-q $scratch/zip-u $scratch/zip-uq && sync" 20 1.0
if wanted d81mem; then
  rm -rf d81mem-out
  d81_kb=$(/usr/bin/time -f %M "$quarn" -q -n -d d81mem-out disk81.d81 2>&1 | tail -n 1)
  one_kb=$( (mkdir -p memory-one && cd memory-one && /usr/bin/time -f %M "$quarn" ../one.lbr 2>&1 >/dev/null) | tail -n 1)
  growth=$((d81_kb - one_kb))
  echo "  d81mem: full 1581 image ${d81_kb} KiB, one-member library ${one_kb} KiB," \
    "growth ${growth} KiB  goal <= 1536: $([ "$growth" -le 1536 ] && echo met || echo NOT MET)"
fi

if wanted collection || wanted collection-tar || wanted scale || wanted dat || wanted check ||
  wanted checkmem; then
  rm -rf lib && mkdir lib
  "$make" --collection lib 10000
  # Arguments in the libraries' order, so that the first 1000 are a part of all 10000.
  for number in $(seq 1 10000); do echo "lib/lib$number.lbr"; done >all.txt
  head -n 1000 all.txt >first1000.txt
  rm -rf ref-collection && "$quarn" -q -d ref-collection $(cat all.txt)
  tar -cf collection.tar -C ref-collection .
  rm -rf ref-collection
fi
bench collection "$quarn -q -d out-q \$(cat all.txt)" "write loop (8 threads)" \
  "$write_loop --collection out-w 10000" "$(gone out-q out-w)" 3
bench collection-tar "$quarn -q -d out-q \$(cat all.txt)" tar \
  "mkdir out-t && tar -xf collection.tar -C out-t" "$(gone out-q out-t)" 3
bench dat "$quarn --dat \$(cat all.txt) >/dev/null" rhash \
  "rhash --crc32 --md5 --sha1 \$(cat all.txt) >/dev/null" "" 3 1.0
if wanted check || wanted checkmem; then
  # The collection's own catalogue and 140,000 entries of other titles, as a
  # TOSEC set lists far more than one folder holds.
  "$quarn" --dat=collection.dat $(cat all.txt)
  python3 - collection.dat big.dat 140000 <<'PY'
import random, sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr
source, target, others = sys.argv[1], sys.argv[2], int(sys.argv[3])
random.seed(42)
with open(target, 'w', encoding='utf-8') as dat:
    dat.write('<?xml version="1.0" encoding="UTF-8"?>\n<datafile>\n'
              '\t<header>\n\t\t<name>Big</name>\n\t</header>\n')
    for game in ET.parse(source).getroot().iter('game'):
        dat.write('\t<game name=%s>\n' % quoteattr(game.get('name')))
        for rom in game.iter('rom'):
            dat.write('\t\t<rom name=%s size="%s" crc="%s" md5="%s" sha1="%s"/>\n' % (
                quoteattr(rom.get('name')), rom.get('size'), rom.get('crc'), rom.get('md5'),
                rom.get('sha1')))
        dat.write('\t</game>\n')
    for number in range(others):
        title = 'Other Title %d (19%02d)(Publisher %d)' % (number, number % 100, number % 997)
        dat.write('\t<game name="%s">\n\t\t<rom name="%s.d64" size="%d" crc="%08x" md5="%032x" '
                  'sha1="%040x"/>\n\t</game>\n' % (
                      title, title, random.randrange(1, 1 << 20), random.getrandbits(32),
                      random.getrandbits(128), random.getrandbits(160)))
    dat.write('</datafile>\n')
PY
fi
# A check of a set not had whole exits 1, which hyperfine would take for a failure.
bench check "$quarn --check=big.dat \$(cat all.txt) >/dev/null || true" "quarn --dat" \
  "$quarn --dat \$(cat all.txt) >/dev/null" "" 3 1.2
if wanted checkmem; then
  rm -rf lib30k none && mkdir lib30k none
  "$make" --collection lib30k 30000
  check_kb() { { /usr/bin/time -f %M "$quarn" -q --check=big.dat "$@" 2>&1 >/dev/null || true; } | tail -n 1; }
  none_kb=$(check_kb none)
  ten_kb=$(check_kb $(cat all.txt))
  thirty_kb=$(check_kb lib30k)
  echo "checkmem: 150,000 entries over no download ${none_kb} KiB, 10,000 downloads ${ten_kb} KiB," \
    "30,000 downloads ${thirty_kb} KiB"
  rm -rf lib30k none
fi
if wanted scale; then
  hyperfine --warmup 1 --min-runs 5 --prepare "$(gone out-1 out-10)" --export-json scale.json \
    --command-name 1000 "$quarn -q -d out-1 \$(cat first1000.txt)" \
    --command-name 10000 "$quarn -q -d out-10 \$(cat all.txt)" >/dev/null 2>>hyperfine-warnings.txt
  python3 - <<'PY'
import json
results = {r["command"]: r["median"] for r in json.load(open("scale.json"))["results"]}
small, large = results["1000"] / 1000, results["10000"] / 10000
print(f"   scale: {small * 1e6:.0f} us a library at 1000, {large * 1e6:.0f} us at 10000, "
      f"ratio {large / small:.2f}")
PY
  rm -rf out-1 out-10
fi
rm -rf out-q out-w out-t

if wanted batchmem; then
  rm -rf declared && mkdir declared
  for number in $(seq 1 48); do "$make" "declared/lib$number.lbr" 32767 1; done
  batch_kb=$(/usr/bin/time -f %M "$quarn" -t --json declared/*.lbr 2>&1 >/dev/null | tail -n 1)
  echo "batchmem: 48 libraries of 32767 members, -t --json: ${batch_kb} KiB"
fi

if wanted page; then
  if [ -f "$root/build-web/page/worker-source.js" ]; then
    node "$root/bench/page_ready.js" "$root/build-web/page" "$root/examples/sample.lbr"
  else
    echo "    page: build the page first (npm ci --prefix web && cmake --preset web && cmake --build --preset web)"
  fi
fi

wanted memory || exit 0
peak_kb() { (cd "$1" && /usr/bin/time -f %M "$quarn" "$2" 2>&1 >/dev/null | tail -n 1); }
mkdir -p memory-one
rm -f quarn-big/lbrfile.*
big_kb=$(peak_kb quarn-big ../big.lbr)
one_kb=$(peak_kb memory-one ../one.lbr)
disk_kb=$(cd quarn-disk && rm -f disk.d64 disk.lst &&
  /usr/bin/time -f %M "$quarn" -q -D disk.d64 ../disk.lbr 2>&1 | tail -n 1)
echo "  memory: big ${big_kb} KiB, one member ${one_kb} KiB, growth $((big_kb - one_kb)) KiB;" \
  "full disk image ${disk_kb} KiB"
