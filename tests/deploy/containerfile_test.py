#!/usr/bin/python3
"""deploy/Containerfile and deploy/rootfs.sh: the build stage uses the project's own installer
and builds both programs; each runtime stage starts from nothing and holds only the tree that
rootfs.sh lays out, as a non-root user. rootfs.sh itself is run on the programs built here: the
tree holds exactly each program, the shared objects ldd resolves for it, the CA certificates and
the user's files, and the program runs inside it (chroot) with nothing else.

Usage: containerfile_test.py PATH_TO_VANTRELL PATH_TO_VANTRELL_PREFLIGHT
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

DEPLOY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy")
CONTAINERFILE = os.path.join(DEPLOY, "Containerfile")
ROOTFS = os.path.join(DEPLOY, "rootfs.sh")
PROGRAMS = []


def stages(text):
    """[(from_line, [instructions])] with line continuations joined and comments dropped, and
    the ARG lines before the first FROM."""
    joined = re.sub(r"\\\n", " ", text)
    out, head = [], []
    for line in joined.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.upper().startswith("FROM "):
            out.append((line, []))
        elif out:
            out[-1][1].append(line)
        else:
            head.append(line)
    return head, out


def library_paths(binary):
    """Every shared object the dynamic loader maps for `binary`, as ldd resolves them."""
    out = subprocess.run(["ldd", binary], check=True, capture_output=True, text=True).stdout
    paths = []
    for line in out.splitlines():
        line = line.strip()
        m = re.match(r"^\S+ => (/\S+) \(0x[0-9a-f]+\)$", line) or re.match(r"^(/\S+) \(0x[0-9a-f]+\)$", line)
        if m:
            paths.append(m.group(1))
        elif "=>" in line and "not found" in line:
            raise AssertionError(f"ldd cannot resolve: {line}")
    return paths


def tree(root):
    """{relative path: 'link' | 'file' | 'dir'} of everything under root."""
    entries = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            full = os.path.join(dirpath, n)
            rel = os.path.relpath(full, root)
            entries[rel] = "link" if os.path.islink(full) else "dir" if os.path.isdir(full) else "file"
    return entries


class Containerfile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(CONTAINERFILE, encoding="utf-8") as f:
            cls.head, cls.stages = stages(f.read())
        cls.by_name = {}
        for from_line, ins in cls.stages:
            m = re.match(r"^FROM (\S+) AS (\w+)$", from_line)
            assert m, from_line
            cls.by_name[m.group(2)] = (m.group(1), ins)

    def test_stages_and_default_target(self):
        self.assertEqual(list(self.by_name), ["build", "preflight", "hook"])  # hook last: the default
        self.assertIn("ARG BASE=debian:bookworm", self.head)
        self.assertEqual(self.by_name["build"][0], "${BASE}")
        for name in ("preflight", "hook"):
            self.assertEqual(self.by_name[name][0], "scratch", name)

    def test_build_stage_uses_the_project_installer(self):
        build = " ".join(self.by_name["build"][1])
        self.assertIn("bash /src/scripts/install-deps.sh --build-only", build)
        self.assertIn("-DVANTRELL_BUILD_TESTS=OFF", build)
        self.assertIn("--target vantrell vantrell-preflight", build)
        self.assertIn("bash /src/deploy/rootfs.sh /rootfs/hook /build/vantrell/vantrell", build)
        self.assertIn("bash /src/deploy/rootfs.sh /rootfs/preflight /build/preflight/vantrell-preflight", build)
        for arg in ("SOURCE_DATE_EPOCH", "VANTRELL_GIT_COMMIT"):
            self.assertIn(f"ARG {arg}", self.by_name["build"][1])

    def test_runtime_stages_hold_only_their_tree_as_non_root(self):
        for name, program in (("hook", "vantrell"), ("preflight", "vantrell-preflight")):
            with self.subTest(name):
                ins = self.by_name[name][1]
                self.assertEqual(ins, [f"COPY --from=build /rootfs/{name}/ /", "USER 65532:65532",
                                       f'ENTRYPOINT ["/usr/local/bin/{program}"]'])

    def test_context_leaves_out_build_trees(self):
        # COPY . /src would otherwise send gigabytes of build/ into the build stage.
        ignore = os.path.join(DEPLOY, "..", ".dockerignore")
        with open(ignore, encoding="utf-8") as f:
            patterns = [l.strip() for l in f if l.strip() and not l.startswith("#")]
        self.assertIn("build/", patterns)
        self.assertNotIn(".git", patterns)  # a plain build reads the commit from it


class RootfsTree(unittest.TestCase):
    """rootfs.sh on the programs built here."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vantrell-rootfs-")
        self.addCleanup(self.tmp.cleanup)

    def lay_out(self, program):
        dest = os.path.join(self.tmp.name, os.path.basename(program))
        subprocess.run(["bash", ROOTFS, dest, program], check=True, capture_output=True, text=True)
        return dest

    def test_holds_exactly_the_program_and_what_it_loads(self):
        for program in PROGRAMS:
            with self.subTest(os.path.basename(program)):
                dest = self.lay_out(program)
                expected = {f"usr/local/bin/{os.path.basename(program)}", "etc/ssl/certs/ca-certificates.crt",
                            "etc/nsswitch.conf", "etc/passwd", "etc/group"}
                for path in library_paths(program):
                    directory = os.path.realpath(os.path.dirname(path))
                    expected.add(os.path.join(directory, os.path.basename(path)).lstrip("/"))
                files = {p for p, kind in tree(dest).items() if kind == "file"}
                self.assertEqual(files, expected)
                links = {p: os.readlink(os.path.join(dest, p)) for p, kind in tree(dest).items() if kind == "link"}
                self.assertEqual(links, {l.lstrip("/"): os.readlink(l) for l in ("/lib", "/lib64")
                                         if os.path.islink(l)})
                for absent in ("bin/sh", "usr/bin/sh", "var/lib/dpkg/status", "usr/bin/apt", "usr/bin/dpkg"):
                    self.assertFalse(os.path.lexists(os.path.join(dest, absent)), absent)
                with open(os.path.join(dest, "etc/passwd"), encoding="utf-8") as f:
                    self.assertIn("nonroot:x:65532:65532:", f.read())
                with open(os.path.join(dest, "etc/group"), encoding="utf-8") as f:
                    self.assertIn("nonroot:x:65532:", f.read())

    def test_program_runs_inside_the_tree_alone(self):
        chroot = shutil.which("chroot")
        if os.geteuid() != 0 or not chroot:
            self.skipTest("chroot needs root")
        for program in PROGRAMS:
            with self.subTest(os.path.basename(program)):
                dest = self.lay_out(program)
                r = subprocess.run([chroot, "--userspec=65532:65532", dest,
                                    f"/usr/local/bin/{os.path.basename(program)}", "--version"],
                                   capture_output=True, text=True, env={})
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertRegex(r.stdout, r'^\{"GitCommit":')

    def test_refuses_unresolved_library_and_existing_destination(self):
        fake = os.path.join(self.tmp.name, "needs-missing")
        # A program that needs a library no one ships: the tree must not be laid out.
        src = os.path.join(self.tmp.name, "lib.c")
        with open(src, "w", encoding="utf-8") as f:
            f.write("int f(void) { return 1; }\n")
        lib = os.path.join(self.tmp.name, "libvantrellgone.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", lib, src], check=True)
        main = os.path.join(self.tmp.name, "main.c")
        with open(main, "w", encoding="utf-8") as f:
            f.write("int f(void); int main(void) { return f(); }\n")
        subprocess.run(["cc", "-o", fake, main, lib], check=True)
        os.remove(lib)
        r = subprocess.run(["bash", ROOTFS, os.path.join(self.tmp.name, "out"), fake],
                           capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("libvantrellgone.so", r.stderr)
        r = subprocess.run(["bash", ROOTFS, self.tmp.name, PROGRAMS[0]], capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("exists already", r.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PROGRAMS = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main()
