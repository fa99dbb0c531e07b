#!/usr/bin/python3
"""Prints the accessibility tree of the running viewer and checks that every control is named.

Run inside the viewer's D-Bus session. Exit status 0 when every push button, check box, text
field, slider, list, combo box and spin control has a name; 1 otherwise; 2 when the viewer
is not on the bus.
"""
import sys
import time

import pyatspi

CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_LIST, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON,
}


def find_app(name, wait=20.0):
    end = time.time() + wait
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name.lower() == name:
                return app
        time.sleep(0.5)
    return None


def walk(node, depth, unnamed):
    try:
        role = node.getRole()
        name = node.name
        description = node.description
    except Exception:  # a node that vanished while we walked
        return
    print("  " * depth + f"{node.getRoleName()}: {name!r}" + (f" ({description})" if description else ""))
    if role in CONTROL_ROLES and not name and node.getState().contains(pyatspi.STATE_SHOWING):
        unnamed.append(node.getRoleName())
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, unnamed)


def main():
    app = find_app(sys.argv[1] if len(sys.argv) > 1 else "vismora")
    if app is None:
        print("the viewer is not on the accessibility bus", file=sys.stderr)
        return 2
    unnamed = []
    walk(app, 0, unnamed)
    if unnamed:
        print("controls without a name: " + ", ".join(unnamed), file=sys.stderr)
        return 1
    print("every control shown has a name")
    return 0


if __name__ == "__main__":
    sys.exit(main())
