"""A display in front of an X server that holds each direction of every
connection a while and counts its round trips: a remote X display (ssh -X,
a thin client) on one machine, for the tests and the benchmarks."""

import os
import queue
import socket
import threading
import time

DELAY = 0.02


class DelayingProxy:
    """A display of its own in front of an X server that holds what each side
    sends `delay` seconds (20 ms) before passing it on, and counts each connection's
    round trips: the times the client speaks again after the server has."""

    def __init__(self, server_display, delay=DELAY):
        self.delay = delay
        self.server_path = "/tmp/.X11-unix/X" + server_display.lstrip(":")
        self.round_trips = []  # one count for each connection, in order
        self.answer_turns = None  # with a number, the server's words after that many turns are held for ever
        self.listener = socket.socket(socket.AF_UNIX)
        for number in range(400, 600):
            # The lock file X servers take, so that no server starts on this display meanwhile.
            self.lock = f"/tmp/.X{number}-lock"
            try:
                fd = os.open(self.lock, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o444)
            except FileExistsError:
                continue
            os.write(fd, b"%10d\n" % os.getpid())
            os.close(fd)
            self.path = f"/tmp/.X11-unix/X{number}"
            try:
                self.listener.bind(self.path)
            except OSError:
                os.unlink(self.lock)
                continue
            self.display = f":{number}"
            break
        else:
            raise RuntimeError("no free X display number")
        self.listener.listen(8)
        threading.Thread(target=self.serve, daemon=True).start()

    def close(self):
        self.listener.close()
        os.unlink(self.path)
        os.unlink(self.lock)

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX)
            server.connect(self.server_path)
            self.round_trips.append(0)
            turn = {"last": "server", "index": len(self.round_trips) - 1, "open": 2, "sockets": (client, server)}
            lock = threading.Lock()
            for source, target, side in ((client, server, "client"), (server, client, "server")):
                held = queue.Queue()
                threading.Thread(target=self.read, args=(source, held, side, turn, lock), daemon=True).start()
                threading.Thread(target=self.pass_on, args=(held, target, turn, lock), daemon=True).start()

    def read(self, source, held, side, turn, lock):
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            with lock:
                if data and side == "client" and turn["last"] == "server":
                    self.round_trips[turn["index"]] += 1
                if data:
                    turn["last"] = side
                silenced = (side == "server" and self.answer_turns is not None
                            and self.round_trips[turn["index"]] > self.answer_turns)
            if not silenced or not data:
                held.put((time.monotonic() + self.delay, data))
            if not data:
                return

    @staticmethod
    def pass_on(held, target, turn, lock):
        while True:
            due, data = held.get()
            time.sleep(max(0.0, due - time.monotonic()))
            try:
                if data:
                    target.sendall(data)
                    continue
                target.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            break
        # Both directions ended: the connection is over.
        with lock:
            turn["open"] -= 1
            if turn["open"] == 0:
                for connection in turn["sockets"]:
                    connection.close()
