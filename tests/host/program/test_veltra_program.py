"""The program as a user and a Python client meet it: veltra under Xvfb."""

import http.server
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.environ["VELTRA_CLIENT_DIR"])

from veltra_client import (RETURN, Client, form_query, free_tcp_port, npy_bytes, text, vobj_pb2,  # noqa: E402
                           wait_for)

PROGRAM = os.environ["VELTRA_PROGRAM"]
TITLE = "Veltra Engine"
SANITIZER_MARKS = ("ThreadSanitizer", "AddressSanitizer", "runtime error:", "LeakSanitizer")
_display = None


def setUpModule():
    """One virtual screen for the module; its number comes back on a pipe. The screen must not
    reset when its last client leaves: a program started in that moment finds no display."""
    global _display
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    _display = (server, ":" + number)
    # The screen is used once a client gets through to it.
    if not wait_for(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                                           env=dict(os.environ, DISPLAY=_display[1])).returncode == 0, 30, step=0.1):
        server.kill()
        raise RuntimeError("Xvfb took no client on " + _display[1])


def tearDownModule():
    server, _ = _display
    server.terminate()
    server.wait(timeout=10)


def dialog_program(folder, answer_path):
    """A stand-in for the file dialog: it prints the paths written in answer_path and is
    cancelled (exit status 1) while that file is missing or empty."""
    dialog = os.path.join(folder, "dialog")
    with open(dialog, "w") as script:
        script.write(f'#!/bin/sh\n[ -s "{answer_path}" ] || exit 1\ncat "{answer_path}"\n')
    os.chmod(dialog, 0o755)
    return dialog


class Program:
    """One run of veltra with a user folder of its own."""

    def __init__(self, args=(), console=False, user_folder=None, display=None, env=None):
        self.folder = tempfile.mkdtemp(prefix="veltra-program-")
        self.user_folder = user_folder or os.path.join(self.folder, "user")
        extra = env or {}
        env = dict(os.environ, DISPLAY=display or _display[1], VELTRA_USER_DIR=self.user_folder,
                   HOME=os.path.join(self.folder, "home"))
        env.pop("VELTRA_CONSOLE", None)
        if console:
            env["VELTRA_CONSOLE"] = "1"
        env.update(extra)
        self.out_path = os.path.join(self.folder, "out.txt")
        self.err_path = os.path.join(self.folder, "err.txt")
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            # Started from a folder that is not the resources folder.
            self.process = subprocess.Popen([PROGRAM, *args], stdout=out, stderr=err, env=env,
                                            cwd=self.folder)

    def window(self, timeout=120):
        """The window's id once this run's window carries the program's title; None when the
        program ended first or the time ran out. A busy machine can take a while to start the
        program, so the wait is long, but it ends as soon as the program does."""
        def search():
            if self.process.poll() is not None:
                return "ended"
            found = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.process.pid), "--name", TITLE],
                                   capture_output=True, text=True, env=dict(os.environ, DISPLAY=_display[1]))
            return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None
        window = wait_for(search, timeout, step=0.1)
        if window in (None, "ended"):
            sys.stderr.write(f"no window: the program {'ended with ' + str(self.process.returncode) if window else 'is still starting'}"
                             f"; its errors:\n{self.errors()[-4000:]}\nits logs:\n{self.logs()[-4000:]}\n")
            return None
        return window

    def logs(self):
        """The text of the run's log files (the console is silent unless kept)."""
        folder = os.path.join(self.user_folder, "logs")
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        return "".join(f"--- {name}\n" + pathlib.Path(folder, name).read_text(errors="replace") for name in names)

    def screenshot(self, window):
        path = os.path.join(self.folder, "shot.png")
        subprocess.run(["import", "-window", window, path], check=True, env=dict(os.environ, DISPLAY=_display[1]))
        return path

    def stop(self, sig=signal.SIGTERM, timeout=20):
        """Sends the signal; the exit status and the seconds it took."""
        start = time.monotonic()
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        return code, time.monotonic() - start

    def output(self):
        with open(self.out_path) as out:
            return out.read()

    def errors(self):
        with open(self.err_path) as err:
            return err.read()

    def cleanup(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def pixel_colours(path, points):
    """The RGB colour at each (x, y) of a picture, through ImageMagick."""
    colours = []
    for x, y in points:
        reply = subprocess.run(["convert", path, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)] "
                                f"%[fx:int(255*p{{{x},{y}}}.g)] %[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
                               capture_output=True, text=True, check=True)
        colours.append(tuple(int(v) for v in reply.stdout.split()))
    return colours


