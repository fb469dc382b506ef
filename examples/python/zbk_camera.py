#!/usr/bin/python3
"""List cameras, show and set their features, and grab frames as NumPy arrays with the ZembrakCameraAPI package.

    zbk_camera.py list
    zbk_camera.py [--serial S | --ip A | --index N] [--user U] info
    zbk_camera.py [camera] get FEATURE...
    zbk_camera.py [camera] set FEATURE=VALUE...      ("set FEATURE" runs a command feature)
    zbk_camera.py [camera] grab [-n N] [--timeout MS] [--set FEATURE=VALUE ...] [--convert FORMAT]
                  [--debayer METHOD] [--save DIR]

The commands are those of the C++ example zbk-camera, whose further options (--direct, --buffers,
--formats, --save-count) this one does not have. With --user the password comes from the environment
variable ZEMBRAK_CAMERA_PASSWORD, or else is asked for on the terminal without echo; --password P gives it
on the command line instead (for scripts: every user of the machine can see a command line in the process
list). Texts from the camera are shown with control and bidirectional characters escaped.

The two programs word their messages alike. A number that reads back other than asked says so ("Width =
4096  [16 .. 4096, step 4]  (clamped from 99999)"); a camera lost during a grab ends it with the figures of
the frames grabbed until then; output whose reader has gone (zbk_camera.py info | head) ends the program
quietly, the camera released.

Exit status: 0 done; 1 failed, or the camera was lost; 2 wrong usage, a value a feature does not take, or a
--convert the camera's frames cannot take; 3 a feature named to get or set that the camera does not have;
141 standard output closed before all was written.

Run it with Debian's Python and the package on the path, e.g.
    PYTHONPATH=build/python /usr/bin/python3 examples/python/zbk_camera.py list
"""

import argparse
import getpass
import math
import os
import re
import sys
import time

import numpy as np

import ZembrakCameraAPI as zbk
from ZembrakCameraAPI import ErrorType, GenICam, InterfaceType, PixelFormat

EXIT_USAGE = 2
EXIT_NO_SUCH_FEATURE = 3
# The status a shell shows for a program that a closed pipe ended (128 + SIGPIPE).
EXIT_OUTPUT_CLOSED = 141
PASSWORD_VARIABLE = "ZEMBRAK_CAMERA_PASSWORD"
CONVERT_TARGETS = ["Mono8", "Mono16", "RGB8", "BGR8", "RGBa8", "BGRa8", "RGB12", "BGR12"]
DEBAYER_METHODS = ["HQ_LINEAR", "BI_LINEAR", "NEAREST_NEIGHBOR", "EDGE_SENSE", "OFF"]
BIDI_CONTROLS = {0x061C, 0x200E, 0x200F, *range(0x202A, 0x202F), *range(0x2066, 0x206A)}


class UsageError(Exception):
    """A request the camera cannot serve as asked, found once connected (exit status 2)."""


class NoSuchFeature(Exception):
    """A feature named on the command line that the camera does not have (exit status 3)."""


class GrabEnded(RuntimeError):
    """A grab that cannot go on (the camera was lost or stopped sending), after its figures are shown."""


def check(error, what):
    if error.get_type() != ErrorType.ZBK_OK:
        raise RuntimeError(f"{what}: {error.get_description()}")


def printable(text):
    """A camera's text with control characters (C0, DEL, C1), bidirectional controls, undecodable bytes
    and the backslash escaped, as the C++ example shows them: the camera chooses these texts, and shown
    raw they could rewrite the terminal or show a serial number other than the one it is."""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "surrogateescape")
    out = []
    for char in str(text):
        code = ord(char)
        if char in "\n\t\r\\":
            out.append({"\n": "\\n", "\t": "\\t", "\r": "\\r", "\\": "\\\\"}[char])
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02X}")
        elif 0xDC80 <= code <= 0xDCFF:  # a byte that was not UTF-8
            out.append(f"\\x{code - 0xDC00:02X}")
        elif 0x80 <= code <= 0x9F or code in BIDI_CONTROLS:
            out.append(f"\\u{{{code:04X}}}")
        else:
            out.append(char)
    return "".join(out)


