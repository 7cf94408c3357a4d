# The script library of every script context. The context provides vmodule
# and the objects c_timeline, c_universe and c_kerasmanager; NumPy, TensorFlow
# and io are imported by the functions that use them, so running this file
# needs none of them.
#
# Scripts never change the universe themselves: every change is a task posted
# with c_timeline.Add, which the main thread runs.

#L1 API

_NUMPY_TYPES = {
    "UINT8": "uint8",
    "UINT16": "uint16",
    "UINT32": "uint32",
    "UINT64": "uint64",
    "INT8": "int8",
    "INT16": "int16",
    "INT32": "int32",
    "INT64": "int64",
    "FLOAT": "float32",
    "DOUBLE": "float64",
}

# The layer attributes a node form shows.
_LAYER_ATTRIBUTES = (
    "padding", "strides", "kernel_size", "pool_size", "axis", "epsilon", "momentum",
    "activation", "units", "target_shape", "rate", "filters", "dilation_rate",
)


def _first_word(form):
    return form.word[0] if len(form.word) else ""


def _tensors(tensors):
    return list(tensors) if isinstance(tensors, (list, tuple)) else [tensors]


def _dimensions(tensor):
    return [0 if size is None else int(size) for size in tensor.shape]


def add_to_universe(form):
    c_timeline.Add(lambda: c_universe.AddForm(form))


def np_to_form(array, name=""):
    tensor = vmodule.Form("tensor", name)
    shape = tensor.AddForm(vmodule.Form("shape"))
    shape.Resize(array.ndim)
    shape.value.Set([float(size) for size in array.shape])
    data = tensor.AddForm(vmodule.Form("data"))
    data.Resize(array.size)
    data.value.Set(array.reshape(-1).astype("float64").tolist())
    if name:
        tensor.AddForm(vmodule.Form("name", name))
    tensor.AddForm(vmodule.Form("type", array.dtype.name))
    return tensor


def form_to_np(form):
    import numpy as np
    type_word = form.GetSubformWord("type")
    # The program's tensors name their type as above; those np_to_form makes
    # carry NumPy's own name.
    type_name = _NUMPY_TYPES.get(type_word, type_word)
    if type_name not in _NUMPY_TYPES.values():
        raise TypeError("Unsupported numpy type")
    dtype = np.dtype(type_name)
    shape = [int(size) for size in form["shape"].value]
    values = np.array(list(form["data"].value), dtype="float64")
    # Integer types take the values truncated toward zero.
    return values.astype(dtype).reshape(shape)


def plot_to_form(plot, position=(0, 0, 0)):
    import io
    buffer = io.BytesIO()
    plot.savefig(buffer)
    return vmodule.BuildImage(buffer.getvalue(), list(position))


def keras_inference(model_form, inputs, model):
    import tensorflow as tf
    shape = list(model.input.type_spec.shape)
    shape[0] = inputs.shape[0]
    inputs = inputs.reshape(shape)
    layer_outputs = [layer.output for layer in model.layers]
    results = tf.keras.backend.function([model.input], layer_outputs)([inputs])

    graph = model_form["graph"]
    updates = []
    graph_inputs = graph["inputs"].GetAllSubForms()
    if graph_inputs:
        updates.append((graph_inputs[0], np_to_form(inputs)))
    nodes = graph["nodes"].GetAllSubForms()
    for layer, result in zip(model.layers, results):
        output_name = layer.output.name
        for node in nodes:
            if node.GetSubformWord("name") != layer.name:
                continue
            for output in node["outputs"].GetAllSubForms():
                if _first_word(output) == output_name:
                    updates.append((output, np_to_form(result, output_name)))
                    break
            break

    def apply():
        for target, tensor in updates:
            target.AddOrReplace(tensor)

    c_timeline.Add(apply)


