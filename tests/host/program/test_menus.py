"""The menu bar of the real program, used as a person would: a title clicked opens its menu, an
entry chosen answers a file dialog (VELTRA_DIALOG_CMD prints the path the test wrote for it), and
what the entry loaded arrives in the universe, which the API's form queries read back. Whether a
menu, the welcome card or the status line shows is read off screenshots, as a person sees it."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from PIL import Image

import test_veltra_program as program_test
from test_interaction import WindowCase
from test_tensor_views import ONE_SHOT
from test_veltra_program import wait_for, xdotool

# The bar is the top 4.5 % of the window; each title's left edge and width as shares of the width.
BAR_Y = 0.0225
TITLES = {"file": (0.135, 0.0408), "snapshots": (0.183, 0.0748), "reset": (0.262, 0.0476),
          "help": (0.316, 0.0408)}
# A drop-down hangs from the bar, one entry per 3.6 % of the window's height.
ROW = 0.036
FILE_ENTRIES = ["open", "clear_and_open", "images", "meshes", "pointcloud", "csv", "numpy", "transform",
                "network", "compile", "binder", "save"]
HELP_ENTRIES = ["tutorial", "settings", "docs", "www_help", "www_tutorial", "gallery", "community"]
SNAPSHOT_ENTRIES = ["convnet", "dense", "data"]
MENU_WIDTHS = {"file": 0.34, "snapshots": 0.3, "reset": 0.26, "help": 0.24}
MENU_ROWS = {"file": len(FILE_ENTRIES), "snapshots": 3, "reset": 3, "help": len(HELP_ENTRIES)}
MAGENTA = (255, 0, 255)
# The Delete button of a compiled layer set.
DELETE_RED = (140, 51, 64)
# A magenta square in the middle of the universe, for the wheel to move or zoom.
SQUARE = """<?vlt version="0.1" encoding="utf-8"?>
<quad_compact word="square">
	<renderable/>
	<color><r value="1"/><g value="0"/><b value="1"/></color>
	<position><x value="-2"/><y value="-2"/><z value="0"/></position>
	<width value="4"/>
	<height value="4"/>
</quad_compact>
"""
# The tensor panel shows the "scores" tensor, as its button on the node would show it.
SHOW_SCORES = ONE_SHOT.format(insite='<tensor word="scores"/>', effect='<plugin_call word="visualize_output_tensor"/>')
MARKER = '<?vlt version="0.1" encoding="utf-8"?>\n<menu_marker value="3"/>\n'

MAKE_FILES = r"""
import sys, numpy as np, onnx
from onnx import TensorProto, helper, numpy_helper
from PIL import Image
folder = sys.argv[1]
x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 3])
y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 3])
c = numpy_helper.from_array(np.array([[0.5, -1.0, 2.0]], np.float32), "C")
m = helper.make_model(helper.make_graph([helper.make_node("Add", ["X", "C"], ["Y"], name="add")],
                                        "chain", [x], [y], [c]),
                      opset_imports=[helper.make_opsetid("", 17)])
