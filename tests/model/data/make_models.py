"""Writes the ONNX models the model tests and benchmarks read.

usage: make_models.py OUTPUT_FOLDER [--chain-nodes N] [--if-nodes N]

Every model is opset 17, IR version 8, unless it is broken on purpose.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]


def save(model, folder, name, check=True):
    model.ir_version = 8
    if check:
        onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name))


def tensor(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def chain(folder):
    """X[1,3] -> Add(C1) -> Mul(C2) -> Sigmoid -> Y: two intermediate outputs."""
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 3])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 3])
    nodes = [
        helper.make_node("Add", ["X", "C1"], ["sum"], name="add"),
        helper.make_node("Mul", ["sum", "C2"], ["product"], name="mul"),
        helper.make_node("Sigmoid", ["product"], ["Y"], name="sigmoid"),
    ]
    inits = [tensor("C1", np.array([[0.5, -1.0, 2.0]], np.float32)),
             tensor("C2", np.array([[2.0, 3.0, -0.5]], np.float32))]
    graph = helper.make_graph(nodes, "chain", [x], [y], inits)
    save(helper.make_model(graph, opset_imports=OPSET), folder, "chain.onnx")


def relu_chain(folder):
    """X[1,3] -> Relu "relu1" -> Mul(C) "scale" -> Sigmoid "squash" -> Y: the API's model."""
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 3])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 3])
    nodes = [
        helper.make_node("Relu", ["X"], ["r1"], name="relu1"),
        helper.make_node("Mul", ["r1", "C"], ["scaled"], name="scale"),
        helper.make_node("Sigmoid", ["scaled"], ["Y"], name="squash"),
    ]
    graph = helper.make_graph(nodes, "relu_chain", [x], [y],
                              [tensor("C", np.array([[2.0, -1.0, 0.5]], np.float32))])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "relu_chain.onnx")


def two_inputs(folder):
    """A[1,3] + B[1,3] -> Y."""
    a = helper.make_tensor_value_info("A", TensorProto.FLOAT, [1, 3])
    b = helper.make_tensor_value_info("B", TensorProto.FLOAT, [1, 3])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 3])
    graph = helper.make_graph([helper.make_node("Add", ["A", "B"], ["Y"], name="add")], "two_inputs", [a, b], [y])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "two_inputs.onnx")


def image_input(folder):
    """An image [1,3,224,224] averaged per channel, and its channels-last twin."""
    x = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 224, 224])
    y = helper.make_tensor_value_info("mean", TensorProto.FLOAT, [1, 3, 1, 1])
    node = helper.make_node("GlobalAveragePool", ["image"], ["mean"], name="pool")
    graph = helper.make_graph([node], "image_input", [x], [y])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "image_input.onnx")

    x = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 224, 224, 3])
    y = helper.make_tensor_value_info("mean", TensorProto.FLOAT, [1, 1, 1, 3])
    node = helper.make_node("ReduceMean", ["image"], ["mean"], name="pool", axes=[1, 2])
    graph = helper.make_graph([node], "image_input_nhwc", [x], [y])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "image_input_nhwc.onnx")


def scalar_input(folder):
    """A scalar X[] times 3 -> Y[]: an input without axes."""
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [])
    node = helper.make_node("Mul", ["X", "C"], ["Y"], name="triple")
    graph = helper.make_graph([node], "scalar_input", [x], [y],
                              [tensor("C", np.array(3.0, np.float32))])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "scalar_input.onnx")


def data_dependent_output(folder):
    """X[4] -> Compress(X > 0): an output whose length depends on the data, declared [2]."""
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [4])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [2])
    nodes = [helper.make_node("Greater", ["X", "zero"], ["positive"], name="greater"),
             helper.make_node("Compress", ["X", "positive"], ["Y"], name="compress", axis=0)]
    graph = helper.make_graph(nodes, "data_dependent_output", [x], [y],
                              [tensor("zero", np.array(0.0, np.float32))])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "data_dependent_output.onnx", check=False)


def two_outputs(folder):
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [2, 2])
    outs = [helper.make_tensor_value_info("A", TensorProto.FLOAT, [2, 2]),
            helper.make_tensor_value_info("B", TensorProto.FLOAT, [2, 2])]
    nodes = [helper.make_node("Relu", ["X"], ["A"], name="relu"),
             helper.make_node("Neg", ["X"], ["B"], name="neg")]
    graph = helper.make_graph(nodes, "two_outputs", [x], outs)
    save(helper.make_model(graph, opset_imports=OPSET), folder, "two_outputs.onnx")


