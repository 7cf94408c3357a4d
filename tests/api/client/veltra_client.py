"""A small client of the Veltra Engine API for tests.

It speaks the API as the Python client library does: nng's request socket
(through ctypes and the system's libnng.so.1) carrying the messages generated
from proto/ (Debian's python3-protobuf). Every receive has a time limit, so no
test can hang on a missing reply.
"""

import ctypes
import io
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

_PROTO_DIR = os.environ.get("VELTRA_PROTO_PYTHON_DIR")
if _PROTO_DIR:
    sys.path.insert(0, _PROTO_DIR)

from veltra.proto import opcode_pb2, vobj_pb2  # noqa: E402

DEFAULT, STOP, REMOVE, CLONE, FORWARD, RETURN = (
    opcode_pb2.DEFAULT, opcode_pb2.STOP, opcode_pb2.REMOVE,
    opcode_pb2.CLONE, opcode_pb2.FORWARD, opcode_pb2.RETURN)

_NNG_FLAG_ALLOC = 1
_NNG_FLAG_NONBLOCK = 2
_NNG_ETIMEDOUT = 5


class _Socket(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint32)]


def _load_nng():
    lib = ctypes.CDLL("libnng.so.1")
    lib.nng_req0_open.argtypes = [ctypes.POINTER(_Socket)]
    lib.nng_dial.argtypes = [_Socket, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
    lib.nng_socket_set_ms.argtypes = [_Socket, ctypes.c_char_p, ctypes.c_int32]
    lib.nng_send.argtypes = [_Socket, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    lib.nng_recv.argtypes = [_Socket, ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t), ctypes.c_int]
    lib.nng_free.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    lib.nng_close.argtypes = [_Socket]
    lib.nng_strerror.argtypes = [ctypes.c_int]
    lib.nng_strerror.restype = ctypes.c_char_p
    return lib


_nng = _load_nng()


class NngError(RuntimeError):
    def __init__(self, call, code):
        super().__init__(f"{call}: {_nng.nng_strerror(code).decode()}")
        self.code = code


class ReplyTimeout(NngError):
    pass


def _check(call, code):
    if code == _NNG_ETIMEDOUT:
        raise ReplyTimeout(call, code)
    if code != 0:
        raise NngError(call, code)


class Client:
    """One request socket: each request gets exactly one reply."""

    def __init__(self, url, timeout_ms=5000):
        self._socket = _Socket()
        _check("nng_req0_open", _nng.nng_req0_open(ctypes.byref(self._socket)))
        _check("nng_socket_set_ms", _nng.nng_socket_set_ms(self._socket, b"recv-timeout", timeout_ms))
        _check("nng_socket_set_ms", _nng.nng_socket_set_ms(self._socket, b"send-timeout", timeout_ms))
        # Non-blocking dial: the socket keeps trying until the server listens.
        _check("nng_dial", _nng.nng_dial(self._socket, url.encode(), None, _NNG_FLAG_NONBLOCK))
        self._open = True

    def request_bytes(self, data):
        buffer = ctypes.create_string_buffer(data, len(data))
        _check("nng_send", _nng.nng_send(self._socket, buffer, len(data), 0))
        reply = ctypes.c_void_p()
        size = ctypes.c_size_t()
        _check("nng_recv", _nng.nng_recv(self._socket, ctypes.byref(reply), ctypes.byref(size), _NNG_FLAG_ALLOC))
        try:
            return ctypes.string_at(reply, size.value)
        finally:
            _nng.nng_free(reply, size)

    def request(self, vobj):
        reply = vobj_pb2.Vobj()
        reply.ParseFromString(self.request_bytes(vobj.SerializeToString()))
        return reply

    def close(self):
        if self._open:
            _nng.nng_close(self._socket)
            self._open = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def text(id, words, name=""):
    message = vobj_pb2.Vobj(id=id, type="Text", name=name)
    message.text.str_text = words
    return message


def form_query(id, path, subforms=False):
    message = vobj_pb2.Vobj(id=id, type="Form")
    message.form.type = path
    message.form.has_subform_data = subforms
    return message


def npy_bytes(array):
    """The bytes of the ".npy" file of a NumPy array."""
    import numpy

    buffer = io.BytesIO()
    numpy.save(buffer, array)
    return buffer.getvalue()


def render(form_file, png, picks=(), size=(640, 360)):
    """Draws a form file with render_probe under Xvfb: the picture (a PIL
    image) and, per pick point, the form id and the panel id under it."""
    from PIL import Image

    args = [os.environ["VELTRA_RENDER_PROBE"], form_file, "--size", f"{size[0]}x{size[1]}", "--wait-ms", "700",
            "--frames", "2", "--png", png]
    for x, y in picks:
        args += ["--pick", f"{x},{y}"]
    result = subprocess.run(args + ["--ids"], capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError(f"render_probe failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    lines = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    numbers = lines[:2 * len(picks)]
    ids = {}
    for line in lines[2 * len(picks):]:
        id, _, rest = line.partition(" ")
        ids.setdefault(rest.partition(" ")[0], []).append(int(id))
    picked = [(int(numbers[2 * i]), int(numbers[2 * i + 1])) for i in range(len(picks))]
    return Image.open(png).convert("RGB"), picked, ids


def wait_for(condition, timeout, step=0.05):
    """The condition's first true value within the time, else its value at the end."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def free_tcp_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Harness:
    """The headless harness (api_harness) as a child process."""

    def __init__(self, args=None, startup_timeout=20):
        binary = os.environ["VELTRA_API_HARNESS"]
        self.folder = tempfile.mkdtemp(prefix="veltra-harness-")
        if args is None:
            self.url = "ipc://" + os.path.join(self.folder, "api.ipc")
            args = ["--socket", self.url[len("ipc://"):]]
        else:
            self.url = "tcp://" + args[1] + ":" + args[3]
        self._out = open(os.path.join(self.folder, "out.txt"), "w+")
        self._err = open(os.path.join(self.folder, "err.txt"), "w+")
        self.process = subprocess.Popen([binary] + args, stdin=subprocess.PIPE, stdout=self._out,
                                        stderr=self._err, text=True)
        deadline = time.monotonic() + startup_timeout
        while "listening" not in self.output():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the harness did not start:\n" + self.errors())
            time.sleep(0.02)

    def output(self):
        with open(self._out.name) as f:
            return f.read()

    def errors(self):
        with open(self._err.name) as f:
            return f.read()

    def press(self, tag):
        """Clicks a debugger button ("step_forward" or "stop_debug")."""
        self.process.stdin.write(f"press {tag}\n")
        self.process.stdin.flush()

    def wait(self, timeout=10):
        return self.process.wait(timeout=timeout)

    def stop(self):
        """Ends the harness if it still runs; its exit status. Keeps what it
        wrote readable through output() and errors() until cleanup()."""
        if self.process.poll() is None:
            self.process.terminate()
        try:
            code = self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.process.stdin.close()
        self._out.close()
        self._err.close()
        return code

    def cleanup(self):
        shutil.rmtree(self.folder, ignore_errors=True)


SANITIZER_MARKS = ("ThreadSanitizer", "AddressSanitizer", "runtime error:", "LeakSanitizer")


class HarnessCase(unittest.TestCase):
    """One harness per test; its stop is checked for sanitizer reports."""

    harness_args = None

    def setUp(self):
        self.harness = Harness(self.harness_args)
        self.client = Client(self.harness.url)

    def tearDown(self):
        self.client.close()
        self.harness.stop()
        errors = self.harness.errors()
        self.harness.cleanup()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, errors)

    def query(self, path, subforms=False):
        """The reply to a form query (its id is the found form's id, its form
        the form), or None when nothing is at the path. A query is answered
        after the jobs of every earlier request ran."""
        reply = self.client.request(form_query(900, path, subforms))
        return reply if reply.opcode == RETURN else None

    def save(self, name):
        """Saves the universe to a file in the harness's folder; its path."""
        path = os.path.join(self.harness.folder, name)
        message = vobj_pb2.Vobj(id=901, type="Save")
        message.filepath.append(path)
        self.client.request(message)
        self.query("universe_content")  # answered once the save ran
        return path + ".vlt"

    def words(self, path):
        reply = self.query(path)
        return list(reply.form.words) if reply is not None else None

    def values(self, path):
        reply = self.query(path)
        return list(reply.form.values) if reply is not None else None
