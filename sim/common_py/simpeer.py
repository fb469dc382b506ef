"""Shared parts of the simulated HTTPS and TLS camera peers (Python standard library only).

A peer is started by a test as a child process. It prints one line "READY <port>" once it listens, then
reads control commands from standard input, one per line, and answers each with one line that starts
with "OK" or "ERR" (the "log" command follows its "OK <n>" line with n entry lines). End of input or
"quit" stops it. Log entries and binary arguments travel as words "x<hex>" so that any byte survives.
"""

import argparse
import socket
import socketserver
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def hexword(data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return "x" + data.hex()


def unhexword(word):
    if not word.startswith("x"):
        raise ValueError("binary words start with x")
    return bytes.fromhex(word[1:])


def common_arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert", required=True, help="PEM certificate the peer serves")
    parser.add_argument("--key", required=True, help="PEM key of that certificate")
    parser.add_argument("--max-tls", choices=["1.1", "1.2", "1.3"], default=None,
                        help="highest TLS version offered (to show that clients refuse old ones)")
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="secret")
    return parser


def server_context(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # The peer serves whatever the test hands it (RSA-1024 too); refusing is the client's job.
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    if args.max_tls:
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = {"1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2,
                                   "1.3": ssl.TLSVersion.TLSv1_3}[args.max_tls]
    context.load_cert_chain(args.cert, args.key)
    return context


class RequestLog:
    """What the peer received, in order, for the tests to assert on."""

    def __init__(self):
        self._lock = threading.Lock()
        self._entries = []
        self.handshakes = 0
        self.handshake_failures = 0
        self.held = 0

    def add(self, *fields):
        with self._lock:
            self._entries.append(" ".join(hexword(f) for f in fields))

    def count_held(self):
        with self._lock:
            self.held += 1

    def count_handshake(self, ok):
        with self._lock:
            if ok:
                self.handshakes += 1
            else:
                self.handshake_failures += 1

    def command(self, words):
        with self._lock:
            if words and words[0] == "clear":
                self._entries.clear()
                return "OK"
            if words and words[0] == "stats":
                return "OK handshakes=%d failures=%d held=%d" % (self.handshakes, self.handshake_failures,
                                                                 self.held)
            return "\n".join(["OK %d" % len(self._entries)] + self._entries)


class TLSHTTPServer(ThreadingHTTPServer):
    """An HTTPS server whose TLS handshakes run on the connection's own thread."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, context, log):
        self.context = context
        self.log = log
        super().__init__(address, handler)

    def process_request_thread(self, request, client_address):
        try:
            request.settimeout(10)
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            self.log.count_handshake(False)
            self.shutdown_request(request)
            return
        self.log.count_handshake(True)
        super().process_request_thread(tls, client_address)


class LoggingHandler(BaseHTTPRequestHandler):
    """Reads one request, logs it (method, target, version, header lines, body) and hands it on."""

    protocol_version = "HTTP/1.1"
    timeout = 10

    def log_message(self, fmt, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def record(self, body):
        self.server.log.add(self.command, self.path, self.request_version, self.headers.as_string(), body)

    def answer(self, status, body=b"", headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def drop(self):
        """Ends the connection without an answer (the client sees a transfer failure)."""
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Faults:
    """Counted fault switches: each "arm" makes the next `count` matching requests misbehave (a negative
    count: every one), after `skip` matching requests have passed untouched."""

    def __init__(self):
        self._lock = threading.Lock()
        self._armed = {}

    def arm(self, name, count, value=None, skip=0):
        with self._lock:
            self._armed[name] = [count, value, skip]

    def names(self):
        with self._lock:
            return list(self._armed)

    def take(self, name):
        """The armed value when the fault fires for this request, else None."""
        with self._lock:
            entry = self._armed.get(name)
            if not entry or entry[0] == 0:
                return None
            if entry[2] > 0:
                entry[2] -= 1
                return None
            if entry[0] > 0:
                entry[0] -= 1
            return entry[1] if entry[1] is not None else True

    def clear(self):
        with self._lock:
            self._armed.clear()

    def fire(self, kind, path):
        """The value of the first fault of that kind armed for a prefix of `path` that fires now."""
        for name in self.names():
            if name.startswith(kind + " ") and path.startswith(name[len(kind) + 1:]):
                value = self.take(name)
                if value is not None:
                    return value
        return None

    def commands(self):
        """Control commands: "status PREFIX CODE COUNT [SKIP]" (after SKIP requests whose path starts
        with PREFIX, the next COUNT answer CODE), "drop PREFIX COUNT [SKIP]" (close instead of
        answering), "silent PREFIX COUNT [SKIP]" (never answer), "body PREFIX xHEX COUNT [SKIP]" (answer
        200 with that body); a COUNT of -1 lasts until "clear-faults"."""
        def arm(kind):
            def command(words):
                if kind in ("body", "status"):
                    value = unhexword(words[1]) if kind == "body" else words[1]
                    skip = int(words[3]) if len(words) > 3 else 0
                    self.arm(kind + " " + words[0], int(words[2]), value, skip)
                else:
                    skip = int(words[2]) if len(words) > 2 else 0
                    self.arm(kind + " " + words[0], int(words[1]), None, skip)
                return "OK"
            return command

        def clear(words):
            self.clear()
            return "OK"

        return {"status": arm("status"), "drop": arm("drop"), "silent": arm("silent"), "body": arm("body"),
                "clear-faults": clear}

    def scripted_answer(self, handler, path):
        """Carries out the fault armed for this request, if any; True when it did."""
        if self.fire("drop", path):
            handler.drop()
            return True
        if self.fire("silent", path):
            time.sleep(30)
            handler.drop()
            return True
        code = self.fire("status", path)
        if code:
            handler.answer(int(code), '{"error":"scripted"}')
            return True
        raw = self.fire("body", path)
        if raw:
            handler.answer(200, raw)
            return True
        return False


class Memory:
    """The camera's registers as a sparse byte memory, zero until written."""

    def __init__(self):
        self._lock = threading.Lock()
        self._bytes = {}

    def read(self, address, size):
        with self._lock:
            return bytes(self._bytes.get(address + i, 0) for i in range(size))

    def write(self, address, data):
        with self._lock:
            for i, b in enumerate(data):
                self._bytes[address + i] = b

    def commands(self):
        """"set ADDR xHEX" and "get ADDR SIZE" (answered "OK xHEX")."""
        def set_bytes(words):
            self.write(int(words[0], 0), unhexword(words[1]))
            return "OK"

        def get_bytes(words):
            return "OK " + hexword(self.read(int(words[0], 0), int(words[1], 0)))

        return {"set": set_bytes, "get": get_bytes}


def serve_camera(args, handler, camera, commands):
    """Runs an HTTPS camera: its server with `handler`, its memory and fault commands and its own."""
    server = TLSHTTPServer((args.address, args.port), handler, server_context(args), RequestLog())
    everything = dict(commands)
    everything.update(camera.memory.commands())
    everything.update(camera.faults.commands())
    serve(server, everything)


def serve(server, commands):
    """Announces the port, runs the server, and answers control commands until "quit" or end of input."""
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    print("READY %d" % server.server_address[1], flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        try:
            if words[0] == "log":
                reply = server.log.command(words[1:])
            elif words[0] in commands:
                reply = commands[words[0]](words[1:])
            else:
                reply = "ERR unknown command " + words[0]
        except Exception as e:  # a bad command must not end the peer
            reply = "ERR %s" % e
        print(reply, flush=True)
    server.shutdown()
    server.server_close()


class TLSStreamServer(socketserver.ThreadingTCPServer):
    """A TLS server for raw stream protocols: `handle(tls_socket)` runs per connection.

    While `hold_handshake` is set, a new connection is accepted but its TLS handshake never answered: the
    server reads what the client sends until the client closes or the hold is lifted, then closes it.
    Each held connection is counted in the log ("held=N" of "stats")."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, log, handle):
        self.context = context
        self.log = log
        self.handle = handle
        self.hold_handshake = threading.Event()
        server = self

        class Handler(socketserver.BaseRequestHandler):
            def hold(self):
                server.log.count_held()
                self.request.settimeout(0.1)
                while server.hold_handshake.is_set():
                    try:
                        if not self.request.recv(4096):
                            return
                    except socket.timeout:
                        continue
                    except OSError:
                        return

            def handle(self):
                if server.hold_handshake.is_set():
                    self.hold()
                    return
                try:
                    self.request.settimeout(10)
                    tls = server.context.wrap_socket(self.request, server_side=True)
                except (ssl.SSLError, OSError):
                    server.log.count_handshake(False)
                    return
                server.log.count_handshake(True)
                try:
                    server.handle(tls)
                except (ssl.SSLError, OSError):
                    pass
                finally:
                    try:
                        tls.close()
                    except OSError:
                        pass

        super().__init__(address, Handler)
