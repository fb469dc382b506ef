#!/usr/bin/python3
"""Simulated JWD camera: the HTTPS form interface at /setup/ behind HTTP Digest authentication (SHA-256).

  GET  /setup/   401 with "WWW-Authenticate: Digest realm=..., nonce=..., qop="auth", opaque=...,
                 algorithm=SHA-256" and a fresh nonce
  POST /setup/   Authorization: Digest ... checked (HA1 over user:realm:password, HA2 over
                 "POST:/setup/", the nc exactly as sent, the client's cnonce); form bodies
                 action=get_register&address=A&size=S  ->  {"type":"OK","value":"<hex of S bytes at A>"}
                 action=set_register&address=A&size=S&value=HEX  ->  {"type":"OK"}
                 A may be decimal or 0x-prefixed hexadecimal. A wrong digest or an unknown nonce is 401.
The registers are a sparse byte memory; the model name is at 0x0068 (32 bytes).

With the options of netcamera.add_arguments it is also a camera on the network: it answers GVCP
discovery with the JWD class marker (255), takes ForceIP, and streams frames over ZBKSP/1.0.

Control commands: those of simpeer.Memory, simpeer.Faults (matched on the request path) and netcamera, and
"new-nonce" (forgets every nonce handed out: the next post is answered 401), "challenge xHEX" (the 401
of the next challenge carries these header lines instead of the usual one), "reply xHEX COUNT"
(the next COUNT posts that pass the digest check get this body), "log", "log clear", "log stats".
"""

import hashlib
import os
import secrets
import sys
import threading
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common_py"))
import netcamera  # noqa: E402
import simpeer  # noqa: E402


def sha256(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def digest_parameters(value):
    """The name=value pairs of a Digest Authorization value, quoted strings read properly."""
    if not value.lower().startswith("digest "):
        return None
    text, params, i = value[7:], {}, 0
    while i < len(text):
        while i < len(text) and text[i] in " ,":
            i += 1
        eq = text.find("=", i)
        if eq < 0:
            break
        name = text[i:eq].strip().lower()
        i = eq + 1
        if i < len(text) and text[i] == '"':
            end = i + 1
            chars = []
            while end < len(text) and text[end] != '"':
                if text[end] == "\\" and end + 1 < len(text):
                    end += 1
                chars.append(text[end])
                end += 1
            params[name] = "".join(chars)
            i = end + 1
        else:
            end = text.find(",", i)
            end = len(text) if end < 0 else end
            params[name] = text[i:end].strip()
            i = end
    return params


class Camera:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.memory = simpeer.Memory()
        self.faults = simpeer.Faults()
        self.nonces = set()
        self.challenge_lines = None
        self.memory.write(0x0068, args.model.encode("utf-8")[:32].ljust(32, b"\0"))

    def new_nonce(self):
        nonce = secrets.token_urlsafe(24)
        with self.lock:
            self.nonces.add(nonce)
        return nonce

    def check(self, params):
        if params is None:
            return False
        with self.lock:
            known = params.get("nonce") in self.nonces
        if not known or params.get("username") != self.args.user or params.get("realm") != self.args.realm:
            return False
        if params.get("uri") != "/setup/" or params.get("qop") != "auth":
            return False
        ha1 = sha256("%s:%s:%s" % (self.args.user, self.args.realm, self.args.password))
        ha2 = sha256("POST:/setup/")
        expected = sha256(":".join([ha1, params["nonce"], params.get("nc", ""), params.get("cnonce", ""),
                                    "auth", ha2]))
        return secrets.compare_digest(expected, params.get("response", ""))


def make_handler(camera):
    class Handler(simpeer.LoggingHandler):
        def do_GET(self):
            self.record(b"")
            path = urlsplit(self.path).path
            if camera.faults.scripted_answer(self, path):
                return
            if path != "/setup/":
                return self.answer(404, "not found")
            with camera.lock:
                lines, camera.challenge_lines = camera.challenge_lines, None
            if lines is not None:
                self.send_response(401)
                self.send_header("Content-Length", "0")
                self._headers_buffer.append(lines)
                self.end_headers()
                return
            self.challenge()

        def challenge(self):
            text = ('Digest realm="%s", nonce="%s", qop="auth", opaque="%s", algorithm=SHA-256'
                    % (camera.args.realm, camera.new_nonce(), camera.args.opaque))
            self.answer(401, "", [("WWW-Authenticate", text)])

        def do_POST(self):
            body = self.read_body()
            self.record(body)
            path = urlsplit(self.path).path
            if camera.faults.scripted_answer(self, path):
                return
            if path != "/setup/":
                return self.answer(404, "not found")
            if not camera.check(digest_parameters(self.headers.get("Authorization") or "")):
                return self.challenge()
            raw = camera.faults.fire("reply", path)
            if raw:
                return self.answer(200, raw)
            form = parse_qs(body.decode("latin-1"))
            try:
                action = form["action"][0]
                address = int(form["address"][0], 0)
                size = int(form["size"][0], 0)
            except (KeyError, ValueError):
                return self.answer(200, '{"type":"NG"}')
            if action == "get_register":
                value = camera.memory.read(address, size).hex()
                return self.answer(200, '{"type":"OK","value":"%s"}' % value)
            if action == "set_register":
                try:
                    data = bytes.fromhex(form["value"][0])
                except (KeyError, ValueError):
                    return self.answer(200, '{"type":"NG"}')
                camera.memory.write(address, data)
                return self.answer(200, '{"type":"OK"}')
            self.answer(200, '{"type":"NG"}')

    return Handler


def main():
    parser = simpeer.common_arguments("Simulated JWD camera")
    parser.add_argument("--realm", default="JWD Camera")
    parser.add_argument("--opaque", default="5ccc069c403ebaf9f0171e9517f40e41")
    parser.add_argument("--model", default="JW-200")
    netcamera.add_arguments(parser, marker=255)
    args = parser.parse_args()
    camera = Camera(args)

    def new_nonce(words):
        with camera.lock:
            camera.nonces.clear()
        return "OK"

    def challenge(words):
        with camera.lock:
            camera.challenge_lines = simpeer.unhexword(words[0])
        return "OK"

    def reply(words):
        camera.faults.arm("reply /", int(words[1]), simpeer.unhexword(words[0]))
        return "OK"

    netcamera.serve(args, camera, "JWD", make_handler,
                    {"new-nonce": new_nonce, "challenge": challenge, "reply": reply})


if __name__ == "__main__":
    main()
