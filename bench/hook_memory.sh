#!/usr/bin/env bash
# Peak memory of a whole vantrell run as the pre-upgrade hook makes it, by cluster size: for
# each count, the emulator serves that many functions (about 1 KB of JSON each, the shape of
# bench/function_list_gen.h) plus the platform's bindings, and /usr/bin/time -v measures the
# binary's maximum resident set size. The Job's memory limit in deploy/values.yaml is sized
# from these figures (docs/deploy.md).
#
# Usage: bench/hook_memory.sh [BUILD_DIR] [COUNT...]   (default: build/release 1000 10000 100000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000 100000)
vantrell=$build/vantrell/vantrell
emulator=$build/tests/emulator/vantrell-emulator
for f in "$vantrell" "$emulator" /usr/bin/time; do
  [ -x "$f" ] || { echo "missing $f (build first; Debian package 'time' for /usr/bin/time)" >&2; exit 1; }
done

work=$(mktemp -d)
emu_pid=""
cleanup() {
  [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null && wait "$emu_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

printf '%10s %12s %14s %6s\n' functions "state MiB" "peak RSS MiB" exit
for n in "${counts[@]}"; do
  state=$work/state-$n.json
  python3 - "$n" "$state" <<'PY'
import json, sys
n, path = int(sys.argv[1]), sys.argv[2]
items = []
def crb(name, sa, ns):
    return {"apiVersion": "rbac.authorization.k8s.io/v1", "kind": "ClusterRoleBinding",
            "metadata": {"name": name},
            "subjects": [{"kind": "ServiceAccount", "name": sa, "namespace": ns}],
            "roleRef": {"apiGroup": "rbac.authorization.k8s.io", "kind": "ClusterRole", "name": "cluster-admin"}}
items += [crb("korvane-builder-crd", "korvane-builder", "korvane-builder"),
          crb("korvane-fetcher-crd", "korvane-fetcher", "korvane-function")]
items.append({"apiVersion": "korvane.io/v1", "kind": "Package",
              "metadata": {"name": "hello-pkg", "namespace": "default"},
              "spec": {"environment": {"namespace": "default", "name": "nodejs"}}})
for i in range(n):
    ns = f"fn-ns-{i % 50}"
    s = str(i)
    items.append({
        "apiVersion": "korvane.io/v1", "kind": "Function",
        "metadata": {
            "name": f"function-{s}", "namespace": ns,
            "uid": "4f1c2b8e-0d3a-4e5f-9a7b-" + s.rjust(12, "0"),
            "generation": 1, "creationTimestamp": "2021-06-01T10:00:00Z",
            "labels": {"app": "shop", "tier": "backend", "owner": f"team-{s}"},
            "annotations": {"korvane.io/revision": s, "description": f"generated function number {s}"},
            "managedFields": [{"manager": "korvane-cli", "operation": "Update", "apiVersion": "korvane.io/v1",
                               "time": "2021-06-01T10:00:00Z", "fieldsType": "FieldsV1",
                               "fieldsV1": {"f:spec": {".": {}, "f:InvokeStrategy": {".": {}}, "f:configmaps": {},
                                                       "f:environment": {}, "f:package": {}, "f:resources": {},
                                                       "f:secrets": {}}}}]},
        "spec": {
            "environment": {"namespace": ns, "name": f"nodejs-{i % 7}"},
            "package": {"packageref": {"namespace": ns, "name": f"pkg-{s}", "resourceversion": str(2000000 + i)},
                        "functionName": "handler.main"},
            "secrets": [{"namespace": ns, "name": "db-credentials"}, {"namespace": ns, "name": f"api-key-{s}"}],
            "configmaps": [{"namespace": ns, "name": "settings"}],
            "resources": {"limits": {"cpu": "500m", "memory": "256Mi"},
                          "requests": {"cpu": "100m", "memory": "128Mi"}},
            "InvokeStrategy": {"ExecutionStrategy": {"ExecutorType": "poolmgr", "MinScale": 1, "MaxScale": 10,
                                                     "TargetCPUPercent": 80},
                               "StrategyType": "execution"}}})
with open(path, "w") as f:
    json.dump({"kind": "List", "apiVersion": "v1", "items": items}, f, separators=(",", ":"))
PY
  dir=$work/emu-$n
  mkdir -p "$dir"
  "$emulator" --state "$state" --dir "$dir" --crds >"$dir/log" 2>&1 &
  emu_pid=$!
  for _ in $(seq 600); do [ -s "$dir/kubeconfig" ] && break; sleep 0.1; done
  [ -s "$dir/kubeconfig" ] || { echo "emulator did not start" >&2; cat "$dir/log" >&2; exit 1; }
  status=0
  KUBECONFIG=$dir/kubeconfig /usr/bin/time -v -o "$dir/time" "$vantrell" \
    --fn-pod-namespace=korvane-function --envbuilder-namespace=korvane-builder >/dev/null 2>"$dir/err" || status=$?
  rss_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time")
  list_bytes=$(stat -c %s "$state")
  awk -v n="$n" -v b="$list_bytes" -v r="$rss_kib" -v s="$status" \
    'BEGIN { printf "%10d %12.1f %14.1f %6d\n", n, b / 1048576, r / 1024, s }'
  kill "$emu_pid"
  wait "$emu_pid" 2>/dev/null || true
  emu_pid=""
done
