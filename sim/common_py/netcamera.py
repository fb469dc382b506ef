"""What the simulated HXS and JWD cameras share as network cameras (Python standard library only).

  discovery   answers GVCP discovery (UDP 3956) with a 248-byte acknowledge that carries the family's
              class marker at bytes 32-35, as a GigE Vision camera of that family does; takes ForceIP
              (the network families' command 0x0100) for its MAC and, with --manage-address, moves its adapter
              to the new address
  stream      a ZBKSP/1.0 TLS server (zbksp_sim.Server) on --stream-port that, once a client is
              accepted, sends the frames of --frame (files) in turn, one StreamFrameHeader each, block IDs
              counting up from 1 across connections, at --fps
  registers   the camera's standard registers as the HTTPS port reads them: a 4-byte value is kept least
              significant byte first (the port turns it around), the bootstrap address registers in
              network order; --description puts the XML description, zipped, into memory with its URL at
              0x0200

Control commands: "fps N", "frames-sent" (frames written so far), "streaming" (stream clients the camera
sends frames to, until it finds them gone), "discovery on|off", "stream-port" (the
stream server's port), "stream-hold-handshake on|off" (new stream connections are accepted but their TLS
handshake is never answered), and the stream server's scripting: "stream-mode NAME", "stream-bytes xHEX",
"stream-after close|silent", "stream-log" (as zbksp_sim's "mode", "stream", "after" and "log").
"""

import io
import ipaddress
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import zipfile

import simpeer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zbksp"))
import zbksp_sim  # noqa: E402

GVCP_PORT = 3956
DISCOVERY_CMD = 0x0002
DISCOVERY_ACK = 0x0003
FORCEIP_CMD = 0x0004
FORCEIP_ACK = 0x0005
FORCEIP_NETWORK_FAMILY = 0x0100
FLAG_BROADCAST_ACK = 0x10

DESCRIPTION_ADDRESS = 0x100000
STREAM_ENABLE_REGISTERS = (0x17020, 0x15020)
ENCODING_MODE_REGISTERS = (0x10008, 0x11004)
HEARTBEAT_TIMEOUT = 0x0938
GVCP_CONFIGURATION = 0x0954
CCP = 0x0A00
TIMESTAMP_FREQUENCY = 0x093C
VENDOR_NAME = 0x0048
MODEL_NAME = 0x0068
# The registers of sim/common_py/https_camera.xml.
WIDTH, HEIGHT, PAYLOAD_SIZE, FRAME_RATE = 0x20000, 0x20004, 0x20008, 0x20014

# Payload types of the stream header: JPEG as is, H.264/H.265 one above the image's type (the stream
# lowers 6 to 999 by one; 1001 and 1002 stay).
PAYLOAD_TYPES = {"jpeg": 5, "h264": 1001, "h265": 1002}
FRAME_TYPE_I = 0
FRAME_TYPE_JPEG = 2


def add_arguments(parser, marker):
    parser.set_defaults(marker=marker)
    parser.add_argument("--discovery", action="store_true", help="answer GVCP discovery and ForceIP")
    parser.add_argument("--device", default=None, help="adapter to listen on and, with --manage-address, move")
    parser.add_argument("--manage-address", action="store_true")
    parser.add_argument("--mac", default="02:5a:48:00:00:01")
    parser.add_argument("--serial", default="SIM0001")
    parser.add_argument("--vendor", default="Zembrak Sim")
    parser.add_argument("--device-version", default="1.0.0")
    parser.add_argument("--user-name", default="")
    parser.add_argument("--mask", default="255.255.255.0")
    parser.add_argument("--gateway", default="0.0.0.0")
    parser.add_argument("--camera-address", default=None,
                        help="the address the camera reports and names in the stream's digest (default --address)")
    parser.add_argument("--stream-port", type=int, default=-1, help="ZBKSP/1.0 port (4902); -1: no stream")
    parser.add_argument("--frame", action="append", default=[], help="a payload file, sent in turn")
    parser.add_argument("--payload", choices=sorted(PAYLOAD_TYPES), default="jpeg")
    parser.add_argument("--width", type=int, default=0)
    parser.add_argument("--height", type=int, default=0)
    parser.add_argument("--fps", type=float, default=30.0)
    parser.add_argument("--description", default=None, help="XML description served from memory, zipped")
    parser.add_argument("--heartbeat-ms", type=int, default=3000)
    parser.add_argument("--stream-enable", type=int, default=1)
    parser.add_argument("--encoding-mode", type=int, default=1)