m.ir_version = 8
onnx.save(m, folder + "/model.onnx")
np.save(folder + "/array.npy", np.arange(12, dtype=np.float32).reshape(3, 4))
picture = np.zeros((32, 48, 3), np.uint8)
picture[:, :, 0] = np.linspace(0, 255, 48, dtype=np.uint8)
Image.fromarray(picture).save(folder + "/picture.png")
"""

PDBML = """<?xml version="1.0"?>
<PDBx:datablock xmlns:PDBx="http://example.org/pdbx"><PDBx:atom_siteCategory>
<PDBx:atom_site><PDBx:Cartn_x>1.5</PDBx:Cartn_x><PDBx:Cartn_y>2</PDBx:Cartn_y><PDBx:Cartn_z>-3</PDBx:Cartn_z>
<PDBx:label_comp_id>ALA</PDBx:label_comp_id><PDBx:type_symbol>C</PDBx:type_symbol></PDBx:atom_site>
<PDBx:atom_site><PDBx:Cartn_x>0</PDBx:Cartn_x><PDBx:Cartn_y>1</PDBx:Cartn_y><PDBx:Cartn_z>0</PDBx:Cartn_z>
<PDBx:label_comp_id>HOH</PDBx:label_comp_id><PDBx:type_symbol>O</PDBx:type_symbol></PDBx:atom_site>
</PDBx:atom_siteCategory></PDBx:datablock>
"""

OBJ = "o tri\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"


def ply(points, faces, order):
    """A binary PLY file ("<" little-endian, ">" big-endian) of float points and int faces."""
    head = (f"ply\nformat binary_{'little' if order == '<' else 'big'}_endian 1.0\nelement vertex {len(points)}\n"
            "property float x\nproperty float y\nproperty float z\n")
    if faces:
        head += f"element face {len(faces)}\nproperty list uchar int vertex_indices\n"
    body = b"".join(struct.pack(order + "3f", *p) for p in points)
    body += b"".join(struct.pack(f"{order}B{len(f)}i", len(f), *f) for f in faces)
    return (head + "end_header\n").encode() + body


def las(points):
    """A LAS 1.2 file of point format 0: the header, then X, Y, Z (scaled by 0.01) per point."""
    xs, ys, zs = zip(*points)
    header = b"LASF" + struct.pack("<HH16sBB32s32sHHHIIBHI5I", 0, 0, b"", 1, 2, b"test", b"test", 1, 2026,
                                   227, 227, 0, 0, 20, len(points), len(points), 0, 0, 0, 0)
    header += struct.pack("<3d3d6d", 0.01, 0.01, 0.01, 0, 0, 0, max(xs), min(xs), max(ys), min(ys), max(zs),
                          min(zs))
    assert len(header) == 227
    body = b"".join(struct.pack("<iiiHBBbBH", round(x * 100), round(y * 100), round(z * 100), 100, 1, 2, 0, 0, 0)
                    for x, y, z in points)
    return header + body


def neuron_columns(shot):
    """The example network's layers on screen, left to right: for each, a point on one of its
    neurons (their violet) and how many pixels its neurons cover."""
    picture = Image.open(shot).convert("RGB")
    width, height = picture.size
    pixels = picture.load()
    hits = [(x, y) for y in range(int(height * 0.06), int(height * 0.93)) for x in range(width)
            if (lambda r, g, b: r > 150 and b > 180 and b > r and 90 < g < 170)(*pixels[x, y])]
    columns = []
    for x, y in sorted(hits):
        if columns and x - columns[-1][-1][0] <= 20:
            columns[-1].append((x, y))
        else:
            columns.append([(x, y)])
    def middle_of_a_neuron(column):
        """The centre of the column's largest neuron: its rows of pixels split where a row is empty."""
        neurons = []
        for x, y in sorted(column, key=lambda p: p[1]):
            if neurons and y - neurons[-1][-1][1] <= 1:
                neurons[-1].append((x, y))
            else:
                neurons.append([(x, y)])
        neuron = max(neurons, key=len)
        return (round(sum(x for x, _ in neuron) / len(neuron)), round(sum(y for _, y in neuron) / len(neuron)))
    return [(middle_of_a_neuron(column), len(column)) for column in columns if len(column) > 6]


def setUpModule():
    program_test.setUpModule()


def tearDownModule():
    program_test.tearDownModule()


