// Tensors for a model's external inputs. When a model's forms are built every
// external input gets a mock tensor of its declared shape (free dimensions
// fixed) so that the model can run before the user supplies data.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Form;

class ONNXInput {
 public:
  // Adds "outputs" > "output" > "tensor" (named after the input) under the
  // input's form; `index` is the input's position among the external inputs.
  // An input without "tensor_shape" or "tensor_type" gets nothing.
  static void BuildMockInputs(std::shared_ptr<Form> input, int index);
  // Fills the "shape" and "data" under `tensor` from the dimension forms;
  // `ones` asks for the alternating 0/1 content.
  static void GetOneTestInput(std::shared_ptr<Form> tensor, std::string type,
                              std::vector<std::shared_ptr<Form>> dims, unsigned long index, bool ones);
  // `n` elements 0, 1, 0, 1 … (words "0", "1" … for "STRING"; zeros for
  // half-precision and unknown types).
  static void convertOnesToDataForm(std::shared_ptr<Form> data, std::string type, unsigned long n);
};
