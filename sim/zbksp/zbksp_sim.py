#!/usr/bin/python3
"""Simulated ZBKSP/1.0 stream server (TLS, the cameras' port 4902).

Each connection: the client sends "ZBKSPLAY <ip>:4902 ZBKSP/1.0" CR LF, from the second request on with
"Authorization: Digest ..." (SHA-256, HA2 over "ZBKSPLAY:<camera ip>:4902", nc and cnonce as sent). A
request without a valid Authorization is answered

    ZBKSP/1.0 401 Unauthorized CR LF WWW-Authenticate: Digest realm=..., nonce=..., qop="auth",
    opaque=..., algorithm=SHA-256 CR LF CR LF

and a valid one "ZBKSP/1.0 200 OK" CR LF CR LF followed at once by the scripted stream bytes.

Control commands: "mode NAME" (normal; accept: 200 without a challenge; always-401; refuse: 403;
no-space: "ZBKSP/1.0 200OK"; unquoted-qop: qop=auth without quotes; split: the 401 in two TLS records;
close: end every connection right after the handshake; no-blank: every reply without its empty line, a
200 followed at once by the stream; late-blank: the empty line in a TLS record of its own after a pause;
impatient: replies without the empty line, and a connection that sends no request within 0.7 s after a
401 is closed, as cameras with a short request time-out do),
"stream xHEX" (the bytes sent after a 200), "after close|silent" (what follows the stream: the server
closes, or keeps the connection open and silent), "log" (one entry per request, its raw bytes), "log
clear", "log stats".
"""

import hashlib
import os
import secrets
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common_py"))
import simpeer  # noqa: E402


def sha256(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def frame_header(payload_type, width, height, payload_size, block_id, timestamp=0, pixel_format=0,
                 chunk_size=0, frame_type=-1, trigger_source=-1):
    """The 128-byte StreamFrameHeader: "ZBK", chunk flag, then little-endian fields."""
    header = b"ZBK" + bytes([1 if chunk_size else 0])
    header += struct.pack("<IIIIIQQIii", payload_type, width, height, pixel_format, payload_size, block_id,
                          timestamp, chunk_size, frame_type, trigger_source)
    return header.ljust(128, b"\0")


def parse_authorization(request):
    for line in request.split("\r\n"):
        if line.startswith("Authorization: Digest "):
            params, rest = {}, line[len("Authorization: Digest "):]
            for piece in rest.split(", "):
                name, _, value = piece.partition("=")
                params[name] = value[1:-1] if value.startswith('"') and value.endswith('"') else value
            return params
    return None


class Server:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.mode = "normal"
        self.stream = b""
        self.after = "silent"
        self.log = simpeer.RequestLog()
        self.nonces = set()
        # The camera address the digest's URI names; a camera that is moved by ForceIP changes it.
        self.address = args.address
        # Called with the connection once a request is accepted, in place of the scripted stream.
        self.after_accept = None

    def valid(self, params):
        if not params:
            return False
        with self.lock:
            if params.get("nonce") not in self.nonces:
                return False
        uri = "%s:4902" % self.address
        if params.get("username") != self.args.user or params.get("uri") != uri:
            return False
        ha1 = sha256("%s:%s:%s" % (self.args.user, self.args.realm, self.args.password))
        ha2 = sha256("ZBKSPLAY:" + uri)
        expected = sha256(":".join([ha1, params["nonce"], params.get("nc", ""), params.get("cnonce", ""),
                                    params.get("qop", ""), ha2]))
        return secrets.compare_digest(expected, params.get("response", ""))

    def challenge(self):
        nonce = secrets.token_hex(16)
        with self.lock:
            self.nonces.add(nonce)
        qop = "qop=auth" if self.mode == "unquoted-qop" else 'qop="auth"'
        return ('ZBKSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm="%s", nonce="%s", %s, '
                'opaque="%s", algorithm=SHA-256\r\n' % (self.args.realm, nonce, qop, self.args.opaque)).encode()

    def commands(self, prefix=""):
        """The scripting commands "mode", "stream" and "after", their names led by `prefix`."""
        def setter(name, convert):
            def command(words):
                with self.lock:
                    setattr(self, name, convert(words[0]))
                return "OK"
            return command

        return {prefix + "mode": setter("mode", str), prefix + "stream": setter("stream", simpeer.unhexword),
                prefix + "after": setter("after", str)}

    def handle(self, tls):
        with self.lock:
            mode, stream, after = self.mode, self.stream, self.after
        if mode == "close":
            return
        blank = b"" if mode in ("no-blank", "late-blank", "impatient") else b"\r\n"

        def reply(head, rest=b""):
            if mode == "late-blank":
                tls.sendall(head)
                time.sleep(0.1)
                tls.sendall(b"\r\n" + rest)
            else:
                tls.sendall(head + blank + rest)

        challenged = False
        patience = tls.gettimeout()
        while True:
            tls.settimeout(0.7 if mode == "impatient" and challenged else patience)
            try:
                request = tls.recv(4096)
            except OSError:
                return
            if not request:
                return
            self.log.add(request)
            text = request.decode("latin-1")
            if mode == "refuse":
                tls.sendall(b"ZBKSP/1.0 403 Forbidden\r\n\r\n")
                continue
            if mode == "no-space":
                tls.sendall(b"ZBKSP/1.0 200OK\r\n\r\n")
                continue
            accepted = mode == "accept" or (mode != "always-401" and self.valid(parse_authorization(text)))
            if not accepted:
                answer = self.challenge()
                challenged = True
                if mode == "split":
                    tls.sendall(answer[:30])
                    time.sleep(0.05)
                    tls.sendall(answer[30:] + blank)
                else:
                    reply(answer)
                continue
            # The reply and the first stream bytes go out together, as one write.
            reply(b"ZBKSP/1.0 200 OK\r\n", stream)
            if self.after_accept is not None:
                self.after_accept(tls)
                return
            if after == "close":
                return
            while tls.recv(4096):
                pass
            return


def main():
    parser = simpeer.common_arguments("Simulated ZBKSP/1.0 stream server")
    parser.add_argument("--realm", default="ZBKSP Camera")
    parser.add_argument("--opaque", default="0a4f113b")
    args = parser.parse_args()
    server = Server(args)
    tcp = simpeer.TLSStreamServer((args.address, args.port), simpeer.server_context(args), server.log,
                                  server.handle)
    tcp.log = server.log
    simpeer.serve(tcp, server.commands())


if __name__ == "__main__":
    main()
