// Keras models (".h5" files), loaded and run by TensorFlow inside the embedded
// Python. Each call checks its input, sends its usage event, checks (and,
// when the settings allow it, installs) TensorFlow on a worker thread, and
// then runs an embedded script on the main thread as a Timeline task. Both
// return at once.
#pragma once

#include <memory>
#include <string>

class CoreUI;
class Form;

namespace vlt {

// Loads the model of the file; the model form is added to the universe in a
// later drain of the Timeline. Only the extension ".h5" (exactly) is taken.
void LoadKerasModel(CoreUI& core, std::string path);

// Asks for an input file (NumPy, tensor record or image) and runs the Keras model of the
// form on it; the node outputs are replaced in a later drain.
void LoadKerasInputs(CoreUI& core, std::shared_ptr<Form> model);

}  // namespace vlt
