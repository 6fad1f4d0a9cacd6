"""Display servers that misbehave on purpose, for lpk's fault paths: each
serves one connection after another on a Unix socket until it is killed.

    python3 fake_servers.py x11 SOCKET MODE
        refuse            refuse every client as a server without its
                          authorization does: "No protocol specified"
        hang-up           greet, then hang up before the first reply
        no-xkb            a server without the XKEYBOARD extension
        hang-up-later     XKB and XTEST, then hang up at the first InternAtom,
                          after lpk has opened the display
    python3 fake_servers.py wayland SOCKET [silent]
        answer the first request with a protocol error (wl_display.error);
        silent: take every request and answer none
    python3 fake_servers.py silent-owner ADDRESS NAME
        on the session bus at ADDRESS, own NAME and answer no call to it;
        prints "ready" once the bus has given it the name
"""

import os
import socket
import struct
import sys

# Opcodes of the core requests that have replies, among those Xlib sends
# while it opens a display and lpk reads a lock.
INTERN_ATOM, GET_PROPERTY, GET_INPUT_FOCUS, QUERY_EXTENSION = 16, 20, 43, 98
XKB, XTEST = 130, 131  # the major opcodes this server gives its extensions


def receive(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def greeting():
    """A successful connection setup: one screen of one TrueColor visual."""
    vendor = b"lpk test"
    pixmap_format = struct.pack("<BBB5x", 24, 32, 32)
    visual = struct.pack("<IBBHIIII", 0x21, 4, 8, 256, 0xFF0000, 0xFF00, 0xFF, 0)
    depth = struct.pack("<BxH4x", 24, 1) + visual
    screen = struct.pack("<IIIIIHHHHHHIBBBB", 0x100, 0x20, 0xFFFFFF, 0, 0, 640, 480, 170, 127, 1, 1, 0x21, 0, 0, 24,
                         1) + depth
    body = struct.pack("<IIIIHHBBBBBBBB4x", 1, 0x200000, 0x1FFFFF, 0, len(vendor), 65535, 1, 1, 0, 0, 32, 32, 8,
                       255) + vendor + pixmap_format + screen
    return struct.pack("<BxHHH", 1, 11, 0, len(body) // 4) + body


def refusal(reason):
    padded = reason + b"\0" * (-len(reason) % 4)
    return struct.pack("<BBHHH", 0, len(reason), 11, 0, len(padded) // 4) + padded


def serve_x11(connection, mode):
    head = receive(connection, 12)
    name_size, data_size = struct.unpack("<HH", head[6:10])
    receive(connection, -(-name_size // 4) * 4 + -(-data_size // 4) * 4)
    if mode == "refuse":
        connection.sendall(refusal(b"No protocol specified\n"))
        return
    connection.sendall(greeting())
    if mode == "hang-up":
        return
    extensions = {} if mode == "no-xkb" else {b"XKEYBOARD": XKB, b"XTEST": XTEST}
    sequence = 0
    while True:
        opcode, minor, length = struct.unpack("<BBH", receive(connection, 4))
        body = receive(connection, length * 4 - 4)
        sequence = (sequence + 1) & 0xFFFF
        if mode == "hang-up-later" and opcode == INTERN_ATOM:
            return
        reply = bytearray(struct.pack("<BBHI24x", 1, 0, sequence, 0))
        if opcode == QUERY_EXTENSION:
            name = body[4:4 + struct.unpack("<H", body[0:2])[0]]
            if name in extensions:
                reply[8:10] = bytes([1, extensions[name]])  # present, major opcode
        elif opcode == XKB and minor == 0:  # UseExtension: supported, version 1.0
            reply[1] = 1
            reply[8:12] = struct.pack("<HH", 1, 0)
        elif opcode == XTEST and minor == 0:  # GetVersion: 2.2
            reply[1] = 2
            reply[8:10] = struct.pack("<H", 2)
        elif opcode not in (INTERN_ATOM, GET_PROPERTY, GET_INPUT_FOCUS):
            continue  # no reply
        connection.sendall(bytes(reply))


def serve_wayland(connection):
    connection.recv(4096)
    message = b"lpk test: this server takes no client\0"
    message += b"\0" * (-len(message) % 4)
    # wl_display (object 1) event 0, error: object 1, code 1, the message.
    arguments = struct.pack("<III", 1, 1, len(message.rstrip(b"\0")) + 1) + message
    connection.sendall(struct.pack("<II", 1, (8 + len(arguments)) << 16) + arguments)
    connection.recv(4096)


def serve_silently(connection):
    while connection.recv(4096):
        pass


def padded(data, alignment):
    return data + b"\0" * (-len(data) % alignment)


def dbus_call(serial, destination, path, interface, member, signature="", body=b""):
    """A little-endian D-Bus method call."""
    fields = b""
    for code, kind, value in ((1, b"o", path), (2, b"s", interface), (3, b"s", member), (6, b"s", destination),
                              (8, b"g", signature)):
        if not value:
            continue
        encoded = value.encode()
        size = struct.pack("<B", len(encoded)) if kind == b"g" else struct.pack("<I", len(encoded))
        fields = padded(fields, 8) + struct.pack("<BB", code, 1) + kind + b"\0" + size + encoded + b"\0"
    header = struct.pack("<cBBBIII", b"l", 1, 0, 1, len(body), serial, len(fields)) + fields
    return padded(header, 8) + body


def dbus_string(text):
    encoded = text.encode()
    return padded(struct.pack("<I", len(encoded)) + encoded + b"\0", 4)


def own_silently(address, name):
    """Connects to the bus, takes the name, then reads every call and answers none."""
    where = dict(part.split("=", 1) for part in address.split(":", 1)[1].split(","))
    connection = socket.socket(socket.AF_UNIX)
    connection.connect(where["path"] if "path" in where else "\0" + where["abstract"])
    connection.sendall(b"\0AUTH EXTERNAL " + str(os.geteuid()).encode().hex().encode() + b"\r\n")
    if not connection.recv(4096).startswith(b"OK"):
        raise OSError("the bus refused the fake owner")
    connection.sendall(b"BEGIN\r\n")
    bus = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
    connection.sendall(dbus_call(1, *bus, "Hello"))
    connection.sendall(dbus_call(2, *bus, "RequestName", "su", dbus_string(name) + struct.pack("<I", 0)))
    replies = 0
    data = b""
    while True:
        chunk = connection.recv(65536)
        if not chunk:
            return
        data += chunk
        while len(data) >= 16:
            body_size, _, fields_size = struct.unpack("<III", data[4:16])
            size = 16 + fields_size + (-fields_size % 8) + body_size
            if len(data) < size:
                break
            if data[1] == 2:  # a method return: Hello's, then RequestName's
                replies += 1
                if replies == 2:
                    print("ready", flush=True)
            data = data[size:]


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "silent-owner":
        own_silently(path, sys.argv[3])
        return
    server = socket.socket(socket.AF_UNIX)
    server.bind(path)
    server.listen(4)
    while True:
        connection, _ = server.accept()
        try:
            if kind == "x11":
                serve_x11(connection, sys.argv[3])
            elif sys.argv[3:] == ["silent"]:
                serve_silently(connection)
            else:
                serve_wayland(connection)
        except (EOFError, OSError):
            pass
        connection.close()


if __name__ == "__main__":
    main()
