"""A user at the mouse and keyboard of the real program (xdotool under Xvfb);
the API's form queries read back what changed."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import test_veltra_program as program_test
from test_veltra_program import ClientAtTheWindow, colour_census, pixel_colours, wait_for, xdotool
from veltra_client import text, vobj_pb2

# A card in the middle of the universe, as large as the welcome card of an empty one.
CARD = """<?vlt version="0.1" encoding="utf-8"?>
<quad_compact word="card">
	<renderable/>
	<texture word="images/ui/workspace/welcome.png"/>
	<position><x value="-6"/><y value="-2.8"/><z value="0"/></position>
	<width value="12"/>
	<height value="5.6"/>
</quad_compact>
"""

# An editable word in magenta, large, below the card.
FIELD = """<?vlt version="0.1" encoding="utf-8"?>
<text word="cafe">
	<renderable/>
	<is_editable/>
	<position><x value="-1"/><y value="-4"/><z value="1"/></position>
	<font_size value="0.5"/>
	<color><r value="1"/><g value="0"/><b value="1"/></color>
</text>
"""


# A number printed in magenta close to the eye: its type and its value, which a
# double click edits.
NUMBER = """<?vlt version="0.1" encoding="utf-8"?>
<number value="0.5">
	<renderable/>
	<data_value><position><x value="-0.3"/><y value="-0.3"/><z value="19"/></position></data_value>
	<highlight><r value="1"/><g value="0"/><b value="1"/><a value="1"/></highlight>
