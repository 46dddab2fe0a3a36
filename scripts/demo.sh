#!/usr/bin/env bash
# The main job: installs what is missing, builds vantrell and the local API server emulator,
# and shows the pre-upgrade task at work on two small emulated clusters:
#   1. scripts/demo/cluster.json: the platform installed in three namespaces, every function
#      keeping to its own namespace, the two cluster-admin bindings in place. vantrell removes
#      those bindings and grants the narrow role bindings in "default" (exit status 0); a
#      second run finds nothing left to do.
#   2. scripts/demo/cross-namespace.json: a function that uses another namespace's secret,
#      config map and package. vantrell refuses the upgrade (exit status 1) and changes nothing.
# The demo fails only when vantrell does not end as described.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
echo "building vantrell and vantrell-emulator (build/release) ..."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target vantrell vantrell-emulator >/dev/null

bin=build/release/vantrell/vantrell
emulator=build/release/tests/emulator/vantrell-emulator
work="$(mktemp -d)"
emulator_pid=""

stop_emulator() {
  if [ -n "$emulator_pid" ]; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=""
  fi
}
trap 'stop_emulator; rm -rf "$work"' EXIT

# Starts the emulator on a free port with the nine CRDs and the objects of $1; it writes its
# kubeconfig into $2 and, when stopped, its final state to $2/state.json.
start_emulator() {
  local sample="$1" dir="$2"
  mkdir -p "$dir"
  "$emulator" --state "$sample" --dir "$dir" --crds --save-state >"$dir/emulator.out" 2>"$dir/emulator.err" &
  emulator_pid=$!
  for _ in $(seq 100); do
    if grep -q '^listening on ' "$dir/emulator.out"; then
      echo "emulator $(cat "$dir/emulator.out")"
      return 0
    fi
    if ! kill -0 "$emulator_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "the emulator did not start:" >&2
  cat "$dir/emulator.err" >&2
  exit 1
}

# Prints the functions of a state file with their references, and its bindings.
show() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
path, what = sys.argv[1], sys.argv[2]
items = json.load(open(path))["items"]
def refs(lst):
    return ", ".join(f"{r.get('namespace', '')}/{r.get('name', '')}" for r in (lst or [])) or "-"
if what == "functions":
    for o in items:
        if o["kind"] == "Function":
            m, s = o["metadata"], o["spec"]
            p = s.get("package", {}).get("packageref", {})
            print(f"  function {m['namespace']}/{m['name']}: package {refs([p])}, secrets {refs(s.get('secrets'))}, "
                  f"configmaps {refs(s.get('configmaps'))}")
    print("  packages: " + (", ".join(f"{o['metadata']['namespace']}/{o['metadata']['name']}"
                                      for o in items if o["kind"] == "Package") or "-"))
else:
    found = False
    for o in items:
        if o["kind"] in ("ClusterRoleBinding", "RoleBinding"):
            found = True
            m, ref = o["metadata"], o.get("roleRef", {})
            where = f"{m['namespace']}/" if m.get("namespace") else ""
            subjects = ", ".join(f"{s.get('kind')} {s.get('namespace', '')}/{s.get('name')}" for s in o.get("subjects") or [])
            print(f"  {o['kind']} {where}{m['name']} -> {ref.get('kind')} {ref.get('name')}: {subjects or '-'}")
    if not found:
        print("  (none)")
EOF
}

# Runs vantrell against the emulator whose kubeconfig is in $1 and checks its exit status
# against $2.
run_vantrell() {
  local dir="$1" expected="$2" status=0
  echo "\$ KUBECONFIG=$dir/kubeconfig vantrell --fn-pod-namespace=korvane-function --envbuilder-namespace=korvane-builder"
  KUBECONFIG="$dir/kubeconfig" "$bin" --fn-pod-namespace=korvane-function --envbuilder-namespace=korvane-builder ||
    status=$?
  echo "(exit status $status, expected $expected)"
  if [ "$status" -ne "$expected" ]; then
    echo "demo FAILED: vantrell ended with status $status instead of $expected" >&2
    exit 1
  fi
}

echo
echo "=== 1. A cluster ready for the upgrade (scripts/demo/cluster.json)"
show scripts/demo/cluster.json functions
echo "bindings before:"
show scripts/demo/cluster.json bindings
start_emulator scripts/demo/cluster.json "$work/ready"
echo
run_vantrell "$work/ready" 0
echo
echo "Running it again: every account is already a subject, nothing is written."
run_vantrell "$work/ready" 0
stop_emulator
echo "bindings after:"
show "$work/ready/state.json" bindings

echo
echo "=== 2. A cluster with cross-namespace references (scripts/demo/cross-namespace.json)"
show scripts/demo/cross-namespace.json functions
start_emulator scripts/demo/cross-namespace.json "$work/refused"
echo
run_vantrell "$work/refused" 1
stop_emulator
echo "bindings after (unchanged: the upgrade was refused before anything was touched):"
show "$work/refused/state.json" bindings

echo
echo "demo finished: both runs ended as expected"
