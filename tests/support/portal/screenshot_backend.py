#!/usr/bin/python3
# A scripted desktop portal backend for the tests: owns the bus name given
# as the first argument and implements org.freedesktop.impl.portal.Screenshot
# (and an empty org.freedesktop.impl.portal.Access). Each PickColor reads the
# script file (second argument) anew; its one line is the answer:
#   colour R G B   respond 0 with that colour
#   cancel         respond 1
#   other          respond 2
#   error          fail the call with a D-Bus error
#   nocolour       respond 0 without a colour
#   badcolour      respond 0 with a colour of the wrong type
#   crash          exit at once, without answering
#   silent         never answer; a Close of its request is logged
# Every PickColor appends "pick <received> <answered>" (CLOCK_MONOTONIC
# seconds; <answered> is when the answer was sent, or the time of receipt for
# a silent call) to the log file (third argument), a Close "closed <time>".
import os
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACES = """
<node>
  <interface name="org.freedesktop.impl.portal.Screenshot">
    <method name="PickColor">
      <arg type="o" name="handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Access"/>
</node>
"""

REQUEST = """
<node>
  <interface name="org.freedesktop.impl.portal.Request">
    <method name="Close"/>
  </interface>
</node>
"""

name, script_path, log_path = sys.argv[1:4]
silent_calls = []  # kept so that an unanswered call is never answered by its finaliser


def script():
    try:
        with open(script_path) as f:
            return f.read().split()
    except OSError:
        return ["cancel"]


def log(*words):
    with open(log_path, "a") as f:
        f.write(" ".join(words) + "\n")


def log_pick(received):
    log("pick", "%.9f" % received, "%.9f" % time.monotonic())


def on_close(connection, sender, path, interface, method, parameters, invocation):
    log("closed", "%.9f" % time.monotonic())
    invocation.return_value(None)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    received = time.monotonic()
    if method != "PickColor":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
        return
    words = script()
    mode = words[0] if words else "cancel"
    if mode == "crash":
        os._exit(3)
    if mode == "silent":
        silent_calls.append(invocation)
        request = Gio.DBusNodeInfo.new_for_xml(REQUEST).interfaces[0]
        connection.register_object(parameters.unpack()[0], request, on_close, None, None)
        log_pick(received)
        return
    if mode == "error":
        log_pick(received)
        invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "scripted failure")
        return
    results = {}
    response = 0
    if mode == "colour":
        results["color"] = GLib.Variant("(ddd)", tuple(float(w) for w in words[1:4]))
    elif mode == "badcolour":
        results["color"] = GLib.Variant("s", "red")
    elif mode == "cancel":
        response = 1
    elif mode == "other":
        response = 2
    log_pick(received)
    invocation.return_value(GLib.Variant("(ua{sv})", (response, results)))


def on_get_property(connection, sender, path, interface, prop):
    return GLib.Variant("u", 2)


def on_bus(connection, bus_name):
    for info in Gio.DBusNodeInfo.new_for_xml(INTERFACES).interfaces:
        connection.register_object("/org/freedesktop/portal/desktop", info, on_call, on_get_property, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, on_bus, None, lambda *a: loop.quit())
loop.run()