</number>
"""

# A form file for the open button's dialog to choose.
CHOSEN = """<?vlt version="0.1" encoding="utf-8"?>
<chosen_by_dialog value="7"/>
"""

# The colour the fixtures are drawn in, looked for on screenshots.
MAGENTA = (255, 0, 255)


def setUpModule():
    program_test.setUpModule()


def tearDownModule():
    program_test.tearDownModule()


class WindowCase(ClientAtTheWindow):
    """The window with the pointer and screenshot helpers of a user's tests."""

    def eventually(self, path, present=True, timeout=5):
        return wait_for(lambda: (self.query(path) is not None) == present, timeout, step=0.1)

    def click(self, x, y, button=1):
        xdotool("mousemove", "--window", self.window, int(x), int(y))
        time.sleep(0.1)
        xdotool("click", button)
        time.sleep(0.3)

    def point_of_colour(self, rgb, box):
        """A pixel of that colour inside the box (x, y, w, h): the middle one of them."""
        x, y, width, height = box
        shot = self.program.screenshot(self.window)
        listing = subprocess.run(["convert", shot, "-crop", f"{width}x{height}+{x}+{y}", "txt:-"],
                                 capture_output=True, text=True, check=True).stdout
        hits = []
        for line in listing.splitlines()[1:]:
            where, _, rest = line.partition(":")
            colour = rest.split("(")[1].split(")")[0].split(",")[:3]
            if all(abs(float(c) - v) < 40 for c, v in zip(colour, rgb)):
                px, py = (int(v) for v in where.split(","))
                hits.append((x + px, y + py))
        self.assertTrue(hits, "no pixel of that colour")
        return hits[len(hits) // 2]

    def drawn_at(self, rgb, message):
        """A point of the window drawn in that colour, once more than a few pixels have it."""
        def drawn():
            census = colour_census(self.program.screenshot(self.window), rgb)
            return census if census[0] > 100 else None
        census = wait_for(drawn, 10, step=0.2)
        self.assertIsNotNone(census, message)
        return self.point_of_colour(rgb, census[1])

    def load_file(self, name, content):
        """Writes a form file and loads it through the API."""
        folder = tempfile.mkdtemp(prefix="veltra-form-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, name)
        with open(path, "w") as form_file:
            form_file.write(content)
        load = vobj_pb2.Vobj(id=11, type="Load")
        load.filepath.append(path)
        self.client.request(load)



class UserAtTheWindow(WindowCase):
    def setUp(self):
        super().setUp()
        self.load_file("card.vlt", CARD)
        self.assertTrue(self.eventually("quad_compact=card", timeout=10), "the card is loaded")

    def card(self):
        self.click(self.width // 2, self.height // 2)

    def background(self):
        self.click(self.width // 10, self.height * 4 // 5)

    def test_select_delete_undo_redo_copy_and_paste(self):
        self.card()
        self.assertTrue(self.eventually("quad_compact=card.is_selected"), "a click selects the card")
        selected = self.query("quad_compact=card.is_selected")
        self.assertEqual(list(selected.form.values), [1.0])
        self.background()
        self.assertTrue(self.eventually("quad_compact=card.is_selected", present=False),
                        "a background click clears the selection")

        self.card()
        self.key("Delete")
        self.assertTrue(self.eventually("quad_compact=card", present=False), "Delete hides the card")
        self.key("ctrl+z")
        self.assertTrue(self.eventually("quad_compact=card"), "Ctrl+Z brings it back")
        restored = self.query("quad_compact=card", subforms=True)
        self.assertIn("texture", [child.type for child in restored.form.subforms])
        self.key("ctrl+y")
        self.assertTrue(self.eventually("quad_compact=card", present=False), "Ctrl+Y removes it again")
        self.key("ctrl+z")
        self.assertTrue(self.eventually("quad_compact=card"))

        # Copy, a background click, paste: a second card, selected, with a new id.
        original = self.query("quad_compact=card").id
        self.card()
        self.key("ctrl+c")
        self.background()
        self.key("ctrl+v")
        self.assertTrue(self.eventually("quad_compact=card.is_selected"), "the pasted copy is selected")
        self.key("ctrl+z")
        self.assertTrue(self.eventually("quad_compact=card.is_selected", present=False),
                        "Ctrl+Z hides the copy")
        self.assertEqual(self.query("quad_compact=card").id, original)
        self.assertCleanErrors(self.program)

    def test_right_drag_moves_a_selected_form_by_the_dragged_share_of_the_width(self):
        before = self.query("quad_compact=card.position.x").form.values[0]
        self.card()
        xdotool("mousedown", 3)
        for step in range(1, 11):
            xdotool("mousemove", "--window", self.window, self.width // 2 + 20 * step, self.height // 2)
            time.sleep(0.03)
        time.sleep(0.05)
        # One more move after the gate so the last stretch is counted.
        xdotool("mousemove", "--window", self.window, self.width // 2 + 200, self.height // 2 + 1)
        time.sleep(0.05)
        xdotool("mouseup", 3)

        def x():
            return self.query("quad_compact=card.position.x").form.values[0]

        self.assertTrue(wait_for(lambda: x() != before, 5, step=0.1))
        # Each motion moves the form a stretch: on a busy machine the last ones are still being
        # taken when the first change shows, so the form is read once it has come to rest.
        seen = [x()]

        def at_rest():
            time.sleep(0.3)
            seen.append(x())
            return seen[-1] == seen[-2]

        self.assertTrue(wait_for(at_rest, 10, step=0.0))
        after = seen[-1]
        self.assertAlmostEqual(after - before, 200 / self.width, delta=0.25 * 200 / self.width)

    def test_shift_click_and_typing_into_a_word_that_a_query_reads_as_utf8(self):
        self.load_file("field.vlt", FIELD)
        self.assertTrue(self.eventually("text=cafe"))
        word_at = self.drawn_at(MAGENTA, "the word is not drawn")

        # Shift-click selects a second form beside the first; the background clears both.
        self.card()
        xdotool("keydown", "shift")
        self.click(*word_at)
        xdotool("keyup", "shift")
        self.assertTrue(self.eventually("text=cafe.is_selected"))
        self.assertIsNotNone(self.query("quad_compact=card.is_selected"), "Shift keeps the first")
        self.background()
        self.assertTrue(self.eventually("text=cafe.is_selected", present=False))
        self.assertIsNone(self.query("quad_compact=card.is_selected"))

        self.click(*word_at)
        # A keyboard that has the letter: the French layout, for this test.
        setxkbmap = ["setxkbmap", "-display", program_test._display[1]]
        subprocess.run([*setxkbmap, "fr"], check=True)
        self.addCleanup(subprocess.run, [*setxkbmap, "us"], check=True)
        time.sleep(0.3)
        self.key("eacute")
        self.key("Return")
        self.assertTrue(self.eventually("text=cafe\u00e9"), "the typed word, in UTF-8")
        self.assertEqual(list(self.query("text=cafe\u00e9").form.words), ["cafe\u00e9"])

    def test_double_click_on_a_printed_number_and_typing_replaces_its_value(self):
        self.load_file("number.vlt", NUMBER)
        self.assertTrue(self.eventually("number"))
        number_at = self.drawn_at(MAGENTA, "the number is not drawn")

        xdotool("mousemove", "--window", self.window, *number_at)
        time.sleep(0.1)
        # The program tells a double click by the time between the releases it
        # handles; a slow frame can take both in one go, so a few tries. Editing
        # keeps the number's own highlight aside while it lasts.
        for _ in range(3):
            xdotool("click", "--repeat", 2, "--delay", 150, 1)
            if self.eventually("number.highlight_bg", timeout=2):
                break
        self.assertIsNotNone(self.query("number.highlight_bg"), "a double click edits the value")
        # The first digit replaces the value; the minus sign turns the number
        # negative wherever it is typed.
        for key in ("1", "2", "minus", "3"):
            self.key(key)
        self.key("Return")
        self.assertTrue(wait_for(lambda: list(self.query("number").form.values) == [-123.0], 5, step=0.1),
                        self.query("number").form.values)
        # Editing ended: the number's own highlight is back, the edit marks are gone.
        children = [child.type for child in self.query("number", subforms=True).form.subforms]
        self.assertIn("highlight", children)
        self.assertNotIn("cursor_position", children)
        self.assertNotIn("highlight_bg", children)
        self.assertCleanErrors(self.program)

    def test_control_wheel_zooms_and_control_r_restores_the_view(self):
        points = [(self.width * f // 8, self.height * g // 8) for f in range(1, 8) for g in (3, 4, 5)]

        def picture():
            return pixel_colours(self.program.screenshot(self.window), points)

        def difference(a, b):
            """The largest change of a colour channel between two pictures."""
            return max(abs(p - q) for x, y in zip(a, b) for p, q in zip(x, y))

        # The pointer rests on the background, away from the card.
        xdotool("mousemove", "--window", self.window, self.width // 10, self.height * 4 // 5)
        # The view at rest: two pictures in a row agree.
        start = picture()
        for _ in range(20):
            time.sleep(0.3)
            again = picture()
            if difference(again, start) <= 8:
                break
            start = again
        for _ in range(3):
            xdotool("keydown", "ctrl", "click", 4, "keyup", "ctrl")
            time.sleep(0.1)
        self.assertTrue(wait_for(lambda: difference(picture(), start) > 20, 10, step=0.3),
                        "Ctrl+wheel zooms the universe")
        self.key("ctrl+r")
        self.assertTrue(wait_for(lambda: difference(picture(), start) <= 8, 10, step=0.3),
                        "Ctrl+R restores the view")


class ModifiersAfterADoubleClick(WindowCase):
    """A double click leaves no button held: Shift, Ctrl or Alt with a bare pointer move then moves
    nothing, while the same move with the left button down still pans."""

    def setUp(self):
        super().setUp()
        # Something in the universe, so that a pan shows.
        self.load_file("card.vlt", CARD)
        self.assertTrue(self.eventually("quad_compact=card", timeout=10), "the card is loaded")

    def picture(self):
        points = [(self.width * f // 8, self.height * g // 8) for f in range(1, 8) for g in (3, 4, 5)]
        return pixel_colours(self.program.screenshot(self.window), points)

    @staticmethod
    def difference(a, b):
        """The largest change of a colour channel between two pictures."""
        return max(abs(p - q) for x, y in zip(a, b) for p, q in zip(x, y))

    def settled(self):
        """The picture once two in a row agree."""
        start = self.picture()
        for _ in range(20):
            time.sleep(0.3)
            again = self.picture()
            if self.difference(again, start) <= 8:
                return again
            start = again
        return start

    def sweep(self, *held):
        """The pointer from the left of the background to its right, with keys or a button down."""
        x0, y = self.width // 10, self.height * 4 // 5
        xdotool("mousemove", "--window", self.window, x0, y)
        time.sleep(0.1)
        for key in held:
            xdotool(*key)
        for step in range(1, 11):
            xdotool("mousemove", "--window", self.window, x0 + step * self.width // 40, y - step * 4)
            time.sleep(0.03)
        for key in reversed(held):
            xdotool(*[("keyup" if part == "keydown" else "mouseup" if part == "mousedown" else part)
                      for part in key])
        time.sleep(0.5)

    def test_a_bare_move_with_a_modifier_moves_nothing_after_a_double_click(self):
        background = (self.width // 10, self.height * 4 // 5)
        xdotool("mousemove", "--window", self.window, *background)
        time.sleep(0.1)
        xdotool("click", "--repeat", 2, "--delay", 150, 1)
        start = self.settled()
        for modifier in ("shift", "ctrl", "alt"):
            with self.subTest(modifier=modifier):
                self.sweep(("keydown", modifier))
                self.assertLessEqual(self.difference(self.settled(), start), 8,
                                     f"{modifier} and a move without a button changed the view")
        # The same sweep with the left button down pans.
        self.sweep(("keydown", "shift"), ("mousedown", 1))
        self.assertTrue(wait_for(lambda: self.difference(self.picture(), start) > 20, 10, step=0.3),
                        "Shift and a left drag pan the universe")
        self.assertCleanErrors(self.program)


class OpenThroughTheDialog(WindowCase):
    """The program with a dialog program that prints the path written in its reply file, and is
    cancelled (status 1) while there is none."""

    def program_env(self):
        self.files = tempfile.mkdtemp(prefix="veltra-dialog-")
        self.addCleanup(shutil.rmtree, self.files, True)
        self.reply = os.path.join(self.files, "reply")
        return {"VELTRA_DIALOG_CMD": program_test.dialog_program(self.files, self.reply)}

    def test_a_cancelled_dialog_loads_nothing_and_a_chosen_file_is_loaded(self):
        chosen = os.path.join(self.files, "chosen file.vlt")
        with open(chosen, "w") as form_file:
            form_file.write(CHOSEN)

        def open_button():
            # The menu bar is the top 4.5% of the window; the button sits at
            # 85.5-87.2% of its width.
            self.click(self.width * 0.8633, self.height * 0.0225)

        self.load_file("card.vlt", CARD)
        self.assertTrue(self.eventually("quad_compact=card", timeout=10))
        open_button()
        time.sleep(1)
        self.assertIsNone(self.query("chosen_by_dialog"), "a cancelled dialog loads nothing")
        with open(self.reply, "w") as answer:
            answer.write(chosen + "\n")
        open_button()
        self.assertTrue(self.eventually("chosen_by_dialog", timeout=15), "the chosen file is loaded")
        self.assertEqual(list(self.query("chosen_by_dialog").form.values), [7.0])
        self.assertIsNotNone(self.query("quad_compact=card"), "loading does not clear the universe")
        self.assertCleanErrors(self.program)


class DeletingATextByHand(WindowCase):
    """The program with a budget of 1 MiB for all texts: room for one text of 9,000 characters
    (64 bytes each once drawn), not two."""

    def program_env(self):
        return {"VELTRA_API_TEXT_BUDGET": "1"}

    def big_text(self, id, letter):
        message = text(id, letter * 9000)
        message.text.color.x, message.text.color.y, message.text.color.z = 1.0, 0.0, 1.0
        # Large letters, 30 a line: the first lines fill the middle of the window.
        message.text.font_size.value = 0.3
        message.text.chars_per_line.value = 30
        return message

    def test_the_delete_key_gives_a_texts_room_in_the_budget_back(self):
        self.assertEqual(self.client.request(self.big_text(1, "W")).id, 1)
        refused = self.client.request(self.big_text(2, "M"))
        self.assertEqual(refused.id, 0)
        self.assertIn("budget", refused.name)

        x, y = self.drawn_at(MAGENTA, "the first text is drawn")
        self.click(x, y)
        self.assertTrue(self.eventually("text=" + "W" * 9000 + ".is_selected"), "a click selects it")
        self.key("Delete")
        self.assertTrue(self.eventually("text=" + "W" * 9000, present=False), "Delete hides it")
        self.assertEqual(self.client.request(self.big_text(2, "M")).id, 2,
                         "its room is free for another")
        self.assertTrue(self.eventually("text=" + "M" * 9000))


if __name__ == "__main__":
    unittest.main()
