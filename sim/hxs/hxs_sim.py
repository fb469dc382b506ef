#!/usr/bin/python3
"""Simulated HXS camera: the HTTPS REST register interface with its public-key login.

  GET  /public-key                          {"public_key":"<PEM of the login key>"}
  POST /login      {"password":"<Base64 of the RSA PKCS#1 v1.5 ciphertext>","userId":"<user>"}
                   decrypted with the login key by the openssl CLI; right credentials set a session
                   cookie and answer 200, wrong ones 401
  GET  /api/camera/register?address=A&size=S       {"value":"<Base64 of S bytes at A>"}
  POST /api/camera/register {"address":"A","size":"S","value":"<Base64>"}   stores the bytes
Register requests without a live session cookie answer 401. Registers are a sparse byte memory,
all zero until written.

Control commands (see simpeer): "set ADDR xHEX", "get ADDR SIZE", "expire" (drops every session),
"status PREFIX CODE COUNT [SKIP]" (after SKIP requests whose path starts with PREFIX, the next COUNT
answer CODE), "drop PREFIX COUNT [SKIP]" (close instead of answering), "silent PREFIX COUNT [SKIP]"
(never answer), "body PREFIX xHEX COUNT [SKIP]" (answer 200 with that body); a COUNT of -1 lasts until
"clear-faults"; "escape-slash on|off" (the PEM in the key
document written with "\\/"), "logins" (successful logins so far), "log", "log clear", "log stats".
"""

import base64
import json
import os
import secrets
import subprocess
import sys
import threading
import time
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common_py"))
import simpeer  # noqa: E402


class Camera:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.memory = {}
        self.sessions = set()
        self.logins = 0
        self.escape_slash = False
        self.faults = simpeer.Faults()
        with open(args.login_public, "r", encoding="ascii") as f:
            self.public_pem = f.read()

    def read(self, address, size):
        with self.lock:
            return bytes(self.memory.get(address + i, 0) for i in range(size))

    def write(self, address, data):
        with self.lock:
            for i, b in enumerate(data):
                self.memory[address + i] = b

    def decrypt(self, cipher):
        # The openssl CLI is the reference here, so the client's padding is checked by someone else's code.
        done = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", self.args.login_key,
                               "-pkeyopt", "rsa_padding_mode:pkcs1"],
                              input=cipher, capture_output=True, check=False)
        return done.stdout if done.returncode == 0 else None

    def fault(self, kind, path):
        for name in self.faults.names():
            if name.startswith(kind + " ") and path.startswith(name[len(kind) + 1:]):
                value = self.faults.take(name)
                if value is not None:
                    return value
        return None


def make_handler(camera):
    class Handler(simpeer.LoggingHandler):
        def handle_any(self, method):
            body = self.read_body() if method in ("POST", "PUT") else b""
            self.record(body)
            path = urlsplit(self.path).path
            if camera.fault("drop", path):
                return self.drop()
            if camera.fault("silent", path):
                time.sleep(30)
                return self.drop()
            code = camera.fault("status", path)
            if code:
                return self.answer(int(code), '{"error":"scripted"}')
            raw = camera.fault("body", path)
            if raw:
                return self.answer(200, raw)
            if method == "GET" and path == "/public-key":
                return self.public_key()
            if method == "POST" and path == "/login":
                return self.login(body)
            if path == "/api/camera/register":
                if not self.has_session():
                    return self.answer(401, '{"error":"unauthorized"}')
                if method == "GET":
                    return self.read_register()
                if method == "POST":
                    return self.write_register(body)
            return self.answer(404, '{"error":"not found"}')

        def do_GET(self):
            self.handle_any("GET")

        def do_POST(self):
            self.handle_any("POST")

        def do_PUT(self):
            self.handle_any("PUT")

        def do_DELETE(self):
            self.handle_any("DELETE")

        def public_key(self):
            text = json.dumps({"public_key": camera.public_pem})
            if camera.escape_slash:
                text = text.replace("/", "\\/")
            self.answer(200, text, [("Content-Type", "application/json")])

        def login(self, body):
            try:
                doc = json.loads(body)
                cipher = base64.b64decode(doc["password"], validate=True)
                user = doc["userId"]
            except (ValueError, KeyError, TypeError):
                return self.answer(400, '{"error":"bad login body"}')
            plain = camera.decrypt(cipher)
            if user != camera.args.user or plain != camera.args.password.encode("utf-8"):
                return self.answer(401, '{"error":"wrong credentials"}')
            token = secrets.token_hex(16)
            with camera.lock:
                camera.sessions.add(token)
                camera.logins += 1
            self.answer(200, '{"result":"OK"}',
                        [("Set-Cookie", "session=%s; Path=/; Secure; HttpOnly" % token)])

        def has_session(self):
            for part in (self.headers.get("Cookie") or "").split(";"):
                name, _, value = part.strip().partition("=")
                if name == "session":
                    with camera.lock:
                        if value in camera.sessions:
                            return True
            return False

        def read_register(self):
            query = parse_qs(urlsplit(self.path).query)
            try:
                address = int(query["address"][0])
                size = int(query["size"][0])
            except (KeyError, ValueError):
                return self.answer(400, '{"error":"bad query"}')
            value = base64.b64encode(camera.read(address, size)).decode("ascii")
            self.answer(200, json.dumps({"address": str(address), "size": str(size), "value": value}))

        def write_register(self, body):
            try:
                doc = json.loads(body)
                address = int(doc["address"])
                data = base64.b64decode(doc["value"], validate=True)
            except (ValueError, KeyError, TypeError):
                return self.answer(400, '{"error":"bad register body"}')
            camera.write(address, data)
            self.answer(200, '{"result":"OK"}')

    return Handler


def main():
    parser = simpeer.common_arguments("Simulated HXS camera")
    parser.add_argument("--login-key", required=True, help="PEM private key of the password login")
    parser.add_argument("--login-public", required=True, help="PEM public key served at /public-key")
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="secret")
    args = parser.parse_args()
    camera = Camera(args)
    log = simpeer.RequestLog()
    server = simpeer.TlsHttpServer((args.address, args.port), make_handler(camera),
                                   simpeer.server_context(args), log)

    def set_register(words):
        camera.write(int(words[0], 0), simpeer.unhexword(words[1]))
        return "OK"

    def get_register(words):
        return "OK " + simpeer.hexword(camera.read(int(words[0], 0), int(words[1], 0)))

    def expire(words):
        with camera.lock:
            camera.sessions.clear()
        return "OK"

    def arm(kind):
        def command(words):
            if kind in ("body", "status"):
                value = simpeer.unhexword(words[1]) if kind == "body" else words[1]
                skip = int(words[3]) if len(words) > 3 else 0
                camera.faults.arm(kind + " " + words[0], int(words[2]), value, skip)
            else:
                skip = int(words[2]) if len(words) > 2 else 0
                camera.faults.arm(kind + " " + words[0], int(words[1]), None, skip)
            return "OK"
        return command

    def escape_slash(words):
        camera.escape_slash = words[0] == "on"
        return "OK"

    def clear_faults(words):
        camera.faults.clear()
        return "OK"

    def logins(words):
        return "OK %d" % camera.logins

    simpeer.serve(server, {
        "set": set_register, "get": get_register, "expire": expire,
        "status": arm("status"), "drop": arm("drop"), "silent": arm("silent"), "body": arm("body"),
        "escape-slash": escape_slash, "logins": logins, "clear-faults": clear_faults,
    })


if __name__ == "__main__":
    main()
