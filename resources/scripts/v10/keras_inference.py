# Runs the Keras model of "model_file" on "input_form" and writes every layer's
# output into the node forms of "model_form".
Context().run_inference(model_form, input_form, model_file)
