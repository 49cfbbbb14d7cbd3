#!/usr/bin/python3
"""Checks that every folder of the program includes only the folders below it.

Static libraries link whatever a program pulls in, so an include across the layers would
build; this keeps the include graph the same as the targets' link graph.
usage: layers.py SOURCE_DIR
"""
import pathlib
import re
import sys

# Each folder and the folders it may include (besides itself).
CORE = {
    "platform": set(),
    "drivers": {"platform"},
    "net": {"platform"},
    "camera": {"platform"},
    "capture": {"camera", "drivers", "platform"},
    "event": {"camera", "platform"},
    "engine": {"event", "camera", "capture", "detect", "platform"},
    "actions": {"event", "camera", "capture", "net", "platform"},
    "cameraset": {"engine", "actions", "event", "camera", "capture", "platform"},
    "install": {"platform"},
    "detect": {"platform"},
}
BELOW_SHELLS = set(CORE)
SHELLS = {
    "service": BELOW_SHELLS,
    "settings_ui": BELOW_SHELLS,
    "browser": BELOW_SHELLS,
    "app": BELOW_SHELLS | {"service", "settings_ui", "browser"},
}
INCLUDE = re.compile(r'^#include "([a-z_]+)/', re.M)


def main():
    root = pathlib.Path(sys.argv[1])
    faults = []
    for folder, allowed in {**CORE, **SHELLS}.items():
        for path in sorted((root / folder).glob("*.[ch]*")):
            for used in INCLUDE.findall(path.read_text(errors="replace")):
                if used != folder and used not in allowed:
                    faults.append(f"{path.relative_to(root)} includes {used}/")
    print("\n".join(faults) if faults else "every include keeps to the layers")
    return 1 if faults else 0


sys.exit(main())
