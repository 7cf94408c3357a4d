"""Scene objects as a Python client sends them: images, panels, charts,
meshes, point clouds and tables, created and then updated under their ids."""

import math
import os
import unittest

import numpy as np

from veltra_client import REMOVE, Client, HarnessCase, npy_bytes, render, text, vobj_pb2


def subforms_of(form, type_name):
    return [child for child in form.subforms if child.type == type_name]


def count_below(form, type_name):
    return sum((child.type == type_name) + count_below(child, type_name) for child in form.subforms)


def first_value(form, type_name):
    return subforms_of(form, type_name)[0].values[0]


def image(id, *arrays):
    message = vobj_pb2.Vobj(id=id, type="Image")
    for array in arrays:
        message.image.np_array.append(npy_bytes(array))
    return message


def solid(width, height, rgb):
    return np.tile(np.array(rgb, dtype=np.float32), (height, width, 1))


def chart(id, kind, *series):
    message = vobj_pb2.Vobj(id=id, type="Chart")
    message.chart.visual_type = kind
    message.chart.title = "chart"
    for points in series:
        message.chart.metrics.add().points_y.extend(points)
    return message


class Images(HarnessCase):
    def test_three_buffers_stand_in_a_row_and_a_resend_shows_new_pixels(self):
        red = solid(100, 8, (1, 0, 0))
        self.client.request(image(5, red, red, red))
        stack = self.query("image_wrapper.image_stack", subforms=True).form
        self.assertEqual(first_value(stack, "stack_size"), 3)
        xs = [first_value(subforms_of(each, "position")[0], "x") for each in subforms_of(stack, "image")]
        for got, wanted in zip(xs, (0, 11, 22)):
            self.assertAlmostEqual(got, wanted, places=4)

        first = self.query("image_wrapper")
        self.assertEqual(self.values("image_wrapper.image.quad.texture.data")[:3], [1, 0, 0])
        self.client.request(image(5, solid(100, 8, (0, 0, 1))))
        self.assertEqual(self.query("image_wrapper").id, first.id)
        self.assertEqual(self.values("image_wrapper.image.quad.texture.data")[:3], [0, 0, 1])

    def test_a_highlight_on_images_from_files_reaches_every_quad(self):
        from PIL import Image

        paths = []
        for i, color in enumerate(((255, 0, 0), (0, 255, 0))):
            paths.append(os.path.join(self.harness.folder, f"{i}.png"))
            Image.new("RGB", (6, 4), color).save(paths[-1])
        message = vobj_pb2.Vobj(id=6, type="Image")
        message.filepath.extend(paths)
        self.client.request(message)
        message.image.highlight.x, message.image.highlight.w = 1, 0.5
        self.client.request(message)
        stack = self.query("image_wrapper.image_stack", subforms=True).form
        images = subforms_of(stack, "image")
        self.assertEqual(len(images), 2)
        for each in images:
            highlight = subforms_of(subforms_of(each, "quad_compact")[0], "highlight")[0]
            self.assertEqual((first_value(highlight, "r"), first_value(highlight, "a")), (1, 0.5))


class Panels(HarnessCase):
    def test_a_panel_changes_only_what_a_resend_carries_and_holds_what_is_sent_into_it(self):
        message = vobj_pb2.Vobj(id=1, type="Panel")
        panel = message.panel
        panel.name = "p1"
        panel.width.value, panel.height.value = 0.5, 0.5
        panel.bg_color.x = 1
        panel.navigation.value = "2d"
        self.client.request(message)
        self.assertEqual(self.values("p1.background.solid.r"), [1])
        self.assertIsNotNone(self.query("p1.2d_navigation"))

        resend = vobj_pb2.Vobj(id=1, type="Panel")
        resend.panel.name = "p1"
        resend.panel.width.value = 0.25
        self.client.request(resend)
        self.assertEqual(self.values("p1.width"), [0.25])
        self.assertEqual(self.values("p1.height"), [0.5])
        self.assertEqual(self.values("p1.background.solid.r"), [1])

        inside = text(2, "inside")
        inside.panel_id.value = 1
        self.client.request(inside)
        self.assertEqual(self.words("p1.content.text"), ["inside"])


