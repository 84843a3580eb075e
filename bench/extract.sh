#!/usr/bin/env bash
# dolmer's job done with standard shell tools, for comparison: the offset
# table through od, one dd per piece, the report lines through printf.
# Handles the benchmark's well-formed containers; no failure handling.
set -u

for name in "$@"; do
  size=$(stat -c %s -- "$name")
  if ((size <= 48)); then
    echo "length too short!"
    continue
  fi
  read -r -d '' -a entries < <(od -An -v -tu4 --endian=big -N48 -- "$name")
  entries+=("$size")
  base=${name%%.*}
  for ((k = 1; k <= 12; k++)); do
    start=${entries[k - 1]}
    end=${entries[k]}
    printf 'cur : %05x next : %05x - length : %04x\n' "$start" "$end" $((end - start))
    printf -v piece '%s%02d.m' "$base" "$k"
    dd if="$name" of="$piece" bs=64K \
      iflag=skip_bytes,count_bytes skip="$start" count=$((end - start)) status=none
  done
done
