"""The menu bar's commands in the real program: files chosen through the dialog program
(VELTRA_DIALOG_CMD, which prints the path the test wrote for it), the status line, tooltips, the
tutorial and the settings. Screenshots show what the user sees; the API's form queries read back
the universe."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import test_veltra_program as program_test
from test_interaction import WindowCase
from test_veltra_program import colour_census, wait_for, xdotool
from veltra.proto import snapshot_pb2
from veltra_client import text

# The menu bar is the top 4.5 % of the window; its buttons' centres as fractions of the width.
MENU_Y = 0.0225
OPEN_X, SAVE_X, TUTORIAL_X, SETTINGS_X = 0.8633, 0.8865, 0.9562, 0.9794
# Regions (fractions x, y, w, h from the top left): the status line at the foot of the window,
# the strip below the menu bar's tools where their tooltips show, the dialog's middle.
STATUS_LINE = (0.0, 0.93, 0.38, 0.07)
BELOW_TOOLS = (0.8, 0.045, 0.2, 0.07)
DIALOG = (0.3, 0.3, 0.4, 0.4)
# The colour of a model's user input node, as drawn.
USER_INPUT = (184, 148, 5)


def setUpModule():
    program_test.setUpModule()


def tearDownModule():
    program_test.tearDownModule()


def form_file(body):
    return '<?vlt version="0.1" encoding="utf-8"?>\n' + body


class DialogWindow(WindowCase):
    """The window with a dialog program that prints the path the test wrote for it."""

    def program_env(self):
        self.files = tempfile.mkdtemp(prefix="veltra-commands-")
        self.addCleanup(shutil.rmtree, self.files, True)
        self.answer_path = os.path.join(self.files, "answer")
        dialog = program_test.dialog_program(self.files, self.answer_path)
        self.answer("")
        self.shots = 0
        # The console stays, so that the loader's own messages can be read.
        return {"VELTRA_DIALOG_CMD": dialog, "VELTRA_CONSOLE": "1"}

    def answer(self, path):
        with open(self.answer_path, "w") as out:
            out.write(path + "\n")

    def write(self, name, text):
        path = os.path.join(self.files, name)
        with open(path, "w") as out:
            out.write(text)
        return path

    def at(self, fraction_x, fraction_y):
        return int(self.width * fraction_x), int(self.height * fraction_y)

    def menu(self, fraction):
        self.click(*self.at(fraction, MENU_Y))

    def region(self, box):
        """The window's picture cut to a region given in fractions of the window."""
        x, y = self.at(box[0], box[1])
        w, h = self.at(box[2], box[3])
        self.shots += 1
        path = os.path.join(self.files, f"region{self.shots}.png")
        subprocess.run(["convert", self.program.screenshot(self.window), "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                        path], check=True)
        return path

    @staticmethod
    def changed(first, second):
        """The share of the pixels that differ between two pictures of one size."""
        reply = subprocess.run(["compare", "-metric", "AE", "-fuzz", "8%", first, second, "null:"],
                               capture_output=True, text=True)
        w, h = program_test.picture_size(first)
        return float(reply.stderr.split()[0]) / (w * h)


class MenuCommands(DialogWindow):
    def test_open_shows_the_loads_progress_and_a_malformed_file_changes_nothing(self):
        idle = self.region(STATUS_LINE)
        # A large form file; its forms sit in a group the walk does not enter.
        cubes = "".join(f'<cube value="{i}"/>\n' for i in range(1000000))
        big = self.write("big.vlt", form_file(
            f'<vmodule>\n<text word="loaded-marker"/>\n<bulk>\n<skip_children/>\n{cubes}</bulk>\n</vmodule>\n'))
        self.answer(big)
        self.menu(OPEN_X)
        self.assertTrue(wait_for(lambda: self.changed(idle, self.region(STATUS_LINE)) > 0.05, 20, step=0.01),
                        "the status line shows while the file loads")
        self.assertTrue(self.eventually("text=loaded-marker", timeout=60), "the file's forms are in the universe")
        self.assertTrue(wait_for(lambda: self.changed(idle, self.region(STATUS_LINE)) < 0.01, 10),
                        "the status line goes once the load is done")

        self.answer(self.write("broken.vlt", form_file("<vmodule>\n<text word=\"broken-marker\"/>\n<oops\n")))
        self.menu(OPEN_X)
        self.assertTrue(wait_for(lambda: "error parsing file" in self.program.errors(), 20))
        self.assertTrue(wait_for(lambda: self.changed(idle, self.region(STATUS_LINE)) > 0.05, 10),
                        "the status line shows the error")
        self.assertIsNotNone(self.query("text=loaded-marker"), "the universe keeps what it held")
        self.assertIsNone(self.query("text=broken-marker"))

        # A snapshot of recorded API messages is replayed as if a client sent them.
        snapshot = snapshot_pb2.Snapshot()
        snapshot.vobj_pack.append(text(7, "replayed-marker", "r1"))
        replay = os.path.join(self.files, "messages.vltx")
        with open(replay, "wb") as out:
            out.write(snapshot.SerializeToString())
        self.answer(replay)
        self.menu(OPEN_X)
        self.assertTrue(self.eventually("text=replayed-marker", timeout=20), "the snapshot's text")

    def test_save_twice_keeps_both_files(self):
        target = os.path.join(self.files, "x.vlt")
        self.answer(target)
        self.menu(SAVE_X)
        self.assertTrue(wait_for(lambda: os.path.exists(target), 20), "the first save")
        self.menu(SAVE_X)
        second = os.path.join(self.files, "x__0.vlt")
        self.assertTrue(wait_for(lambda: os.path.exists(second), 20), "the second save gets a name of its own")
        self.assertGreater(os.path.getsize(second), 0)
        self.assertEqual(os.path.getsize(second), os.path.getsize(target), "the same universe twice")

    def test_a_tooltip_shows_after_its_delay_and_not_for_a_passing_pointer(self):
        def pointer(fraction_x, fraction_y, rest):
            xdotool("mousemove", "--window", self.window, *self.at(fraction_x, fraction_y))
            time.sleep(rest)

        pointer(0.1, 0.5, 0.5)
        plain = self.region(BELOW_TOOLS)
        # Over the open button and away within 300 ms: no tooltip, then or later.
        pointer(OPEN_X, MENU_Y, 0.15)
        pointer(0.1, 0.5, 1.0)
        self.assertLess(self.changed(plain, self.region(BELOW_TOOLS)), 0.01)
        # Resting on it for 700 ms shows the tooltip below the button.
        pointer(OPEN_X, MENU_Y, 0.7)
        self.assertTrue(wait_for(lambda: self.changed(plain, self.region(BELOW_TOOLS)) > 0.1, 2),
                        "the tooltip after its delay")
        pointer(0.1, 0.5, 0.0)
        self.assertTrue(wait_for(lambda: self.changed(plain, self.region(BELOW_TOOLS)) < 0.01, 3),
                        "leaving the button hides it")

    def test_the_tutorial_and_settings_buttons_open_their_dialogs(self):
        plain = self.region(DIALOG)
        self.menu(TUTORIAL_X)
        self.assertTrue(wait_for(lambda: self.changed(plain, self.region(DIALOG)) > 0.5, 10),
                        "the tutorial's first page")
        tutorial = self.region(DIALOG)
        # The dialog's close button sits over the menu bar's last tool.
        self.menu(SETTINGS_X)
        self.assertTrue(wait_for(lambda: self.changed(plain, self.region(DIALOG)) < 0.01, 10), "closed")
        self.menu(SETTINGS_X)
        self.assertTrue(wait_for(lambda: self.changed(plain, self.region(DIALOG)) > 0.5, 10), "the settings")
        self.assertGreater(self.changed(tutorial, self.region(DIALOG)), 0.05, "a dialog of its own")

    def test_a_model_opened_from_the_menu_runs_on_a_numpy_file_from_its_input_button(self):
        model = os.path.join(self.files, "chain.onnx")
        numbers = os.path.join(self.files, "x.npy")
        subprocess.run(["/usr/bin/python3", "-c", """
import sys, numpy as np, onnx
from onnx import TensorProto, helper, numpy_helper
x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 3])
y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 3])
nodes = [helper.make_node("Add", ["X", "C"], ["sum"], name="add"),
         helper.make_node("Sigmoid", ["sum"], ["Y"], name="sigmoid")]
c = numpy_helper.from_array(np.array([[0.5, -1.0, 2.0]], np.float32), "C")
m = helper.make_model(helper.make_graph(nodes, "chain", [x], [y], [c]),
                      opset_imports=[helper.make_opsetid("", 17)])
m.ir_version = 8
onnx.save(m, sys.argv[1])
np.save(sys.argv[2], np.array([[1, 2, 3]], np.float32))
""", model, numbers], check=True)

        def output():
            found = self.query("output=Y.tensor.data")
            return [round(v, 4) for v in found.form.values] if found is not None else None

        self.answer(model)
        self.menu(OPEN_X)
        self.assertTrue(wait_for(lambda: output() == [0.6225, 0.5, 0.8808], 30), "loaded and run on 0, 1, 0")
        # The camera went to the input node: its load-and-play button (a green disc) is in view
        # once the camera has come to rest (the same place on two pictures in a row).
        def button():
            try:
                return self.point_of_colour((31, 157, 85), (0, int(self.height * 0.05), self.width,
                                                            int(self.height * 0.9)))
            except AssertionError:
                return None

        def resting_button():
            first = button()
            time.sleep(0.3)
            return first if first is not None and first == button() else None

        place = wait_for(resting_button, 30, step=0.2)
        self.assertIsNotNone(place, "the input node's load-and-play button")
        self.answer(numbers)
        # A click that a slow frame missed is made again; a second run gives the same output.
        for _ in range(3):
            self.click(*place)
            if wait_for(lambda: output() == [0.8176, 0.7311, 0.9933], 15):
                break
            place = button() or place
        self.assertEqual(output(), [0.8176, 0.7311, 0.9933])

    def test_a_model_opened_from_the_menu_shows_its_input_nodes_name_readable(self):
        # A convolution chain and a long chain of 100 nodes, made by the models' fixture script.
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "model", "data",
                              "make_models.py")
        subprocess.run(["/usr/bin/python3", script, self.files, "--chain-nodes", "100"], check=True)
        for name in ("conv_chain_64.onnx", "chain_100.onnx"):
            # The view starts far from where the graph loads, so only the load's focus brings it near.
            self.key("ctrl+r")
            self.answer(os.path.join(self.files, name))
            self.menu(OPEN_X)

            def input_node():
                """The user input node's box (x, y, w, h) once it rests, large enough to hold a name."""
                first = colour_census(self.program.screenshot(self.window), USER_INPUT, "6%")
                time.sleep(0.3)
                second = colour_census(self.program.screenshot(self.window), USER_INPUT, "6%")
                resting = first[1] == second[1] and second[0] > 0.01 * self.width * self.height
                return second[1] if resting else None

            box = wait_for(input_node, 30, step=0.2)
            self.assertIsNotNone(box, f"{name}: the input node in view at the first sight")
            x, y, w, h = box
            self.assertTrue(0 <= x and x + w <= self.width and self.height * 0.045 <= y, f"{name}: {box}")
            # The name sits across the box's middle, the load button below it: the run of rows of
            # light glyphs through the middle is the name's height.
            rows = subprocess.run(["convert", self.program.screenshot(self.window), "-crop", f"{w}x{h}+{x}+{y}",
                                   "-colorspace", "gray", "-threshold", "85%", "-scale", f"1x{h}!",
                                   "-threshold", "1%", "txt:-"],
                                  capture_output=True, text=True, check=True).stdout.splitlines()[1:]
            lit = [int(line.split("(")[1].split(")")[0].split(",")[0]) > 0 for line in rows]
            middle = h // 2
            self.assertTrue(any(lit[middle - 2:middle + 3]), f"{name}: the node's name is drawn")
            top = bottom = next(i for i in range(middle - 2, middle + 3) if lit[i])
            while top > 0 and lit[top - 1]:
                top -= 1
            while bottom + 1 < h and lit[bottom + 1]:
                bottom += 1
            self.assertGreaterEqual(bottom - top + 1, 0.012 * self.height, f"{name}: a readable name")


def load_button(word, y, rgb, command):
    """A button of a small panel of its own that calls a load command and puts what it returns
    into the universe, as a menu entry of that command does."""
    r, g, b = rgb
    return f"""<quad_compact word="{word}"><renderable/><unselectable/>
<position><x value="-0.9"/><y value="{y}"/><z value="0"/></position><width value="0.5"/><height value="0.25"/>
<color><r value="{r}"/><g value="{g}"/><b value="{b}"/></color>
<sequence><name word="mouse"/><transform><order value="1"/><default_nil_sites/>
<effect><plugin_call word="{command}"/></effect></transform></sequence></quad_compact>
"""


# The buttons' panel: the bottom-left tenth of the window's width and 30 % of its height.
BUTTONS = (0.0, 0.7, 0.1, 0.3)
MESH_BUTTON, CLOUD_BUTTON, IMAGE_BUTTON = (255, 0, 255), (0, 255, 255), (255, 255, 0)


class LoadedFilesComeIntoView(DialogWindow):
    """Files opened by the load commands are in view whole, lit and selectable."""

    def setUp(self):
        super().setUp()
        panel = self.write("buttons.vlt", form_file(
            '<panel_single word="load_buttons"><panel/><botLeftX value="0"/><botLeftY value="0"/>'
            '<width value="0.1"/><height value="0.3"/><z-index value="3"/>'
            '<camera><simple_ortho_cam/><cam_eye><position><x value="0"/><y value="0"/><z value="20"/>'
            '</position></cam_eye></camera>'
            '<background><solid><r value="0.2"/><g value="0.2"/><b value="0.2"/></solid></background>'
            + load_button("open_mesh", 0.5, (1, 0, 1), "load_mesh_from_file")
            + load_button("open_cloud", 0.0, (0, 1, 1), "load_pointcloud_from_file")
            + load_button("open_image", -0.5, (1, 1, 0), "load_image_from_file")
            + '</panel_single>'))
        self.answer(panel)
        self.menu(OPEN_X)
        self.assertTrue(self.eventually("quad_compact=open_mesh", timeout=20))
        # The welcome card would stand in front of what loads.
        self.click(self.width // 2, self.height // 2)
        self.key("Delete")
        self.assertTrue(self.eventually("quad_compact=welcome", present=False))

    def at_rest(self):
        """The window's picture once the camera has stopped moving."""
        previous = self.region((0, 0, 1, 1))
        for _ in range(30):
            time.sleep(0.3)
            current = self.region((0, 0, 1, 1))
            if self.changed(previous, current) < 0.001:
                return current
            previous = current
        return previous

    def drawn(self, before, after):
        """The share of the window that changed between two pictures, outside the menu bar and the
        buttons' panel, and the box around it (x, y, w, h)."""
        x, y, w, h = (int(f * d) for f, d in zip(BUTTONS, (self.width, self.height) * 2))
        out = subprocess.run(
            ["convert", before, after, "-compose", "difference", "-composite", "-colorspace", "gray",
             "-threshold", "6%", "-fill", "black", "-draw", f"rectangle {x},{y} {x + w},{y + h}",
             "-draw", f"rectangle 0,0 {self.width},{int(self.height * 0.045)}",
             "-format", "%[fx:mean] %@", "info:"], capture_output=True, text=True, check=True).stdout.split()
        bw, bh, bx, by = (int(v) for v in out[1].replace("x", "+").split("+"))
        return float(out[0]), (bx, by, bw, bh)

    def grey_levels(self, picture, box):
        """The grey levels that cover at least 2 % of a box of the picture, brighter than the ground."""
        x, y, w, h = box
        listing = subprocess.run(["convert", picture, "-crop", f"{w}x{h}+{x}+{y}", "-colorspace", "gray",
                                  "-depth", "8", "-format", "%c", "histogram:info:-"],
                                 capture_output=True, text=True, check=True).stdout
        levels = []
        for line in listing.splitlines():
            count, _, rest = line.strip().partition(":")
            level = int(float(rest.split("(")[1].split(")")[0].split(",")[0]))
            if int(count) >= 0.02 * w * h and level > 45:
                levels.append(level)
        return levels

    def open_with(self, button, path):
        self.key("ctrl+r")
        before = self.at_rest()
        self.answer(path)
        self.click(*self.point_of_colour(button, tuple(int(f * d) for f, d in
                                                       zip(BUTTONS, (self.width, self.height) * 2))))
        time.sleep(1)
        after = self.at_rest()
        share, box = self.drawn(before, after)
        self.assertGreater(share, 0.01, "what loaded covers a share of the window")
        centre = (box[0] + box[2] / 2, box[1] + box[3] / 2)
        self.assertTrue(0.1 * self.width < centre[0] < 0.9 * self.width, centre)
        self.assertTrue(0.1 * self.height < centre[1] < 0.9 * self.height, centre)
        return after, box

    def test_a_mesh_a_cloud_a_molecule_and_a_stack_of_pictures_open_in_view_and_a_mesh_is_shaded(self):
        # A cube far off the origin, which the view at rest does not show.
        corners = [(x, y, z) for x in (30, 34) for y in (10, 14) for z in (-20, -24)]
        cube = self.write("cube.obj", "".join(f"v {x} {y} {z}\n" for x, y, z in corners) +
                          "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n")
        after, box = self.open_with(MESH_BUTTON, cube)
        levels = self.grey_levels(after, box)
        self.assertGreaterEqual(max(levels) - min(levels), 20, f"faces in shades apart: {levels}")

        # A click on the cube selects it: its wireframe shows.
        self.click(box[0] + box[2] // 2, box[1] + box[3] // 2)
        selected = self.at_rest()
        self.assertGreater(self.changed(after, selected), 0.001, "the selection shows")

        # A terrain of points below the origin, and a molecule beside it.
        terrain = "".join(f"{x * 0.2:.1f} {-30 + 0.3 * ((x * y) % 7):.1f} {y * 0.2:.1f}\n"
                          for x in range(120) for y in range(120))
        cloud = self.write("terrain.ply", "ply\nformat ascii 1.0\nelement vertex 14400\n"
                           "property float x\nproperty float y\nproperty float z\nend_header\n" + terrain)
        self.open_with(CLOUD_BUTTON, cloud)
        atoms = "".join(
            f"<PDBx:atom_site><PDBx:Cartn_x>{-40 + (i % 10) * 1.5}</PDBx:Cartn_x>"
            f"<PDBx:Cartn_y>{12 + (i // 10 % 10) * 1.5}</PDBx:Cartn_y><PDBx:Cartn_z>{(i // 100) * 1.5}</PDBx:Cartn_z>"
            f"<PDBx:label_comp_id>ALA</PDBx:label_comp_id><PDBx:type_symbol>C</PDBx:type_symbol></PDBx:atom_site>"
            for i in range(300))
        molecule = self.write("protein.xml", '<?xml version="1.0"?>\n<PDBx:datablock xmlns:PDBx='
                              '"http://example.org/pdbx"><PDBx:atom_siteCategory>' + atoms +
                              "</PDBx:atom_siteCategory></PDBx:datablock>\n")
        self.open_with(CLOUD_BUTTON, molecule)

        # Two pictures make a stack, each turned a quarter about y: the view finds their faces.
        pictures = []
        for name, spec in (("first.png", "gradient:red-blue"), ("second.png", "gradient:green-yellow")):
            pictures.append(os.path.join(self.files, name))
            subprocess.run(["convert", "-size", "160x100", spec, pictures[-1]], check=True)
        self.open_with(IMAGE_BUTTON, "\n".join(pictures))


if __name__ == "__main__":
    unittest.main()
