#!/usr/bin/python3
"""Reads the programs' trees as a screen reader does, through AT-SPI (pyatspi),
and checks them against a table of (program, role, name, check) rows; then
acts through the same interfaces (menu items, buttons, check boxes, text
fields) and checks what is announced: focus, checked, name and showing events.

Run by run_accessibility.sh on a virtual X display inside a D-Bus session of
its own. Prints an excerpt of each program's tree. Exit 0 passed, 1 failed.
"""
import argparse
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

# A bound on hangs, never a measure: a step that takes this long has failed.
HANG_S = 20.0

IP_EXPLANATION_START = ("Here you can connect to a device and change its network settings. "
                        "Before you can connect, you may need to change this computer's "
                        "network settings, as follows:")
ETH_EXPLANATION = "The ethernet connector on this board is a standard RJ-45 socket."
LED_EXPLANATION = "This LED is on to indicate power, and flickers to indicate activity."
POWER_EXPLANATION = ("12V power is provided via one or the other of these connectors. This is "
                     "both main board power and VBB for the digital outputs.")
DATA_EXPLANATION = ("This 15-pin Molex connector has the last seven isolated digital outputs, "
                    "IDO 1 through IDO 7.")
OUTPAD_START = "First, enter the device's IP address and click Connect."
BAD_IP_REFUSAL = ("The IP address must be four numbers 0 to 255 with dots, "
                  "e.g. 192.168.1.174.")

# (program, role, name, check): check is "state:NAME", "state:!NAME",
# "desc:TEXT" (the whole description), "desc^TEXT" (its beginning),
# "text^TEXT" (the beginning of its text), "text~TEXT" (a part of it) or ""
# (only that it is there).
TREE_ROWS = [
    ("settings", "push button", "IP Address", "desc^" + IP_EXPLANATION_START),
    ("settings", "push button", "IP Address", "state:!focused"),
    ("settings", "push button", "Ethernet Connector", "desc:" + ETH_EXPLANATION),
    ("settings", "push button", "Power/Activity LED", "desc:" + LED_EXPLANATION),
    ("settings", "push button", "Main/VBB Power", "desc:" + POWER_EXPLANATION),
    ("settings", "push button", "Main Digital Connector", "desc:" + DATA_EXPLANATION),
    ("settings", "push button", "First Digital Connector",
     "desc:This 2-pin Molex connector has the first isolated digital output, IDO 0."),
    ("settings", "frame", "Instructions for Settings utility", ""),
    ("settings", "text", "How to use this program",
     "text~Mouse over the highlight circles to see configuration or information popups"),
    ("outpad", "check box", "IDO 0", "state:!checked"),
    ("outpad", "check box", "IDO 3", "state:!checked"),
    ("outpad", "check box", "IDO 7", "state:!checked"),
    ("outpad", "text", "Device IP Address", "text^192.168.1.174"),
    ("outpad", "status bar", OUTPAD_START, ""),
    ("finder", "progress bar", "Busy", "state:showing"),
    ("finder", "status bar", "Searching on every interface...", ""),
]
# Once the find has ended.
FOUND_ROWS = [
    ("finder", "table column header", "MAC", ""),
    ("finder", "table column header", "IP address", ""),
    ("finder", "table column header", "Subnet mask", ""),
    ("finder", "table cell", "02:4b:56:00:00:0a", ""),
    ("finder", "table cell", "198.51.100.10", ""),
    ("finder", "table cell", "02:4b:56:00:00:05", ""),
    ("finder", "table cell", "203.0.113.5", ""),
    ("finder", "progress bar", "Busy", "state:!showing"),
]

failures = []
events = []


class StepFailed(Exception):
    """A step that the following ones build on did not happen."""


def fail(message):
    failures.append(message)
    print("FAILED: " + message, flush=True)


