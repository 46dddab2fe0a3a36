#!/usr/bin/env bash
# Builds the hook image and the vantrell-preflight image from deploy/Containerfile, with podman
# or docker (whichever is there and works), from the files of this checkout.
#
#   scripts/build-image.sh [--offline] [--save FILE] [--name REPO] [--jobs N] [--no-cache]
#
#   --offline    make the Debian base image here with mmdebstrap from the Debian archive
#                (no container registry needed); it is kept as localhost/vantrell-debian:RELEASE
#                and made again only when missing
#   --save FILE  write both images to FILE (a docker-archive tar; gzip when FILE ends in .gz),
#                for clusters that pull from nowhere
#   --name REPO  image names REPO:VERSION and REPO-preflight:VERSION (default: vantrell)
#   --jobs N     compile jobs in the build stage (default: the CPUs the build may use)
#   --no-cache   build every step again
#
# The commit and SOURCE_DATE_EPOCH (the last commit's date, unless set) are fixed from the
# checkout and passed to the build: builds of the same commit and SOURCE_DATE_EPOCH give a
# byte-identical binary. The image names, sizes and the programs' sha256 are printed at the end.
#
# Each workaround for the machine is applied only where its cause is found, and says so:
#   - crun refuses containers on hosts whose cgroups are hybrid (v1 and v2): runc is used;
#   - a sandbox that cannot grant the rlimits podman asks for (nofile 1048576, nproc up to
#     4194304): the container gets the limits this process has (nproc capped at pid_max);
#   - a container network that cannot reach the Debian archive while the host's can: the
#     build uses the host's network.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

offline=0 save="" name="vantrell" jobs="" no_cache=0
while [ $# -gt 0 ]; do
  case "$1" in
    --offline) offline=1 ;;
    --save) save="${2:?--save needs a file}"; shift ;;
    --save=*) save="${1#--save=}" ;;
    --name) name="${2:?--name needs a value}"; shift ;;
    --name=*) name="${1#--name=}" ;;
    --jobs) jobs="${2:?--jobs needs a value}"; shift ;;
    --jobs=*) jobs="${1#--jobs=}" ;;
    --no-cache) no_cache=1 ;;
    -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build-image.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$jobs" ] && ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "build-image.sh: --jobs needs a positive number: $jobs" >&2
  exit 2
fi
if ! [[ "$name" =~ ^[a-z0-9][a-z0-9._/:-]*$ ]] || [[ "$name" == *:*:* ]]; then
  echo "build-image.sh: not an image repository name: $name" >&2
  exit 2
fi

say() { echo "build-image.sh: $*" >&2; }
die() { say "$*"; exit 1; }

# --- the engine ---------------------------------------------------------------------------
engine=""
if command -v podman >/dev/null 2>&1; then
  engine=podman
elif command -v docker >/dev/null 2>&1; then
  # A docker client without a reachable engine cannot build.
  if docker info >/dev/null 2>&1; then
    engine=docker
  else
    die "docker is installed but its engine does not answer (docker info failed), and there is no podman; install podman (scripts/install-deps.sh)"
  fi
else
  die "neither podman nor docker is installed (scripts/install-deps.sh installs podman)"
fi

