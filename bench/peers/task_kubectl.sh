#!/usr/bin/env bash
# What a user would write instead of vantrell with kubectl and jq: the same requests and
# decisions, for bench_run --peer. It takes the task's two options and KUBECONFIG, and exits 0 when
# done, 1 on offending references or a failed request. Raw requests spare kubectl its discovery
# calls, which a script using resource names would make too; it makes no retries.
set -euo pipefail
fn_ns='' builder_ns=''
for arg; do
  case $arg in
    --fn-pod-namespace=*) fn_ns=${arg#*=} ;;
    --envbuilder-namespace=*) builder_ns=${arg#*=} ;;
    *) echo "usage: $0 --fn-pod-namespace=NS --envbuilder-namespace=NS" >&2; exit 1 ;;
  esac
done
[ -n "$fn_ns" ] && [ -n "$builder_ns" ] || { echo "both namespaces are required" >&2; exit 1; }

# GET of a path; status 3 when the server answers 404, 1 on any other failure.
get() {
  local err
  if err=$(kubectl get --raw "$1" 2>&1 >"$2"); then return 0; fi
  case $err in *NotFound*|*"not found"*) return 3 ;; esac
  echo "$err" >&2
  return 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
found=0
for version in v1beta1 v1; do
  status=0
  get "/apis/apiextensions.k8s.io/$version/customresourcedefinitions/functions.korvane.io" "$work/crd" || status=$?
  if [ "$status" = 0 ]; then found=1; break; fi
  [ "$status" = 3 ] || exit 1
done
if [ "$found" = 0 ]; then
  echo "Nothing to do since CRDs are not present on the cluster" >&2
  exit 0
fi

get /apis/korvane.io/v1/functions "$work/functions"
jq -r '.items[] | (.metadata.name // "") as $n | (.metadata.namespace // "") as $ns |
  ((.spec.secrets // [])[] | select((.namespace // "") != $ns) |
     "function : \($n).\($ns) cannot reference a secret : \(.name // "") in namespace : \(.namespace // "")"),
  ((.spec.configmaps // [])[] | select((.namespace // "") != $ns) |
     "function : \($n).\($ns) cannot reference a configmap : \(.name // "") in namespace : \(.namespace // "")"),
  ((.spec.package.packageref // {}) | select((.namespace // "") != $ns) |
     "function : \($n).\($ns) cannot reference a package : \(.name // "") in namespace : \(.namespace // "")")' \
  "$work/functions" >"$work/errors"
if [ -s "$work/errors" ]; then
  cat "$work/errors" >&2
  exit 1
fi

holds() {  # does default hold objects of this kind (a failed list counts as empty)
  get "/apis/korvane.io/v1/namespaces/default/$1" "$work/$1" 2>/dev/null && [ "$(jq '.items | length' "$work/$1")" -gt 0 ]
}
rb=/apis/rbac.authorization.k8s.io/v1/namespaces/default/rolebindings
grant() {  # role binding, cluster role, service account, its namespace
  local subject status=0
  subject=$(jq -nc --arg sa "$3" --arg ns "$4" '{kind:"ServiceAccount",name:$sa,namespace:$ns}')
  get "$rb/$1" "$work/rb" || status=$?
  if [ "$status" = 3 ]; then
    jq -nc --arg name "$1" --arg role "$2" --argjson s "$subject" '{apiVersion:"rbac.authorization.k8s.io/v1",
      kind:"RoleBinding", metadata:{name:$name,namespace:"default"},
      roleRef:{apiGroup:"rbac.authorization.k8s.io",kind:"ClusterRole",name:$role}, subjects:[$s]}' >"$work/new"
    kubectl create --raw "$rb" -f "$work/new" >/dev/null
    return
  fi
  [ "$status" = 0 ] || exit 1
  if jq -e --argjson s "$subject" '(.subjects // []) | any(.kind == $s.kind and .name == $s.name and .namespace == $s.namespace)' \
       "$work/rb" >/dev/null; then
    return
  fi
  # A replace carries the resource version read, so the server refuses it if the binding changed.
  jq -c --argjson s "$subject" '.subjects = ((.subjects // []) + [$s])' "$work/rb" >"$work/new"
  kubectl replace --raw "$rb/$1" -f "$work/new" >/dev/null
}

# Grant first, so each account keeps rights at every instant.
if holds packages || holds functions; then
  grant package-getter-binding package-getter korvane-fetcher "$fn_ns"
  grant package-getter-binding package-getter korvane-builder "$builder_ns"
  grant secret-configmap-getter-binding secret-configmap-getter korvane-fetcher "$fn_ns"
fi
for name in korvane-builder-crd korvane-fetcher-crd; do
  if ! err=$(kubectl delete --raw "/apis/rbac.authorization.k8s.io/v1/clusterrolebindings/$name" 2>&1 >/dev/null); then
    case $err in *NotFound*|*"not found"*) ;; *) echo "$err" >&2; exit 1 ;; esac
  fi
done
