"""A Keras model opened from the menu bar in the real program: the embedded Python (with the
stand-in TensorFlow of the tests in the program's own environment) builds its graph through
vmodule, and the graph gets what an imported model's graph gets, the nodes' attribute lines and
the edges' curves of the "dot" layout. The API's form queries read back the built forms."""

import json
import os
import shutil
import tempfile

import test_veltra_program as program_test
from test_commands import MENU_Y, OPEN_X
from test_interaction import WindowCase

# Conv2D, ReLU, MaxPooling2D, Flatten, Dense in the stand-in's model format.
MODEL = {"name": "conv_net",
         "input": {"name": "input_1", "shape": [None, 6, 6, 1], "dtype": "float32"},
         "layers": [{"class": "Conv2D", "name": "conv2d", "filters": 2, "kernel_size": [3, 3],
                     "strides": [1, 1]},
                    {"class": "ReLU", "name": "re_lu"},
                    {"class": "MaxPooling2D", "name": "max_pooling2d", "pool_size": [2, 2]},
                    {"class": "Flatten", "name": "flatten"},
                    {"class": "Dense", "name": "dense", "units": 3, "activation": "softmax"}]}


def setUpModule():
    program_test.setUpModule()


def tearDownModule():
    program_test.tearDownModule()


class KerasFromTheMenu(WindowCase):
    def program_env(self):
        self.files = tempfile.mkdtemp(prefix="veltra-keras-")
        self.addCleanup(shutil.rmtree, self.files, True)
        # The program's environment is the one the tests made with the stand-in in it.
        user = os.path.join(self.files, "user")
        os.makedirs(user)
        shutil.copytree(os.environ["VELTRA_TENSORFLOW_VENV"], os.path.join(user, "python"),
                        symlinks=True)
        self.model_path = os.path.join(self.files, "conv.h5")
        with open(self.model_path, "w") as out:
            json.dump(MODEL, out)
        dialog = os.path.join(self.files, "dialog")
        with open(dialog, "w") as script:
            script.write(f"#!/bin/sh\necho '{self.model_path}'\n")
        os.chmod(dialog, 0o755)
        return {"VELTRA_USER_DIR": user, "VELTRA_DIALOG_CMD": dialog}

    def words(self, path):
        reply = self.query(path)
        return list(reply.form.words) if reply is not None else None

    def test_the_graph_a_script_builds_has_attribute_lines_and_edge_curves(self):
        self.click(int(self.width * OPEN_X), int(self.height * MENU_Y))
        self.assertTrue(self.eventually("keras_model_tag", timeout=120),
                        "the model is in the universe; logs:\n" + self.program.logs()[-3000:])

        # The convolution's attribute lines, the header first, then one per attribute.
        self.assertEqual(self.words("node=Conv2D.text_forms.attribute_info.text"), ["Attributes: "])
        self.assertIsNotNone(self.query("node=Conv2D.text_forms.attribute_info.text=  filters[2]"))
        self.assertIsNotNone(self.query("node=Conv2D.text_forms.attribute_info.text=  strides[1, 1]"))
        # The layout's curve from each layer's output anchor to the next layer.
        for op in ("Conv2D", "ReLU", "MaxPooling2D", "Flatten"):
            with self.subTest(node=op):
                self.assertIsNotNone(self.query(f"node={op}.quad_compact.quad_anchor_output.vertex.spline"))
        self.assertIsNone(self.query("node=Dense.quad_compact.quad_anchor_output.vertex.spline"),
                          "the last layer feeds nothing")
        # Laid out left to right by "dot": the layers stand in order.
        xs = [self.query(f"node={op}.position.x").form.values[0]
              for op in ("Conv2D", "ReLU", "MaxPooling2D", "Flatten", "Dense")]
        self.assertEqual(xs, sorted(xs))
        self.assertGreater(xs[-1] - xs[0], 4.0)
        self.assertCleanErrors(self.program)
