"""A model sent to the program by a Python client, run on the client's array, and shown as
layers of neurons by the keys a user presses (xdotool under Xvfb); the API's form queries read
back what the views built."""

import os
import subprocess
import sys

import numpy as np

import test_veltra_program as program_test
from test_veltra_program import ClientAtTheWindow, wait_for
from veltra_client import npy_bytes, vobj_pb2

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


def setUpModule():
    program_test.setUpModule()


def tearDownModule():
    program_test.tearDownModule()


class ModelAsNeurons(ClientAtTheWindow):
    def setUp(self):
        super().setUp()
        self.model_path = os.path.join(self.folder, "mlp.onnx")
        subprocess.run([sys.executable, "-c", MAKE_MODEL, self.model_path], check=True)

    def values(self, path):
        reply = self.query(path)
        return list(reply.form.values) if reply is not None else None

    def eventually_values(self, path, count):
        """The values at the path once there are that many of them (None after 10 seconds)."""
        return wait_for(lambda: (lambda v: v if v and len(v) == count else None)(self.values(path)), 10,
                        step=0.1)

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
        rows = self.eventually_values("node=Gemm.visualization.layer_data.vertex.position.y", 5)
        self.assertIsNotNone(rows, "the first Gemm's five neurons (transB: the weights' rows)")
        np.testing.assert_allclose(rows, [0.0, 0.08, 0.16, 0.24, 0.32], atol=1e-5)
        self.assertEqual(self.values("node=Relu.visualization.layer_data.layer_shape.rows"), [5.0])

        # Alt+B: the latest outputs on every node's neurons.
        self.key("alt+b")
        outputs = self.eventually_values("node=Relu.visualization.layer_data.vertex.output", 5)
        np.testing.assert_allclose(outputs, hidden.ravel(), rtol=1e-6)
        self.assertCleanErrors(self.program)