class Charts(HarnessCase):
    def test_line_charts_windows_and_dials(self):
        self.client.request(chart(1, "Line", [1, 2, 3, 4, 5]))
        self.assertEqual(self.values("line_chart.metric0.vertex.position.x"), [0, 4, 8, 12, 16])

        self.client.request(vobj_pb2.Vobj(id=10, type="ClearUniverse"))
        sparse = chart(2, "Line", list(range(100)))
        sparse.chart.sparse_window.value = 5
        self.client.request(sparse)
        heights = self.values("line_chart.metric0.vertex.position.y")
        self.assertEqual([round(y * 99 / 10) for y in heights], [0, 20, 40, 60, 80])

        dial = chart(3, "Dial", [0, 3.14159])
        self.client.request(dial)
        self.assertEqual(self.words("dial.text"), ["3.1415"])

    def test_huge_windows_and_flat_data_stay_finite(self):
        self.client.request(chart(1, "Line", [0, 0, 0, 0]))
        for path in ("line_chart.metric0.vertex.position.y", "line_chart.background.text"):
            self.assertTrue(all(math.isfinite(v) for v in self.values(path)))

        # A million rows take their time in slow (sanitizer) builds.
        self.client.close()
        self.client = Client(self.harness.url, timeout_ms=120_000)
        self.client.request(vobj_pb2.Vobj(id=2, type="ClearUniverse"))
        huge = chart(3, "Line", [1, 2, 3])
        huge.chart.sequential_window.value = 4_000_000_000
        self.client.request(huge)
        heights = self.values("line_chart.metric0.vertex.position.y")
        self.assertEqual(len(heights), 1_000_000)
        # The range (0 to 0 when not given) widened by the points: 0 to 3.
        for got, wanted in zip(heights[:3], (10 / 3, 20 / 3, 10)):
            self.assertAlmostEqual(got, wanted, places=5)
        self.assertTrue(all(math.isfinite(v) for v in heights))
        self.assertIn("is more than a series can hold", self.harness.errors())


class ImportedData(HarnessCase):
    def write(self, name, content):
        path = os.path.join(self.harness.folder, name)
        with open(path, "w") as f:
            f.write(content)
        return path

    def test_a_three_mesh_file_takes_a_transparency_on_each_mesh(self):
        obj = "".join(f"v {i} 0 0\nv {i + 1} 0 0\nv {i} 1 0\n" for i in range(3))
        obj += "".join(f"o part{i}\nf {3 * i + 1} {3 * i + 2} {3 * i + 3}\n" for i in range(3))
        load = vobj_pb2.Vobj(id=3, type="Mesh")
        load.filepath.append(self.write("three.obj", obj))
        self.client.request(load)
        self.assertEqual(count_below(self.query("imported_mesh", subforms=True).form, "mesh"), 3)

        settings = vobj_pb2.Vobj(id=3, type="Mesh")
        settings.mesh.transparency.value = 0.5
        self.client.request(settings)
        scene = self.query("imported_mesh", subforms=True).form

        def materials(form):
            for child in form.subforms:
                if child.type == "mesh":
                    yield subforms_of(child, "material")[0]
                yield from materials(child)

        found = list(materials(scene))
        self.assertEqual(len(found), 3)
        self.assertTrue(all(first_value(m, "transparency") == 0.5 for m in found))

    def test_files_that_take_the_importer_down_leave_the_server_answering(self):
        # A material library that is a FIFO would wait for a writer for ever:
        # it is left unread, and the mesh loads without it.
        os.mkfifo(os.path.join(self.harness.folder, "wait.mtl"))
        load = vobj_pb2.Vobj(id=9, type="Mesh")
        load.filepath.append(self.write("waits.obj", "mtllib wait.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"))
        self.assertEqual(self.client.request(load).id, 9)
        self.assertEqual(count_below(self.query("imported_mesh", subforms=True).form, "mesh"), 1)

        # The face names vertices the file does not have: refused, with the reason.
        crashing = self.write("segv.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                              "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                              "0\n3 0 1 2\n")
        for id, kind, message in ((7, "Mesh", "Failed to load mesh!"),
                                  (8, "PointCloud", "Failed to load pointcloud!")):
            request = vobj_pb2.Vobj(id=id, type=kind)
            request.filepath.append(crashing)
            self.assertEqual(self.client.request(request).id, id)
            self.assertIn(f'{message} The import of "segv.ply" stopped: ', self.harness.errors())

    def test_a_point_cloud_keeps_its_points_when_its_size_changes(self):
        ply = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
        ply += "end_header\n" + "".join(f"{i} {i} 0\n" for i in range(4))
        load = vobj_pb2.Vobj(id=4, type="PointCloud")
        load.filepath.append(self.write("cloud.ply", ply))
        self.client.request(load)
        points = self.query("imported_data.pointcloud.vertex")
        self.assertEqual(len(points.form.values), 4)

        resize = vobj_pb2.Vobj(id=4, type="PointCloud")
        resize.pointcloud.point_size.value = 3
        self.client.request(resize)
        self.assertEqual(self.values("imported_data.pointcloud.point_size"), [3])
        self.assertEqual(self.query("imported_data.pointcloud.vertex").id, points.id)

    def test_a_table_is_named_after_its_file_and_refilled_in_place(self):
        path = self.write("scores.csv", "a,b\n" + "".join(f"{i},{10 * i}\n" for i in range(6)))
        message = vobj_pb2.Vobj(id=7, type="Table")
        message.filepath.append(path)
        message.table.header.value = 0
        message.table.custom_row.extend([2, 5])
        self.client.request(message)
        table = self.query("table")
        self.assertEqual(list(table.form.words), ["scores.csv"])
        self.assertEqual(self.values("table.tablecell.number_of_rows"), [2])

        del message.table.custom_row[:]
        message.table.custom_row.append(4)
        self.client.request(message)
        self.assertEqual(self.query("table").id, table.id)
        self.assertEqual(self.values("table.tablecell.number_of_rows"), [1])
        self.assertEqual(self.values("table.tablecell.data")[0], 4)