def le32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


class NetworkCamera:
    def __init__(self, args, memory, family):
        self.args = args
        self.memory = memory
        self.family = family
        self.lock = threading.Lock()
        self.mac = bytes(int(b, 16) for b in args.mac.split(":"))
        self.address = args.camera_address or args.address
        self.mask = args.mask
        self.gateway = args.gateway
        self.discovery = args.discovery
        self.fps = args.fps
        self.frames = [open(path, "rb").read() for path in args.frame]
        self.block = 0
        self.sent = 0
        self.streaming = 0
        self.stream_port = None
        # A bare register peer (no network options) keeps an all-zero memory.
        if args.discovery or args.stream_port >= 0 or args.description:
            self.install_registers()

    # ---- registers ----

    def install_registers(self):
        args = self.args
        for register in STREAM_ENABLE_REGISTERS:
            self.memory.write(register, le32(args.stream_enable))
        for register in ENCODING_MODE_REGISTERS:
            self.memory.write(register, le32(args.encoding_mode))
        self.memory.write(HEARTBEAT_TIMEOUT, le32(args.heartbeat_ms))
        self.memory.write(GVCP_CONFIGURATION, le32(0))
        self.memory.write(CCP, le32(0))
        self.memory.write(TIMESTAMP_FREQUENCY, struct.pack(">Q", 1000000000))
        self.memory.write(VENDOR_NAME, args.vendor.encode("utf-8")[:31].ljust(32, b"\0"))
        self.memory.write(MODEL_NAME, args.model.encode("utf-8")[:31].ljust(32, b"\0"))
        self.memory.write(WIDTH, le32(args.width))
        self.memory.write(HEIGHT, le32(args.height))
        self.memory.write(PAYLOAD_SIZE, le32(max((len(f) for f in self.frames), default=0)))
        self.memory.write(FRAME_RATE, le32(int(args.fps)))
        if args.description:
            archive = io.BytesIO()
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
                with open(args.description, "rb") as f:
                    zf.writestr(os.path.basename(args.description), f.read())
            blob = archive.getvalue()
            self.memory.write(DESCRIPTION_ADDRESS, blob)
            url = "Local:camera.zip;%X;%X" % (DESCRIPTION_ADDRESS, len(blob))
            self.memory.write(0x0200, url.encode("ascii").ljust(512, b"\0"))

    # ---- discovery and ForceIP ----

    def acknowledge(self):
        a = self.args

        def text(value, width):
            return value.encode("utf-8")[:width - 1].ljust(width, b"\0")

        with self.lock:
            address, mask, gateway = self.address, self.mask, self.gateway
        payload = struct.pack(">HHIH", 2, 0, 0x80000000, 0) + self.mac
        payload += struct.pack(">II", 7, 5) + bytes(8)
        payload += struct.pack("<i", a.marker)
        payload += socket.inet_aton(address) + bytes(12) + socket.inet_aton(mask) + bytes(12)
        payload += socket.inet_aton(gateway)
        payload += text(a.vendor, 32) + text(a.model, 32) + text(a.device_version, 32)
        payload += text("simulated " + self.family, 48) + text(a.serial, 16) + text(a.user_name, 16)
        assert len(payload) == 248
        return payload

    def gvcp_socket(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        if self.args.device:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, self.args.device.encode())
        sock.bind(("", GVCP_PORT))
        return sock

    def serve_gvcp(self, sock):
        while True:
            data, sender = sock.recvfrom(2048)
            if len(data) < 8 or data[0] != 0x42:
                continue
            flags, command, length, request = data[1], *struct.unpack(">HHH", data[2:8])
            answer_to = sender
            if command == DISCOVERY_CMD:
                if not self.discovery:
                    continue
                body = self.acknowledge()
                ack = struct.pack(">HHHH", 0, DISCOVERY_ACK, len(body), request) + body
            elif command == FORCEIP_NETWORK_FAMILY and len(data) >= 64:
                if data[10:16] != self.mac:
                    continue
                self.force_ip(socket.inet_ntoa(data[28:32]), socket.inet_ntoa(data[44:48]),
                              socket.inet_ntoa(data[60:64]))
                ack = struct.pack(">HHHH", 0, FORCEIP_ACK, 0, request)
                if flags & FLAG_BROADCAST_ACK:
                    answer_to = ("255.255.255.255", sender[1])
            else:
                continue
            try:
                sock.sendto(ack, answer_to)
            except OSError:
                pass

    def force_ip(self, address, mask, gateway):
        if address == "0.0.0.0":
            return
        if self.args.manage_address and self.args.device:
            prefix = ipaddress.IPv4Network("0.0.0.0/" + mask).prefixlen
            subprocess.run(["ip", "addr", "flush", "dev", self.args.device], check=False)
            subprocess.run(["ip", "addr", "add", "%s/%d" % (address, prefix), "dev", self.args.device],
                           check=False)
        with self.lock:
            self.address, self.mask, self.gateway = address, mask, gateway

    # ---- stream ----

    def stream_frames(self, tls):
        """Sends the frames in turn until the client goes away."""
        with self.lock:
            self.streaming += 1
        try:
            self.send_frames(tls)
        finally:
            with self.lock:
                self.streaming -= 1

    def send_frames(self, tls):
        payload_type = PAYLOAD_TYPES[self.args.payload]
        frame_type = FRAME_TYPE_JPEG if self.args.payload == "jpeg" else FRAME_TYPE_I
        while True:
            with self.lock:
                self.block += 1
                block = self.block
                period = 1.0 / self.fps if self.fps > 0 else 0.0
            payload = self.frames[(block - 1) % len(self.frames)]
            header = zbksp_sim.frame_header(payload_type=payload_type, width=self.args.width,
                                            height=self.args.height, payload_size=len(payload), block_id=block,
                                            timestamp=int(time.monotonic() * 1e9), frame_type=frame_type)
            tls.sendall(header + payload)
            with self.lock:
                self.sent += 1
            if period:
                time.sleep(period)

    def start(self, stream_server):
        """Starts discovery (when asked for) and hooks the frames into the stream server."""
        if self.args.discovery:
            # Bound before the caller announces that the camera is ready: a search sent right after
            # must find it.
            threading.Thread(target=self.serve_gvcp, args=(self.gvcp_socket(),), daemon=True).start()
        if stream_server is not None:
            stream_server.address = self.address
            if self.frames:
                stream_server.after_accept = self.stream_frames

    def commands(self, stream_server):
        """Its own commands, and with a stream server that server's scripting as "stream-mode NAME",
        "stream-bytes xHEX" and "stream-after close|silent" (see zbksp_sim)."""
        def fps(words):
            with self.lock:
                self.fps = float(words[0])
            return "OK"

        def frames_sent(words):
            with self.lock:
                return "OK %d" % self.sent

        def streaming(words):
            with self.lock:
                return "OK %d" % self.streaming

        def discovery(words):
            self.discovery = words[0] == "on"
            return "OK"

        def stream_port(words):
            return "OK %d" % (self.stream_port or 0)

        commands = {"fps": fps, "frames-sent": frames_sent, "streaming": streaming, "discovery": discovery,
                    "stream-port": stream_port}
        if stream_server is not None:
            commands.update(stream_server.commands("stream-"))
            commands["stream-bytes"] = commands.pop("stream-stream")
            commands["stream-log"] = stream_server.log.command
        return commands