def attribute_to_form(name, value):
    import types
    kind = type(value)
    form = vmodule.Form("attribute", kind.__name__.upper())
    form.AddForm(vmodule.Form("name", name))
    if kind is int:
        form.AddForm(vmodule.Form("int")).value[0] = value
        form.AddForm(vmodule.Form("type", "INT"))
    elif kind is float:
        form.AddForm(vmodule.Form("float")).value[0] = value
        form.AddForm(vmodule.Form("type", "FLOAT"))
    elif kind is str:
        form.AddForm(vmodule.Form("string", value))
        form.AddForm(vmodule.Form("type", "STRING"))
    elif kind is types.FunctionType:
        form.AddForm(vmodule.Form("activation", value.__name__))
        form.AddForm(vmodule.Form("type", "FUNCTION"))
    elif kind is tuple and value and type(value[0]) is int:
        form.AddForm(vmodule.Form("type", "INTS"))
        ints = form.AddForm(vmodule.Form("ints"))
        ints.Resize(len(value))
        ints.value.Set([float(item) for item in value])
    return form


def keras_to_form(model):
    graph = vmodule.Form("graph")
    graph.AddForm(vmodule.Form("name", model.name))
    nodes = graph.AddForm(vmodule.Form("nodes"))
    edges = graph.AddForm(vmodule.Form("edges"))

    inputs = vmodule.Form("inputs")
    for tensor in model.inputs:
        inputs.AddForm(vmodule.BuildInput(tensor.name, _dimensions(tensor), tensor.dtype.name))

    layer_outputs = []
    feature_maps = False
    for layer in model.layers:
        input_names = [tensor.name for tensor in _tensors(layer.input)]
        input_names += [weight.name for weight in layer.weights]
        output_tensors = _tensors(layer.output)
        layer_outputs += output_tensors
        layer_type = layer.__class__.__name__
        if layer_type == "Conv2D":
            feature_maps = True
        elif layer_type == "Flatten":
            feature_maps = False
        attributes = vmodule.Form("attributes")
        for name in dir(layer):
            if name in _LAYER_ATTRIBUTES:
                attributes.AddForm(attribute_to_form(name, getattr(layer, name)))
        nodes.AddForm(vmodule.BuildNode(layer.name, layer_type, input_names,
                                        [tensor.name for tensor in output_tensors],
                                        feature_maps, attributes, True))
        for node in layer.outbound_nodes:
            edge = vmodule.Form("edge")
            edge.AddForm(vmodule.Form("in", layer.name))
            edge.AddForm(vmodule.Form("out", node.outbound_layer.name))
            edges.AddForm(edge)

    outputs = vmodule.Form("outputs")
    for tensor in layer_outputs:
        outputs.AddForm(vmodule.BuildOutput(tensor.name, _dimensions(tensor), tensor.dtype.name))
    initializers = vmodule.Form("initializers")
    for weight in model.weights:
        initializers.AddForm(np_to_form(weight.numpy(), weight.name))

    model_form = vmodule.Form("model")
    model_form.AddForm(vmodule.BuildGraph(graph, inputs, outputs, initializers))
    model_form.AddForm(vmodule.Form("keras_model_tag"))
    return model_form


#L2 API

class Context:
    def run_inference(self, model_form, input_form, model_file):
        import tensorflow as tf
        model = tf.keras.models.load_model(model_file)
        keras_inference(model_form, form_to_np(input_form), model)

    def keras(self, model_file):
        import numpy as np
        import tensorflow as tf
        model = tf.keras.models.load_model(model_file)
        model_form = keras_to_form(model)
        try:
            try:
                shape = [1 if size is None else size for size in model.input.type_spec.shape]
            except TypeError:
                shape = model.input
            ones = np.ones(shape, dtype=model.input.dtype.as_numpy_dtype)
            keras_inference(model_form, ones, model)
        except Exception:
            print("Could not run inference")
        c_kerasmanager.StoreModel(model_form.uuid[0], model_file)
        return model_form

    def image(self, plot, position=(0, 0, 0)):
        return plot_to_form(plot, position)

    def update(self, form):
        add_to_universe(form)