# The network families' discovery answers, which carry the camera's address. ZBK cameras answer in the
# GigE Vision layout.
ADDRESS_RECORDS = {
    InterfaceType.GEV: (zbk.GEVCameraInfo, "get_gev_camera_info"),
    InterfaceType.ZBK: (zbk.GEVCameraInfo, "get_gev_camera_info"),
    InterfaceType.HXS: (zbk.HXSCameraInfo, "get_hxs_camera_info"),
    InterfaceType.JWD: (zbk.JWDCameraInfo, "get_jwd_camera_info"),
}


def address_of(manager, index, family):
    """The IPv4 address of the network camera at `index`, or "" (USB3 cameras have none)."""
    if family not in ADDRESS_RECORDS:
        return ""
    record_class, getter = ADDRESS_RECORDS[family]
    record = record_class()
    if getattr(manager, getter)(index, record, None).get_type() != ErrorType.ZBK_OK or not any(record.current_IP):
        return ""
    return ".".join(str(octet) for octet in record.current_IP)


def index_of(manager, handle):
    """The position of the camera a handle names in the last update's list, or None."""
    error, count = manager.get_number_of_cameras()
    descriptor = handle.get_descriptor()
    for index in range(count if error.get_type() == ErrorType.ZBK_OK and descriptor else 0):
        info = zbk.CameraInfo()
        if manager.get_camera_info(index, info).get_type() == ErrorType.ZBK_OK and \
                info.get_id().encode() == descriptor.split(b"\0")[0]:
            return index
    return None


def list_cameras(manager):
    """One line per camera the last update found."""
    error, count = manager.get_number_of_cameras()
    check(error, "counting the cameras")
    lines = []
    for index in range(count):
        info, handle = zbk.CameraInfo(), zbk.Handle()
        check(manager.get_camera_info(index, info), f"reading camera {index}")
        check(manager.get_camera_handle(index, handle), f"reading camera {index}")
        family = handle.get_interface_type()
        line = (f"[{index}] {family.name}  {printable(info.get_manufacturer())} "
                f"{printable(info.get_model_name())}  serial {printable(info.get_serial_number())}")
        address = address_of(manager, index, family)
        if address:
            line += f"  {address}"
        if info.get_user_defined_name():
            line += f'  "{printable(info.get_user_defined_name())}"'
        lines.append(line)
    return lines


def open_camera(manager, serial=None, ip=None, index=0, user=None, password=None):
    """Connects to the camera chosen by serial number, IP address or index (after manager.update())."""
    handle = zbk.Handle()
    if serial:
        check(manager.get_camera_handle_by_serial(serial, handle),
              f"finding the camera with serial number {serial}")
    elif ip:
        check(manager.get_camera_handle_by_ip_address(ip, handle), f"finding the camera at {ip}")
    else:
        error, count = manager.get_number_of_cameras()
        check(error, "counting the cameras")
        if index >= count:
            raise RuntimeError("no camera found" if count == 0 else f"there is no camera {index} (found {count})")
        check(manager.get_camera_handle(index, handle), f"opening camera {index}")
    family = handle.get_interface_type()
    if family in (InterfaceType.HXS, InterfaceType.JWD) and not user:
        raise RuntimeError(f"{family.name} cameras need a user name and password: give --user (see --help)")
    camera = zbk.Camera()
    # The handle names the camera found; what fails from here on is the connection to it.
    error = camera.connect(handle, user, password) if user else camera.connect(handle)
    if error.get_type() != ErrorType.ZBK_OK:
        found = index_of(manager, handle)
        address = address_of(manager, found, family) if found is not None else ""
        raise RuntimeError(f"connecting failed: {error.get_description()} ({family.name} camera"
                           + (f" at {address or ip}" if address or ip else "") + ")")
    return camera


