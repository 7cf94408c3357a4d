"""The example scenes of the Snapshots menu, made at build time.

Each snapshot is a file of recorded API messages (a "Snapshot" of "Vobj" messages, ".vltx"), as a
Python client would have sent them: models made here with onnx and seeded random weights (no
downloaded weights), pictures, a mesh and a point cloud computed here. The mesh and the point
cloud are files beside the snapshots that their messages name relative to the resources folder,
the folder the program runs in.

    make_snapshots.py OUT_DIR PROTO_PYTHON_DIR
"""

import io
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FOLDER = "snapshots"


def npy(array):
    buffer = io.BytesIO()
    np.save(buffer, array)
    return buffer.getvalue()


def model_bytes(nodes, inputs, outputs, weights, name):
    graph = helper.make_graph(nodes, name, inputs, outputs,
                              [numpy_helper.from_array(w, n) for n, w in weights.items()])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="veltra-snapshots")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model.SerializeToString()


def convnet():
    """A digit-sized convolutional network: two convolutions, pooling and a classifier."""
    rng = np.random.default_rng(7)
    w = {
        "conv1.w": rng.normal(0, 0.3, (8, 1, 3, 3)).astype(np.float32),
        "conv1.b": np.zeros(8, np.float32),
        "conv2.w": rng.normal(0, 0.15, (16, 8, 3, 3)).astype(np.float32),
        "conv2.b": np.zeros(16, np.float32),
        "fc.w": rng.normal(0, 0.05, (10, 16 * 7 * 7)).astype(np.float32),
        "fc.b": np.zeros(10, np.float32),
    }
    nodes = [
        helper.make_node("Conv", ["image", "conv1.w", "conv1.b"], ["c1"], name="conv1", pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["c1"], ["r1"], name="relu1"),
        helper.make_node("MaxPool", ["r1"], ["p1"], name="pool1", kernel_shape=[2, 2], strides=[2, 2]),
        helper.make_node("Conv", ["p1", "conv2.w", "conv2.b"], ["c2"], name="conv2", pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["c2"], ["r2"], name="relu2"),
        helper.make_node("MaxPool", ["r2"], ["p2"], name="pool2", kernel_shape=[2, 2], strides=[2, 2]),
        helper.make_node("Flatten", ["p2"], ["flat"], name="flatten"),
        helper.make_node("Gemm", ["flat", "fc.w", "fc.b"], ["logits"], name="classifier", transB=1),
        helper.make_node("Softmax", ["logits"], ["scores"], name="softmax", axis=1),
    ]
    image = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 1, 28, 28])
    scores = helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, 10])
    # A ring drawn on the input, so that the feature maps show something.
    y, x = np.mgrid[0:28, 0:28]
    ring = np.exp(-((np.hypot(x - 14, y - 14) - 8) ** 2) / 4).astype(np.float32)
    return model_bytes(nodes, [image], [scores], w, "convnet"), ring.reshape(1, 1, 28, 28)


def dense():
    """A small classifier of dense layers."""
    rng = np.random.default_rng(11)
    w = {
        "hidden.w": rng.normal(0, 0.3, (16, 8)).astype(np.float32),
        "hidden.b": rng.normal(0, 0.1, 16).astype(np.float32),
        "out.w": rng.normal(0, 0.3, (4, 16)).astype(np.float32),
        "out.b": np.zeros(4, np.float32),
    }
    nodes = [
        helper.make_node("Gemm", ["features", "hidden.w", "hidden.b"], ["h"], name="hidden", transB=1),
        helper.make_node("Relu", ["h"], ["a"], name="relu"),
        helper.make_node("Gemm", ["a", "out.w", "out.b"], ["logits"], name="output", transB=1),
        helper.make_node("Softmax", ["logits"], ["scores"], name="softmax", axis=1),
    ]
    features = helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, 8])
    scores = helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, 4])
    x = np.linspace(-1, 1, 8, dtype=np.float32).reshape(1, 8)
    return model_bytes(nodes, [features], [scores], w, "dense"), x


