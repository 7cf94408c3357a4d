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
from test_veltra_program import wait_for, xdotool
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


def setUpModule():
    program_test.setUpModule()


def tearDownModule():
    program_test.tearDownModule()


def form_file(body):
    return '<?vlt version="0.1" encoding="utf-8"?>\n' + body


class MenuCommands(WindowCase):
    def program_env(self):
        self.files = tempfile.mkdtemp(prefix="veltra-commands-")
        self.addCleanup(shutil.rmtree, self.files, True)
        self.answer_path = os.path.join(self.files, "answer")
        dialog = os.path.join(self.files, "dialog")
        with open(dialog, "w") as script:
            script.write(f"#!/bin/sh\ncat '{self.answer_path}'\n")
        os.chmod(dialog, 0o755)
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


if __name__ == "__main__":
    unittest.main()
