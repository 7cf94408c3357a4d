"""Models sent by a Python client: loaded, run on the client's arrays and queried."""

import io
import os
import unittest

import numpy as np

from test_api_harness import HarnessCase
from veltra_client import RETURN, form_query, vobj_pb2

FIXTURES = os.environ.get("VELTRA_MODEL_FIXTURES", "")


def npy(array):
    buffer = io.BytesIO()
    np.save(buffer, np.asarray(array, np.float32))
    return buffer.getvalue()


def model(id, path=None, array=None, arrays=None):
    message = vobj_pb2.Vobj(id=id, type="Onnx")
    message.onnx.SetInParent()
    if path:
        message.onnx.onnx_filepath = os.path.join(FIXTURES, path)
    if array is not None:
        message.onnx.np_bytes = npy(array)
    for key, value in (arrays or {}).items():
        message.onnx.dict_inputs.key.append(key)
        message.onnx.dict_inputs.np_array.add().np_array.append(npy(value))
    return message


class Models(HarnessCase):
    def send(self, message):
        self.assertEqual(self.client.request(message).id, message.id)

    def query(self, path, subforms=False):
        reply = self.client.request(form_query(900, path, subforms))
        self.assertEqual(reply.opcode, RETURN, path)
        return reply.form

    def values(self, path):
        return np.array(self.query(path).values, np.float32)

    def test_a_model_runs_on_the_clients_array_and_every_output_is_queryable(self):
        x = np.array([[-1.5, 2.0, 0.25]], np.float32)
        self.send(model(1, "relu_chain.onnx", x))

        # A query is answered after the model job of the request before it.
        relu1 = np.maximum(x, 0)
        scaled = relu1 * np.array([[2.0, -1.0, 0.5]], np.float32)
        np.testing.assert_allclose(self.values("node=Relu.output=r1.tensor.data"), relu1.ravel())
        np.testing.assert_allclose(self.values("output=scaled.tensor.data"), scaled.ravel())
        np.testing.assert_allclose(self.values("output=Y.tensor.data"), (1 / (1 + np.exp(-scaled))).ravel(),
                                   rtol=1e-6)
        errors = self.harness.errors()
        self.assertIn("[U002] Load model input from a numpy data buffer:", errors)
        self.assertIn("[C001] Inference Results: [Actual #outputs] = 3 <> 3 = [Expected #outputs]", errors)

        # Only a .npy of shape [3], ten times: the model runs on each and its
        # user input node keeps one output button.
        for round in range(10):
            self.send(model(1, array=[3.0, -1.0, float(round)]))
        np.testing.assert_allclose(self.values("output=r1.tensor.data"), [3.0, 0.0, 9.0])
        self.assertEqual(list(self.values("node=UserInput.output.tensor.shape")), [1, 3])
        buttons = self.query("node=UserInput.buttons", subforms=True)
        tagged = [b for b in buttons.subforms if any(s.type == "user_input_output_button" for s in b.subforms)]
        self.assertEqual(len(tagged), 1)
        self.assertEqual(len(buttons.subforms), 2)  # and the load button

    def test_three_arrays_for_two_inputs_are_reported_and_the_model_stays(self):
        self.send(model(2, "two_inputs.onnx"))
        self.send(model(2, arrays={"a": [[1, 2, 3]], "b": [[4, 5, 6]], "c": [[7, 8, 9]]}))
        self.assertEqual(list(self.query("node=Add").words), ["Add"])
        self.assertIn("Number of inputs to the model: 3", self.harness.errors())

        # Two arrays bind by position and run.
        self.send(model(2, arrays={"a": [[1, 2, 3]], "b": [[10, 20, 30]]}))
        np.testing.assert_allclose(self.values("output=Y.tensor.data"), [11, 22, 33])

    def test_an_image_array_is_fitted_to_the_models_picture_size(self):
        picture = np.zeros((1, 3, 100, 150), np.float32)
        picture[0, 0] = 0.75
        picture[0, 1] = np.linspace(0, 1, 150, dtype=np.float32)[None, :]
        self.send(model(3, "image_input.onnx", picture))
        self.assertEqual(list(self.values("node=image.tensor.shape")), [1, 3, 224, 224])
        means = self.values("output=mean.tensor.data")
        np.testing.assert_allclose(means, [0.75, 0.5, 0.0], atol=5e-3)


if __name__ == "__main__":
    unittest.main()
