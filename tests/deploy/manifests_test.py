#!/usr/bin/python3
"""The hook manifests of deploy/: rendered with test values, every object is well-formed
Kubernetes (checked against the model classes of the Kubernetes Python client, unknown fields
refused), the hook is wired as Helm runs pre-upgrade hooks, the Job is hardened, and the RBAC
grants nothing broad. Whether every rule is needed, and enough, is tested by running the task
against the RBAC-enforcing emulator (deploy_test)."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render  # noqa: E402

from kubernetes import client as k8s  # noqa: E402

TEST_VALUES = {
    "preUpgradeHook.name": "hook-under-test",
    "preUpgradeHook.functionNamespace": "fn-under-test",
    "preUpgradeHook.builderNamespace": "builder-under-test",
    "preUpgradeHook.image": "registry.test/vantrell:test",
}
RELEASE_NAMESPACE = "release-under-test"

MODELS = {
    ("v1", "ServiceAccount"): k8s.V1ServiceAccount,
    ("rbac.authorization.k8s.io/v1", "ClusterRole"): k8s.V1ClusterRole,
    ("rbac.authorization.k8s.io/v1", "ClusterRoleBinding"): k8s.V1ClusterRoleBinding,
    ("rbac.authorization.k8s.io/v1", "Role"): k8s.V1Role,
    ("rbac.authorization.k8s.io/v1", "RoleBinding"): k8s.V1RoleBinding,
    ("batch/v1", "Job"): k8s.V1Job,
}

HOOK_DELETE_POLICY = "before-hook-creation,hook-succeeded"


class Malformed(Exception):
    pass


def build(value, type_name, path):
    """`value` (decoded YAML) as an instance of the client's `type_name`; raises Malformed on
    an unknown key, a wrong type or a missing required member."""
    if type_name.startswith("list["):
        if not isinstance(value, list):
            raise Malformed(f"{path}: want a list, got {value!r}")
        return [build(v, type_name[5:-1], f"{path}[{i}]") for i, v in enumerate(value)]
    if type_name.startswith("dict("):
        inner = type_name[5:-1].split(", ", 1)[1]
        if not isinstance(value, dict):
            raise Malformed(f"{path}: want a map, got {value!r}")
        return {k: build(v, inner, f"{path}.{k}") for k, v in value.items()}
    if type_name == "str":
        if not isinstance(value, str):
            raise Malformed(f"{path}: want a string, got {value!r}")
        return value
    if type_name == "int":
        if not isinstance(value, int) or isinstance(value, bool):
            raise Malformed(f"{path}: want an integer, got {value!r}")
        return value
    if type_name == "bool":
        if not isinstance(value, bool):
            raise Malformed(f"{path}: want a boolean, got {value!r}")
        return value
    if type_name == "object":  # IntOrString, quantities as given
        return value
    cls = getattr(k8s, type_name, None)
    if cls is None:
        raise Malformed(f"{path}: no model class {type_name}")
    if not isinstance(value, dict):
        raise Malformed(f"{path}: want an object of {type_name}, got {value!r}")
    by_key = {key: attr for attr, key in cls.attribute_map.items()}
    kwargs = {}
    for key, v in value.items():
        if key not in by_key:
            raise Malformed(f"{path}: unknown field {key!r} in {type_name}")
        attr = by_key[key]
        kwargs[attr] = build(v, cls.openapi_types[attr], f"{path}.{key}")
    try:
        return cls(**kwargs)  # the client's own checks: required members, allowed values
    except ValueError as e:
        raise Malformed(f"{path}: {e}") from e


def check_object(obj):
    key = (obj.get("apiVersion"), obj.get("kind"))
    if key not in MODELS:
        raise Malformed(f"unexpected object type {key}")
    return build(obj, MODELS[key].__name__, f"{key[1]}")


_QUANTITY = re.compile(r"^([0-9]+(?:\.[0-9]+)?)(m|Ki|Mi|Gi|k|M|G)?$")
_FACTOR = {None: 1, "m": 1e-3, "k": 1e3, "M": 1e6, "G": 1e9, "Ki": 2**10, "Mi": 2**20, "Gi": 2**30}


def quantity(text):
    m = _QUANTITY.match(str(text))
    if not m:
        raise Malformed(f"not a quantity: {text!r}")
    return float(m.group(1)) * _FACTOR[m.group(2)]


def rendered(overrides=None):
    values = dict(TEST_VALUES)
    values.update(overrides or {})
    return render.render(render.load_values(values), RELEASE_NAMESPACE)


def by_kind(objects, kind):
    return [o for o in objects if o["kind"] == kind]


class ModelCheck(unittest.TestCase):
    """The checker itself refuses what Kubernetes refuses, so a pass means something."""

    def test_refuses_faults(self):
        good = {"apiVersion": "v1", "kind": "ServiceAccount", "metadata": {"name": "a"}}
        check_object(good)
        cases = [
            ("unknown top-level field", {**good, "spec": {}}),
            ("unknown nested field", {**good, "metadata": {"name": "a", "nmae": "b"}}),
            ("wrong scalar type", {**good, "automountServiceAccountToken": "yes"}),
            ("label value not a string", {**good, "metadata": {"name": "a", "labels": {"x": 1}}}),
            ("unknown kind", {"apiVersion": "v1", "kind": "Pod", "metadata": {}}),
            ("missing required member", {"apiVersion": "rbac.authorization.k8s.io/v1",
                                         "kind": "ClusterRoleBinding", "metadata": {"name": "a"}}),
            ("rule without verbs", {"apiVersion": "rbac.authorization.k8s.io/v1",
                                    "kind": "ClusterRole", "metadata": {"name": "a"},
                                    "rules": [{"apiGroups": [""], "resources": ["pods"]}]}),
        ]
        for name, obj in cases:
            with self.subTest(name):
                with self.assertRaises(Malformed):
                    check_object(obj)


class Renderer(unittest.TestCase):
    def test_refuses_anything_but_plain_substitution(self):
        values = {"a": {"b": "x", "m": {"k": 1}}}
        self.assertEqual(render.render_text("n: {{ .Values.a.b }}/{{ .Release.Namespace }}", values, "ns"),
                         "n: x/ns")
        for text in ["{{ .Values.a.b | quote }}", "{{ include \"x\" . }}", "{{ .Release.Name }}",
                     "{{ .Values.a.missing }}", "{{ .Values.a.m }}", "{{- .Values.a.b }}",
                     "{{ .Values.a.b }", "x }}"]:
            with self.subTest(text):
                with self.assertRaises(render.RenderError):
                    render.render_text(text, values, "ns")

    def test_templates_render_with_default_values(self):
        objects = render.render(render.load_values(), "korvane")
        self.assertEqual(sorted(o["kind"] for o in objects),
                         ["ClusterRole", "ClusterRoleBinding", "Job", "Role", "RoleBinding",
                          "ServiceAccount"])


class Manifests(unittest.TestCase):
    def setUp(self):
        self.objects = rendered()

    def test_every_object_is_well_formed(self):
        for obj in self.objects:
            with self.subTest(f"{obj['kind']} {obj['metadata'].get('name')}"):
                check_object(obj)

    def test_names_and_namespaces_come_from_values(self):
        for obj in self.objects:
            with self.subTest(obj["kind"]):
                self.assertEqual(obj["metadata"]["name"], "hook-under-test")
                ns = obj["metadata"].get("namespace")
                if obj["kind"] in ("ClusterRole", "ClusterRoleBinding"):
                    self.assertIsNone(ns)
                elif obj["kind"] in ("Role", "RoleBinding"):
                    self.assertEqual(ns, "default")  # where the task writes its bindings
                else:
                    self.assertEqual(ns, RELEASE_NAMESPACE)

    def test_hook_annotations_and_order(self):
        weights = {}
        for obj in self.objects:
            a = obj["metadata"].get("annotations", {})
            with self.subTest(obj["kind"]):
                self.assertEqual(a.get("helm.sh/hook"), "pre-upgrade")
                self.assertEqual(a.get("helm.sh/hook-delete-policy"), HOOK_DELETE_POLICY)
                self.assertRegex(a.get("helm.sh/hook-weight", ""), r"^-?[0-9]+$")
                weights[obj["kind"]] = int(a["helm.sh/hook-weight"])
        # Helm creates hooks in ascending weight and waits only for the Job: the account and
        # the roles must exist before the bindings, and all of them before the Job.
        self.assertLess(weights["ServiceAccount"], weights["ClusterRole"])
        self.assertLess(weights["ServiceAccount"], weights["Role"])
        for role, binding in (("ClusterRole", "ClusterRoleBinding"), ("Role", "RoleBinding")):
            self.assertLess(weights[role], weights[binding])
            self.assertLess(weights[binding], weights["Job"])

    def test_job_settings_and_hardening(self):
        [job] = by_kind(self.objects, "Job")
        spec = job["spec"]
        self.assertIsInstance(spec["backoffLimit"], int)
        self.assertGreaterEqual(spec["backoffLimit"], 0)
        self.assertGreater(spec["activeDeadlineSeconds"], 0)
        pod = spec["template"]["spec"]
        self.assertEqual(pod["restartPolicy"], "Never")
        self.assertEqual(pod["serviceAccountName"], "hook-under-test")
        self.assertIs(pod["automountServiceAccountToken"], True)
        psc = pod["securityContext"]
        self.assertIs(psc["runAsNonRoot"], True)
        self.assertGreater(psc["runAsUser"], 0)
        self.assertGreater(psc["runAsGroup"], 0)
        self.assertEqual(psc["seccompProfile"], {"type": "RuntimeDefault"})
        [container] = pod["containers"]
        self.assertEqual(container["image"], "registry.test/vantrell:test")
        self.assertEqual(container["args"], ["--fn-pod-namespace=fn-under-test",
                                             "--envbuilder-namespace=builder-under-test"])
        csc = container["securityContext"]
        self.assertIs(csc["readOnlyRootFilesystem"], True)
        self.assertIs(csc["allowPrivilegeEscalation"], False)
        self.assertIs(csc["privileged"], False)
        self.assertEqual(csc["capabilities"], {"drop": ["ALL"]})
        res = container["resources"]
        for what in ("cpu", "memory"):
            with self.subTest(what):
                self.assertLessEqual(quantity(res["requests"][what]), quantity(res["limits"][what]))
        self.assertNotIn("env", container)  # no KUBECONFIG: the in-cluster settings are used
        # A failed hook's pod shows the tail of its log (the refusal's reasons) as its
        # termination message; the task writes no termination file of its own.
        self.assertEqual(container["terminationMessagePolicy"], "FallbackToLogsOnError")
        self.assertEqual(container["terminationMessagePath"], "/dev/termination-log")

    def test_values_reach_the_job(self):
        objects = rendered({"preUpgradeHook.backoffLimit": 3,
                            "preUpgradeHook.activeDeadlineSeconds": 42,
                            "preUpgradeHook.resources.limits.memory": "300Mi"})
        [job] = by_kind(objects, "Job")
        check_object(job)
        self.assertEqual(job["spec"]["backoffLimit"], 3)
        self.assertEqual(job["spec"]["activeDeadlineSeconds"], 42)
        limits = job["spec"]["template"]["spec"]["containers"][0]["resources"]["limits"]
        self.assertEqual(limits["memory"], "300Mi")

    def test_rbac_grants_nothing_broad(self):
        rules = [r for kind in ("ClusterRole", "Role") for o in by_kind(self.objects, kind)
                 for r in o["rules"]]
        self.assertTrue(rules)
        # Verbs that act on one object: such a rule names its objects.
        named_verbs = {"get", "patch", "update", "delete", "bind"}
        for i, rule in enumerate(rules):
            with self.subTest(rule=i):
                for key in ("apiGroups", "resources", "verbs", "resourceNames"):
                    self.assertNotIn("*", rule.get(key, []))
                self.assertNotIn("nonResourceURLs", rule)
                self.assertFalse({"escalate", "impersonate", "deletecollection", "watch"} &
                                 set(rule["verbs"]))
                self.assertFalse({"secrets", "configmaps"} & set(rule["resources"]))
                if named_verbs & set(rule["verbs"]):
                    self.assertTrue(rule.get("resourceNames"), rule)
                if "bind" in rule["verbs"]:
                    self.assertEqual(rule["verbs"], ["bind"])
                    self.assertEqual(rule["resources"], ["clusterroles"])
                    self.assertEqual(sorted(rule["resourceNames"]),
                                     ["package-getter", "secret-configmap-getter"])

    def test_bindings_grant_the_hook_account_only(self):
        roles = {(o["kind"], o["metadata"]["name"]) for o in self.objects
                 if o["kind"] in ("ClusterRole", "Role")}
        for kind, role_kind in (("ClusterRoleBinding", "ClusterRole"), ("RoleBinding", "Role")):
            [b] = by_kind(self.objects, kind)
            with self.subTest(kind):
                self.assertEqual(b["subjects"], [{"kind": "ServiceAccount", "name": "hook-under-test",
                                                  "namespace": RELEASE_NAMESPACE}])
                self.assertEqual(b["roleRef"]["kind"], role_kind)
                self.assertEqual(b["roleRef"]["apiGroup"], "rbac.authorization.k8s.io")
                self.assertIn((role_kind, b["roleRef"]["name"]), roles)

    def test_service_account_token_not_mounted_elsewhere(self):
        [sa] = by_kind(self.objects, "ServiceAccount")
        self.assertIs(sa["automountServiceAccountToken"], False)


if __name__ == "__main__":
    unittest.main()