def pump(seconds=0.0):
    """Lets the event listeners run for a while (0: what is queued now)."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(what, probe):
    """Waits until probe() gives something true, pumping events; fails after HANG_S."""
    end = time.monotonic() + HANG_S
    while time.monotonic() < end:
        pump()
        try:
            found = probe()
        except Exception:  # objects come and go while a window is built
            found = None
        if found:
            return found
        time.sleep(0.05)
    fail("no " + what + " within %d s" % HANG_S)
    raise StepFailed(what)


def on_event(event):
    try:
        source = event.source
        events.append((event.type, source.getRoleName(), source.name, event.detail1,
                       event.any_data if isinstance(event.any_data, str) else None))
    except Exception:
        pass


def event_seen(kind, role, name=None, detail1=None, data=None):
    for e_kind, e_role, e_name, e_detail1, e_data in events:
        if (e_kind == kind and e_role == role and (name is None or e_name == name) and
                (detail1 is None or e_detail1 == detail1) and (data is None or e_data == data)):
            return True
    return False


def wait_event(what, kind, role, name=None, detail1=None, data=None):
    return wait_for(what, lambda: event_seen(kind, role, name, detail1, data))


def nodes(root):
    stack = [(root, 0)]
    while stack:
        node, depth = stack.pop()
        if node is None:
            continue
        yield node, depth
        try:
            children = [node.getChildAtIndex(i) for i in range(node.childCount)]
        except Exception:
            children = []
        stack.extend((c, depth + 1) for c in reversed(children))


def find(root, role, name):
    for node, _ in nodes(root):
        try:
            if node.getRoleName() == role and node.name == name:
                return node
        except Exception:
            continue
    return None


def wait_node(root, role, name):
    return wait_for("%s '%s'" % (role, name), lambda: find(root, role, name))


def states(node):
    state_set = node.getState()
    return sorted(pyatspi.stateToString(s) for s in state_set.getStates())


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def check_row(app, row):
    program, role, name, check = row
    node = find(app, role, name)
    if node is None:
        fail("%s: no %s named '%s'" % (program, role, name))
        return
    if check.startswith("state:"):
        wanted = check[len("state:"):]
        present = wanted.lstrip("!") in states(node)
        if present == wanted.startswith("!"):
            fail("%s: %s '%s' states %s, wanted %s" % (program, role, name, states(node), wanted))
    elif check.startswith("desc:"):
        if node.description != check[len("desc:"):]:
            fail("%s: %s '%s' description '%s'" % (program, role, name, node.description))
    elif check.startswith("desc^"):
        if not node.description.startswith(check[len("desc^"):]):
            fail("%s: %s '%s' description '%s'" % (program, role, name, node.description))
    elif check.startswith("text^"):
        if not text_of(node).startswith(check[len("text^"):]):
            fail("%s: %s '%s' text '%s'" % (program, role, name, text_of(node)))
    elif check.startswith("text~"):
        if check[len("text~"):] not in text_of(node):
            fail("%s: %s '%s' text '%s'" % (program, role, name, text_of(node)))


def print_excerpt(program, app):
    """The named and the acting parts of the tree, indented by depth."""
    if app is None:
        return
    print("--- %s: accessibility tree (excerpt) ---" % program)
    shown = 0
    for node, depth in nodes(app):
        try:
            role, name = node.getRoleName(), node.name
            description = node.description
        except Exception:
            continue
        # The menus repeat the circles' names; unnamed containers say nothing.
        if role in ("menu item", "popup menu", "scroll bar") and depth > 2:
            continue
        if not name and role not in ("check box", "push button", "text", "status bar"):
            continue
        line = "%s[%s] %r" % ("  " * depth, role, name)
        interesting = [s for s in states(node) if s in ("checked", "focused", "showing",
                                                          "checkable", "focusable")]
        if interesting:
            line += " {" + ", ".join(interesting) + "}"
        if description:
            line += " desc=%r" % (description if len(description) < 70
                                  else description[:67] + "...")
        print(line)
        shown += 1
    print("--- (%d lines) ---" % shown, flush=True)


def action(node, name):
    act = node.queryAction()
    for i in range(act.nActions):
        if act.getName(i) == name:
            act.doAction(i)
            return
    fail("'%s' has no action '%s' (has %s)" %
         (node.name, name, [act.getName(i) for i in range(act.nActions)]))


def set_text(node, text):
    node.queryEditableText().setTextContents(text)


def menu_item(app, menu, item):
    """Triggers a menu item as a screen reader does: through its action."""
    bar = wait_for("menu bar", lambda: [n for n, _ in nodes(app) if n.getRoleName() == "menu bar"])
    top = wait_node(bar[0], "menu item", menu)
    action(wait_node(top, "menu item", item), "Press")


class Program:
    def __init__(self, label, argv, stdin=None):
        self.label = label
        self.app = None
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
                   QT_QPA_PLATFORM="xcb")
        self.process = subprocess.Popen(argv, env=env, stdin=stdin)

    def application(self):
        def probe():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            return None
        self.app = wait_for("application of pid %d on the AT-SPI bus" % self.process.pid, probe)
        return self.app

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(timeout=HANG_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def check_settings(binary):
    program = Program("settings", [binary])
    try:
        app = program.application()
        wait_node(app, "frame", "Setup")
        # The help window opens by itself once the main window is painted.
        wait_node(app, "text", "How to use this program")
        for row in TREE_ROWS:
            if row[0] == "settings":
                check_row(app, row)

        # First circle: Settings > IP Address. Its circle takes the accessible
        # focus, its popup shows the explanation and the named fields.
        events.clear()
        menu_item(app, "Settings", "IP Address")
        wait_event("focus on the IP Address circle", "object:state-changed:focused",
                   "push button", "IP Address", 1)
        popup = wait_node(app, "frame", "IP Address")
        if popup:
            memo = wait_node(popup, "text", "Explanation")
            if memo and not text_of(memo).startswith(IP_EXPLANATION_START):
                fail("settings: the IP Address popup's explanation reads '%s'" % text_of(memo))
            for field, value in (("IP address", "192.168.1.174"), ("Subnet mask", "255.255.0.0"),
                                 ("Gateway", "192.168.1.1")):
                node = wait_node(popup, "text", field)
                if node and text_of(node) != value:
                    fail("settings: field '%s' holds '%s'" % (field, text_of(node)))
            # The result line is announced: a connect to a closed loopback port fails.
            ip_field = find(popup, "text", "IP address")
            connect = find(popup, "push button", "Connect")
            if ip_field and connect:
                set_text(ip_field, "127.0.0.1:1")
                events.clear()
                action(connect, "Press")
                wait_for("a result in the IP Address popup",
                         lambda: not text_of(find(popup, "text", "Explanation")).startswith(
                             IP_EXPLANATION_START))
                result = text_of(find(popup, "text", "Explanation"))
                wait_event("the result '%s' announced" % result,
                           "object:property-change:accessible-name", "status bar", result)
                print("settings: announced result: %r" % result)
            print_excerpt("settings: IP Address popup", popup)

        # Second circle: Options > Ethernet Connector, then Next walks on to the LED.
        events.clear()
        menu_item(app, "Options", "Ethernet Connector")
        wait_event("focus on the Ethernet Connector circle", "object:state-changed:focused",
                   "push button", "Ethernet Connector", 1)
        eth_popup = wait_node(app, "frame", "Ethernet Connector")
        if eth_popup:
            memo = wait_node(eth_popup, "text", "Explanation")
            if memo and text_of(memo) != ETH_EXPLANATION:
                fail("settings: the Ethernet popup's explanation reads '%s'" % text_of(memo))
            next_button = wait_node(eth_popup, "push button", "Next")
            if next_button:
                events.clear()
                action(next_button, "Press")
                wait_event("focus walking on to the Power/Activity LED circle",
                           "object:state-changed:focused", "push button", "Power/Activity LED",
                           1)
                led = find(app, "push button", "Power/Activity LED")
                if led and "focused" not in states(led):
                    fail("settings: the LED circle is not focused: %s" % states(led))

        # The support window exposes its text.
        menu_item(app, "Help", "Technical Support")
        support = wait_node(app, "text", "Technical Support")
        if support and not text_of(support).strip():
            fail("settings: the Technical Support text is empty")
        print_excerpt("settings", app)
    except StepFailed:
        print_excerpt(program.label, program.app)
    finally:
        program.stop()


def check_outpad(binary):
    program = Program("outpad", [binary])
    try:
        app = program.application()
        wait_node(app, "frame", "Outpad")
        wait_node(app, "check box", "IDO 7")
        for row in TREE_ROWS:
            if row[0] == "outpad":
                check_row(app, row)
        # Toggling one bit picture through its action: checked, announced, the byte follows.
        bit = find(app, "check box", "IDO 3")
        if bit:
            events.clear()
            action(bit, "Toggle")
            wait_event("IDO 3 announced checked", "object:state-changed:checked", "check box",
                       "IDO 3", 1)
            if "checked" not in states(bit):
                fail("outpad: IDO 3 not checked after toggling: %s" % states(bit))
            wait_node(app, "label", "F7")
            other = find(app, "check box", "IDO 2")
            if other and "checked" in states(other):
                fail("outpad: IDO 2 checked too")
        # The result is announced: a connect to a closed loopback port fails.
        field = find(app, "text", "Device IP Address")
        connect = find(app, "push button", "Connect")
        if field and connect:
            set_text(field, "127.0.0.1:1")
            events.clear()
            action(connect, "Press")
            bar = wait_for("a connect result in outpad's status bar",
                           lambda: [n for n, _ in nodes(app) if n.getRoleName() == "status bar"
                                    and n.name not in ("", OUTPAD_START)])
            if bar:
                result = bar[0].name
                wait_event("the result '%s' announced" % result,
                           "object:property-change:accessible-name", "status bar", result)
                if not find(bar[0], "label", result):
                    fail("outpad: the status bar is named '%s' but shows another text" % result)
                print("outpad: announced result: %r" % result)
        print_excerpt("outpad", app)
    except StepFailed:
        print_excerpt(program.label, program.app)
    finally:
        program.stop()


def check_finder(binary):
    program = Program("finder", [binary], stdin=subprocess.PIPE)
    try:
        app = program.application()
        # The stand-in holds its first find until told: the window is searching.
        wait_node(app, "status bar", "Searching on every interface...")
        for row in TREE_ROWS:
            if row[0] == "finder":
                check_row(app, row)
        events.clear()
        program.process.stdin.write(b"go\n")
        program.process.stdin.flush()
        wait_event("the busy bar announced hidden", "object:state-changed:showing",
                   "progress bar", "Busy", 0)
        found = wait_for("the find's result in the status bar",
                         lambda: [n for n, _ in nodes(app) if n.getRoleName() == "status bar"
                                  and n.name.startswith("2 boards answered on 1 interface in ")])
        if found:
            wait_event("the find's result announced", "object:property-change:accessible-name",
                       "status bar", found[0].name)
            print("finder: announced status: %r" % found[0].name)
        wait_node(app, "table cell", "203.0.113.5")
        for row in FOUND_ROWS:
            check_row(app, row)

        # The assign dialog: named fields, and a refusal read out as an alert.
        assign = find(app, "push button", "Assign address...")
        if assign:
            action(assign, "Press")
            dialog = wait_node(app, "dialog", "Assign address")
            if dialog:
                for field in ("IP address", "Subnet mask", "Gateway"):
                    wait_node(dialog, "text", field)
                ip_field = find(dialog, "text", "IP address")
                ok = find(dialog, "push button", "Assign")
                if ip_field and ok:
                    set_text(ip_field, "198.51.100.300")
                    events.clear()
                    action(ok, "Press")
                    wait_event("the refusal announced", "object:state-changed:showing", "alert",
                               BAD_IP_REFUSAL, 1)
                    wait_node(dialog, "alert", BAD_IP_REFUSAL)
                print_excerpt("finder: Assign address dialog", dialog)
                cancel = find(dialog, "push button", "Cancel")
                if cancel:
                    action(cancel, "Press")
        print_excerpt("finder", app)
    except StepFailed:
        print_excerpt(program.label, program.app)
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--settings", required=True)
    parser.add_argument("--outpad", required=True)
    parser.add_argument("--finder", required=True)
    parser.add_argument("--only", choices=("settings", "outpad", "finder"))
    args = parser.parse_args()
    pyatspi.Registry.registerEventListener(
        on_event, "object:state-changed:focused", "object:state-changed:checked",
        "object:state-changed:showing", "object:property-change:accessible-name")
    for name, check in (("settings", check_settings), ("outpad", check_outpad),
                        ("finder", check_finder)):
        if args.only in (None, name):
            print("=== %s ===" % name, flush=True)
            check(getattr(args, name))
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all accessibility checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
