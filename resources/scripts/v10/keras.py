# Loads the Keras model of "model_file" and adds its model form to the universe.
import os

os.environ["TF_KERAS"] = "1"
context = Context()
context.update(context.keras(model_file))