def camera_password(user, password):
    """The password for `user`: the one given, else the environment's, else one asked for on the
    terminal when standard input is one."""
    if not user:
        return None
    if password:
        return password
    if os.environ.get(PASSWORD_VARIABLE):
        return os.environ[PASSWORD_VARIABLE]
    if sys.stdin.isatty():
        answer = getpass.getpass(f"Password for {user}: ", stream=sys.stderr)
        if answer:
            return answer
    raise SystemExit(f"zbk_camera.py: --user needs a password: set {PASSWORD_VARIABLE}, answer the question "
                     "on a terminal, or give --password")


def feature_type(features, name):
    """The feature's type text ("IInteger" ...); NoSuchFeature when the camera has none of that name."""
    try:
        kind = features.get_feature_type(name)
    except zbk.ZembrakException as e:
        if e.error_type != ErrorType.ZBK_ERROR_FEATURE_NOT_FOUND:
            raise
        kind = None
    if kind is None:
        raise NoSuchFeature(name)
    return str(kind)


TYPED = {"IInteger": "get_integer_feature", "IFloat": "get_float_feature", "IEnumeration": "get_enumeration_feature",
         "IBoolean": "get_boolean_feature", "IString": "get_string_feature", "ICommand": "get_command_feature"}


def describe(features, name, kind):
    """" = value  [range]  (access)" for a feature of the given type text ("IInteger" ...), escaped."""
    if kind not in TYPED:
        return printable(f"  ({kind})")
    try:
        f = getattr(features, TYPED[kind])(name)
        access = f.get_access_mode()

        def value(read):
            # A value may be absent: an enumeration value that no entry names reads as None.
            got = read() if access != GenICam.AccessMode.WO else None
            return "?" if got is None else got
        if kind == "IInteger":
            text = f" = {value(f.get_value)}{unit(f)}"
            if f.has_min() and f.has_max():
                step = f", step {f.get_inc()}" if f.has_inc() and f.get_inc() > 1 else ""
                text += f"  [{f.get_min()} .. {f.get_max()}{step}]"
        elif kind == "IFloat":
            text = f" = {value(lambda: f'{f.get_value():g}')}{unit(f)}"
            if f.has_min() and f.has_max():
                text += f"  [{f.get_min():g} .. {f.get_max():g}]"
        elif kind == "IEnumeration":
            entries = ", ".join(str(f.get_entry(i).get_feature_name()) for i in range(f.get_number_of_entries()))
            text = f" = {value(f.get_symbolic_value)}  {{{entries}}}"
        elif kind == "IBoolean":
            text = f" = {value(lambda: 'true' if f.get_value() else 'false')}"
        elif kind == "IString":
            read = f.get_value() if access != GenICam.AccessMode.WO else "?"
            text = f' = "{read.decode("utf-8", "surrogateescape") if isinstance(read, bytes) else read}"'
        else:
            text = "  (command)"
        if kind != "ICommand" and access in (GenICam.AccessMode.RO, GenICam.AccessMode.WO):
            text += "  (read-only)" if access == GenICam.AccessMode.RO else "  (write-only)"
    except zbk.ZembrakException as e:
        text = f"  (cannot read: {e})"
    return printable(text)


def unit(feature):
    text = feature.get_unit()
    return f" {text}" if text else ""


def print_tree(features, parent=None, depth=1):
    """Every category with its features, one per line, indented by depth."""
    node = features.get_first_child_feature() if parent is None else features.get_first_child_feature(parent)
    while node.is_valid:
        name = str(features.get_feature_name(node))
        kind = str(features.get_feature_type(node))
        print("  " * depth + printable(name) + ("" if kind == "ICategory" else describe(features, name, kind)))
        print_tree(features, node, depth + 1)
        node = features.get_next_sibling_feature(node)


