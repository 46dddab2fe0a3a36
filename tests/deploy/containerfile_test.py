#!/usr/bin/python3
"""deploy/Containerfile against the binary built here: the runtime stage installs the Debian
package of every shared library that `ldd` lists for it, and nothing else; the build stage
uses the project's own installer; the image runs as a non-root user.

Usage: containerfile_test.py PATH_TO_VANTRELL_BINARY
"""
import os
import re
import shlex
import subprocess
import sys
import unittest

CONTAINERFILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy",
                             "Containerfile")
BINARY = None


def stages(text):
    """[(from_line, [instructions])] with line continuations joined and comments dropped."""
    joined = re.sub(r"\\\n", " ", text)
    out = []
    for line in joined.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.upper().startswith("FROM "):
            out.append((line, []))
        elif out:
            out[-1][1].append(line)
    return out


def apt_installed(instructions):
    """Packages named by `apt-get install` in RUN instructions."""
    packages = set()
    for ins in instructions:
        if not ins.upper().startswith("RUN "):
            continue
        for command in re.split(r"&&|;", ins[4:]):
            words = shlex.split(command)
            if len(words) >= 2 and words[0] == "apt-get" and "install" in words:
                after = words[words.index("install") + 1:]
                packages |= {w for w in after if not w.startswith("-")}
    return packages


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


def owning_package(path):
    """The Debian package that ships `path` (merged /usr: the file may be listed under either
    name, or under its link target)."""
    candidates = [path, "/usr" + path, os.path.realpath(path)]
    for c in candidates:
        r = subprocess.run(["dpkg", "-S", c], capture_output=True, text=True)
        if r.returncode == 0:
            owners = r.stdout.splitlines()[0].rsplit(": ", 1)[0]
            return {p.strip().split(":")[0] for p in owners.split(",")}
    return None


class Containerfile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(CONTAINERFILE, encoding="utf-8") as f:
            cls.stages = stages(f.read())

    def test_two_stages_on_this_debian_release(self):
        self.assertEqual(len(self.stages), 2)
        with open("/etc/os-release", encoding="utf-8") as f:
            codename = re.search(r"^VERSION_CODENAME=(\w+)", f.read(), re.M).group(1)
        # The library list is checked against this machine's packages, so both stages must
        # be the same release.
        for from_line, _ in self.stages:
            self.assertRegex(from_line, rf"^FROM debian:{codename}(-slim)?( AS \w+)?$")

    def test_build_stage_uses_the_project_installer(self):
        build = " ".join(self.stages[0][1])
        self.assertIn("bash /src/scripts/install-deps.sh", build)
        self.assertIn("-DVANTRELL_BUILD_TESTS=OFF", build)
        self.assertIn("--target vantrell", build)

    def test_runtime_stage_has_exactly_the_needed_libraries(self):
        installed = apt_installed(self.stages[1][1])
        needed = {}
        for path in library_paths(BINARY):
            owners = owning_package(path)
            self.assertIsNotNone(owners, f"no Debian package ships {path}")
            needed[path] = owners
        missing = {p: o for p, o in needed.items() if not (o & installed)}
        self.assertEqual(missing, {}, "libraries whose package the runtime stage does not install")
        used = set().union(*needed.values())
        self.assertEqual(installed - used, set(), "packages no library of the binary needs")

    def test_context_leaves_out_build_trees(self):
        # COPY . /src would otherwise send gigabytes of build/ into the build stage.
        ignore = os.path.join(os.path.dirname(CONTAINERFILE), "..", ".dockerignore")
        with open(ignore, encoding="utf-8") as f:
            patterns = [l.strip() for l in f if l.strip() and not l.startswith("#")]
        self.assertIn("build/", patterns)
        self.assertNotIn(".git", patterns)  # the build information reads the commit

    def test_runtime_stage_runs_the_binary_as_non_root(self):
        ins = self.stages[1][1]
        self.assertIn("COPY --from=build /build/vantrell/vantrell /usr/local/bin/vantrell", ins)
        users = [i.split(None, 1)[1] for i in ins if i.upper().startswith("USER ")]
        self.assertEqual(len(users), 1)
        uid, _, gid = users[0].partition(":")
        self.assertTrue(uid.isdigit() and int(uid) > 0, users[0])
        self.assertTrue(gid.isdigit() and int(gid) > 0, users[0])
        self.assertIn('ENTRYPOINT ["/usr/local/bin/vantrell"]', ins)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BINARY = sys.argv.pop(1)
    unittest.main()
