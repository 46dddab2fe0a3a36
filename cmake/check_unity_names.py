#!/usr/bin/env python3
"""Names that a unity build would let one file's code see in another's.

A unity build (VANTRELL_UNITY) compiles the sources of a test, emulator or benchmark target in
batches, one file after the other in one translation unit: a helper that two files each keep to
themselves (in an unnamed namespace, or static) then meets the other one. With the same
signature that is a compile error; with another one it is an overload, and a call may silently
take the other file's helper. This check fails on any name that two source files of one
directory define for themselves, so that none can.

  check_unity_names.py ROOT [DIR...]   DIRs relative to ROOT (default: every directory under
                                       tests/ and bench/ whose sources are batched)
"""
import os
import re
import sys

# Directories whose files are never batched with each other: one program per file.
SKIP = {"bench", "tests/fuzz", "tests/package/consumer"}
MACROS = re.compile(r"^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P|"
                    r"INSTANTIATE_TYPED_TEST_SUITE_P|REGISTER_TYPED_TEST_SUITE_P|TYPED_TEST_SUITE|"
                    r"BENCHMARK|BENCHMARK_MAIN|MATCHER|MATCHER_P\w*)\b")
NOT_DECL = re.compile(r"^(namespace|using\s+namespace|using\s+[\w:]+::\w+\s*;|template\b|return\b|"
                      r"typedef\b|#|}|\)|extern\s+\"C\")")
TYPE = re.compile(r"^(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)")
ALIAS = re.compile(r"^using\s+(\w+)\s*=")
# A definition's name: the last identifier before its parameter list or initializer.
FUNC = re.compile(r"^[\w:<>,\*&\s\[\]]*?(?:operator\s*\S+|(~?\w+))\s*\(")
VAR = re.compile(r"^(?:[\w:<>,\*&\s]+?)\b(\w+)\s*(?:\[[^\]]*\]\s*)?(?:=|\{|;)")


def strip(text):
    """The text without comments, string and character literals (newlines kept)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def private_names(path):
    """The names that `path` defines in unnamed namespaces or as static at namespace scope."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = strip(f.read()).split("\n")
    names = set()
    stack = []  # for each open brace: "anon", "ns" or "other"
    pending = ""  # a statement that started at namespace scope and has not ended yet
    for line in lines:
        in_ns = all(k != "other" for k in stack)
        anon = "anon" in stack
        text = line.strip()
        if in_ns and text and not pending:
            if (anon or text.startswith("static ")) and not MACROS.match(text) and not NOT_DECL.match(text):
                decl = re.sub(r"^(static|inline|constexpr|const|\[\[\w+\]\])\s+", "", text)
                m = TYPE.match(decl) or ALIAS.match(decl) or FUNC.match(decl) or VAR.match(decl)
                if m and m.group(1):
                    names.add(m.group(1))
        # Braces of this line, with what each opens.
        for m in re.finditer(r"namespace\s*(\w+(?:::\w+)*)?\s*\{|\{|\}", line):
            tok = m.group(0)
            if tok == "}":
                if stack:
                    stack.pop()
            elif tok.startswith("namespace"):
                stack.append("ns" if m.group(1) else "anon")
            else:
                stack.append("other")
        pending = "" if text.endswith((";", "{", "}")) or not text else text
    return names


def groups(root, dirs):
    if not dirs:
        for top in ("tests", "bench"):
            for d, _, files in os.walk(os.path.join(root, top)):
                rel = os.path.relpath(d, root)
                if rel in SKIP or any(rel.startswith(s + "/") for s in SKIP):
                    continue
                if any(f.endswith(".cpp") for f in files):
                    dirs.append(rel)
    for rel in sorted(dirs):
        d = os.path.join(root, rel)
        yield rel, sorted(os.path.join(rel, f) for f in os.listdir(d) if f.endswith(".cpp"))


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    clashes = []
    checked = 0
    for rel, files in groups(root, list(argv[2:])):
        owner = {}
        for f in files:
            checked += 1
            for name in sorted(private_names(os.path.join(root, f))):
                owner.setdefault(name, []).append(f)
        for name, fs in sorted(owner.items()):
            if len(fs) > 1:
                clashes.append(f"{name}: {', '.join(fs)}")
    for c in clashes:
        print(f"defined in more than one file of a unity batch: {c}", file=sys.stderr)
    if clashes:
        return 1
    print(f"{checked} files: no name defined privately in two files of one directory", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