def torus_obj(path, major=1.0, minor=0.35, around=48, across=24):
    with open(path, "w") as out:
        out.write("# a torus made for the example snapshot\no torus\n")
        for i in range(around):
            u = 2 * math.pi * i / around
            for j in range(across):
                v = 2 * math.pi * j / across
                r = major + minor * math.cos(v)
                out.write(f"v {r * math.cos(u):.5f} {minor * math.sin(v):.5f} {r * math.sin(u):.5f}\n")
        for i in range(around):
            for j in range(across):
                a = i * across + j + 1
                b = ((i + 1) % around) * across + j + 1
                c = ((i + 1) % around) * across + (j + 1) % across + 1
                d = i * across + (j + 1) % across + 1
                out.write(f"f {a} {b} {c} {d}\n")


def spiral_ply(path, count=4000):
    t = np.linspace(0, 8 * math.pi, count)
    rng = np.random.default_rng(3)
    x = np.cos(t) * (1 + t / 10) + rng.normal(0, 0.05, count)
    y = t / 8 - math.pi / 2
    z = np.sin(t) * (1 + t / 10) + rng.normal(0, 0.05, count)
    colour = (np.stack([np.sin(t / 8), np.cos(t / 5), 1 - t / t.max()], 1) * 0.5 + 0.5) * 255
    with open(path, "w") as out:
        out.write(f"ply\nformat ascii 1.0\nelement vertex {count}\nproperty float x\nproperty float y\n"
                  "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                  "end_header\n")
        for p in zip(x, y, z, colour.astype(int)):
            out.write(f"{p[0]:.4f} {p[1]:.4f} {p[2]:.4f} {p[3][0]} {p[3][1]} {p[3][2]}\n")


def pictures():
    y, x = np.mgrid[0:128, 0:128] / 127.0
    gradient = np.stack([x, y, 1 - x], -1).astype(np.float32)
    rings = 0.5 + 0.5 * np.cos(np.hypot(x - 0.5, y - 0.5) * 40)
    checker = ((np.floor(x * 8) + np.floor(y * 8)) % 2).astype(np.float32)
    return [gradient, np.stack([rings, rings * 0.6, 1 - rings], -1).astype(np.float32),
            np.stack([checker, checker, checker], -1)]


def main():
    out_dir, proto_dir = sys.argv[1], sys.argv[2]
    sys.path.insert(0, proto_dir)
    from veltra.proto import snapshot_pb2, vobj_pb2

    os.makedirs(out_dir, exist_ok=True)

    def text(id, words):
        message = vobj_pb2.Vobj(id=id, type="Text")
        message.text.str_text = words
        return message

    def model(id, onnx_bytes, array):
        message = vobj_pb2.Vobj(id=id, type="Onnx")
        message.onnx.onnx_bytes = onnx_bytes
        message.onnx.np_bytes = npy(array)
        return message

    def write(name, messages):
        snapshot = snapshot_pb2.Snapshot()
        snapshot.vobj_pack.extend(messages)
        with open(os.path.join(out_dir, name), "wb") as out:
            out.write(snapshot.SerializeToString())

    net, ring = convnet()
    write("convnet.vltx", [model(1, net, ring)])
    mlp, features = dense()
    write("dense.vltx", [model(1, mlp, features)])

    torus_obj(os.path.join(out_dir, "torus.obj"))
    spiral_ply(os.path.join(out_dir, "spiral.ply"))
    messages = []
    for i, picture in enumerate(pictures()):
        message = vobj_pb2.Vobj(id=10 + i, type="Image")
        message.image.np_array.append(npy(picture))
        message.transformation["position"].x = -7.0 + 5.0 * i
        message.transformation["position"].y = 1.5
        messages.append(message)
    mesh = vobj_pb2.Vobj(id=20, type="Mesh")
    mesh.filepath.append(f"{FOLDER}/torus.obj")
    mesh.transformation["position"].x = -3.0
    mesh.transformation["position"].y = -3.0
    # A colour of its own, so that the surface reads under any light.
    mesh.mesh.highlight.x, mesh.mesh.highlight.y, mesh.mesh.highlight.z, mesh.mesh.highlight.w = 0.35, 0.6, 0.95, 1
    messages.append(mesh)
    cloud = vobj_pb2.Vobj(id=21, type="PointCloud")
    cloud.filepath.append(f"{FOLDER}/spiral.ply")
    cloud.transformation["position"].x = 3.5
    cloud.transformation["position"].y = -3.0
    messages.append(cloud)
    write("data.vltx", messages)


if __name__ == "__main__":
    main()
