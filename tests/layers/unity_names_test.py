#!/usr/bin/env python3
"""The unity-batch name check (cmake/check_unity_names.py): the source tree passes it, and it
finds a name that two files of one directory keep to themselves, however each defines it."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1)
SOURCE_DIR = sys.argv.pop(1)


def check(root):
    r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    return r.returncode, r.stderr


def tree(files):
    d = tempfile.TemporaryDirectory()
    for rel, text in files.items():
        path = os.path.join(d.name, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return d


HELPER_A = """namespace vantrell {
namespace {

Json Binding(const std::string& name, const std::string& ns, bool with_subject) {
  return {};
}

TEST(A, Uses) { EXPECT_TRUE(Binding("a", "b", true).empty()); }

}  // namespace
}  // namespace vantrell
"""


class UnityNames(unittest.TestCase):
    def test_source_tree_passes(self):
        status, err = check(SOURCE_DIR)
        self.assertEqual(status, 0, err)
        self.assertIn("no name defined privately", err)

    def test_each_kind_of_private_definition_is_found(self):
        cases = {
            "overload": "namespace {\nJson Binding(const std::string& kind, const std::string& name) {\n  return {};\n}\n}  // namespace\n",
            "declared": "namespace x {\nnamespace {\nstd::vector<Json> Binding(\n    int n);\n}\n}\n",
            "static": "static int Binding(int) { return 0; }\n",
            "constant": "namespace {\nconst std::vector<std::string> Binding = {\"a\", \"b\"};\n}\n",
            "type": "namespace {\nstruct Binding {\n  int x;\n};\n}\n",
            "alias": "namespace {\nusing Binding = int;\n}\n",
        }
        for name, other in cases.items():
            with self.subTest(name), tree({"tests/t/a_test.cpp": HELPER_A, "tests/t/b_test.cpp": other}) as root:
                status, err = check(root)
                self.assertEqual(status, 1, err)
                self.assertIn("Binding: tests/t/a_test.cpp, tests/t/b_test.cpp", err)

    def test_names_that_cannot_meet_pass(self):
        cases = {
            "another directory": ("tests/u/b_test.cpp", HELPER_A),
            "a member and a local": ("tests/t/b_test.cpp",
                                     "namespace {\nstruct S {\n  int Binding(int);\n};\nvoid F() {\n  int Binding = 1;\n}\n}\n"),
            "a named namespace": ("tests/t/b_test.cpp", "namespace vantrell::other {\nint Binding(int n);\n}\n"),
            "a comment and a string": ("tests/t/b_test.cpp",
                                       "namespace {\n// int Binding(int);\nconst char* k = \"int Binding(int);\";\n}\n"),
            "test macros": ("tests/t/b_test.cpp", "namespace {\nTEST(A, Uses) {}\nTEST_F(B, Uses) {}\n}\n"),
            "a program of its own": ("bench/b.cpp", HELPER_A),
        }
        for name, (path, text) in cases.items():
            with self.subTest(name), tree({"tests/t/a_test.cpp": HELPER_A, path: text,
                                           "bench/a.cpp": HELPER_A}) as root:
                status, err = check(root)
                self.assertEqual(status, 0, err)


if __name__ == "__main__":
    unittest.main()