def topk(folder):
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 5])
    outs = [helper.make_tensor_value_info("values", TensorProto.FLOAT, [1, 2]),
            helper.make_tensor_value_info("indices", TensorProto.INT64, [1, 2])]
    node = helper.make_node("TopK", ["X", "K"], ["values", "indices"], name="topk")
    graph = helper.make_graph([node], "topk", [x], outs, [tensor("K", np.array([2], np.int64))])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "topk.onnx")


def topk_hidden(folder):
    """TopK whose outputs z and a are both intermediate: exposure orders them a, z."""
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 5])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 2])
    nodes = [helper.make_node("TopK", ["X", "K"], ["z", "a"], name="topk"),
             helper.make_node("Identity", ["z"], ["Y"], name="copy")]
    graph = helper.make_graph(nodes, "topk_hidden", [x], [y], [tensor("K", np.array([2], np.int64))])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "topk_hidden.onnx")


def optional_input(folder):
    """Clip with its optional "min" left empty, and a graph output that is a graph input."""
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 3])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 3])
    passthrough = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 3])
    node = helper.make_node("Clip", ["X", "", "high"], ["Y"], name="clip")
    graph = helper.make_graph([node], "optional_input", [x], [y, passthrough],
                              [tensor("high", np.array(1.0, np.float32))])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "optional_input.onnx")


def sequence_output(folder):
    """A declared sequence output first, then a tensor output."""
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 3])
    seq = helper.make_tensor_sequence_value_info("S", TensorProto.FLOAT, None)
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 3])
    nodes = [helper.make_node("SequenceConstruct", ["X", "X"], ["S"], name="construct"),
             helper.make_node("Abs", ["X"], ["Y"], name="abs")]
    graph = helper.make_graph(nodes, "sequence_output", [x], [seq, y])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "sequence_output.onnx")


def legacy_initializer_input(folder):
    """An initializer also listed as a graph input, as older models do."""
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 3])
    w = helper.make_tensor_value_info("W", TensorProto.FLOAT, [1, 3])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 3])
    node = helper.make_node("Mul", ["X", "W"], ["Y"], name="scale")
    graph = helper.make_graph([node], "legacy", [x, w], [y],
                              [tensor("W", np.array([[1.0, 2.0, 3.0]], np.float32))])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "legacy_initializer_input.onnx")


def conv_chain(folder, size=32):
    """Conv -> Relu -> MaxPool -> Flatten -> Gemm over a 1x3xSxS image."""
    rng = np.random.default_rng(7)
    x = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, size, size])
    y = helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, 10])
    flat = 8 * (size // 2) * (size // 2)
    nodes = [
        helper.make_node("Conv", ["image", "conv_w", "conv_b"], ["conv"], name="conv",
                         kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["conv"], ["relu"], name="relu"),
        helper.make_node("MaxPool", ["relu"], ["pool"], name="pool", kernel_shape=[2, 2],
                         strides=[2, 2]),
        helper.make_node("Flatten", ["pool"], ["flat"], name="flatten"),
        helper.make_node("Gemm", ["flat", "fc_w", "fc_b"], ["scores"], name="fc", transB=1),
    ]
    inits = [tensor("conv_w", rng.standard_normal((8, 3, 3, 3)).astype(np.float32)),
             tensor("conv_b", rng.standard_normal(8).astype(np.float32)),
             tensor("fc_w", rng.standard_normal((10, flat)).astype(np.float32) * 0.01),
             tensor("fc_b", rng.standard_normal(10).astype(np.float32))]
    graph = helper.make_graph(nodes, "conv_chain", [x], [y], inits)
    name = "conv_chain.onnx" if size == 32 else "conv_chain_%d.onnx" % size
    save(helper.make_model(graph, opset_imports=OPSET), folder, name)


def conv_relu(folder):
    """A model whose last node leaves a convolution chain open."""
    x = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 1, 4, 4])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 1, 4, 4])
    nodes = [helper.make_node("Conv", ["image", "w"], ["conv"], name="conv", kernel_shape=[1, 1]),
             helper.make_node("Relu", ["conv"], ["Y"], name="relu")]
    graph = helper.make_graph(nodes, "conv_relu", [x], [y], [tensor("w", np.ones((1, 1, 1, 1), np.float32))])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "conv_relu.onnx")