def colour_census(path, rgb, fuzz="20%"):
    """How many pixels of a picture are near a colour, and their bounding box (x, y, w, h)."""
    reply = subprocess.run(["convert", path, "-fuzz", fuzz, "-fill", "black", "+opaque", f"rgb{rgb}",
                            "-fill", "white", "-opaque", f"rgb{rgb}", "-format", "%[fx:int(mean*w*h+0.5)] %@",
                            "info:"], capture_output=True, text=True, check=True)
    count, box = reply.stdout.split()
    w, h, x, y = (int(v) for v in re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", box).groups())
    return int(count), (x, y, w, h)


def green_pixels(path, box):
    """How many pixels of a region (x, y, w, h) of a picture are plainly green."""
    x, y, w, h = box
    reply = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "-fx", "g > r + 0.15 && g > b + 0.08",
                            "-format", "%[fx:int(mean*w*h+0.5)]", "info:"], capture_output=True, text=True, check=True)
    return int(reply.stdout)


def update_button_region(width, height):
    """Where the update button shows in a window of that size: the menu bar, left of the tools."""
    return (width * 79 // 100, 0, width * 6 // 100, height * 45 // 1000)


def picture_size(path):
    reply = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
    return tuple(int(v) for v in reply.stdout.split())


class ProgramCase(unittest.TestCase):
    def start(self, *args, **kwargs):
        program = Program(*args, **kwargs)
        self.addCleanup(program.cleanup)
        return program

    def assertCleanErrors(self, program):
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, program.errors())


def xdotool(*args):
    """Runs xdotool on the module's screen."""
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True,
                   env=dict(os.environ, DISPLAY=_display[1]))


class ClientAtTheWindow(ProgramCase):
    """The program listening on an API socket, its window focused past the fade-in (its size in
    width and height), and a client of that socket."""

    def program_env(self):
        """Variables the program starts with, beside the usual ones."""
        return {}

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="veltra-window-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.socket = os.path.join(self.folder, "api.ipc")
        self.program = self.start(["--socket", self.socket], env=self.program_env())
        self.window = self.program.window()
        self.assertIsNotNone(self.window)
        self.assertTrue(wait_for(lambda: os.path.exists(self.socket), 30))
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window],
                                  capture_output=True, text=True, check=True,
                                  env=dict(os.environ, DISPLAY=_display[1])).stdout
        fields = dict(line.split("=") for line in geometry.split())
        self.width, self.height = int(fields["WIDTH"]), int(fields["HEIGHT"])
        xdotool("windowfocus", "--sync", self.window)
        time.sleep(1.5)  # the fade-in and the first frames
        self.client = Client("ipc://" + self.socket, timeout_ms=20000)
        self.addCleanup(self.client.close)
        self.next_id = 100

    def query(self, path, subforms=False):
        self.next_id += 1
        reply = self.client.request(form_query(self.next_id, path, subforms))
        return reply if reply.opcode == RETURN else None

    def key(self, *keys):
        xdotool("key", *keys)
        time.sleep(0.3)


