#!/usr/bin/env python3
"""A notification server of the tests' own on the session bus: owns
org.freedesktop.Notifications, appends each Notify call to RECORD as one JSON line
({"id", "app_name", "app_icon", "summary", "body", "actions", "urgency"}) and answers it with a new
id. With --invoke KEY it sends ActionInvoked(id, KEY) for each notice that offers KEY. Says
"ready" on standard error once it owns the name; ends on SIGTERM."""
import json
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, record, invoke):
        super().__init__(bus, PATH)
        self.record = record
        self.invoke = invoke
        self.next_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        notice_id = self.next_id
        urgency = int(hints["urgency"]) if "urgency" in hints else None
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"id": notice_id, "app_name": str(app_name),
                                  "app_icon": str(app_icon), "summary": str(summary),
                                  "body": str(body), "actions": [str(a) for a in actions],
                                  "urgency": urgency}) + "\n")
        if self.invoke and self.invoke in [str(a) for a in actions[::2]]:
            GLib.idle_add(self.ActionInvoked, dbus.UInt32(notice_id), self.invoke)
        return dbus.UInt32(notice_id)

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return ["qvbatch-test", "qvbatch", "1", "1.2"]

    @dbus.service.method(NAME, in_signature="u")
    def CloseNotification(self, notice_id):
        self.NotificationClosed(notice_id, dbus.UInt32(3))

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notice_id, key):
        return False

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notice_id, reason):
        pass


def main():
    args = sys.argv[1:]
    invoke = None
    if len(args) == 3 and args[1] == "--invoke":
        invoke = args[2]
    elif len(args) != 1:
        sys.exit("usage: notification-server.py RECORD [--invoke KEY]")
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    server = Server(bus, args[0], invoke)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("ready", file=sys.stderr, flush=True)
    loop.run()
    del server, name


if __name__ == "__main__":
    main()