def mlp(folder):
    """X[1,4] -> Gemm "fc1" (W1[3,4], transB) -> Relu "act" -> Gemm "fc2" (W2[3,2]) -> Y[1,2]."""
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 4])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 2])
    nodes = [
        helper.make_node("Gemm", ["X", "W1", "B1"], ["h"], name="fc1", transB=1),
        helper.make_node("Relu", ["h"], ["a"], name="act"),
        helper.make_node("Gemm", ["a", "W2", "B2"], ["Y"], name="fc2"),
    ]
    inits = [tensor("W1", np.arange(12, dtype=np.float32).reshape(3, 4) / 10),
             tensor("B1", np.array([0.1, 0.2, 0.3], np.float32)),
             tensor("W2", np.arange(6, dtype=np.float32).reshape(3, 2) - 2),
             tensor("B2", np.array([1.0, -1.0], np.float32))]
    graph = helper.make_graph(nodes, "mlp", [x], [y], inits)
    save(helper.make_model(graph, opset_imports=OPSET), folder, "mlp.onnx")


def if_subgraphs(folder):
    cond = helper.make_tensor_value_info("cond", TensorProto.BOOL, [])
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [2])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [2])
    then_out = helper.make_tensor_value_info("then_y", TensorProto.FLOAT, [2])
    else_out = helper.make_tensor_value_info("else_y", TensorProto.FLOAT, [2])
    then_graph = helper.make_graph([helper.make_node("Relu", ["X"], ["then_y"], name="then_relu")],
                                   "then_branch", [], [then_out])
    else_graph = helper.make_graph([helper.make_node("Neg", ["X"], ["else_y"], name="else_neg")],
                                   "else_branch", [], [else_out])
    node = helper.make_node("If", ["cond"], ["Y"], name="choose", then_branch=then_graph,
                            else_branch=else_graph)
    graph = helper.make_graph([node], "if_subgraphs", [cond, x], [y])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "if_subgraphs.onnx")


EVERY_TYPE = [("FLOAT", TensorProto.FLOAT), ("UINT8", TensorProto.UINT8), ("INT8", TensorProto.INT8),
              ("UINT16", TensorProto.UINT16), ("INT16", TensorProto.INT16),
              ("INT32", TensorProto.INT32), ("INT64", TensorProto.INT64),
              ("STRING", TensorProto.STRING), ("BOOL", TensorProto.BOOL),
              ("FLOAT16", TensorProto.FLOAT16), ("DOUBLE", TensorProto.DOUBLE),
              ("UINT32", TensorProto.UINT32), ("UINT64", TensorProto.UINT64),
              ("BFLOAT16", TensorProto.BFLOAT16)]


def every_type(folder):
    """One input per element type, each passed through Identity to an output."""
    inputs, outputs, nodes = [], [], []
    for word, code in EVERY_TYPE:
        inputs.append(helper.make_tensor_value_info("in_" + word, code, [2, 3]))
        outputs.append(helper.make_tensor_value_info("out_" + word, code, [2, 3]))
        nodes.append(helper.make_node("Identity", ["in_" + word], ["out_" + word], name="id_" + word))
    graph = helper.make_graph(nodes, "every_type", inputs, outputs)
    save(helper.make_model(graph, opset_imports=OPSET), folder, "every_type.onnx")


def free_dims(folder):
    """Symbolic, digit-only, mixed, overflowing and missing dimensions."""
    batch = helper.make_tensor_value_info("batch", TensorProto.FLOAT, ["N", 3, 224, 224])
    digits = helper.make_tensor_value_info("digits", TensorProto.FLOAT, ["8", "8a"])
    huge = helper.make_tensor_value_info("huge", TensorProto.FLOAT, ["99999999999", 2])
    unset = helper.make_tensor_value_info("unset", TensorProto.FLOAT, [None])
    nodes = [helper.make_node("Relu", [n], [n + "_out"], name="relu_" + n)
             for n in ("batch", "digits", "huge", "unset")]
    outs = [helper.make_tensor_value_info(n + "_out", TensorProto.FLOAT, [])
            for n in ("batch", "digits", "huge", "unset")]
    for out in outs:
        out.type.tensor_type.ClearField("shape")
    graph = helper.make_graph(nodes, "free_dims", [batch, digits, huge, unset], outs)
    save(helper.make_model(graph, opset_imports=OPSET), folder, "free_dims.onnx", check=False)


