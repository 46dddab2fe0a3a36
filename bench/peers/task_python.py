#!/usr/bin/python3
# What a user would write instead of vantrell with the Kubernetes Python client (Debian's
# python3-kubernetes): the same requests and decisions, for bench_run --peer. It takes the task's
# two options and KUBECONFIG, and exits 0 when done, 1 on offending references or a failed request.
# It makes no retries, and reads the function list whole, as the client does.
import argparse
import sys

from kubernetes import client, config
from kubernetes.client.rest import ApiException

BINDINGS = [  # (role binding, cluster role, service account, which namespace option)
    ("package-getter-binding", "package-getter", "korvane-fetcher", "fn"),
    ("package-getter-binding", "package-getter", "korvane-builder", "builder"),
    ("secret-configmap-getter-binding", "secret-configmap-getter", "korvane-fetcher", "fn"),
]


def installed(api):
    # The functions CRD, at v1beta1 first as the task asks, then v1.
    for version in ("v1beta1", "v1"):
        try:
            api.call_api(f"/apis/apiextensions.k8s.io/{version}/customresourcedefinitions/functions.korvane.io",
                         "GET", auth_settings=["BearerToken"], _preload_content=False)
            return True
        except ApiException as e:
            if e.status != 404:
                raise
    return False


def offending(functions):
    errors = []
    for fn in functions:
        meta, spec = fn.get("metadata") or {}, fn.get("spec") or {}
        name, ns = meta.get("name", ""), meta.get("namespace", "")
        for what, refs in (("secret", spec.get("secrets")), ("configmap", spec.get("configmaps"))):
            for ref in refs or []:
                if ref.get("namespace", "") != ns:
                    errors.append(f"function : {name}.{ns} cannot reference a {what} : {ref.get('name', '')} "
                                  f"in namespace : {ref.get('namespace', '')}")
        pkg = (spec.get("package") or {}).get("packageref") or {}
        if pkg.get("namespace", "") != ns:
            errors.append(f"function : {name}.{ns} cannot reference a package : {pkg.get('name', '')} "
                          f"in namespace : {pkg.get('namespace', '')}")
    return errors


def grant(rbac, binding, role, sa, sa_ns):
    subject = {"kind": "ServiceAccount", "name": sa, "namespace": sa_ns}
    try:
        rb = rbac.read_namespaced_role_binding(binding, "default")
    except ApiException as e:
        if e.status != 404:
            raise
        rbac.create_namespaced_role_binding("default", {
            "apiVersion": "rbac.authorization.k8s.io/v1", "kind": "RoleBinding",
            "metadata": {"name": binding, "namespace": "default"},
            "roleRef": {"apiGroup": "rbac.authorization.k8s.io", "kind": "ClusterRole", "name": role},
            "subjects": [subject]})
        return
    if any(s.kind == "ServiceAccount" and s.name == sa and s.namespace == sa_ns for s in rb.subjects or []):
        return
    # Refused by the server if the binding changed since it was read.
    rbac.patch_namespaced_role_binding(binding, "default", [
        {"op": "test", "path": "/metadata/resourceVersion", "value": rb.metadata.resource_version},
        {"op": "add", "path": "/subjects/-" if rb.subjects else "/subjects",
         "value": subject if rb.subjects else [subject]}])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fn-pod-namespace", required=True)
    parser.add_argument("--envbuilder-namespace", required=True)
    args = parser.parse_args()
    namespaces = {"fn": args.fn_pod_namespace, "builder": args.envbuilder_namespace}
    config.load_kube_config()
    api = client.ApiClient()
    if not installed(api):
        print("Nothing to do since CRDs are not present on the cluster", file=sys.stderr)
        return 0
    custom = client.CustomObjectsApi(api)
    errors = offending(custom.list_cluster_custom_object("korvane.io", "v1", "functions")["items"])
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    rbac = client.RbacAuthorizationV1Api(api)

    def default_holds(plural):
        try:
            return bool(custom.list_namespaced_custom_object("korvane.io", "v1", "default", plural)["items"])
        except ApiException:
            return False

    # Grant first, so each account keeps rights at every instant.
    if default_holds("packages") or default_holds("functions"):
        for binding, role, sa, which in BINDINGS:
            grant(rbac, binding, role, sa, namespaces[which])
    for name in ("korvane-builder-crd", "korvane-fetcher-crd"):
        try:
            rbac.delete_cluster_role_binding(name)
        except ApiException as e:
            if e.status != 404:
                raise
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # a failed request or an unreadable kubeconfig
        print(f"Error: {e}", file=sys.stderr)
        sys.exit(1)