class StartAndStop(ProgramCase):
    def test_window_shows_the_universe_and_the_console_stays_silent(self):
        program = self.start()
        window = program.window()
        self.assertIsNotNone(window, "no window titled " + TITLE)
        # The fade-in is over after a second; the welcome card and the panels
        # are drawn on the universe panel's dark blue gradient.
        time.sleep(1.5)
        shot = program.screenshot(window)
        width, height = picture_size(shot)
        corners = pixel_colours(shot, [(width // 10, height // 5), (width // 10, height * 9 // 10)])
        middle = pixel_colours(shot, [(width // 2, height // 2)])[0]
        for colour in corners + [middle]:
            self.assertNotEqual(colour, (0, 0, 0), "black")
            self.assertNotEqual(colour, (0, 26, 38), "the clear colour alone")
        top, bottom = corners
        self.assertGreater(sum(top), sum(bottom), "the gradient is lighter at the top")
        self.assertGreater(top[2], top[0], "a blue scene")
        # Without settings there is no version check, and the update button stays hidden.
        self.assertEqual(green_pixels(shot, update_button_region(width, height)), 0)

        code, _ = program.stop(signal.SIGTERM)
        self.assertEqual(code, 0)
        self.assertEqual(program.output(), "")
        self.assertEqual(program.errors(), "")

    def test_a_stop_signal_ends_the_program_with_status_zero(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                program = self.start()
                self.assertIsNotNone(program.window())
                code, seconds = program.stop(sig)
                self.assertEqual(code, 0)
                print(f"{sig.name}: ended in {seconds:.2f} s", file=sys.stderr)

    def test_the_console_is_kept_on_request(self):
        program = self.start(console=True)
        self.assertIsNotNone(program.window())
        code, _ = program.stop()
        self.assertEqual(code, 0)
        self.assertIn("[i] Renderer: OpenGL", program.output())
        self.assertCleanErrors(program)

    def test_the_user_folder_and_an_error_record_in_the_log(self):
        program = self.start(["--port", "abc"])
        self.assertIsNotNone(program.window())
        code, _ = program.stop()
        self.assertEqual(code, 0)
        self.assertTrue(os.path.isdir(os.path.join(program.user_folder, "logs")))
        self.assertTrue(os.path.isdir(os.path.join(program.user_folder, "certificate")))
        logs = [name for name in os.listdir(os.path.join(program.user_folder, "logs"))
                if name.startswith("veltra_error_log_") and name.endswith(".log")]
        self.assertEqual(len(logs), 1, logs)
        with open(os.path.join(program.user_folder, "logs", logs[0])) as log:
            self.assertIn("Did not start server: the argument ('abc') for option 'port' is invalid",
                          log.read())


    def test_the_python_environment_is_made_once_in_the_user_folder(self):
        user_folder = tempfile.mkdtemp(prefix="veltra-python-user-")
        self.addCleanup(shutil.rmtree, user_folder, True)
        marker = os.path.join(user_folder, "python", "pyvenv.cfg")
        made = None
        for run in ("first", "second"):
            with self.subTest(run=run):
                program = self.start(user_folder=user_folder)
                self.assertIsNotNone(program.window())
                code, _ = program.stop()
                self.assertEqual(code, 0)
                self.assertTrue(os.path.isfile(marker))
                if made is None:
                    made = os.stat(marker).st_mtime_ns
                self.assertEqual(os.stat(marker).st_mtime_ns, made, "the environment was made again")
                logs = os.path.join(user_folder, "logs")
                text = ""
                for name in os.listdir(logs):
                    with open(os.path.join(logs, name)) as log:
                        text += log.read()
                self.assertRegex(text, r"\[i\] Python 3\.\d+\.\d+ .* in " + re.escape(os.path.dirname(marker)))

    def test_a_failed_start_is_logged_and_ends_with_an_error_status(self):
        # No X server answers on this display: the window cannot be made.
        for console in (False, True):
            with self.subTest(console=console):
                program = self.start(console=console, display=":54321")
                self.assertEqual(program.process.wait(timeout=60), 1)
                logs = os.path.join(program.user_folder, "logs")
                text = "".join(pathlib.Path(logs, name).read_text() for name in os.listdir(logs)
                               if name.startswith("veltra_error_log_"))
                self.assertIn("[!] Veltra Engine stopped: ", text)
                if console:
                    self.assertIn("[!] Veltra Engine stopped: ", program.errors())
                else:
                    self.assertEqual(program.errors(), "")
                    self.assertEqual(program.output(), "")


class ApiServer(ProgramCase):
    def start_serving(self, prefix):
        """The program serving a socket in a fresh folder: the program and the socket's path."""
        folder = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "api.ipc")
        program = self.start(["--socket", path])
        self.assertTrue(wait_for(lambda: os.path.exists(path), 30), "no socket at " + path)
        return program, path

    def test_socket_text_query_and_close_window(self):
        program, path = self.start_serving("veltra-socket-")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

        window = program.window()
        self.assertIsNotNone(window)
        time.sleep(1.5)
        orange = (255, 128, 0)
        first = program.screenshot(window)
        width, height = picture_size(first)
        self.assertEqual(colour_census(first, orange)[0], 0)

        # Large orange words below the welcome card.
        message = text(5, "hello from python", "t1")
        message.text.color.x, message.text.color.y, message.text.color.z = 1.0, 0.5, 0.0
        message.text.font_size.value = 0.3
        position = message.transformation["position"]
        position.x, position.y, position.z, position.w = 0.0, -4.0, 1.0, 1.0
        with Client("ipc://" + path, timeout_ms=20000) as client:
            self.assertEqual(client.request_bytes(message.SerializeToString()), b"\x08\x05")
            reply = client.request(form_query(40, "text=hello from python"))
            self.assertEqual(reply.opcode, RETURN)
            self.assertEqual(reply.form.parent_name, "universe_content")
            self.assertEqual(list(reply.form.words), ["hello from python"])

            # The words are drawn: orange glyphs from the middle of the window rightwards, below
            # its centre.
            def drawn():
                census = colour_census(program.screenshot(window), orange)
                return census if census[0] > 200 else None
            census = wait_for(drawn, 10, step=0.2)
            self.assertIsNotNone(census, "no orange words in the screenshot")
            x, y, box_width, _ = census[1]
            self.assertAlmostEqual(x, width // 2, delta=width // 20)
            self.assertGreater(y, height // 2)
            self.assertGreater(box_width, width // 10)

            close = vobj_pb2.Vobj(id=7, type="CloseWindow")
            close.closewindow.close = True
            client.request(close)
        self.assertEqual(program.process.wait(timeout=20), 0)
        self.assertEqual(program.errors(), "")

    def test_an_image_resent_under_its_id_is_drawn_in_its_new_colour(self):
        import numpy
        program, path = self.start_serving("veltra-image-")
        window = program.window()
        self.assertIsNotNone(window)
        red, blue = (255, 0, 0), (0, 0, 255)

        def image(rgb):
            message = vobj_pb2.Vobj(id=5, type="Image")
            pixels = numpy.tile(numpy.array(rgb, dtype=numpy.float32) / 255, (30, 30, 1))
            message.image.np_array.append(npy_bytes(pixels))
            position = message.transformation["position"]
            position.x, position.y, position.z, position.w = 0.0, -4.0, 1.0, 1.0
            return message

        def shows(rgb):
            return lambda: colour_census(program.screenshot(window), rgb, "5%")[0] > 500

        with Client("ipc://" + path, timeout_ms=20000) as client:
            self.assertEqual(client.request_bytes(image(red).SerializeToString()), b"\x08\x05")
            self.assertTrue(wait_for(shows(red), 10, step=0.2), "no red image in the screenshot")
            # Resent without a panel, the same form takes the new pixels; nothing red is left.
            client.request(image(blue))
            self.assertTrue(wait_for(shows(blue), 10, step=0.2), "no blue image in the screenshot")
            self.assertLess(colour_census(program.screenshot(window), red, "5%")[0], 20)

            close = vobj_pb2.Vobj(id=7, type="CloseWindow")
            close.closewindow.close = True
            client.request(close)
        self.assertEqual(program.process.wait(timeout=20), 0)
        self.assertEqual(program.errors(), "")

    def test_an_idle_window_answers_and_draws_a_change_in_its_next_frame(self):
        import numpy
        folder = tempfile.mkdtemp(prefix="veltra-idle-")
        self.addCleanup(shutil.rmtree, folder, True)
        path, stats = os.path.join(folder, "api.ipc"), os.path.join(folder, "frames.txt")
        program = self.start(["--socket", path], env={"VELTRA_FRAME_STATS": stats})
        window = program.window()
        self.assertIsNotNone(window)
        self.assertTrue(wait_for(lambda: os.path.exists(path), 30))

        def frames():
            """The drawn frames so far: (start on the monotonic clock, bytes handed to the GL)."""
            if not os.path.exists(stats):
                return []
            with open(stats) as lines:
                return [(float(f[0]), int(f[2])) for f in (line.split() for line in lines) if len(f) == 3]

        def idle(seconds):
            """Waits until no frame has been drawn for that long; the number drawn by then."""
            count, since = len(frames()), time.monotonic()
            while time.monotonic() - since < seconds:
                time.sleep(0.1)
                if len(frames()) != count:
                    count, since = len(frames()), time.monotonic()
            return count

        red = (255, 0, 0)
        message = vobj_pb2.Vobj(id=5, type="Image")
        message.image.np_array.append(npy_bytes(numpy.tile(numpy.array([1.0, 0.0, 0.0], numpy.float32),
                                                           (64, 64, 1))))
        position = message.transformation["position"]
        position.x, position.y, position.z, position.w = 0.0, -4.0, 1.0, 1.0
        with Client("ipc://" + path, timeout_ms=20000) as client:
            # Past the fade-in, the window draws nothing while nothing changes, and still answers.
            self.assertTrue(wait_for(lambda: idle(1.0) > 0, 60))
            self.assertEqual(client.request(form_query(6, "universe_content")).opcode, RETURN)
            drawn = idle(1.0)
            self.assertEqual(len(frames()), drawn)

            sent = time.monotonic()
            self.assertEqual(client.request_bytes(message.SerializeToString()), b"\x08\x05")
            self.assertEqual(client.request(form_query(7, "image_wrapper")).opcode, RETURN)
            # The first frame drawn after the request hands the image's pixels to the GL.
            self.assertTrue(wait_for(lambda: len(frames()) > drawn, 20))
            first_start, first_bytes = frames()[drawn]
            self.assertGreater(first_start, sent)
            self.assertGreaterEqual(first_bytes, 64 * 64 * 3 * 4, frames()[drawn:])
            self.assertTrue(wait_for(lambda: colour_census(program.screenshot(window), red, "5%")[0] > 500, 10,
                                     step=0.2), "no red image in the screenshot")
            # And the window goes idle again.
            after = idle(1.0)
            time.sleep(1.0)
            self.assertEqual(len(frames()), after)

    def test_a_bad_port_starts_no_server(self):
        folder = tempfile.mkdtemp(prefix="veltra-port-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "api.ipc")
        program = self.start(["--port", "abc", "--socket", path], console=True)
        self.assertIsNotNone(program.window())
        time.sleep(1)
        self.assertFalse(os.path.exists(path))
        program.stop()
        self.assertIn("Did not start server: the argument ('abc') for option 'port' is invalid",
                      program.output())

    def test_a_taken_port_moves_to_the_next_ones(self):
        # Three taken ports in a row, the fourth free.
        while True:
            first = free_tcp_port()
            taken = []
            try:
                for port in range(first, first + 3):
                    listener = socket.socket()
                    listener.bind(("127.0.0.1", port))
                    listener.listen()
                    taken.append(listener)
                probe = socket.socket()
                probe.bind(("127.0.0.1", first + 3))
                probe.close()
                break
            except OSError:
                for listener in taken:
                    listener.close()
        self.addCleanup(lambda: [listener.close() for listener in taken])

        program = self.start(["--server", "127.0.0.1", "--port", str(first)], console=True)
        with Client(f"tcp://127.0.0.1:{first + 3}", timeout_ms=20000) as client:
            self.assertEqual(client.request_bytes(text(9, "moved").SerializeToString()), b"\x08\x09")
        program.stop()
        output = program.output()
        self.assertEqual(output.count("Could not initialize server: "), 3, output)
        for port in range(first + 1, first + 4):
            self.assertIn(f"Retrying with port {port}", output)
        self.assertIn(f"Starting server on 127.0.0.1 port {first + 3}", output)


class LocalService:
    """A local HTTPS service under a test root of its own: answers each path with fixed bytes
    and keeps every request as (method, path, body)."""

    def __init__(self, folder, answers):
        self.certificate = os.path.join(folder, "service.pem")
        key = os.path.join(folder, "service.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", self.certificate, "-days", "1", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, body):
                requests.append((self.command, self.path, body))
                reply = answers.get(self.path)
                self.send_response(200 if reply is not None else 404)
                self.send_header("Content-Length", str(len(reply or b"")))
                self.end_headers()
                self.wfile.write(reply or b"")

            def do_GET(self):
                self.answer(b"")

            def do_POST(self):
                self.answer(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.certificate, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.address = f"127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class WebServices(ProgramCase):
    def serve(self, answers, settings):
        """A local service and a user folder whose settings name it; the user folder."""
        folder = tempfile.mkdtemp(prefix="veltra-services-")
        self.addCleanup(shutil.rmtree, folder, True)
        service = LocalService(folder, answers)
        self.addCleanup(service.close)
        user = os.path.join(folder, "user")
        os.makedirs(os.path.join(user, "certificate"))
        shutil.copy(service.certificate, os.path.join(user, "certificate", "local-service.pem"))
        with open(os.path.join(user, "settings.json"), "w") as file:
            json.dump({key: value.format(service.address) if isinstance(value, str) else value
                       for key, value in settings.items()}, file)
        return service, user

    def test_a_newer_published_version_shows_the_update_button_in_the_menu_bar(self):
        service, user = self.serve({"/versions.json": b'{"version":"1.5.1"}'}, {"update_host": "{}"})
        program = self.start(user_folder=user)
        window = program.window()
        self.assertIsNotNone(window)

        # The green pill left of the menu bar's tools.
        def pill():
            shot = program.screenshot(window)
            return green_pixels(shot, update_button_region(*picture_size(shot))) > 100
        self.assertTrue(wait_for(pill, 15, step=0.3), "no update button in the menu bar")
        self.assertEqual(service.requests, [("GET", "/versions.json", b"")])
        code, _ = program.stop()
        self.assertEqual(code, 0)
        self.assertEqual(program.errors(), "")

    def test_usage_reports_of_a_run_when_the_user_turned_them_on(self):
        service, user = self.serve({"/track": b"1", "/engage": b"1"},
                                   {"analytics_host": "{}", "analytics_token": "local-token", "report_usage": True})
        program = self.start(user_folder=user)
        self.assertIsNotNone(program.window())
        code, _ = program.stop()
        self.assertEqual(code, 0)

        # The profile at start, then the run's events in one batch sent at shutdown.
        self.assertEqual([path for _, path, _ in service.requests], ["/engage", "/track"])
        fields = urllib.parse.parse_qs(service.requests[1][2].decode())
        events = [event["event"] for event in json.loads(fields["data"][0])]
        self.assertEqual(events[0], "Running Veltra Engine")
        self.assertEqual(events[-1], "Shutdown Veltra Engine")


if __name__ == "__main__":
    unittest.main()