# --- what is built ------------------------------------------------------------------------
command -v git >/dev/null 2>&1 || die "git is needed to read the checkout"
git rev-parse --verify HEAD >/dev/null 2>&1 || die "not a git checkout with a commit: $(pwd)"
commit="$(git rev-parse --verify HEAD)"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct HEAD)"
fi
[[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH is not a number of seconds: $SOURCE_DATE_EPOCH"
version="$(sed -nE 's/^project\(vantrell VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || die "no project version in CMakeLists.txt"
hook_image="$name:$version"
preflight_image="$name-preflight:$version"
release="$(sed -nE 's/^ARG BASE=debian:([a-z]+)$/\1/p' deploy/Containerfile)"
[ -n "$release" ] || die "deploy/Containerfile names no Debian release (ARG BASE=debian:RELEASE)"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  say "warning: the tree has uncommitted changes; they are built, but the image names commit $commit"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The build context: the checkout's files (tracked and untracked ones not ignored), without
# build trees or the repository; the commit comes as a build argument.
mkdir "$work/context"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$work/context"

# --- the base -----------------------------------------------------------------------------
base="debian:$release"
if [ "$offline" -eq 1 ]; then
  base="localhost/vantrell-debian:$release"
  if ! $engine image inspect "$base" >/dev/null 2>&1; then
    command -v mmdebstrap >/dev/null 2>&1 || die "--offline needs mmdebstrap (scripts/install-deps.sh)"
    say "making $base with mmdebstrap from the Debian archive"
    hooks=()
    # mmdebstrap 1.x makes a split /usr unless its merged-usr hook runs (usrmerge would then
    # come in, and perl with it); later versions merge by themselves and ship no such hook.
    merged_usr=/usr/share/mmdebstrap/hooks/merged-usr
    if [ -d "$merged_usr" ]; then
      hooks+=(--hook-dir="$merged_usr")
      say "workaround: mmdebstrap's merged-usr hook ($merged_usr present)"
    fi
    # The tarball would otherwise carry this machine's resolver and host name and the apt
    # lists and caches.
    mmdebstrap --quiet --variant=apt "${hooks[@]}" \
      --customize-hook='rm -f "$1/etc/resolv.conf" "$1/etc/hostname"; rm -rf "$1"/var/lib/apt/lists/* "$1"/var/cache/apt/*' \
      "$release" "$work/base.tar" >&2 || die "mmdebstrap failed"
    $engine import --change 'CMD ["/bin/bash"]' "$work/base.tar" "$base" >/dev/null || die "cannot import the base"
    rm -f "$work/base.tar"
  fi
elif ! $engine image inspect "$base" >/dev/null 2>&1; then
  $engine pull "$base" >&2 || die "cannot pull $base (no registry reachable? try --offline)"
fi

# --- machine workarounds (podman only: a docker engine sets up its own containers) ----------
run_flags=()
build_flags=()
if [ "$engine" = podman ]; then
  probe() { podman run --rm "${run_flags[@]}" "$@" 2>&1; }
  # Each failure names one cause (crun and runc word them differently); the next try has its
  # workaround, until the container runs or the cause is none of these.
  runtime_set=0 limits_set=0
  while ! out="$(probe "$base" true)"; do
    if [ "$runtime_set" -eq 0 ] && grep -q 'cgroups in hybrid mode not supported' <<<"$out"; then
      command -v runc >/dev/null 2>&1 || die "crun refuses this host's hybrid cgroups and runc is not installed: $out"
      say "workaround: runc instead of crun (crun: cgroups in hybrid mode not supported)"
      run_flags+=(--runtime "$(command -v runc)")
      runtime_set=1
    elif [ "$limits_set" -eq 0 ] && grep -Eq 'error setting rlimit|setrlimit' <<<"$out"; then
      nofile="$(ulimit -Hn)"
      nproc="$(ulimit -Hu)"
      pid_max="$(cat /proc/sys/kernel/pid_max)"
      if [ "$nproc" = unlimited ] || [ "$nproc" -gt "$pid_max" ]; then nproc="$pid_max"; fi
      say "workaround: rlimits nofile=$nofile nproc=$nproc (this sandbox cannot grant podman's defaults: $(grep -Eo '(error setting rlimit|setrlimit)[^:]*' <<<"$out" | head -1))"
      run_flags+=(--ulimit "nofile=$nofile:$nofile" --ulimit "nproc=$nproc:$nproc")
      limits_set=1
    else
      die "podman cannot run a container here: $out"
    fi
  done
  # The Debian archive from inside a container, as the build stage's apt reaches it.
  archive_probe='set -e; for h in $(sed -nE "s#^(URIs:|deb) *(\[[^]]*\] *)?https?://([^/ ]+).*#\3#p" /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null | sort -u); do timeout 10 bash -c "exec 3<>/dev/tcp/$h/80"; done'
  if ! probe "$base" bash -c "$archive_probe" >/dev/null; then
    if probe --network host "$base" bash -c "$archive_probe" >/dev/null; then
      say "workaround: the build uses the host's network (the container network does not reach the Debian archive)"
      build_flags+=(--network host)
    else
      die "the Debian archive cannot be reached from a container, with or without the host's network"
    fi
  fi
  build_flags+=("${run_flags[@]}")
  # File dates and the creation date fixed too, so the same inputs give the same image.
  build_flags+=(--timestamp "$SOURCE_DATE_EPOCH")
fi

# --- build --------------------------------------------------------------------------------
args=(-f "$work/context/deploy/Containerfile"
      --build-arg "BASE=$base"
      --build-arg "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
      --build-arg "VANTRELL_GIT_COMMIT=$commit"
      --label "org.opencontainers.image.revision=$commit"
      --label "org.opencontainers.image.version=$version")
if [ -n "$jobs" ]; then args+=(--build-arg "JOBS=$jobs"); fi

start=$SECONDS
say "building $hook_image and $preflight_image with $engine (commit ${commit:0:12}, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
# The second build reuses the first one's build stage, --no-cache or not.
first_flags=()
if [ "$no_cache" -eq 1 ]; then first_flags+=(--no-cache); fi
$engine build "${build_flags[@]}" "${first_flags[@]}" "${args[@]}" --target hook -t "$hook_image" "$work/context" >&2 ||
  die "the build of $hook_image failed"
$engine build "${build_flags[@]}" "${args[@]}" --target preflight -t "$preflight_image" "$work/context" >&2 ||
  die "the build of $preflight_image failed"
say "built in $((SECONDS - start)) s"

# The programs' digests, read from the image without running it.
program_sha() {
  local cid
  cid="$($engine create "$1")"
  $engine cp "$cid:$2" - | tar -xOf - | sha256sum | cut -d' ' -f1
  $engine rm "$cid" >/dev/null
}
for image in "$hook_image" "$preflight_image"; do
  size="$($engine image inspect --format '{{.Size}}' "$image")"
  echo "$image: $((size / 1000)) kB"
done
echo "vantrell sha256 $(program_sha "$hook_image" /usr/local/bin/vantrell)"
echo "vantrell-preflight sha256 $(program_sha "$preflight_image" /usr/local/bin/vantrell-preflight)"

if [ -n "$save" ]; then
  tmp="$save.partial"
  if [ "$engine" = podman ]; then
    podman save --format docker-archive -m -o "$tmp.tar" "$hook_image" "$preflight_image" >&2
  else
    docker save -o "$tmp.tar" "$hook_image" "$preflight_image"
  fi
  case "$save" in
    *.gz) gzip -n -c "$tmp.tar" >"$tmp" && rm -f "$tmp.tar" ;;
    *) mv "$tmp.tar" "$tmp" ;;
  esac
  mv "$tmp" "$save"
  echo "saved: $save ($(( $(stat -c %s "$save") / 1000 )) kB)"
fi

# For scripts that run the images on this machine (scripts/image-test.sh): the engine and the
# run flags the workarounds chose.
if [ -n "${BUILD_IMAGE_ENV:-}" ]; then
  {
    echo "engine=$engine"
    echo "hook_image=$hook_image"
    echo "preflight_image=$preflight_image"
    printf 'run_flags=('; printf '%q ' "${run_flags[@]}"; echo ')'
  } >"$BUILD_IMAGE_ENV"
fi
