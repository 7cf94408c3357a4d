"""The Python road measured from outside: the real program (veltra) under an Xvfb of its own,
driven through its socket as a Python client drives it, beside floors measured in the same
alternating rounds.

Per road, a round of ours is the time from sending the request until a Form query finds the
object in the live tree (the universe cleared before each round, outside the time); a round of
the floor is the least the same request needs from a client's side:
  Image, Numpy   the bytes' round trip to a bare reply socket + decoding the ".npy" bytes
  Chart          the round trip + unpacking the request's floats (struct.unpack of the packed
                 points)
  Table          the round trip + Python's csv reader over the file, every cell a float
  PointCloud     the round trip + the file's points read into plain arrays
  Mesh           the round trip + the file's vertices and faces read into plain arrays
  model open     a bare runtime session of the model + graphviz "dot" of the same graph
                 (road_floor), for the file road ("Onnx" with a path) and the message road
                 ("Onnx" with the model's bytes), until the model is registered in the tree
Rounds alternate which of the two goes first; the figures are medians. The linearity rows run
a tenth of the rows against all of them (growth: the ratio of their median times; 10 when
linear). Last, a 10^6-point chart is drawn and, while the mouse moves over the window (so that
frames keep drawing), Form queries are timed; the program's frame record (VELTRA_FRAME_STATS)
gives the bytes each later frame uploaded and its drawing time.

Run by hand (it is a benchmark, never a test):
  ninja -C build python_road
  build/bench/api/python_road.sh [--rounds N] [--only Image,Chart,...] [--no-linearity]
"""

import argparse
import csv
import io
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

sys.path.insert(0, os.environ["VELTRA_CLIENT_DIR"])

from veltra_client import RETURN, Client, form_query, npy_bytes, vobj_pb2, wait_for  # noqa: E402

PROGRAM = os.environ["VELTRA_PROGRAM"]  # --program names another build's to compare
FLOOR = os.environ["VELTRA_ROAD_FLOOR"]
MODELS = os.environ["VELTRA_MODEL_BENCH_DIR"]
TITLE = "Veltra Engine"


class Rig:
    """Xvfb, the program serving a socket on it, the floor process, and a client of each."""

    def __init__(self, folder, program=PROGRAM):
        self.folder = folder
        self.xvfb = self.program = self.program_err = self.floor = self.client = self.floor_client = None
        try:
            self._start(program)
        except BaseException:
            self.close()
            raise
        self.next_id = 1000
        self.settle = 0.05

    def _start(self, program):
        folder = self.folder
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            self.display = ":" + numbers.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        wait_for(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                                        env=self.env).returncode == 0, 30, step=0.1)

        socket = os.path.join(folder, "api.ipc")
        self.stats_path = os.path.join(folder, "frames.txt")
        program_env = dict(self.env, VELTRA_USER_DIR=os.path.join(folder, "user"),
                           HOME=os.path.join(folder, "home"), VELTRA_FRAME_STATS=self.stats_path)
        program_env.pop("VELTRA_CONSOLE", None)
        self.program_err = open(os.path.join(folder, "program-err.txt"), "w")
        self.program = subprocess.Popen([program, "--socket", socket], stdout=subprocess.DEVNULL,
                                        stderr=self.program_err, env=program_env, cwd=folder)
        self.window = wait_for(self._find_window, 120, step=0.2)
        if not self.window:
            raise RuntimeError("the program showed no window")
        wait_for(lambda: os.path.exists(socket), 30)
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], env=self.env, check=False)
        time.sleep(2)  # past the fade-in and the welcome card's first frames
        self.client = Client("ipc://" + socket, timeout_ms=300_000)

        floor_url = "ipc://" + os.path.join(folder, "floor.ipc")
        self.floor = subprocess.Popen([FLOOR, floor_url], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
        if self.floor.stdout.readline().strip() != "listening":
            raise RuntimeError("road_floor did not start")
        self.floor_client = Client(floor_url, timeout_ms=300_000)

    def _find_window(self):
        found = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.program.pid), "--name", TITLE],
                               capture_output=True, text=True, env=self.env)
        return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None

    def id(self):
        self.next_id += 1
        return self.next_id

    def query(self, path):
        reply = self.client.request(form_query(self.id(), path))
        return reply if reply.opcode == RETURN else None

    def clear(self):
        self.client.request(vobj_pb2.Vobj(id=self.id(), type="ClearUniverse"))
        self.query("universe_content")  # answered once the clear ran
        time.sleep(self.settle)  # the frames of the emptied scene

    def floor_model(self, path):
        self.floor.stdin.write(f"model {path}\n")
        self.floor.stdin.flush()
        self.floor.stdout.readline()

    def frames(self):
        """The frames drawn so far: (start on the monotonic clock, drawing ms, bytes uploaded)."""
        with open(self.stats_path) as stats:
            return [tuple(float(v) for v in line.split()) for line in stats if line.count(" ") == 2]

    def close(self):
        """Ends what was started, also after a start that failed half way."""
        for client in (self.client, self.floor_client):
            if client is not None:
                client.close()
        if self.floor is not None:
            self.floor.stdin.close()
            self.floor.wait(timeout=20)
        for process, grace in ((self.program, 30), (self.xvfb, 10)):
            if process is None:
                continue
            process.terminate()
            try:
                process.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if self.program_err is not None:
            self.program_err.close()