def serve(args, handler_camera, family, make_handler, camera_commands):
    """Runs an HTTPS camera with its network side: discovery, ForceIP, the stream server."""
    net = NetworkCamera(args, handler_camera.memory, family)
    stream_server = None
    if args.stream_port >= 0:
        zbksp = zbksp_sim.Server(args)
        stream_server = zbksp
        tcp = simpeer.TLSStreamServer((args.address, args.stream_port), simpeer.server_context(args), zbksp.log,
                                      zbksp.handle)
        threading.Thread(target=tcp.serve_forever, daemon=True).start()
        net.stream_port = tcp.server_address[1]
    net.start(stream_server)
    commands = dict(camera_commands)
    commands.update(net.commands(stream_server))
    if stream_server is not None:
        def hold_handshake(words):
            if words[0] == "on":
                tcp.hold_handshake.set()
            else:
                tcp.hold_handshake.clear()
            return "OK"

        commands["stream-hold-handshake"] = hold_handshake
        # The camera's address as the digest names it follows a ForceIP.
        original = net.force_ip

        def force_ip(address, mask, gateway):
            original(address, mask, gateway)
            stream_server.address = net.address

        net.force_ip = force_ip
    simpeer.serve_camera(args, make_handler(handler_camera), handler_camera, commands)