def metadata_attributes(folder):
    """Metadata, two operator sets and a node holding attributes of every kind."""
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1])
    sub = helper.make_graph([helper.make_node("Identity", ["a"], ["b"])], "sub",
                            [helper.make_tensor_value_info("a", TensorProto.FLOAT, [1])],
                            [helper.make_tensor_value_info("b", TensorProto.FLOAT, [1])])
    node = helper.make_node(
        "Custom", ["X"], ["Y"], name="", domain="veltra.test",
        a_float=1.5, a_int=-5, a_string="text", a_tensor=tensor("t", np.array([1, 2], np.int32)),
        a_graph=sub, a_floats=[0.5, 0.25], a_ints=[1, 1, 2, 2], a_strings=["p", "q"],
        a_tensors=[tensor("u", np.array([3.0], np.float32))], a_graphs=[sub, sub])
    empty = node.attribute.add()
    empty.name = "empty_floats"
    empty.type = onnx.AttributeProto.FLOATS
    graph = helper.make_graph([node], "metadata_attributes", [x], [y],
                              [tensor("scalar", np.array(4.0, np.float32))], doc_string="graph doc")
    model = helper.make_model(graph, producer_name="veltra tests", producer_version="1.0",
                              doc_string="model doc", domain="test.domain", model_version=3,
                              opset_imports=OPSET + [helper.make_opsetid("veltra.test", 1)])
    helper.set_model_props(model, {"author": "tests", "license": "none"})
    model.metadata_props.add().key = "no_value"
    save(model, folder, "metadata_attributes.onnx", check=False)


def broken(folder):
    open(os.path.join(folder, "empty.onnx"), "wb").close()
    with open(os.path.join(folder, "chain.onnx"), "rb") as whole:
        data = whole.read()
    with open(os.path.join(folder, "truncated.onnx"), "wb") as part:
        part.write(data[: len(data) // 2])
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 3])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 3])
    graph = helper.make_graph([helper.make_node("NoSuchOperator", ["X"], ["Y"], name="mystery")],
                              "unknown_op", [x], [y])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "unknown_op.onnx", check=False)


def long_chain(folder, count):
    """X -> Relu/Neg/Abs ... (count nodes) -> Y, for the benchmarks."""
    ops = ["Relu", "Neg", "Abs", "Sigmoid"]
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 16])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 16])
    nodes = []
    for i in range(count):
        source = "X" if i == 0 else "t%d" % (i - 1)
        target = "Y" if i == count - 1 else "t%d" % i
        nodes.append(helper.make_node(ops[i % len(ops)], [source], [target], name="n%d" % i))
    graph = helper.make_graph(nodes, "chain_%d" % count, [x], [y])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "chain_%d.onnx" % count)


def long_if(folder, count):
    """X -> a chain, an "If" whose two branches are chains of their own, a chain -> Y: count
    nodes in all, a tenth of them in each branch, for the benchmarks."""
    ops = ["Relu", "Neg", "Abs", "Sigmoid"]
    branch = max(1, count // 10)
    outer = max(2, count - 1 - 2 * branch)
    before = outer // 2
    cond = helper.make_tensor_value_info("cond", TensorProto.BOOL, [])
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, 16])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, 16])

    def link(prefix, source, target, length, offset=0):
        nodes = []
        for i in range(length):
            src = source if i == 0 else "%s%d" % (prefix, i - 1)
            dst = target if i == length - 1 else "%s%d" % (prefix, i)
            nodes.append(helper.make_node(ops[(i + offset) % len(ops)], [src], [dst],
                                          name="%s_n%d" % (prefix, i)))
        return nodes

    def body(name):
        out = helper.make_tensor_value_info(name + "_y", TensorProto.FLOAT, [1, 16])
        return helper.make_graph(link(name, "a%d" % (before - 1), name + "_y", branch, 1),
                                 name, [], [out])

    nodes = link("a", "X", "a%d" % (before - 1), before)
    nodes.append(helper.make_node("If", ["cond"], ["chosen"], name="choose",
                                  then_branch=body("then"), else_branch=body("else")))
    nodes += link("b", "chosen", "Y", outer - before, 2)
    graph = helper.make_graph(nodes, "if_%d" % count, [cond, x], [y])
    save(helper.make_model(graph, opset_imports=OPSET), folder, "if_%d.onnx" % count)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    if "--chain-nodes" in sys.argv:
        long_chain(folder, int(sys.argv[sys.argv.index("--chain-nodes") + 1]))
        if "--if-nodes" in sys.argv:
            long_if(folder, int(sys.argv[sys.argv.index("--if-nodes") + 1]))
        conv_chain(folder, size=64)
        return
    chain(folder)
    relu_chain(folder)
    two_inputs(folder)
    image_input(folder)
    scalar_input(folder)
    data_dependent_output(folder)
    two_outputs(folder)
    topk(folder)
    topk_hidden(folder)
    optional_input(folder)
    sequence_output(folder)
    legacy_initializer_input(folder)
    conv_chain(folder)
    conv_relu(folder)
    mlp(folder)
    if_subgraphs(folder)
    every_type(folder)
    free_dims(folder)
    metadata_attributes(folder)
    broken(folder)


if __name__ == "__main__":
    main()
