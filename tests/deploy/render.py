#!/usr/bin/python3
"""Renders the hook templates of deploy/templates the way Helm substitutes plain values.

The templates may use only `{{ .Values.a.b }}` and `{{ .Release.Namespace }}`; anything else
between braces, or a value that is missing or not a scalar, is an error, so a template that
would need Helm's functions cannot slip in.

As a program: render.py [--set key.path=value]... [--namespace NS] prints the rendered objects
as one JSON array (for the C++ tests, which load the RBAC objects into the emulator).
"""
import argparse
import json
import os
import re
import sys

import yaml

DEPLOY_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy")
TEMPLATE_DIR = os.path.join(DEPLOY_DIR, "templates")

_ACTION = re.compile(r"\{\{(.*?)\}\}", re.S)
_VALUE = re.compile(r"^\s*\.Values((?:\.[A-Za-z_][A-Za-z0-9_]*)+)\s*$")
_NAMESPACE = re.compile(r"^\s*\.Release\.Namespace\s*$")


class RenderError(Exception):
    pass


def load_values(overrides=None):
    """deploy/values.yaml with `overrides` ({"a.b": value}) applied."""
    with open(os.path.join(DEPLOY_DIR, "values.yaml"), encoding="utf-8") as f:
        values = yaml.safe_load(f)
    for key, value in (overrides or {}).items():
        node = values
        parts = key.split(".")
        for part in parts[:-1]:
            node = node.setdefault(part, {})
        node[parts[-1]] = value
    return values


def _scalar_text(value, where):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float, str)):
        return str(value)
    raise RenderError(f"{where}: value is not a scalar: {value!r}")


def render_text(text, values, namespace, name="template"):
    def substitute(match):
        action = match.group(1)
        if _NAMESPACE.match(action):
            return namespace
        m = _VALUE.match(action)
        if not m:
            raise RenderError(f"{name}: not a plain value substitution: {{{{{action}}}}}")
        node = values
        path = m.group(1)[1:]
        for part in path.split("."):
            if not isinstance(node, dict) or part not in node:
                raise RenderError(f"{name}: no value .Values.{path}")
            node = node[part]
        return _scalar_text(node, f"{name}: .Values.{path}")

    out = _ACTION.sub(substitute, text)
    if "{{" in out or "}}" in out:
        raise RenderError(f"{name}: unbalanced template braces")
    return out


def template_files():
    return sorted(
        os.path.join(TEMPLATE_DIR, n) for n in os.listdir(TEMPLATE_DIR) if n.endswith(".yaml"))


def render(values, namespace):
    """Every object of every template, in file order."""
    objects = []
    for path in template_files():
        with open(path, encoding="utf-8") as f:
            text = render_text(f.read(), values, namespace, os.path.basename(path))
        for doc in yaml.safe_load_all(text):
            if doc is not None:
                objects.append(doc)
    return objects


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE")
    parser.add_argument("--namespace", default="korvane")
    args = parser.parse_args(argv)
    overrides = {}
    for item in args.set:
        key, sep, value = item.partition("=")
        if not sep:
            parser.error(f"--set needs KEY=VALUE: {item}")
        overrides[key] = yaml.safe_load(value) if value else ""
    try:
        objects = render(load_values(overrides), args.namespace)
    except RenderError as e:
        print(f"render.py: {e}", file=sys.stderr)
        return 1
    json.dump(objects, sys.stdout)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
