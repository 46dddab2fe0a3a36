#!/usr/bin/python3
"""The built images, run as the hook's Job runs them, against the emulator.

Each case runs the host's binary and then the image against a fresh emulator holding the same
cluster (same directory and port, so that paths and addresses in the texts are the same), and
compares exit statuses, standard output and error, the requests the emulator saw and the
cluster's final state. The container gets the rendered Job's settings (user and group,
read-only root, no capabilities, no new privileges, memory and CPU limits, arguments), which a
static probe (inside.c) checks from inside before it executes the program in the same process.
The image's contents are checked too: no shell, no package manager or database, exactly the
shared objects the program loads, the size target.

Run by scripts/image-test.sh, which builds the images and the probe and passes:
  image_test.py --engine podman --hook-image I --preflight-image I --inside PROBE
                --vantrell BIN --preflight BIN --emulator BIN [--run-flag FLAG]...
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
import render  # noqa: E402

ARGS = None
RELEASE_NAMESPACE = "korvane"
SA_DIR = "/var/run/secrets/kubernetes.io/serviceaccount"
SIZE_TARGET = 30 * 1000 * 1000  # bytes, uncompressed
TIMEOUT = 120
# The kubelet's FallbackToLogsOnError: the tail of the log, at most 80 lines and 2048 bytes.
FALLBACK_LINES, FALLBACK_BYTES = 80, 2048


def quantity(text):
    m = re.match(r"^([0-9]+(?:\.[0-9]+)?)(m|Ki|Mi|Gi)?$", str(text))
    if not m:
        raise ValueError(f"not a quantity: {text!r}")
    factor = {None: 1, "m": 1e-3, "Ki": 2**10, "Mi": 2**20, "Gi": 2**30}[m.group(2)]
    return float(m.group(1)) * factor


class Job:
    """What the rendered Job gives its container, with the chart's default values."""

    def __init__(self):
        values = render.load_values()
        objects = render.render(values, RELEASE_NAMESPACE)
        [job] = [o for o in objects if o["kind"] == "Job" and o["metadata"]["name"] == values["preUpgradeHook"]["name"]]
        pod = job["spec"]["template"]["spec"]
        [c] = pod["containers"]
        sc = c["securityContext"]
        assert sc["readOnlyRootFilesystem"] is True and sc["allowPrivilegeEscalation"] is False
        assert sc["capabilities"] == {"drop": ["ALL"]}
        self.uid = pod["securityContext"]["runAsUser"]
        self.gid = pod["securityContext"]["runAsGroup"]
        self.memory = int(quantity(c["resources"]["limits"]["memory"]))
        self.cpu_millis = int(round(quantity(c["resources"]["limits"]["cpu"]) * 1000))
        self.args = c["args"]
        self.termination_policy = c.get("terminationMessagePolicy", "File")
        self.termination_path = c.get("terminationMessagePath", "/dev/termination-log")
        self.account = pod["serviceAccountName"]
        self.rbac = [o for o in objects if o["kind"] in ("ClusterRole", "ClusterRoleBinding", "Role", "RoleBinding")]

    def flags(self):
        return ["--read-only", "--read-only-tmpfs=false", f"--user={self.uid}:{self.gid}",
                "--cap-drop=all", "--security-opt=no-new-privileges",
                f"--memory={self.memory}b", f"--memory-swap={self.memory}b",
                f"--cpus={self.cpu_millis / 1000}"]


class Emulator:
    def __init__(self, directory, state=None, crds=True, rbac=None, account=None, port=0):
        args = [ARGS.emulator, "--dir", directory, "--save-state", "--access-log", "--stdin"]
        if state:
            args += ["--state", state]
        if crds:
            args.append("--crds")
        if rbac is not None:
            path = os.path.join(directory, "rbac.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(rbac, f)
            args += ["--rbac", path]
        if account:
            args += ["--service-account", account]
        if port:
            args += ["--port", str(port)]
        self.dir = directory
        self.log = open(os.path.join(directory, "emulator.err"), "w+", encoding="utf-8")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        m = re.match(r"^listening on https://127\.0\.0\.1:(\d+)$", line.strip())
        if not m:
            self.proc.kill()
            self.proc.wait()
            self.proc.stdin.close()
            self.proc.stdout.close()
            self.log.seek(0)
            raise RuntimeError(f"the emulator did not start: {line!r} {self.log.read()}")
        self.port = int(m.group(1))
        # Every file the container reads, readable by the Job's user.
        for dirpath, _, filenames in os.walk(directory):
            os.chmod(dirpath, 0o755)
            for n in filenames:
                os.chmod(os.path.join(dirpath, n), 0o644)

    def stop(self):
        """(requests, final state), both normalised."""
        self.proc.stdin.close()
        self.proc.wait(timeout=TIMEOUT)
        self.proc.stdout.close()
        self.log.seek(0)
        requests = [l.rstrip("\n") for l in self.log if l.startswith("emulator: ")]
        self.log.close()
        with open(os.path.join(self.dir, "state.json"), encoding="utf-8") as f:
            items = json.load(f)["items"]
        for o in items:
            for key in ("uid", "creationTimestamp"):  # chosen by the emulator at each write
                o.get("metadata", {}).pop(key, None)
        return requests, items


def normalise(text):
    """The texts with their clock readings (log lines) taken out."""
    text = re.sub(r'time="[^"]*"', 'time="-"', text)
    return re.sub(r"\b\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\b", "DATE TIME", text)


class Run:
    def __init__(self, code, out, err, message=None):
        self.code, self.out, self.err, self.message = code, out, err, message


def run_host(program, args, mode, directory, port):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    if mode == "kubeconfig":
        env["KUBECONFIG"] = os.path.join(directory, "kubeconfig")
        argv = [program] + args
    else:
        # The pod's files at their real path, in a mount namespace of this run alone.
        env.update({"KUBERNETES_SERVICE_HOST": "127.0.0.1", "KUBERNETES_SERVICE_PORT": str(port),
                    "SA_SOURCE": os.path.join(directory, "serviceaccount")})
        unshare = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            unshare[1:1] = ["--user", "--map-root-user"]
        script = ("set -e; mount -t tmpfs none /run; mkdir -p /run/secrets/kubernetes.io/serviceaccount; "
                  f'mount --bind "$SA_SOURCE" {SA_DIR}; unset SA_SOURCE; exec "$@"')
        argv = unshare + ["sh", "-c", script, "sh", program] + args
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=TIMEOUT)
    return Run(r.returncode, normalise(r.stdout), normalise(r.stderr))