# ---- The roads: a request of a number of rows, its floor and the path that finds it ----

class Road:
    def __init__(self, name, path, request, floor, rows):
        self.name, self.path, self.request, self.floor, self.rows = name, path, request, floor, rows
        self.bytes = request.SerializeToString() if request is not None else None


def npy_road(rig, kind, path, payload, array):
    """A request of one ".npy" buffer in the payload of its kind; floor: the round trip + np.load."""
    message = vobj_pb2.Vobj(id=77, type=kind)
    getattr(message, payload).np_array.append(npy_bytes(array))
    road = Road(kind, path, message, None, len(array))
    npy = bytes(getattr(message, payload).np_array[0])

    def floor():
        rig.floor_client.request_bytes(road.bytes)
        np.load(io.BytesIO(npy))
    road.floor = floor
    return road


def image_road(rig, rows):
    array = (np.arange(rows * 1024 * 3, dtype=np.uint32) * 7 % 256).astype(np.uint8).reshape(rows, 1024, 3)
    return npy_road(rig, "Image", "image_wrapper", "image", array)


def numpy_road(rig, rows):
    array = np.sin(np.arange(rows * 1024, dtype=np.float32)).reshape(rows, 1024)
    return npy_road(rig, "Numpy", "numpy", "numpy", array)


def chart_message(id, rows):
    message = vobj_pb2.Vobj(id=id, type="Chart")
    message.chart.visual_type = "Line"
    message.chart.title = "bench"
    message.chart.metrics.add().points_y.extend(np.sin(np.arange(rows, dtype=np.float32) * 0.001).tolist())
    return message


def chart_road(rig, rows):
    message = chart_message(77, rows)
    road = Road("Chart", "line_chart", message, None, rows)
    # The points as the request packs them: little-endian floats, one after another.
    packed = np.array(message.chart.metrics[0].points_y, dtype="<f4").tobytes()

    def floor():
        rig.floor_client.request_bytes(road.bytes)
        struct.unpack(f"<{rows}f", packed)
    road.floor = floor
    return road


