"""A model sent to the program by a Python client, run on the client's array, and shown as
layers of neurons by the keys a user presses (xdotool under Xvfb); the API's form queries read
back what the views built."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

import test_veltra_program as program_test
from test_veltra_program import ProgramCase, wait_for
from veltra_client import RETURN, Client, form_query, npy_bytes, vobj_pb2

MAKE_MODEL = """
import sys
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 4])
y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 2])
nodes = [helper.make_node("Gemm", ["X", "W1", "B1"], ["h"], name="fc1", transB=1),
         helper.make_node("Relu", ["h"], ["a"], name="act"),
         helper.make_node("Gemm", ["a", "W2", "B2"], ["Y"], name="fc2")]
inits = [numpy_helper.from_array(np.arange(20, dtype=np.float32).reshape(5, 4) / 10, "W1"),
         numpy_helper.from_array(np.zeros(5, np.float32), "B1"),
         numpy_helper.from_array(np.ones((5, 2), np.float32), "W2"),
         numpy_helper.from_array(np.array([1.0, -1.0], np.float32), "B2")]
model = helper.make_model(helper.make_graph(nodes, "mlp", [x], [y], inits),
                          opset_imports=[helper.make_opsetid("", 17)])
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, sys.argv[1])
"""


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True,
                   env=dict(os.environ, DISPLAY=program_test._display[1]))


def setUpModule():
    program_test.setUpModule()


def tearDownModule():
    program_test.tearDownModule()


class ModelAsNeurons(ProgramCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="veltra-models-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.model_path = os.path.join(folder, "mlp.onnx")
        subprocess.run([sys.executable, "-c", MAKE_MODEL, self.model_path], check=True)
        self.socket = os.path.join(folder, "api.ipc")
        self.program = self.start(["--socket", self.socket])
        self.window = self.program.window()
        self.assertIsNotNone(self.window)
        self.assertTrue(wait_for(lambda: os.path.exists(self.socket), 30))
        xdotool("windowfocus", "--sync", self.window)
        time.sleep(1.5)  # the fade-in and the first frames
        self.client = Client("ipc://" + self.socket, timeout_ms=20000)
        self.addCleanup(self.client.close)
        self.next_id = 100

    def query(self, path, subforms=False):
        self.next_id += 1
        reply = self.client.request(form_query(self.next_id, path, subforms))
        return reply if reply.opcode == RETURN else None

    def values(self, path):
        reply = self.query(path)
        return list(reply.form.values) if reply is not None else None

    def key(self, keys):
        xdotool("key", keys)
        time.sleep(0.3)

    def test_alt_c_shows_every_layer_as_neurons_and_alt_b_puts_the_outputs_on_them(self):
        x = np.array([[1.0, -2.0, 0.5, 3.0]], np.float32)
        message = vobj_pb2.Vobj(id=1, type="Onnx")
        message.onnx.onnx_filepath = self.model_path
        message.onnx.np_bytes = npy_bytes(x)
        self.assertEqual(self.client.request(message).id, 1)
        hidden = np.maximum(x @ (np.arange(20, dtype=np.float32).reshape(5, 4) / 10).T, 0)
        np.testing.assert_allclose(self.values("output=a.tensor.data"), hidden.ravel(), rtol=1e-6)
        self.assertIsNone(self.query("layer_data"))

        # Alt+C: a layer per node, whose neurons the next frames lay out one above the other.
        self.key("alt+c")
        rows = wait_for(lambda: (lambda y: y if y and len(y) == 5 else None)(
            self.values("node=Gemm.visualization.layer_data.vertex.position.y")), 10, step=0.1)
        self.assertIsNotNone(rows, "the first Gemm's five neurons (transB: the weights' rows)")
        np.testing.assert_allclose(rows, [0.0, 0.08, 0.16, 0.24, 0.32], atol=1e-5)
        self.assertEqual(self.values("node=Relu.visualization.layer_data.layer_shape.rows"), [5.0])

        # Alt+B: the latest outputs on every node's neurons.
        self.key("alt+b")
        outputs = wait_for(lambda: (lambda v: v if v and len(v) == 5 else None)(
            self.values("node=Relu.visualization.layer_data.vertex.output")), 10, step=0.1)
        np.testing.assert_allclose(outputs, hidden.ravel(), rtol=1e-6)
        self.assertCleanErrors(self.program)