def run_image(image, program, args, mode, directory, port, job, work, extra=()):
    termination_log = os.path.join(work, "termination-log")
    with open(termination_log, "w", encoding="utf-8"):
        pass
    os.chmod(termination_log, 0o666)  # as the kubelet makes it
    argv = [ARGS.engine, "run", "--rm", "--network=host", *ARGS.run_flag, *job.flags(),
            f"--volume={ARGS.inside}:/image-test/inside:ro",
            f"--volume={termination_log}:{job.termination_path}",
            "--entrypoint=/image-test/inside", *extra]
    if mode == "kubeconfig":
        argv += [f"--volume={directory}:{directory}:ro", f"--env=KUBECONFIG={directory}/kubeconfig"]
    else:
        argv += [f"--volume={directory}/serviceaccount:{SA_DIR}:ro", "--env=KUBERNETES_SERVICE_HOST=127.0.0.1",
                 f"--env=KUBERNETES_SERVICE_PORT={port}"]
    argv += [image, str(job.uid), str(job.gid), str(job.memory), str(job.cpu_millis), "--", program] + args
    r = subprocess.run(argv, capture_output=True, text=True, timeout=TIMEOUT)
    inside = [l for l in r.stderr.splitlines(True) if l.startswith("image-test-inside: ")]
    err = "".join(l for l in r.stderr.splitlines(True) if not l.startswith("image-test-inside: "))
    if r.returncode in (125, 126, 127) or len(inside) != 1 or "FAILED" in inside[0]:
        raise AssertionError(f"the container did not run as the Job's (status {r.returncode}):\n{r.stderr}")
    print(f"  {program} {' '.join(args)}: {inside[0].strip()}", file=sys.stderr)
    with open(termination_log, encoding="utf-8") as f:
        message = f.read()
    if not message and job.termination_policy == "FallbackToLogsOnError" and r.returncode != 0:
        lines = (r.stdout + err).splitlines(True)[-FALLBACK_LINES:]
        message = "".join(lines).encode()[-FALLBACK_BYTES:].decode(errors="replace")
    return Run(r.returncode, normalise(r.stdout), normalise(err), message)


DEMO_READY = os.path.join(ROOT, "scripts", "demo", "cluster.json")
DEMO_REFUSED = os.path.join(ROOT, "scripts", "demo", "cross-namespace.json")
REFUSAL = "function : checkout.shop cannot reference a secret : api-key in namespace : default"


class ImageRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.job = Job()

    def compare(self, name, program, state, mode, runs, crds=True, rbac=False, refusal=None):
        """`runs`: [(extra args, expected exit status)], in one emulator each side."""
        job = self.job
        host_program = {"vantrell": ARGS.vantrell, "vantrell-preflight": ARGS.preflight}[program]
        image = ARGS.hook_image if program == "vantrell" else ARGS.preflight_image
        base_args = job.args if program == "vantrell" else []
        work = tempfile.mkdtemp(prefix="vantrell-image-test-")
        self.addCleanup(shutil.rmtree, work, True)
        os.chmod(work, 0o755)
        directory = os.path.join(work, "cluster")
        account = f"{RELEASE_NAMESPACE}/{job.account}" if mode == "in-cluster" else None
        results = {}
        port = 0
        for side in ("host", "image"):
            shutil.rmtree(directory, ignore_errors=True)
            os.mkdir(directory)
            emu = Emulator(directory, state, crds, job.rbac if rbac else None, account, port)
            port = emu.port
            outputs = []
            try:
                for args, _ in runs:
                    if side == "host":
                        outputs.append(run_host(host_program, base_args + args, mode, directory, port))
                    else:
                        outputs.append(run_image(image, f"/usr/local/bin/{program}", base_args + args, mode,
                                                 directory, port, job, work))
            finally:
                requests, final = emu.stop()
            results[side] = (outputs, requests, final)
        host, image_side = results["host"], results["image"]
        for i, ((args, expected), h, c) in enumerate(zip(runs, host[0], image_side[0])):
            with self.subTest(f"{name}: run {i + 1} {' '.join(args)}"):
                self.assertEqual(h.code, expected, h.err)
                self.assertEqual(c.code, h.code, c.err)
                self.assertEqual(c.out, h.out)
                self.assertEqual(c.err, h.err)
                if refusal and expected != 0:
                    self.assertIn(refusal, c.message or "", "the termination message does not say why")
        self.assertTrue(host[1], "the host run made no request")
        self.assertEqual(image_side[1], host[1], f"{name}: requests")
        self.assertEqual(image_side[2], host[2], f"{name}: final state")

    def test_upgrade_granted_through_kubeconfig_twice(self):
        self.compare("ready", "vantrell", DEMO_READY, "kubeconfig", [([], 0), ([], 0)])

    def test_upgrade_refused_through_kubeconfig(self):
        self.compare("refused", "vantrell", DEMO_REFUSED, "kubeconfig", [([], 1)], refusal=REFUSAL)

    def test_in_cluster_under_the_hooks_rbac(self):
        self.compare("in-cluster ready", "vantrell", DEMO_READY, "in-cluster", [([], 0), ([], 0)], rbac=True)

    def test_in_cluster_refused_under_the_hooks_rbac(self):
        self.compare("in-cluster refused", "vantrell", DEMO_REFUSED, "in-cluster", [([], 1)], rbac=True,
                     refusal=REFUSAL)

    def test_platform_not_installed(self):
        self.compare("not installed", "vantrell", None, "kubeconfig", [([], 0)], crds=False)

    def test_preflight_live_check(self):
        self.compare("preflight", "vantrell-preflight", DEMO_REFUSED, "kubeconfig",
                     [([], 2), (["-o", "json"], 2)])
        self.compare("preflight in-cluster", "vantrell-preflight", DEMO_READY, "in-cluster", [([], 0)])


def image_files(image):
    """{path: TarInfo} of the image's file system."""
    cid = subprocess.run([ARGS.engine, "create", image], check=True, capture_output=True, text=True).stdout.strip()
    try:
        export = subprocess.run([ARGS.engine, "export", cid], check=True, capture_output=True).stdout
    finally:
        subprocess.run([ARGS.engine, "rm", cid], capture_output=True)
    with tempfile.TemporaryFile() as f:
        f.write(export)
        f.seek(0)
        with tarfile.open(fileobj=f) as tar:
            return {m.name.lstrip("./").rstrip("/"): m for m in tar.getmembers()}


class ImageContents(unittest.TestCase):
    def test_minimal_and_only_what_is_loaded(self):
        job = Job()
        for image, program in ((ARGS.hook_image, "vantrell"), (ARGS.preflight_image, "vantrell-preflight")):
            with self.subTest(image):
                size = int(subprocess.run([ARGS.engine, "image", "inspect", "--format", "{{.Size}}", image],
                                          check=True, capture_output=True, text=True).stdout)
                print(f"{image}: {size} bytes uncompressed", file=sys.stderr)
                self.assertLessEqual(size, SIZE_TARGET)
                files = image_files(image)
                for absent in ("bin/sh", "usr/bin/sh", "bin/bash", "usr/bin/bash", "usr/bin/apt", "usr/bin/dpkg",
                               "var/lib/dpkg", "var/lib/apt", "usr/bin/env"):
                    self.assertNotIn(absent, files)
                regular = {p for p, m in files.items() if m.isfile()}
                libraries = {os.path.basename(p) for p in regular if re.search(r"\.so(\.|$)", p)}
                others = regular - {p for p in regular if os.path.basename(p) in libraries}
                self.assertEqual(others, {f"usr/local/bin/{program}", "etc/ssl/certs/ca-certificates.crt",
                                          "etc/nsswitch.conf", "etc/passwd", "etc/group"})
                # What the loader maps, told by the loader itself in the image.
                r = subprocess.run([ARGS.engine, "run", "--rm", *ARGS.run_flag, *job.flags(),
                                    "--env=LD_DEBUG=files", image, "--version"],
                                   capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(r.returncode, 0, r.stderr)
                loaded = set(re.findall(r"file=(\S+) \[0\];\s+generating link map", r.stderr))
                interpreter = {n for n in libraries if n.startswith("ld-linux")}
                self.assertTrue(loaded)
                self.assertEqual(loaded, libraries - interpreter)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("engine", "hook-image", "preflight-image", "inside", "vantrell", "preflight", "emulator"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--run-flag", action="append", default=[])
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
