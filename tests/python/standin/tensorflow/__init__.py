"""A stand-in for TensorFlow, made by the tests (the real package cannot be
installed here). It offers the few calls the embedded Keras scripts make:
tf.keras.models.load_model and tf.keras.backend.function, with models, layers,
tensors and weights shaped like Keras' own. Models are read from a JSON
description in the ".h5" file and computed with NumPy.

    {"name": "...", "input": {"name": "...", "shape": [null, 6, 6, 1], "dtype": "float32"},
     "layers": [{"class": "Conv2D", "name": "conv2d", "filters": 2, "kernel_size": [3, 3]}, ...]}

A file holding {"weights_only": true} fails as a weights-only file does.
"""
import json
import types

import numpy as np

__version__ = "2.15.1"


class DType:
    def __init__(self, name):
        self.name = name
        self.as_numpy_dtype = np.dtype(name).type


class TensorSpec:
    def __init__(self, shape):
        self.shape = tuple(shape)


class KerasTensor:
    def __init__(self, name, shape, dtype, layer=None):
        self.name = name
        self.shape = tuple(shape)
        self.dtype = dtype
        self.type_spec = TensorSpec(shape)
        self._layer = layer


class Variable:
    def __init__(self, name, value):
        self.name = name
        self._value = value

    def numpy(self):
        return self._value


class Node:
    def __init__(self, outbound_layer):
        self.outbound_layer = outbound_layer


def linear(x):
    return x


def relu(x):
    return np.maximum(x, 0)


def softmax(x):
    e = np.exp(x - x.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


_ACTIVATIONS = {"linear": linear, "relu": relu, "softmax": softmax}


class Layer:
    op = "Identity"

    def __init__(self, config):
        self.name = config["name"]
        self.input = None
        self.output = None
        self.outbound_nodes = []
        self.weights = []
        self.use_bias = True
        self.data_format = "channels_last"

    def connect(self, tensor, rng):
        self.input = tensor
        self.make_weights(tensor.shape, rng)
        shape = self.output_shape(tensor.shape)
        self.output = KerasTensor(self.name + "/" + self.op + ":0", shape, tensor.dtype, self)
        return self.output

    def make_weights(self, shape, rng):
        pass

    def output_shape(self, shape):
        return shape

    def weight(self, name, shape, rng):
        value = rng.uniform(-0.5, 0.5, size=shape).astype(np.float32)
        self.weights.append(Variable(self.name + "/" + name + ":0", value))
        return value


class Conv2D(Layer):
    op = "BiasAdd"

    def __init__(self, config):
        super().__init__(config)
        self.filters = int(config["filters"])
        self.kernel_size = tuple(config["kernel_size"])
        self.strides = tuple(config.get("strides", (1, 1)))
        self.padding = "valid"
        self.dilation_rate = (1, 1)
        self.activation = _ACTIVATIONS[config.get("activation", "linear")]

    def make_weights(self, shape, rng):
        self.kernel = self.weight("kernel", self.kernel_size + (shape[-1], self.filters), rng)
        self.bias = self.weight("bias", (self.filters,), rng)

    def output_shape(self, shape):
        rows = (shape[1] - self.kernel_size[0]) // self.strides[0] + 1
        cols = (shape[2] - self.kernel_size[1]) // self.strides[1] + 1
        return (shape[0], rows, cols, self.filters)

    def call(self, x):
        kh, kw = self.kernel_size
        sh, sw = self.strides
        _, rows, cols, _ = self.output_shape(x.shape)
        out = np.zeros((x.shape[0], rows, cols, self.filters), dtype=np.float32)
        for i in range(rows):
            for j in range(cols):
                patch = x[:, i * sh:i * sh + kh, j * sw:j * sw + kw, :]
                out[:, i, j, :] = np.tensordot(patch, self.kernel, axes=([1, 2, 3], [0, 1, 2]))
        return self.activation(out + self.bias)


class ReLU(Layer):
    op = "Relu"

    def __init__(self, config):
        super().__init__(config)
        self.negative_slope = 0.0

    def call(self, x):
        return relu(x)


class MaxPooling2D(Layer):
    op = "MaxPool"

    def __init__(self, config):
        super().__init__(config)
        self.pool_size = tuple(config.get("pool_size", (2, 2)))
        self.strides = self.pool_size
        self.padding = "valid"

    def output_shape(self, shape):
        return (shape[0], shape[1] // self.pool_size[0], shape[2] // self.pool_size[1], shape[3])

    def call(self, x):
        ph, pw = self.pool_size
        _, rows, cols, _ = self.output_shape(x.shape)
        x = x[:, :rows * ph, :cols * pw, :]
        return x.reshape(x.shape[0], rows, ph, cols, pw, x.shape[3]).max(axis=(2, 4))


class Flatten(Layer):
    op = "Reshape"

    def output_shape(self, shape):
        return (shape[0], int(np.prod(shape[1:])))

    def call(self, x):
        return x.reshape(x.shape[0], -1)


class Dense(Layer):
    def __init__(self, config):
        super().__init__(config)
        self.units = int(config["units"])
        self.activation = _ACTIVATIONS[config.get("activation", "linear")]
        self.op = self.activation.__name__.capitalize()

    def make_weights(self, shape, rng):
        self.kernel = self.weight("kernel", (shape[-1], self.units), rng)
        self.bias = self.weight("bias", (self.units,), rng)

    def output_shape(self, shape):
        return (shape[0], self.units)

    def call(self, x):
        return self.activation(x @ self.kernel + self.bias)


_LAYERS = {kind.__name__: kind for kind in (Conv2D, ReLU, MaxPooling2D, Flatten, Dense)}


class Model:
    def __init__(self, config):
        if config.get("weights_only"):
            raise ValueError("No model found in config file.")
        self.name = config["name"]
        spec = config["input"]
        self.input = KerasTensor(spec["name"], [None] + list(spec["shape"][1:]), DType(spec["dtype"]))
        self.inputs = [self.input]
        rng = np.random.default_rng(7)
        tensor = self.input
        self.layers = []
        for layer_config in config["layers"]:
            layer = _LAYERS[layer_config["class"]](layer_config)
            if self.layers:
                self.layers[-1].outbound_nodes.append(Node(layer))
            tensor = layer.connect(tensor, rng)
            self.layers.append(layer)
        self.weights = [weight for layer in self.layers for weight in layer.weights]


def _load_model(path):
    with open(path) as file:
        return Model(json.load(file))


def _function(inputs, outputs):
    def evaluate(feeds):
        values = {id(tensor): np.asarray(feed, dtype=np.float32) for tensor, feed in zip(inputs, feeds)}

        def value(tensor):
            if id(tensor) not in values:
                layer = tensor._layer
                values[id(tensor)] = layer.call(value(layer.input))
            return values[id(tensor)]

        return [value(tensor) for tensor in outputs]

    return evaluate


keras = types.SimpleNamespace(
    models=types.SimpleNamespace(load_model=_load_model),
    backend=types.SimpleNamespace(function=_function),
)