class MenuBar(WindowCase):
    def program_env(self):
        self.files = tempfile.mkdtemp(prefix="veltra-menus-")
        self.addCleanup(shutil.rmtree, self.files, True)
        self.answer_path = os.path.join(self.files, "answer")
        dialog = program_test.dialog_program(self.files, self.answer_path)
        self.answer()
        return {"VELTRA_DIALOG_CMD": dialog}

    def answer(self, *paths):
        with open(self.answer_path, "w") as out:
            out.write("".join(path + "\n" for path in paths))

    def write(self, name, content):
        path = os.path.join(self.files, name)
        with open(path, "wb" if isinstance(content, bytes) else "w") as out:
            out.write(content)
        return path

    def at(self, fraction_x, fraction_y):
        return int(self.width * fraction_x), int(self.height * fraction_y)

    def title(self, menu):
        left, width = TITLES[menu]
        return self.at(left + width / 2, BAR_Y)

    def entry(self, menu, index):
        return self.at(TITLES[menu][0] + 0.08, 0.045 + (index + 0.5) * ROW)

    def share(self, box, test):
        """The share of the pixels of a region (fractions x, y, w, h from the top left) that pass."""
        picture = Image.open(self.program.screenshot(self.window)).convert("RGB")
        x, y = self.at(box[0], box[1])
        w, h = self.at(box[2], box[3])
        pixels = list(picture.crop((x, y, x + w, y + h)).getdata())
        return sum(1 for p in pixels if test(p)) / max(1, len(pixels))

    def shown(self, menu):
        """The menu's entries are drawn below its title: their captions' light letters, left
        of the welcome card and above it."""
        box = (TITLES[menu][0] + 0.005, 0.05, 0.06, min(MENU_ROWS[menu] * ROW, 0.2))
        return self.share(box, lambda p: min(p) > 190) > 0.01

    def welcome_shown(self):
        """The welcome card's blue covers the middle of the window."""
        return self.share((0.3, 0.32, 0.4, 0.12), lambda p: p[2] >= 42 and p[2] - p[0] >= 24) > 0.5

    def status_shown(self):
        """The status line at the foot of the window shows a text: its light letters."""
        return self.share((0.015, 0.95, 0.3, 0.035), lambda p: min(p) > 150) > 0.01

    def open_menu(self, menu):
        for _ in range(3):
            self.click(*self.title(menu))
            if wait_for(lambda: self.shown(menu), 3, step=0.1):
                return
        self.fail(f"the {menu} menu does not open")

    def choose(self, menu, entry):
        entries = {"file": FILE_ENTRIES, "help": HELP_ENTRIES, "snapshots": SNAPSHOT_ENTRIES}[menu]
        self.open_menu(menu)
        self.click(*self.entry(menu, entries.index(entry)))

    def test_every_import_kind_opened_from_the_file_menu_arrives_in_the_universe(self):
        subprocess.run(["/usr/bin/python3", "-c", MAKE_FILES, self.files], check=True)
        self.assertTrue(wait_for(self.welcome_shown, 10), "the welcome card of an empty universe")
        form = self.write("marker.vlt", MARKER)
        transform = self.write("move.vlt", '<?vlt version="0.1" encoding="utf-8"?>\n<chosen_transforms>\n'
                                           '<transform><order value="1"/></transform>\n</chosen_transforms>\n')
        # Each entry, the file its dialog answers and a form path that finds what arrived.
        cases = [
            ("numpy", os.path.join(self.files, "array.npy"), "tensor.shape"),
            ("open", os.path.join(self.files, "model.onnx"), "output=Y"),
            ("images", os.path.join(self.files, "picture.png"), "image_stack"),
            ("meshes", self.write("tri.obj", OBJ), "mesh"),
            # A quad and a diagonal segment: a group of a mesh and a line, the only line here.
            ("meshes", self.write("quad.ply", ply([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)],
                                                  [(0, 1, 2, 3), (0, 2)], "<")), "group.line"),
            ("pointcloud", self.write("points.ply", ply([(0, 0, 0), (1, 2, 3), (2, 1, 0)], [], ">")),
             "pointcloud"),
            ("pointcloud", self.write("cloud.las", las([(0, 0, 0), (1, 2, 3), (2, 1, 0)])), "pointcloud=lidar"),
            ("pointcloud", self.write("protein.xml", PDBML), "pointcloud=molecule"),
            ("csv", self.write("scores.csv", "a,b\n1,2\n3,4\n"), "tablecell"),
            ("transform", transform, "chosen_transforms"),
            ("open", form, "menu_marker"),
        ]
        for entry, path, found in cases:
            with self.subTest(entry=entry, file=os.path.basename(path)):
                self.answer(path)
                self.choose("file", entry)
                self.assertTrue(self.eventually(found, timeout=30), f"nothing arrived from {path}")
                self.assertTrue(wait_for(lambda: not self.shown("file"), 5), "a chosen entry closes its menu")
                if entry == "numpy":
                    self.assertEqual(list(self.query(found).form.values), [3, 4])
                    self.assertTrue(wait_for(lambda: not self.welcome_shown(), 10),
                                    "the welcome card steps aside for content")

        # Clear and open: the universe holds the chosen file alone.
        self.answer(form)
        self.choose("file", "clear_and_open")
        self.assertTrue(self.eventually("image_stack", present=False, timeout=30), "the universe was cleared")
        self.assertTrue(self.eventually("menu_marker", timeout=30), "and the file loaded")

        # Save: the status line names the file the save chose, and the next action clears it.
        target = os.path.join(self.files, "saved.vlt")
        self.answer(target)
        self.choose("file", "save")
        self.assertTrue(wait_for(lambda: os.path.exists(target) and os.path.getsize(target) > 0, 20))
        self.assertTrue(wait_for(self.status_shown, 10), "the status line names the saved file")
        self.answer()
        self.choose("file", "images")
        self.assertTrue(wait_for(lambda: not self.status_shown(), 10), "a new action clears the status line")
        # The saved universe holds what was loaded and nothing of the interface.
        time.sleep(1)
        self.answer(target)
        self.choose("file", "clear_and_open")
        self.assertTrue(self.eventually("menu_marker", timeout=30))
        self.assertIsNone(self.query("quad_compact=welcome"), "the welcome card is never saved")

    def test_the_welcome_card_goes_after_a_load_and_returns_after_a_clear(self):
        self.assertTrue(wait_for(self.welcome_shown, 10), "the card of an empty universe")
        self.assertIsNone(self.query("quad_compact=welcome"), "the card is no form of the universe")
        self.answer(self.write("marker.vlt", MARKER))
        self.choose("file", "open")
        self.assertTrue(self.eventually("menu_marker", timeout=20))
        self.assertTrue(wait_for(lambda: not self.welcome_shown(), 10), "the card steps aside")
        # Reset > Clear the universe brings it back.
        self.open_menu("reset")
        self.click(*self.entry("reset", 2))
        self.assertTrue(self.eventually("menu_marker", present=False, timeout=10))
        self.assertTrue(wait_for(self.welcome_shown, 10), "the card returns to an empty universe")
        # Each example snapshot puts it aside again, in place of the one before.
        examples = [("convnet", "output=c1", None), ("dense", "output=h", "output=c1"),
                    ("data", "imported_mesh", "output=h")]
        for entry, arrived, replaced in examples:
            with self.subTest(snapshot=entry):
                self.choose("snapshots", entry)
                self.assertTrue(self.eventually(arrived, timeout=30), f"the {entry} example arrives")
                if replaced:
                    self.assertTrue(self.eventually(replaced, present=False, timeout=10))
                if entry != "data":  # whose pictures are as blue as the card
                    self.assertTrue(wait_for(lambda: not self.welcome_shown(), 10))
        self.assertTrue(self.eventually("imported_data.pointcloud", timeout=10), "the example's point cloud")
        self.assertTrue(self.eventually("image", timeout=10), "and its pictures")

    def test_an_example_models_tensor_is_exported_from_the_tensor_panel(self):
        self.choose("snapshots", "dense")
        self.assertTrue(self.eventually("output=scores", timeout=30), "the example model arrives")
        self.answer(self.write("show.vlt", SHOW_SCORES))
        self.choose("file", "open")
        # The inspector's export button, right of its title in the tensor panel.
        target = os.path.join(self.files, "scores.npy")
        self.answer(target)
        for _ in range(5):
            time.sleep(1)
            self.click(*self.at(0.945, 0.575))
            if wait_for(lambda: os.path.exists(target), 5):
                break
        self.assertTrue(os.path.exists(target), "the export's save dialog chose the file")
        time.sleep(0.5)
        scores = subprocess.run(["/usr/bin/python3", "-c", "import sys, numpy; a = numpy.load(sys.argv[1]); "
                                 "print(a.shape, round(float(a.sum()), 4))", target],
                                capture_output=True, text=True, check=True).stdout.split(")")
        self.assertEqual(scores[0] + ")", "(1, 4)")
        self.assertEqual(float(scores[1]), 1.0, "a softmax's scores add up to one")

    def test_the_example_network_is_inserted_compiled_and_given_a_binder_from_the_file_menu(self):
        self.choose("file", "network")
        self.assertTrue(self.eventually("layer_data=hidden", timeout=20), "the example network arrives")
        self.assertTrue(wait_for(lambda: not self.shown("file"), 5), "a chosen entry closes its menu")
        # A person zooms in until the neurons are large enough to click (Ctrl+wheel), selects one
        # of each layer, Shift keeping the ones before, and compiles.
        layers = []
        for _ in range(40):
            # The columns once the camera has come to rest: a load frames what it brought.
            layers = None
            for _ in range(20):
                seen = neuron_columns(self.program.screenshot(self.window))
                if seen == layers:
                    break
                layers = seen
                time.sleep(0.3)
            if len(layers) == 3 and min(count for _, count in layers) >= 40:
                break
            xdotool("mousemove", "--window", self.window, *(layers[len(layers) // 2][0] if layers
                                                            else self.at(0.5, 0.52)))
            xdotool("keydown", "ctrl")
            xdotool("click", 4)
            xdotool("keyup", "ctrl")
            time.sleep(0.3)
        self.assertEqual(len(layers), 3, "the three layers of neurons are drawn")
        for index, (point, _) in enumerate(layers):
            if index:
                xdotool("keydown", "shift")
            self.click(*point)
            xdotool("keyup", "shift")
        for layer in ("input", "hidden", "output"):
            self.assertTrue(self.eventually(f"layer_data={layer}.vertex.is_selected"), f"the {layer} layer is selected")
        self.choose("file", "compile")
        self.assertTrue(self.eventually("quad_compact=layer_controls", timeout=20), "the set's controls arrive")
        # The layers are numbered left to right and joined by edges of the set's group.
        numbers = [self.query(f"layer_data={layer}.vertex.layer").form.values[0]
                   for layer in ("input", "hidden", "output")]
        self.assertEqual(numbers, [0, 1, 2])
        self.assertIsNotNone(self.query("edge"), "the layers are joined")

        self.choose("file", "binder")
        self.assertTrue(self.eventually("vbinder=value_and_word", timeout=20), "the binder arrives")
        self.assertIsNone(self.query("uuid_binder"), "its buttons name the binder itself")
        self.assertIsNotNone(self.query("quad_compact=layer_controls"), "and the compiled set stays")

        # The set's Delete button takes its edges and card away and leaves the layers.
        self.click(*self.drawn_at(DELETE_RED, "the set's Delete button is drawn"))
        self.assertTrue(self.eventually("quad_compact=layer_controls", present=False, timeout=10))
        self.assertIsNone(self.query("edge"), "the set's edges went with it")
        self.assertIsNotNone(self.query("layer_data=hidden.vertex"), "its layers stay")
        self.assertIsNotNone(self.query("vbinder=value_and_word"), "and so does the binder")

    def test_menus_close_on_escape_on_a_click_away_and_follow_the_pointer(self):
        self.open_menu("file")
        self.key("Escape")
        self.assertTrue(wait_for(lambda: not self.shown("file"), 5), "Escape closes the menu")
        self.open_menu("file")
        self.click(*self.at(0.6, 0.8))
        self.assertTrue(wait_for(lambda: not self.shown("file"), 5), "a click away closes it")
        self.open_menu("file")
        self.click(*self.title("file"))
        self.assertTrue(wait_for(lambda: not self.shown("file"), 5), "its title closes it again")
        # With one menu open, the pointer on another title opens that one instead.
        self.open_menu("file")
        for step in range(1, 6):
            xdotool("mousemove", "--window", self.window, *self.at(
                TITLES["file"][0] + (TITLES["help"][0] + 0.02 - TITLES["file"][0]) * step / 5, BAR_Y))
            time.sleep(0.1)
        self.assertTrue(wait_for(lambda: self.shown("help") and not self.shown("file"), 5))
        self.key("Escape")
        self.assertTrue(wait_for(lambda: not self.shown("help"), 5))

    def test_the_wheel_switch_flips_zoom_and_pan_and_escape_closes_the_settings(self):
        self.answer(self.write("square.vlt", SQUARE))
        self.choose("file", "open")
        self.assertTrue(self.eventually("quad_compact=square", timeout=20))

        def square():
            """The magenta square's box on screen (x, y, w, h) once it is at rest."""
            def resting():
                first = program_test.colour_census(self.program.screenshot(self.window), MAGENTA)
                time.sleep(0.3)
                second = program_test.colour_census(self.program.screenshot(self.window), MAGENTA)
                return second[1] if first == second and second[0] > 50 else None
            box = wait_for(resting, 10, step=0.1)
            self.assertIsNotNone(box, "the square is not drawn")
            return box

        def wheel():
            before = square()
            xdotool("mousemove", "--window", self.window, *self.at(0.2, 0.8))
            time.sleep(0.2)
            for _ in range(2):
                xdotool("click", 5)
                time.sleep(0.1)
            wait_for(lambda: square() != before, 5)
            return before, square()

        def dialog():
            """The settings dialog's white box covers the middle of the window."""
            return self.share((0.3, 0.3, 0.1, 0.04), lambda p: min(p) > 235) > 0.8

        def zoomed(boxes):
            (_, _, w0, h0), (_, _, w1, h1) = boxes
            return abs(w1 - w0) > 4 or abs(h1 - h0) > 4

        # At first the plain wheel pans: the square moves and keeps its size.
        moved = wheel()
        self.assertNotEqual(moved[0], moved[1], "the wheel does something")
        self.assertFalse(zoomed(moved), moved)

        self.choose("help", "settings")
        self.assertTrue(wait_for(dialog, 10), "the settings dialog")
        button = (0.6, 0.49, 0.12, 0.04)
        purple = lambda p: p[2] > 120 and p[1] < 80 and p[0] < 140
        self.assertLess(self.share(button, purple), 0.5, "the switch reads Scroll: a white button")
        self.click(*self.at(0.662, 0.511))
        self.assertTrue(wait_for(lambda: self.share(button, purple) > 0.5, 10), "Zoom: a filled button")
        self.key("Escape")
        self.assertTrue(wait_for(lambda: not dialog(), 10), "Escape closes the dialog")

        # Now the plain wheel zooms.
        self.assertTrue(zoomed(wheel()), "the wheel zooms after the switch")


if __name__ == "__main__":
    unittest.main()
