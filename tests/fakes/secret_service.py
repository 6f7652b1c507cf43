#!/usr/bin/python3
"""Stand-ins for the Secret Service (org.freedesktop.secrets), each on a session bus of its own.

Starts a private dbus-daemon, owns "org.freedesktop.secrets" there and prints "ADDRESS <bus address>"
on stdout, then "CALL <interface>.<member> <path>" for each method call it receives.

  --mode stall   takes every call and never answers: the caller waits until its own time-out.
  --mode locked  a keyring whose one collection ("default") and one item (service "Kestrova",
                 account "kestrova_credentials") are locked; every unlock prompt is dismissed, as a
                 user declining it would. Creating an item in the locked collection is refused.
  --mode unanswered  a keyring whose default collection is locked and holds no item yet; its unlock
                 prompt is shown to nobody and never completes: the caller waits until its own
                 time-out. Creating an item there is refused while it is locked.
  --mode unlockable  the same keyring, but the user answers the unlock prompt: the collection opens,
                 and items can be created, read and changed.

Each secret handed to the keyring (created or set, stored or refused) is also printed as
"SECRET <base64 of the value>".

Stops after --lifetime seconds, or as soon as its stdin closes (the test that started it is gone),
and takes the bus down with it.
"""

import argparse
import base64
import subprocess
import sys
import threading

import dbus
import dbus.bus
import dbus.exceptions
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
PROPERTIES = "org.freedesktop.DBus.Properties"
ROOT_PATH = "/org/freedesktop/secrets"
COLLECTION_PATH = ROOT_PATH + "/collection/login"
ITEM_PATH = COLLECTION_PATH + "/1"
PROMPT_PATH = ROOT_PATH + "/prompt/"


def log_call(interface, member, path):
    print("CALL %s.%s %s" % (interface, member, path), flush=True)


class Properties(dbus.service.Object):
    """An object whose properties are a table, read through org.freedesktop.DBus.Properties."""

    interface = ""
    table = {}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        log_call(PROPERTIES, "Get", self.__dbus_object_path__)
        return self.table[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        log_call(PROPERTIES, "GetAll", self.__dbus_object_path__)
        return self.table if interface in ("", self.interface) else {}

    @dbus.service.method(PROPERTIES, in_signature="ssv", out_signature="")
    def Set(self, interface, name, value):
        raise dbus.exceptions.DBusException("read-only", name="org.freedesktop.DBus.Error.PropertyReadOnly")


def log_secret(secret):
    print("SECRET " + base64.b64encode(bytes(secret[2])).decode("ascii"), flush=True)


def locked_error():
    return dbus.exceptions.DBusException("the collection is locked", name="org.freedesktop.Secret.Error.IsLocked")


class Prompt(dbus.service.Object):
    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        log_call(PROMPT, "Prompt", self.__dbus_object_path__)
        # The user closes the unlock dialog without unlocking.
        GLib.idle_add(lambda: self.Completed(True, dbus.Array([], signature="o", variant_level=1)) and False)

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        log_call(PROMPT, "Dismiss", self.__dbus_object_path__)

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class PlainSessionService(Properties):
    """The service's root: sessions in plain text only."""
    interface = SERVICE

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, argument):
        log_call(SERVICE, "OpenSession", ROOT_PATH)
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(ROOT_PATH + "/session/1")


