#!/usr/bin/env python3
"""Fails when a source file includes a layer above its own.

Usage: check_layers.py SOURCE_ROOT

Layers from the bottom up: platform, support, napi, binding, modules, entry.
A file may include its own layer and those below it. The stand-in host sits
beside the library and may include only napi/ of it.
"""
import pathlib
import re
import sys

LAYERS = ["platform", "support", "napi", "binding", "modules", "entry"]
HOST_MAY_INCLUDE = {"host", "napi"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/', re.MULTILINE)


def allowed(layer):
    if layer == "host":
        return HOST_MAY_INCLUDE
    return set(LAYERS[: LAYERS.index(layer) + 1])


def main():
    root = pathlib.Path(sys.argv[1])
    faults = []
    for layer in LAYERS + ["host"]:
        for path in sorted((root / layer).rglob("*")):
            if path.suffix not in {".h", ".hpp", ".c", ".cc", ".cpp"}:
                continue
            text = path.read_text(encoding="utf-8")
            for number, line in enumerate(text.splitlines(), 1):
                match = INCLUDE.match(line)
                if match and match.group(1) in LAYERS + ["host"]:
                    target = match.group(1)
                    if target not in allowed(layer):
                        faults.append(f"{path.relative_to(root)}:{number}: {layer}/ includes {target}/")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) run up a layer", file=sys.stderr)
        return 1
    print("every include runs down or stays in its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