def panel(id, name, width=1.0, height=1.0):
    message = vobj_pb2.Vobj(id=id, type="Panel")
    message.panel.name = name
    message.panel.width.value, message.panel.height.value = width, height
    message.panel.navigation.value = "2d"
    return message


class Pictures(HarnessCase):
    """What the renderer draws of the scene a client built: the universe saved
    and drawn by render_probe (640 x 360, origin top left)."""

    def draw(self, name, picks=()):
        return render(self.save(name), os.path.join(self.harness.folder, name + ".png"), picks)

    def test_a_red_panel_fills_its_quarter_of_the_window(self):
        message = panel(1, "p1", 0.5, 0.5)
        message.panel.bg_color.x = 1
        self.client.request(message)
        picture, _, _ = self.draw("panel")
        self.assertEqual(picture.getpixel((80, 270)), (255, 0, 0))
        self.assertEqual(picture.getpixel((315, 185)), (255, 0, 0))
        self.assertNotEqual(picture.getpixel((480, 90)), (255, 0, 0))
        self.assertNotEqual(picture.getpixel((80, 90)), (255, 0, 0))

    def test_images_stand_side_by_side_and_show_the_pixels_last_sent(self):
        # A flat view of x from -4 to 36 and y from -15 to 25.
        view = panel(1, "view")
        view.panel.camera.position.x, view.panel.camera.position.y, view.panel.camera.position.z = 16, 5, 400
        self.client.request(view)
        colours = ((1, 0, 0), (0, 1, 0), (0, 0, 1))
        images = image(5, *(solid(100, 100, c) for c in colours))
        images.panel_id.value = 1
        self.client.request(images)

        # Image i covers x from 11 i to 11 i + 10 and y from 0 to 10.
        centres = [(int((11 * i + 5 + 4) * 16), int((25 - 5) * 9)) for i in range(3)]
        picture, picks, ids = self.draw("row", centres)
        for centre, colour in zip(centres, colours):
            self.assertEqual(picture.getpixel(centre), tuple(255 * c for c in colour), centre)
        quads = [form for form, _ in picks]
        self.assertEqual(len(set(quads)), 3)
        self.assertTrue(set(quads) <= set(ids["quad"]))

        one = image(6, solid(100, 100, (1, 0, 0)))
        one.panel_id.value = 1
        self.client.request(vobj_pb2.Vobj(id=5, type="Image", opcode=REMOVE))
        self.client.request(one)
        self.assertEqual(self.draw("red")[0].getpixel(centres[0]), (255, 0, 0))
        one = image(6, solid(100, 100, (0, 0, 1)))
        self.client.request(one)
        self.assertEqual(self.draw("blue")[0].getpixel(centres[0]), (0, 0, 255))


if __name__ == "__main__":
    unittest.main()
