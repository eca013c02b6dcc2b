"""A loopback HTTP server that sends its status line and headers one byte at a time and never
finishes them: a service that holds a client whose limits apply to each read only.

Every connection is answered so until the server stops, at the latest after ``lifetime``
seconds, so a client that waits for the end fails its test instead of hanging it.
"""

import socket
import threading
import typing

# Headers that never end: the status line, then one padding header after another.
HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + b"X-Padding: x\r\n" * 5000


class HeaderTrickleServer:
    def __init__(self, interval: float = 0.05, lifetime: float = 90.0) -> None:
        self.interval = interval
        self.lifetime = lifetime
        self.connections = 0
        self._stopping = threading.Event()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.05)
        self.root = "http://127.0.0.1:%d" % self._listener.getsockname()[1]
        self._threads: typing.List[threading.Thread] = []
        self._accepting = threading.Thread(target=self._accept, daemon=True)

    def start(self) -> "HeaderTrickleServer":
        self._accepting.start()
        # The server's own end, whatever the test does.
        self._timer = threading.Timer(self.lifetime, self._stopping.set)
        self._timer.daemon = True
        self._timer.start()
        return self

    def stop(self) -> None:
        self._stopping.set()
        self._timer.cancel()
        self._accepting.join()
        for thread in self._threads:
            thread.join()

    def _accept(self) -> None:
        # Once stopped, a client's next attempt is refused: a client still waiting at the end of
        # the lifetime then fails with a connection error, not with a time-out.
        with self._listener:
            while not self._stopping.is_set():
                try:
                    connection, _ = self._listener.accept()
                except socket.timeout:
                    continue
                self.connections += 1
                thread = threading.Thread(target=self._answer, args=(connection,), daemon=True)
                self._threads.append(thread)
                thread.start()

    def _answer(self, connection: socket.socket) -> None:
        with connection:
            try:
                for index in range(len(HEAD)):
                    if self._stopping.wait(self.interval):
                        return
                    connection.sendall(HEAD[index:index + 1])
            except OSError:
                pass  # the client gave up: what the tests want to see
