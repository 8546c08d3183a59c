#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What a screen reader or a switch-access tool sees of a program, through
AT-SPI on the accessibility bus of the session bus in
DBUS_SESSION_BUS_ADDRESS.

  atspi_client.py PID button            the push button's name
  atspi_client.py PID click NAME        performs the action "click" on the
                                        push button named NAME ("clicked")
  atspi_client.py PID focused           role and name of what has the focus
  atspi_client.py PID labels            every combo box and spin button: its
                                        role, then the labels it is
                                        labelled by, one line each

Waits up to ten seconds for the program to show on the bus. Exit 1 if what
was asked for is not there.
"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def application(pid):
    end = time.monotonic() + 10
    while time.monotonic() < end:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid and app.get_child_count() > 0:
                return app
        time.sleep(0.1)
    return None


def role_name(node):
    """The role's name, the same on every release: at-spi2-core's own names
    change (Debian 12 says "push button", Debian 13 "button")."""
    role = node.get_role()
    return "push button" if role == Atspi.Role.PUSH_BUTTON else role.value_nick.replace("-", " ")


def walk(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def buttons(app):
    return [n for n in walk(app) if n.get_role() == Atspi.Role.PUSH_BUTTON]


def main():
    pid, command = int(sys.argv[1]), sys.argv[2]
    app = application(pid)
    if app is None:
        print("no application with pid %d on the accessibility bus" % pid)
        return 1
    if command == "button":
        names = [b.get_name() for b in buttons(app)]
        print("\n".join(names))
        return 0 if names else 1
    if command == "click":
        for b in buttons(app):
            if b.get_name() != sys.argv[3]:
                continue
            for i in range(b.get_n_actions()):
                if b.get_action_name(i) == "click" and b.do_action(i):
                    print("clicked")
                    return 0
        print("no push button named %s with a click action" % sys.argv[3])
        return 1
    if command == "focused":
        for n in walk(app):
            if n.get_state_set().contains(Atspi.StateType.FOCUSED):
                print("%s: %s" % (role_name(n), n.get_name()))
                return 0
        print("nothing focused")
        return 1
    if command == "labels":
        found = False
        for n in walk(app):
            if n.get_role() not in (Atspi.Role.COMBO_BOX, Atspi.Role.SPIN_BUTTON):
                continue
            found = True
            labels = []
            for relation in n.get_relation_set():
                if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
                    labels += [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
            print("%s: %s" % (role_name(n), ",".join(labels)))
        return 0 if found else 1
    print("unknown command %s" % command)
    return 2


if __name__ == "__main__":
    sys.exit(main())