def table_road(rig, rows):
    path = os.path.join(rig.folder, f"table-{rows}.csv")
    if not os.path.exists(path):
        with open(path, "w") as out:
            out.write("id,x,y,label\n")
            out.writelines(f"{i},{i * 0.5},{i % 97},row{i}\n" for i in range(rows))
    message = vobj_pb2.Vobj(id=77, type="Table")
    message.filepath.append(path)
    message.table.header.value = 0
    road = Road("Table", "table", message, None, rows)

    def floor():
        rig.floor_client.request_bytes(road.bytes)
        cells = []
        with open(path, newline="") as f:
            reader = csv.reader(f)
            next(reader)
            for row in reader:
                for cell in row:
                    try:
                        cells.append(float(cell))
                    except ValueError:
                        cells.append(0.0)
    road.floor = floor
    return road


def ply_header(vertices, faces):
    text = ("ply\nformat binary_little_endian 1.0\n"
            f"element vertex {vertices}\nproperty float x\nproperty float y\nproperty float z\n")
    if faces:
        text += f"element face {faces}\nproperty list uchar int vertex_indices\n"
    return (text + "end_header\n").encode()


def cloud_road(rig, rows):
    path = os.path.join(rig.folder, f"cloud-{rows}.ply")
    if not os.path.exists(path):
        i = np.arange(rows, dtype=np.float32)
        points = np.stack([i % 1000, i // 1000, np.sin(i * 0.01)], axis=1).astype("<f4")
        with open(path, "wb") as out:
            out.write(ply_header(rows, 0))
            out.write(points.tobytes())
    message = vobj_pb2.Vobj(id=77, type="PointCloud")
    message.filepath.append(path)
    road = Road("PointCloud", "imported_data.pointcloud", message, None, rows)
    offset = len(ply_header(rows, 0))

    def floor():
        rig.floor_client.request_bytes(road.bytes)
        points = np.fromfile(path, dtype="<f4", offset=offset).reshape(rows, 3)
        [np.ascontiguousarray(points[:, k]) for k in range(3)]
    road.floor = floor
    return road


def mesh_road(rig, rows):
    side = int(round(rows ** 0.5))
    vertices, faces = side * side, 2 * (side - 1) * (side - 1)
    path = os.path.join(rig.folder, f"grid-{rows}.ply")
    if not os.path.exists(path):
        y, x = np.mgrid[0:side, 0:side]
        points = np.stack([x, y, ((x * 7 + y * 13) % 17) * 0.1], axis=-1).astype("<f4").reshape(-1, 3)
        a = (y[:-1, :-1] * side + x[:-1, :-1]).ravel().astype("<i4")
        b, c = a + 1, a + side
        d = c + 1
        face = np.dtype([("n", "u1"), ("v", "<i4", 3)])
        records = np.empty(faces, dtype=face)
        records["n"] = 3
        records["v"][0::2] = np.stack([a, b, d], axis=1)
        records["v"][1::2] = np.stack([a, d, c], axis=1)
        with open(path, "wb") as out:
            out.write(ply_header(vertices, faces))
            out.write(points.tobytes())
            out.write(records.tobytes())
    message = vobj_pb2.Vobj(id=77, type="Mesh")
    message.filepath.append(path)
    road = Road("Mesh", "imported_mesh.imported_data", message, None, rows)
    offset = len(ply_header(vertices, faces))
    face = np.dtype([("n", "u1"), ("v", "<i4", 3)])

    def floor():
        rig.floor_client.request_bytes(road.bytes)
        with open(path, "rb") as f:
            f.seek(offset)
            points = np.frombuffer(f.read(vertices * 12), dtype="<f4").reshape(vertices, 3)
            corners = np.frombuffer(f.read(faces * face.itemsize), dtype=face)["v"]
        # Every triangle's corners gathered into a plain array, as a mesh's vertex lists hold them.
        points[corners.reshape(-1)]
    road.floor = floor
    return road


def model_road(rig, name, by_bytes):
    path = os.path.join(MODELS, name)
    message = vobj_pb2.Vobj(id=77, type="Onnx")
    message.onnx.hierarchical_layout = True
    if by_bytes:
        with open(path, "rb") as f:
            message.onnx.onnx_bytes = f.read()
    else:
        message.onnx.onnx_filepath = path
    label = f"model {'message' if by_bytes else 'file'} {name.removesuffix('.onnx')}"
    return Road(label, "API_class_type=Onnx", message, lambda: rig.floor_model(path), 0)


# ---- The measures ----

def ours(rig, road):
    """Seconds from sending the request until a query finds the object."""
    rig.clear()
    start = time.monotonic()
    rig.client.request_bytes(road.bytes)
    while rig.query(road.path) is None:
        pass
    return time.monotonic() - start


def floor_time(road):
    start = time.monotonic()
    road.floor()
    return time.monotonic() - start


def paired(rig, road, rounds):
    """Medians of ours and of the floor over alternating rounds, and the median of the ratios."""
    mine, floors, ratios = [], [], []
    ours(rig, road)  # a warm-up round of each: files in the page cache, first-use costs paid
    floor_time(road)
    for i in range(rounds):
        if i % 2 == 0:
            f, o = floor_time(road), ours(rig, road)
        else:
            o, f = ours(rig, road), floor_time(road)
        mine.append(o)
        floors.append(f)
        ratios.append(o / f)
    return statistics.median(mine), statistics.median(floors), statistics.median(ratios)


GOALS = {"Image": 3, "Chart": 3, "Table": 3, "PointCloud": 3, "Mesh": 3, "Numpy": 2}
SIZES = {"Image": 1024, "Chart": 1_000_000, "Table": 100_000, "PointCloud": 1_000_000, "Mesh": 1_000_000,
         "Numpy": 16_384}
MAKERS = {"Image": image_road, "Chart": chart_road, "Table": table_road, "PointCloud": cloud_road,
          "Mesh": mesh_road, "Numpy": numpy_road}


def report(line):
    print(line, flush=True)


def mouse_moves(rig, stop):
    """Moves the pointer to and fro over the window, as a user looking at the chart would."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", rig.window], capture_output=True,
                              text=True, env=rig.env).stdout
    fields = dict(line.split("=") for line in geometry.split())
    x, y, w, h = (int(fields[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    step = 0
    while not stop.is_set():
        step += 1
        subprocess.run(["xdotool", "mousemove", str(x + w // 3 + (step % 2) * 40), str(y + h // 2)],
                       env=rig.env, check=False)
        time.sleep(0.03)


def drawn_chart(rig, queries):
    """A 10^6-point chart drawn, then queries during its later frames."""
    rig.clear()
    sent = time.monotonic()
    rig.client.request_bytes(chart_message(rig.id(), 1_000_000).SerializeToString())
    while rig.query("line_chart") is None:
        pass
    # Its first frame, the one that uploads its points: it may begin before the query found the
    # chart (a query is answered while the driver finishes a frame), but not before the request.
    placed = time.monotonic()
    wait_for(lambda: [f for f in rig.frames() if f[0] > placed][:1], 60, step=0.05)
    since = [f for f in rig.frames() if f[0] > sent]
    first = [max(since, key=lambda f: f[2])] if since else []
    report(f"drawn chart: in the tree after {1000 * (placed - sent):.0f} ms; first frame "
           f"{first[0][1]:.0f} ms drawing, {first[0][2] / 1e6:.1f} MB uploaded" if first else
           "drawn chart: no frame drew after the chart arrived")
    stop = threading.Event()
    mover = threading.Thread(target=mouse_moves, args=(rig, stop))
    mover.start()
    try:
        time.sleep(1.0)
        began = time.monotonic()
        latencies = []
        for _ in range(queries):
            time.sleep(random.uniform(0, 0.05))
            start = time.monotonic()
            rig.query("line_chart")
            latencies.append(time.monotonic() - start)
        ended = time.monotonic()
    finally:
        stop.set()
        mover.join()
    later = [f for f in rig.frames() if began <= f[0] <= ended]
    uploads = [f[2] for f in later]
    drawing = [f[1] for f in later]
    report(f"drawn chart: {len(later)} later frames while querying; uploaded per frame: median "
           f"{statistics.median(uploads) if uploads else float('nan'):.0f} B, max {max(uploads, default=0):.0f} B; "
           f"drawing per frame: median {statistics.median(drawing) if drawing else float('nan'):.1f} ms, "
           f"max {max(drawing, default=0):.1f} ms")
    report(f"drawn chart: query during later frames: median {1000 * statistics.median(latencies):.1f} ms, "
           f"max {1000 * max(latencies):.1f} ms (goal < 100 ms)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--only", default="", help="roads, comma-separated (Image, Chart, Table, PointCloud, "
                                                   "Mesh, Numpy, model, drawn)")
    parser.add_argument("--no-linearity", action="store_true")
    parser.add_argument("--settle", type=float, default=0.05,
                        help="seconds between a round's clear and its request (the emptied scene's frames)")
    parser.add_argument("--program", default=PROGRAM, help="the program to measure (another build's, to compare)")
    parser.add_argument("--keep", action="store_true", help="keep the working folder (frames, errors)")
    args = parser.parse_args()
    only = set(filter(None, args.only.split(",")))
    wanted = lambda name: not only or name in only  # noqa: E731

    folder = tempfile.mkdtemp(prefix="veltra-python-road-")
    try:
        rig = Rig(folder, os.path.abspath(args.program))
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    rig.settle = args.settle
    report(f"program pid {rig.program.pid}, display {rig.display}, folder {folder}")
    try:
        report(f"{'road':34} {'ours ms':>9} {'floor ms':>9} {'ratio':>6} {'goal':>5}")
        for name, make in MAKERS.items():
            if not wanted(name):
                continue
            mine, floor, ratio = paired(rig, make(rig, SIZES[name]), args.rounds)
            report(f"{name + ' ' + str(SIZES[name]):34} {1000 * mine:9.1f} {1000 * floor:9.1f} {ratio:6.2f} "
                   f"{GOALS[name]:5}{'' if ratio <= GOALS[name] else '  OVER'}")
        if wanted("model"):
            for name in ("chain_1000.onnx", "if_700.onnx"):
                for by_bytes in (False, True):
                    road = model_road(rig, name, by_bytes)
                    mine, floor, ratio = paired(rig, road, args.rounds)
                    report(f"{road.name:34} {1000 * mine:9.1f} {1000 * floor:9.1f} {ratio:6.2f} "
                           f"{3:5}{'' if ratio <= 3 else '  OVER'}")
        if not args.no_linearity:
            report(f"{'linearity (a tenth, all rows)':34} {'tenth ms':>9} {'all ms':>9} {'growth':>6} "
                   f"{'floor':>6}")
            for name in ("Image", "Chart", "Table", "PointCloud", "Mesh"):
                if not wanted(name):
                    continue
                small = MAKERS[name](rig, SIZES[name] // 10)
                large = MAKERS[name](rig, SIZES[name])
                times = {"small": [], "large": [], "small floor": [], "large floor": []}
                for i in range(args.rounds):
                    for key, road in (("small", small), ("large", large))[::1 if i % 2 == 0 else -1]:
                        times[key].append(ours(rig, road))
                        times[key + " floor"].append(floor_time(road))
                m = {key: statistics.median(v) for key, v in times.items()}
                growth = m["large"] / m["small"]
                report(f"{name:34} {1000 * m['small']:9.1f} {1000 * m['large']:9.1f} {growth:6.2f} "
                       f"{m['large floor'] / m['small floor']:6.2f}{'' if growth <= 12 else '  OVER'}")
        if wanted("drawn"):
            drawn_chart(rig, 20)
    finally:
        rig.close()
        errors = open(os.path.join(folder, "program-err.txt")).read()
        if errors.strip():
            report("program's error stream (last lines):\n" + "\n".join(errors.splitlines()[-10:]))
        if args.keep:
            report(f"kept {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
