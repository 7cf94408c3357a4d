"""The menu bar of the real program, used as a person would: a title clicked opens its menu, an
entry chosen answers a file dialog (VELTRA_DIALOG_CMD prints the path the test wrote for it), and
what the entry loaded arrives in the universe, which the API's form queries read back. The
welcome card, the menus' closing and the wheel switch are looked at the same way."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import test_veltra_program as program_test
from test_interaction import WindowCase
from test_veltra_program import wait_for, xdotool

# The bar is the top 4.5 % of the window; each title's left edge and width as shares of the width.
BAR_Y = 0.0225
TITLES = {"file": (0.135, 0.0408), "snapshots": (0.183, 0.0748), "reset": (0.262, 0.0476),
          "help": (0.316, 0.0408)}
# A drop-down hangs from the bar, one entry per 3.6 % of the window's height.
ROW = 0.036
FILE_ENTRIES = ["open", "clear_and_open", "images", "meshes", "pointcloud", "csv", "numpy", "transform",
                "save"]
HELP_ENTRIES = ["tutorial", "settings", "docs", "www_help", "www_tutorial", "gallery", "community"]
SNAPSHOT_ENTRIES = ["convnet", "dense", "data"]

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


def setUpModule():
    program_test.setUpModule()


def tearDownModule():
    program_test.tearDownModule()


class MenuBar(WindowCase):
    def program_env(self):
        self.files = tempfile.mkdtemp(prefix="veltra-menus-")
        self.addCleanup(shutil.rmtree, self.files, True)
        self.answer_path = os.path.join(self.files, "answer")
        dialog = os.path.join(self.files, "dialog")
        with open(dialog, "w") as script:
            script.write(f'#!/bin/sh\n[ -s "{self.answer_path}" ] || exit 1\ncat "{self.answer_path}"\n')
        os.chmod(dialog, 0o755)
        self.answer("")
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

    def shown(self, menu):
        found = self.query(f"panel_single={menu}_menu.skip_form")
        return found is not None and list(found.form.words) == ["false"]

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

    def universe(self):
        """The types of the universe's children."""
        found = self.query("universe_content", subforms=True)
        return [child.type for child in found.form.subforms] if found is not None else []

    def welcome_shown(self):
        found = self.query("panel_single=welcome.skip_form")
        return found is not None and list(found.form.words) == ["false"]

    def test_every_import_kind_opened_from_the_file_menu_arrives_in_the_universe(self):
        subprocess.run(["/usr/bin/python3", "-c", MAKE_FILES, self.files], check=True)
        self.assertTrue(wait_for(self.welcome_shown, 10), "the welcome card of an empty universe")
        form = self.write("marker.vlt", '<?vlt version="0.1" encoding="utf-8"?>\n<menu_marker value="3"/>\n')
        transform = self.write("move.vlt", '<?vlt version="0.1" encoding="utf-8"?>\n'
                                           '<transform word="chosen_transform"><order value="1"/></transform>\n')
        # Each entry, the file its dialog answers and the form that arrives.
        cases = [
            ("open", os.path.join(self.files, "model.onnx"), "model"),
            ("images", os.path.join(self.files, "picture.png"), "image_stack"),
            ("meshes", self.write("tri.obj", OBJ), "imported_data"),
            ("pointcloud", self.write("cloud.las", las([(0, 0, 0), (1, 2, 3), (2, 1, 0)])), "imported_data"),
            ("pointcloud", self.write("protein.xml", PDBML), "molecule"),
            ("csv", self.write("scores.csv", "a,b\n1,2\n3,4\n"), None),
            ("numpy", os.path.join(self.files, "array.npy"), None),
            ("transform", transform, "transform"),
            ("open", form, "menu_marker"),
        ]
        for entry, path, kind in cases:
            with self.subTest(entry=entry, file=os.path.basename(path)):
                before = self.universe()
                self.answer(path)
                self.choose("file", entry)
                grown = wait_for(lambda: len(self.universe()) > len(before), 30, step=0.2)
                self.assertTrue(grown, f"nothing arrived from {path}")
                if kind is not None:
                    self.assertTrue(wait_for(lambda: kind in self.universe(), 10, step=0.2), self.universe())
                self.assertFalse(self.shown("file"), "a chosen entry closes its menu")
        self.assertFalse(self.welcome_shown(), "the welcome card steps aside for content")
        self.assertNotIn("welcome_panel", [c for c in self.universe()])

        # Clear and open: the universe holds the chosen file alone.
        self.answer(form)
        self.choose("file", "clear_and_open")
        self.assertTrue(wait_for(lambda: self.universe() == ["menu_marker"], 30, step=0.2), self.universe())

        # Save: the status line names the file the save chose.
        target = os.path.join(self.files, "saved.vlt")
        self.answer(target)
        self.choose("file", "save")
        self.assertTrue(wait_for(lambda: os.path.exists(target), 20))
        with open(target) as saved:
            self.assertIn("menu_marker", saved.read())
        self.assertNotIn("welcome", open(target).read(), "the welcome card is never saved")
        status = lambda: self.query("load_status_panel.content.text")
        self.assertTrue(wait_for(lambda: status() is not None and list(status().form.words) == [
            "Saved to " + target], 10), "the status line names the saved file")
        # The next action clears it: a cancelled dialog.
        self.answer()
        self.choose("file", "images")
        self.assertTrue(wait_for(lambda: list(self.query("load_status_panel.skip_form").form.words) == ["true"],
                                 10), "a new action clears the status line")

    def test_the_welcome_card_goes_after_a_load_and_returns_after_a_clear(self):
        middle = self.at(0.5, 0.5)
        self.assertTrue(wait_for(self.welcome_shown, 10))
        empty = program_test.pixel_colours(self.program.screenshot(self.window), [middle])[0]
        self.assertNotIn("quad_compact", self.universe(), "the card is no form of the universe")
        self.answer(os.path.join(self.files, "marker.vlt"))
        self.write("marker.vlt", '<?vlt version="0.1" encoding="utf-8"?>\n<menu_marker value="3"/>\n')
        self.choose("file", "open")
        self.assertTrue(wait_for(lambda: not self.welcome_shown(), 20), "the card steps aside")
        self.assertTrue(wait_for(lambda: program_test.pixel_colours(
            self.program.screenshot(self.window), [middle])[0] != empty, 5), "and is no longer drawn")
        # Reset > Clear the universe brings it back.
        self.open_menu("reset")
        self.click(*self.entry("reset", 2))
        self.assertTrue(wait_for(self.welcome_shown, 10), "the card returns to an empty universe")
        self.assertEqual(self.universe(), [])

    def test_menus_close_on_escape_on_a_click_away_and_follow_the_pointer(self):
        self.open_menu("file")
        self.key("Escape")
        self.assertTrue(wait_for(lambda: not self.shown("file"), 5), "Escape closes the menu")
        self.open_menu("file")
        self.click(*self.at(0.6, 0.7))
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
        def eye():
            found = self.query("panel_single=universe.camera.cam_celestial.zoom")
            zoom = found.form.values[0] if found is not None else None
            return zoom

        def scroll():
            xdotool("mousemove", "--window", self.window, *self.at(0.5, 0.6))
            time.sleep(0.2)
            for _ in range(3):
                xdotool("click", 5)
                time.sleep(0.1)
            time.sleep(0.5)

        start = eye()
        scroll()
        self.assertEqual(eye(), start, "the plain wheel pans: the zoom stays")

        self.choose("help", "settings")
        self.assertTrue(self.eventually("text=Scroll", timeout=10), "the switch reads Scroll at first")
        button = self.drawn_at((255, 255, 255), "the switch's button is not drawn")
        self.click(*button)
        self.assertTrue(self.eventually("text=Zoom", timeout=10), "one click: the wheel zooms")
        self.key("Escape")
        self.assertTrue(self.eventually("text=Zoom", present=False, timeout=10), "Escape closes the dialog")

        before = eye()
        scroll()
        self.assertTrue(wait_for(lambda: eye() != before, 5), "the plain wheel now zooms")


if __name__ == "__main__":
    unittest.main()
