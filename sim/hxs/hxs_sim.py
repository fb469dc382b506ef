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

With the options of netcamera.add_arguments it is also a camera on the network: it answers GVCP
discovery with the HXS class marker (254), takes ForceIP, and streams frames over ZBKSP/1.0.

Control commands: those of simpeer.Memory, simpeer.Faults and netcamera, "expire" (drops every session),
"escape-slash on|off" (the PEM in the key document written with "\\/"), "logins" (successful logins so
far), "log", "log clear", "log stats".
"""

import base64
import json
import os
import secrets
import subprocess
import sys
import threading
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common_py"))
import netcamera  # noqa: E402
import simpeer  # noqa: E402


class Camera:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.memory = simpeer.Memory()
        self.sessions = set()
        self.logins = 0
        self.escape_slash = False
        self.faults = simpeer.Faults()
        with open(args.login_public, "r", encoding="ascii") as f:
            self.public_pem = f.read()

    def decrypt(self, cipher):
        # The openssl CLI is the reference here, so the client's padding is checked by someone else's code.
        done = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", self.args.login_key,
                               "-pkeyopt", "rsa_padding_mode:pkcs1"],
                              input=cipher, capture_output=True, check=False)
        return done.stdout if done.returncode == 0 else None


def make_handler(camera):
    class Handler(simpeer.LoggingHandler):
        def handle_any(self, method):
            body = self.read_body() if method in ("POST", "PUT") else b""
            self.record(body)
            path = urlsplit(self.path).path
            if camera.faults.scripted_answer(self, path):
                return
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
            token = camera.args.session_token or secrets.token_hex(16)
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
            value = base64.b64encode(camera.memory.read(address, size)).decode("ascii")
            self.answer(200, json.dumps({"address": str(address), "size": str(size), "value": value}))

        def write_register(self, body):
            try:
                doc = json.loads(body)
                address = int(doc["address"])
                data = base64.b64decode(doc["value"], validate=True)
            except (ValueError, KeyError, TypeError):
                return self.answer(400, '{"error":"bad register body"}')
            camera.memory.write(address, data)
            self.answer(200, '{"result":"OK"}')

    return Handler


def main():
    parser = simpeer.common_arguments("Simulated HXS camera")
    parser.add_argument("--login-key", required=True, help="PEM private key of the password login")
    parser.add_argument("--login-public", required=True, help="PEM public key served at /public-key")
    parser.add_argument("--model", default="HX-100")
    parser.add_argument("--session-token", default=None,
                        help="the session cookie's value for every login (default: a new random one)")
    parser.add_argument("--realm", default="HXS Camera", help="realm of the stream's challenge")
    parser.add_argument("--opaque", default="7b3c91d2")
    netcamera.add_arguments(parser, marker=254)
    args = parser.parse_args()
    camera = Camera(args)

    def expire(words):
        with camera.lock:
            camera.sessions.clear()
        return "OK"

    def escape_slash(words):
        camera.escape_slash = words[0] == "on"
        return "OK"

    def logins(words):
        return "OK %d" % camera.logins

    netcamera.serve(args, camera, "HXS", make_handler,
                    {"expire": expire, "escape-slash": escape_slash, "logins": logins})


if __name__ == "__main__":
    main()
