#!/usr/bin/env bash
# Lays out the runtime image's whole file tree in DEST (the build stage of deploy/Containerfile
# runs it): the programs, exactly the shared objects the dynamic loader maps for them (as ldd
# resolves them in the build stage, so the list follows the build, not a hand-kept list), the
# CA certificates, /etc/nsswitch.conf and the passwd/group entries of the user 65532. No shell,
# no package manager, no package database.
#
#   rootfs.sh DEST PROGRAM...
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: rootfs.sh DEST PROGRAM..." >&2
  exit 2
fi
dest="$1"
shift
if [ -e "$dest" ]; then
  echo "rootfs.sh: $dest exists already" >&2
  exit 1
fi
mkdir -p "$dest/usr/local/bin" "$dest/etc/ssl/certs"

# The loader looks for libraries under /lib and /lib64 as well as /usr: keep the build
# stage's merged /usr links so that every path ldd printed resolves the same way.
for link in /lib /lib64; do
  if [ -L "$link" ]; then
    cp -P "$link" "$dest$link"
    mkdir -p "$dest/$(readlink -f "$link")"
  fi
done

libraries=()
for program in "$@"; do
  install -m 0755 "$program" "$dest/usr/local/bin/$(basename "$program")"
  # ldd prints "soname => /path (0x...)" or "/path (0x...)" (the loader itself); the vDSO has
  # no path. A library it cannot resolve stops the build.
  listing="$(ldd "$program")"
  if grep -q 'not found' <<<"$listing"; then
    echo "rootfs.sh: $program: unresolved libraries:" >&2
    grep 'not found' <<<"$listing" >&2
    exit 1
  fi
  while read -r path; do
    libraries+=("$path")
  done < <(sed -nE 's#^\s*(\S+ => )?(/\S+) \(0x[0-9a-f]+\)$#\2#p' <<<"$listing")
done

# Each library under the name the loader asks for (its soname or the interpreter path), in the
# directory that name resolves to; the file is the target of the soname link.
declare -A seen=()
for path in "${libraries[@]}"; do
  dir="$(readlink -f "$(dirname "$path")")"
  target="$dest$dir/$(basename "$path")"
  if [ -n "${seen[$target]:-}" ]; then continue; fi
  seen[$target]=1
  mkdir -p "$dest$dir"
  cp -L --preserve=mode "$path" "$target"
done

# The task reaches the API server over TLS; a pod whose service-account CA cannot be read
# falls back to the system store.
cp -L /etc/ssl/certs/ca-certificates.crt "$dest/etc/ssl/certs/ca-certificates.crt"

# glibc's resolver and user lookups read these; both modules are built into libc.
cat >"$dest/etc/nsswitch.conf" <<'CONF'
passwd: files
group: files
shadow: files
hosts: files dns
networks: files
protocols: files
services: files
CONF
cat >"$dest/etc/passwd" <<'CONF'
root:x:0:0:root:/root:/sbin/nologin
nonroot:x:65532:65532:nonroot:/nonexistent:/sbin/nologin
CONF
cat >"$dest/etc/group" <<'CONF'
root:x:0:
nonroot:x:65532:
CONF

# The same dates in every build (the image layers carry them).
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  find "$dest" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
fi
echo "rootfs.sh: $(find "$dest" -type f | wc -l) files, ${#seen[@]} shared objects, $(du -sk "$dest" | cut -f1) KiB" >&2
