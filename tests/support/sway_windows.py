#!/usr/bin/env python3
"""The windows a sway compositor shows, one a line, from `swaymsg -t get_tree` saved in the file:
x y width height fullscreen(0|1) focused(0|1) app_id TAB name."""
import json
import sys


def views(node):
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        if child.get("type") in ("con", "floating_con") and child.get("pid"):
            yield child
        yield from views(child)


with open(sys.argv[1], encoding="utf-8") as tree:
    shown = list(views(json.load(tree)))
for view in shown:
    rect = view["rect"]
    print(rect["x"], rect["y"], rect["width"], rect["height"], 1 if view.get("fullscreen_mode") else 0,
          1 if view.get("focused") else 0, view.get("app_id") or "-", "\t" + (view.get("name") or ""), sep=" ")