# The value texts both example programs take: an integer in decimal or 0x hexadecimal, a finite decimal
# number, true/false (1/0, on/off, in any case).
INTEGER = re.compile(r"(-?)(?:0[xX]([0-9a-fA-F]+)|([0-9]+))")
NUMBER = re.compile(r"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
BOOLEAN = {"true": True, "1": True, "on": True, "false": False, "0": False, "off": False}


def parse_integer(name, text):
    match = INTEGER.fullmatch(text)
    value = None
    if match:
        value = int(match[2], 16) if match[2] else int(match[3])
        value = -value if match[1] else value
    if value is None or not -2**63 <= value < 2**63:
        raise UsageError(f"{printable(name)} takes an integer, not '{printable(text)}'")
    return value


def parse_number(name, text):
    if not NUMBER.fullmatch(text) or not math.isfinite(float(text)):
        raise UsageError(f"{printable(name)} takes a number, not '{printable(text)}'")
    return float(text)


def parse_boolean(name, text):
    if text.lower() not in BOOLEAN:
        raise UsageError(f"{printable(name)} takes true or false, not '{printable(text)}'")
    return BOOLEAN[text.lower()]


def adjusted_note(asked, differs, outside_range):
    """What to add to the line of a feature that reads back other than asked: the node map clamps a value
    to the feature's range and rounds it to its increment, and a camera may do the same."""
    if not differs:
        return ""
    return f"  ({'clamped' if outside_range else 'rounded'} from {printable(asked)})"


def outside(feature, value):
    return (feature.has_min() and value < feature.get_min()) or (feature.has_max() and value > feature.get_max())


def set_feature(features, assignment):
    """Writes FEATURE=VALUE as the feature's type wants (or runs a command feature) and returns the line
    to show. UsageError for a value the feature does not take."""
    name, _, value = assignment.partition("=")
    kind = feature_type(features, name)
    if kind == "ICommand":
        features.get_command_feature(name).execute()
        return f"{printable(name)}: executed"
    readable = kind in TYPED and getattr(features, TYPED[kind])(name).get_access_mode() != GenICam.AccessMode.WO
    note = ""
    if kind == "IInteger":
        f = features.get_integer_feature(name)
        asked = parse_integer(name, value)
        f.set_value(asked)
        if readable:
            note = adjusted_note(value, f.get_value() != asked, outside(f, asked))
    elif kind == "IFloat":
        f = features.get_float_feature(name)
        asked = parse_number(name, value)
        f.set_value(asked)
        if readable:
            # A float register may hold fewer digits than were asked for; that is no adjustment.
            note = adjusted_note(value, abs(f.get_value() - asked) > 1e-6 * max(1.0, abs(asked)), outside(f, asked))
    elif kind == "IEnumeration":
        f = features.get_enumeration_feature(name)
        # The node map's own refusal would not say which feature, nor what it takes.
        entries = [f.get_entry(i).get_feature_name() or "?" for i in range(f.get_number_of_entries())]
        if value not in entries:
            raise UsageError(f"{printable(name)} has no entry '{printable(value)}' ("
                             + (f"its entries: {printable(', '.join(entries))}" if entries else "it has none") + ")")
        f.set_symbolic_value(value)
    elif kind == "IBoolean":
        features.get_boolean_feature(name).set_value(parse_boolean(name, value))
    elif kind == "IString":
        features.get_string_feature(name).set_value(value.encode("utf-8"))
    else:
        raise UsageError(f"{printable(name)} is an {kind} and takes no value")
    return printable(name) + describe(features, name, kind) + note


# ---- Conversions ------------------------------------------------------------------------------------


def frames_of(camera):
    """What the camera sends: ("JPEG", None), ("H.264/H.265", None) or (format name, PixelFormat); None
    when it does not say."""
    family = camera.get_interface_type()
    if family == InterfaceType.ZBK:
        return "JPEG", None
    if family in (InterfaceType.HXS, InterfaceType.JWD):
        return "H.264/H.265", None
    try:
        code = GenICam.CameraInterface(camera).get_enumeration_feature("PixelFormat").get_int_value()
        fmt = PixelFormat(code)
    except (zbk.ZembrakException, ValueError):
        return None
    return fmt.name, fmt


def library_converts(source, target, method):
    """Whether Image.convert takes `source` to `target`, tried on a small black frame."""
    probe, converted = zbk.Image(), zbk.Image()
    probe.create(8, 8, source, 0)
    probe.data[:] = 0
    return probe.convert(converted, target, method).get_type() == ErrorType.ZBK_OK


def converts(frames, target, method):
    kind, source = frames
    if kind == "JPEG":  # the JPEG decoder gives RGB8 and RGBa8 itself and converts RGB8 into the rest
        return target in (PixelFormat.RGB8, PixelFormat.RGBa8) or \
            library_converts(PixelFormat.RGB8, target, zbk.DebayerMethod.HQ_LINEAR)
    if kind == "H.264/H.265":  # the video decoders give NV12 and convert it into the rest
        return library_converts(PixelFormat.YUV420_NV12, target, zbk.DebayerMethod.HQ_LINEAR)
    return source == target or library_converts(source, target, method)


def check_conversion(camera, target, method):
    """Refuses, before anything is grabbed, a target the camera's frames cannot become."""
    frames = frames_of(camera)
    if frames is None or converts(frames, target, method):
        return
    takes = [name for name in CONVERT_TARGETS if converts(frames, getattr(PixelFormat, name), method)]
    raise UsageError(f"--convert {target.name} cannot take this camera's {frames[0]} frames"
                     + (f" with --debayer {method.name}" if frames[1] is not None else "")
                     + f"; they convert into {', '.join(takes) or 'none'}")


# ---- Grabbing ---------------------------------------------------------------------------------------

# Samples per pixel of the formats an array is shaped for; others come as one sample per pixel.
CHANNELS = {"RGB8": 3, "BGR8": 3, "RGBa8": 4, "BGRa8": 4, "RGB12": 3, "BGR12": 3}


def as_array(image):
    """A copy of the frame's pixels, shaped height x width (x channels), 16-bit samples as uint16."""
    name = image.pixel_format.name
    channels = CHANNELS.get(name, 1)
    sample_bytes = max(1, zbk.PixelFormatUtil.get_bits_per_pixel(image.pixel_format) // 8 // channels)
    count = image.width * image.height * channels
    pixels = np.array(image.data[: count * sample_bytes], copy=True)
    if sample_bytes == 2:
        pixels = pixels.view("<u2")
    shape = (image.height, image.width) if channels == 1 else (image.height, image.width, channels)
    return pixels.reshape(shape)


def grab(camera, count, timeout_ms=3000, convert_to=None, debayer=zbk.DebayerMethod.HQ_LINEAR, stats=None):
    """Yields `count` complete frames as (NumPy array, Image holding those pixels), converted to
    `convert_to` (a PixelFormat) if given; compressed frames are decoded first. Incomplete frames are
    skipped and counted in stats["incomplete"]. The Image is reused for the next frame."""
    stats = {} if stats is None else stats
    stats.setdefault("incomplete", 0)
    check(camera.set_buffer_mode(zbk.BufferMode.BM_BUFFERED, 16), "setting the buffer mode")
    check(camera.start(), "starting acquisition")
    image, converted = zbk.Image(), zbk.Image()
    decoders = {}
    pictures = (ErrorType.ZBK_OK, ErrorType.ZBK_WARNING_H264_DECODE_MISSING_REFERENCE,
                ErrorType.ZBK_WARNING_H265_DECODE_MISSING_REFERENCE)
    try:
        delivered = 0
        timeouts = 0
        while delivered < count:
            error = camera.get_image(image, timeout_ms)
            # A lost camera (its heartbeat went unanswered, or its link went down) answers every call as one
            # that was never opened.
            if error.get_type() not in (ErrorType.ZBK_OK, ErrorType.ZBK_ERROR_INCOMPLETE_IMAGE) and \
                    (error.get_type() == ErrorType.ZBK_ERROR_NOT_OPENED or not camera.is_connected()):
                raise GrabEnded(f"the camera was lost after {delivered} frames")
            if error.get_type() == ErrorType.ZBK_ERROR_TIMEOUT:
                timeouts += 1
                if timeouts >= 3:
                    raise GrabEnded(f"no frame for {3 * timeout_ms} ms; the camera stopped sending")
                continue
            timeouts = 0
            if error.get_type() == ErrorType.ZBK_ERROR_INCOMPLETE_IMAGE:
                stats["incomplete"] += 1
                continue
            check(error, "grabbing a frame")
            decoder_class = {zbk.PayloadType.PT_JPEG: zbk.JPEGDecoder, zbk.PayloadType.PT_ZBK_H264: zbk.H264Decoder,
                             zbk.PayloadType.PT_ZBK_H265: zbk.H265Decoder}.get(image.payload_type)
            if decoder_class is not None:
                if decoder_class not in decoders:
                    decoders[decoder_class] = decoder_class()
                    check(decoders[decoder_class].initialize(), "starting the decoder")
                decoded = decoders[decoder_class].decode(image, converted, convert_to or PixelFormat.RGB8)
                if decoded.get_type() not in pictures:
                    continue  # a video decoder may need more units before its first picture
                converted.frame_num = image.frame_num
                yield as_array(converted), converted
            elif convert_to is not None and image.pixel_format != convert_to:
                check(image.convert(converted, convert_to, debayer), "converting a frame")
                yield as_array(converted), converted
            else:
                yield as_array(image), image
            delivered += 1
    finally:
        camera.stop()


def run_grab(camera, args):
    convert_to = getattr(PixelFormat, args.convert) if args.convert else None
    debayer = getattr(zbk.DebayerMethod, args.debayer)
    if convert_to is not None:
        check_conversion(camera, convert_to, debayer)
    if args.set:
        features = GenICam.CameraInterface(camera)
        for assignment in args.set:
            print(set_feature(features, assignment))
        del features
    start = time.monotonic()
    frames = 0
    stats = {}
    ended = None
    try:
        for pixels, image in grab(camera, args.frames, args.timeout, convert_to, debayer, stats):
            frames += 1
            if frames == 1:
                print(f"First frame (number {image.frame_num}): array {pixels.shape} {pixels.dtype}, "
                      f"mean {pixels.mean():.1f}")
                if args.save:
                    os.makedirs(args.save, exist_ok=True)
                    np.save(os.path.join(args.save, "frame.npy"), pixels)
                    check(image.save(os.path.join(args.save, "frame.bmp"), zbk.FileFormat.BMP), "saving")
    except GrabEnded as e:
        ended = e
    # Also when the grab ended early: the frames until then are the user's to know of.
    seconds = time.monotonic() - start
    print(f"Grabbed {frames} frames in {seconds:.2f} s: {frames / seconds:.1f} fps, "
          f"incomplete {stats['incomplete']}")
    if ended is not None:
        raise ended


# ---- Command line -----------------------------------------------------------------------------------


def at_least(low):
    def number(text):
        try:
            value = int(text)
        except ValueError:
            value = None
        if value is None or value < low:
            raise argparse.ArgumentTypeError(f"wants a number of at least {low}, not '{text}'")
        return value
    return number


def parse(argv):
    parser = argparse.ArgumentParser(prog="zbk_camera.py", description=__doc__.splitlines()[0],
                                     epilog="Exit status: 0 done; 1 failed, or the camera was lost; 2 wrong "
                                     "usage, a value a feature does not take, or a --convert the camera's "
                                     "frames cannot take; 3 a feature named that the camera does not have; 141 "
                                     "standard output closed before all was written.")
    parser.add_argument("command", choices=["list", "info", "get", "set", "grab"])
    parser.add_argument("arguments", nargs="*", default=[], metavar="FEATURE[=VALUE]", help="for get and set")
    camera = parser.add_argument_group("camera (default: the first camera found)")
    choice = camera.add_mutually_exclusive_group()
    choice.add_argument("--serial", help="by serial number")
    choice.add_argument("--ip", help="by IPv4 address")
    choice.add_argument("--index", type=at_least(0), default=0, help="by position in the list")
    camera.add_argument("--user", help="user name, for cameras that need credentials (HXS, JWD)")
    camera.add_argument("--password", help=f"for scripts; else {PASSWORD_VARIABLE} or a question")
    grabbing = parser.add_argument_group("grab")
    grabbing.add_argument("-n", "--frames", type=at_least(1), default=10, help="frames to grab (10)")
    grabbing.add_argument("--timeout", type=at_least(1), default=3000, metavar="MS", help="wait per frame (3000)")
    grabbing.add_argument("--set", action="append", default=[], metavar="FEATURE=VALUE",
                          help="write a feature before grabbing")
    grabbing.add_argument("--convert", choices=CONVERT_TARGETS, help="convert every frame")
    grabbing.add_argument("--debayer", choices=DEBAYER_METHODS, default="HQ_LINEAR",
                          help="for Bayer frames (HQ_LINEAR)")
    grabbing.add_argument("--save", metavar="DIR", help="save the first frame there as NumPy .npy and BMP")
    args = parser.parse_args(argv)
    if args.command in ("get", "set") and not args.arguments:
        parser.error(f"{args.command} needs at least one feature")
    if args.command not in ("get", "set") and args.arguments:
        parser.error(f"{args.command} takes no feature names")
    if args.password and not args.user:
        parser.error("--password needs --user")
    return args


def main(argv):
    args = parse(argv)
    password = camera_password(args.user, args.password) if args.command != "list" else None

    manager = zbk.DeviceManager()
    check(manager.update(), "discovery")
    if args.command == "list":
        cameras = list_cameras(manager)
        print(f"Found {len(cameras)} camera{'' if len(cameras) == 1 else 's'}" + (":" if cameras else "."))
        for line in cameras:
            print("  " + line)
        return 0

    camera = open_camera(manager, args.serial, args.ip, args.index, args.user, password)
    try:
        if args.command == "grab":
            run_grab(camera, args)
            return 0
        features = GenICam.CameraInterface(camera)
        if args.command == "info":
            print("Features:")
            print_tree(features)
            return 0
        if args.command == "set":
            for assignment in args.arguments:
                print(set_feature(features, assignment))
            return 0
        missing = False
        for name in args.arguments:
            try:
                print(printable(name) + describe(features, name, feature_type(features, name)))
            except NoSuchFeature:
                print(f"zbk_camera.py: this camera has no feature '{printable(name)}'", file=sys.stderr)
                missing = True
        return EXIT_NO_SUCH_FEATURE if missing else 0
    finally:
        camera.disconnect()


def output_closed():
    """Ends the program quietly once standard output's reader has gone (zbk_camera.py info | head): the
    camera is already released on the way here, and what is still buffered goes nowhere instead of
    failing again when the interpreter exits."""
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    sys.exit(EXIT_OUTPUT_CLOSED)


if __name__ == "__main__":
    try:
        status = main(sys.argv[1:])
        sys.stdout.flush()
        sys.exit(status)
    except BrokenPipeError:
        output_closed()
    except NoSuchFeature as e:
        print(f"zbk_camera.py: this camera has no feature '{printable(str(e))}'", file=sys.stderr)
        sys.exit(EXIT_NO_SUCH_FEATURE)
    except UsageError as e:
        print(f"zbk_camera.py: {e}", file=sys.stderr)
        sys.exit(EXIT_USAGE)
    except (RuntimeError, ValueError, zbk.ZembrakException) as e:
        print(f"zbk_camera.py: {printable(str(e))}", file=sys.stderr)
        sys.exit(1)