class LockedService(PlainSessionService):
    def __init__(self, bus):
        super().__init__(bus, ROOT_PATH)
        self.bus = bus
        self.prompts = []
        self.table = {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature="o")}

    def new_prompt(self):
        path = PROMPT_PATH + str(len(self.prompts) + 1)
        self.prompts.append(Prompt(self.bus, path))
        return dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        log_call(SERVICE, "SearchItems", ROOT_PATH)
        return dbus.Array([], signature="o"), dbus.Array([dbus.ObjectPath(ITEM_PATH)], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        log_call(SERVICE, "Unlock", ROOT_PATH)
        return dbus.Array([], signature="o"), self.new_prompt()

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Lock(self, objects):
        log_call(SERVICE, "Lock", ROOT_PATH)
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        log_call(SERVICE, "GetSecrets", ROOT_PATH)
        return dbus.Dictionary({}, signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        log_call(SERVICE, "ReadAlias", ROOT_PATH)
        return dbus.ObjectPath(COLLECTION_PATH if name == "default" else "/")


class LockedCollection(Properties):
    interface = COLLECTION

    def __init__(self, bus):
        super().__init__(bus, COLLECTION_PATH)
        self.table = {"Items": dbus.Array([dbus.ObjectPath(ITEM_PATH)], signature="o"), "Label": "Login",
                      "Locked": True, "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        log_call(COLLECTION, "CreateItem", COLLECTION_PATH)
        raise locked_error()

    @dbus.service.method(COLLECTION, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        log_call(COLLECTION, "SearchItems", COLLECTION_PATH)
        return dbus.Array([dbus.ObjectPath(ITEM_PATH)], signature="o")


class LockedItem(Properties):
    interface = ITEM

    def __init__(self, bus):
        super().__init__(bus, ITEM_PATH)
        attributes = dbus.Dictionary({"service": "Kestrova", "account": "kestrova_credentials",
                                      "xdg:schema": "org.kestrova.GenericPassword"}, signature="ss")
        self.table = {"Locked": True, "Attributes": attributes, "Label": "Kestrova", "Created": dbus.UInt64(0),
                      "Modified": dbus.UInt64(0)}

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        log_call(ITEM, "GetSecret", ITEM_PATH)
        raise locked_error()

    @dbus.service.method(ITEM, in_signature="(oayays)", out_signature="")
    def SetSecret(self, secret):
        log_call(ITEM, "SetSecret", ITEM_PATH)
        raise locked_error()


ALIAS_PATH = ROOT_PATH + "/aliases/default"


class Keyring:
    """What the empty locked keyring holds: whether it is locked, and the items made since."""

    def __init__(self, answered):
        self.answered = answered
        self.locked = True
        self.items = {}  # path -> EmptyKeyringItem


class EmptyKeyringPrompt(Prompt):
    def __init__(self, bus, path, keyring, objects):
        super().__init__(bus, path)
        self.keyring = keyring
        self.objects = objects

    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        log_call(PROMPT, "Prompt", self.__dbus_object_path__)
        if not self.keyring.answered:
            return  # nobody is there to answer it

        def unlock():
            self.keyring.locked = False
            self.Completed(False, dbus.Array(self.objects, signature="o", variant_level=1))
            return False

        GLib.idle_add(unlock)


class EmptyKeyringService(PlainSessionService):
    def __init__(self, bus, keyring):
        super().__init__(bus, ROOT_PATH)
        self.bus = bus
        self.keyring = keyring
        self.prompts = []

    @property
    def table(self):
        return {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature="o")}

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        log_call(SERVICE, "SearchItems", ROOT_PATH)
        found = [dbus.ObjectPath(path) for path, item in self.keyring.items.items()
                 if all(item.attributes.get(k) == v for k, v in attributes.items())]
        if self.keyring.locked:
            return dbus.Array([], signature="o"), dbus.Array(found, signature="o")
        return dbus.Array(found, signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        log_call(SERVICE, "Unlock", ROOT_PATH)
        if not self.keyring.locked or not objects:
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")
        path = PROMPT_PATH + str(len(self.prompts) + 1)
        self.prompts.append(EmptyKeyringPrompt(self.bus, path, self.keyring, list(objects)))
        return dbus.Array([], signature="o"), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Lock(self, objects):
        log_call(SERVICE, "Lock", ROOT_PATH)
        self.keyring.locked = True
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        log_call(SERVICE, "GetSecrets", ROOT_PATH)
        if self.keyring.locked:
            return dbus.Dictionary({}, signature="o(oayays)")
        return dbus.Dictionary({path: self.keyring.items[path].secret_struct(session)
                                for path in items if path in self.keyring.items}, signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        log_call(SERVICE, "ReadAlias", ROOT_PATH)
        return dbus.ObjectPath(COLLECTION_PATH if name == "default" else "/")


class EmptyKeyringCollection(Properties):
    """The default collection, at its own path and at the alias path clients store through."""

    interface = COLLECTION

    def __init__(self, bus, path, keyring):
        super().__init__(bus, path)
        self.bus = bus
        self.keyring = keyring

    @property
    def table(self):
        return {"Items": dbus.Array([dbus.ObjectPath(p) for p in self.keyring.items], signature="o"),
                "Label": "Login", "Locked": dbus.Boolean(self.keyring.locked), "Created": dbus.UInt64(0),
                "Modified": dbus.UInt64(0)}

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        log_call(COLLECTION, "CreateItem", self.__dbus_object_path__)
        log_secret(secret)
        if self.keyring.locked:
            raise locked_error()
        attributes = dict(properties.get(ITEM + ".Attributes", {}))
        for path, item in self.keyring.items.items():
            if replace and item.attributes == attributes:
                item.value = bytes(secret[2])
                return dbus.ObjectPath(path), dbus.ObjectPath("/")
        path = COLLECTION_PATH + "/" + str(len(self.keyring.items) + 1)
        self.keyring.items[path] = EmptyKeyringItem(self.bus, path, self.keyring, attributes,
                                                    str(properties.get(ITEM + ".Label", "")), bytes(secret[2]))
        return dbus.ObjectPath(path), dbus.ObjectPath("/")

    @dbus.service.method(COLLECTION, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        log_call(COLLECTION, "SearchItems", self.__dbus_object_path__)
        return dbus.Array([dbus.ObjectPath(path) for path, item in self.keyring.items.items()
                           if all(item.attributes.get(k) == v for k, v in attributes.items())], signature="o")


class EmptyKeyringItem(Properties):
    interface = ITEM

    def __init__(self, bus, path, keyring, attributes, label, value):
        super().__init__(bus, path)
        self.keyring = keyring
        self.attributes = attributes
        self.label = label
        self.value = value

    @property
    def table(self):
        return {"Locked": dbus.Boolean(self.keyring.locked),
                "Attributes": dbus.Dictionary(self.attributes, signature="ss"), "Label": self.label,
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    def secret_struct(self, session):
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(self.value), "text/plain"),
                           signature="oayays")

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        log_call(ITEM, "GetSecret", self.__dbus_object_path__)
        if self.keyring.locked:
            raise locked_error()
        return self.secret_struct(session)

    @dbus.service.method(ITEM, in_signature="(oayays)", out_signature="")
    def SetSecret(self, secret):
        log_call(ITEM, "SetSecret", self.__dbus_object_path__)
        log_secret(secret)
        if self.keyring.locked:
            raise locked_error()
        self.value = bytes(secret[2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=("stall", "locked", "unanswered", "unlockable"), default="stall")
    parser.add_argument("--lifetime", type=float, default=60.0)
    args = parser.parse_args()

    daemon = subprocess.Popen(["/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, text=True)
    try:
        address = daemon.stdout.readline().strip()
        if not address:
            sys.exit("dbus-daemon printed no address")
        DBusGMainLoop(set_as_default=True)
        bus = dbus.bus.BusConnection(address)
        keep = []
        if args.mode == "stall":
            def on_message(connection, message):
                if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
                    return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
                keep.append(message)  # held, so that nothing answers it
                log_call(message.get_interface(), message.get_member(), message.get_path())
                return dbus.lowlevel.HANDLER_RESULT_HANDLED

            bus.add_message_filter(on_message)
        elif args.mode == "locked":
            keep += [LockedService(bus), LockedCollection(bus), LockedItem(bus)]
        else:
            keyring = Keyring(answered=args.mode == "unlockable")
            keep += [EmptyKeyringService(bus, keyring), EmptyKeyringCollection(bus, COLLECTION_PATH, keyring),
                     EmptyKeyringCollection(bus, ALIAS_PATH, keyring)]
        if bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
                dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            sys.exit("could not own org.freedesktop.secrets")

        loop = GLib.MainLoop()

        def watch_stdin():
            sys.stdin.read()
            GLib.idle_add(loop.quit)

        threading.Thread(target=watch_stdin, daemon=True).start()
        GLib.timeout_add(int(args.lifetime * 1000), loop.quit)
        print("ADDRESS " + address, flush=True)
        loop.run()
    finally:
        daemon.terminate()
        daemon.wait(5)


if __name__ == "__main__":
    main()
