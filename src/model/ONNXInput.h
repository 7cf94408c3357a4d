// Tensors for a model's external inputs. When a model's forms are built every
// external input gets a mock tensor of its declared shape (free dimensions
// fixed) so that the model can run before the user supplies data. The user's
// own tensors (from files or the API) go under the model's "UserInput" node,
// are fitted to the inputs' shapes and bound to them, one per input in order.
//
// A bound user tensor is one form with two parents: the user input node's
// "output" and the input's "output". None of these operations takes a lock;
// they change the forms they are given on the caller's thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CoreUI;
class Form;

class ONNXInput {
 public:
  // ---- Mock tensors ----
  // Adds "outputs" > "output" > "tensor" (named after the input) under the
  // input's form; `index` is the input's position among the external inputs.
  // An input without "tensor_shape" or "tensor_type" gets nothing.
  static void BuildMockInputs(std::shared_ptr<Form> input, int index);
  // Fills the "shape" and "data" under `tensor` from the dimension forms;
  // `ones` asks for the alternating 0/1 content, otherwise a "STRING" input
  // gets words of the dictionary and any other type the byte pattern.
  static void GetOneTestInput(std::shared_ptr<Form> tensor, std::string type,
                              std::vector<std::shared_ptr<Form>> dims, unsigned long index,
                              bool ones);
  // `n` elements 0, 1, 0, 1 … (words "0", "1" … for "STRING"; zeros for
  // half-precision and unknown types).
  static void convertOnesToDataForm(std::shared_ptr<Form> data, std::string type, unsigned long n);

  // ---- Dictionary strings and the byte pattern ----
  // `n` words for input `index` of the given sizes: for inputs 0 to 2 the
  // dictionary's next words in turn (cut to 16 characters), which become
  // `MainTensor`; for inputs 1 and 3 whose last size is 16, the characters of
  // `MainTensor`'s strings one by one; for later inputs words drawn at random.
  static void GenONNXInputStrings(unsigned long index, std::vector<int> sizes,
                                  std::shared_ptr<Form> data, unsigned long n);
  // Reads the dictionary into `dico`.
  static void GetStringsDico();
  // Every comma-separated piece of "data/LazyJumpingFox.csv" (relative to the
  // working directory, the resources folder), stripped of blanks. Throws
  // std::runtime_error "Could not open the resource file".
  static std::vector<std::string> read_csv();
  // `text` without the leading and trailing characters found in `chars`.
  static std::string strip(const std::string& text, const std::string& chars);
  // `n` rows whose words are the first `n` strings (empty past their end).
  static void convertStringsToForm(std::shared_ptr<Form> data, unsigned long n,
                                   std::vector<std::string> strings);
  // `n` values, each the entry of `bytes` at the next index of the byte index
  // sequence; `type` has no effect.
  static void convertV10ArrayToForm(std::shared_ptr<Form> data, std::string type,
                                    std::vector<unsigned char> bytes, unsigned long n);
  // The next index of the byte index sequence 1, 2, … 255, 0, 0, 1, 1, …,
  // each pass repeating every index once more; the argument is not read.
  static unsigned long v10_byte_index(unsigned long);
  // Fills the byte table with 0 to 255; the forms are not read.
  static void SetupInputs(std::shared_ptr<Form>, std::shared_ptr<Form>);

  // The generators' process-wide state. The dictionary and byte-pattern
  // roads carry it from call to call under one lock; the mock road touches
  // only `fgDicoIngested`.
  static const bool diagnose;
  static const bool verbose;
  static std::vector<std::string> dico;
  static std::vector<std::string> MainTensor;
  static int iDico2MainTensor;
  static std::atomic<bool> fgDicoIngested;
  static std::vector<unsigned char> v10_bytes_vec;
  static unsigned long long count_repeat, n_repeat, k_prev, k_next;

  static constexpr const char* USER_INPUT = "User_I";
  static constexpr const char* SYNTH_INPUT = "T_Card";
  static constexpr const char* SYNTH_INPUT_1 = "1_Card";

  // ---- User tensors ----
  // The tensors of a ".npy", ".npz", ".pb" or image file (chosen by the
  // extension, case-sensitive) in a "tensors" form with the word
  // "model_inputs"; empty for an empty path or one naming nothing. Throws
  // std::runtime_error "Failed to load input file!" when the file cannot be read.
  static std::shared_ptr<Form> LoadFileInputs(const std::string& path);
  // The node's "outputs" become one "output" per tensor under `tensors`
  // (words "0", "1" …), each holding its tensor, shared. False, changing
  // nothing, when either form is missing.
  static bool SetOutputsForm(std::shared_ptr<Form> outputs, std::shared_ptr<Form> tensors);
  // One output button (with its label) per "output" of the node, replacing
  // those of an earlier call, the load button when asked, and the node's
  // preview of its first output.
  static void AddButtons2(std::shared_ptr<Form> node, bool with_load_button);
  // Binds the tensors under the model's "UserInput" node to its external
  // inputs; with `bind` the node's labels and edges are drawn as well.
  static void RefreshONNXInputs(std::shared_ptr<Form> model, bool bind);
  // Fits each "tensor" under `tensors` to the input at its position and binds
  // it there. Throws std::invalid_argument when the counts differ, when there
  // is nothing to bind, or when a tensor cannot be fitted; the count is
  // checked before anything is bound.
  static void RefreshONNXInputs(std::vector<std::shared_ptr<Form>>& inputs,
                                std::shared_ptr<Form> tensors);
  // Fits the tensor to input `index` and makes it that input's tensor.
  // Throws std::invalid_argument.
  static bool AddTensorToONNXInput(std::shared_ptr<Form> tensor,
                                   std::vector<std::shared_ptr<Form>>& inputs, int index);
  // A label "<input>Input" and an edge from the node's output anchor to each
  // input's input anchor, replacing those of an earlier call.
  static void BindInputNode(std::vector<std::shared_ptr<Form>>& inputs, std::shared_ptr<Form> node);
  // Fills `tensor`'s "shape" and "data" with the next tensor of the file; a
  // file of several tensors is read once and handed out one call at a time.
  static bool GetOneUserInput(std::shared_ptr<Form> tensor, const std::string& path);
  // Does nothing.
  static void ActivateInput(std::shared_ptr<Form>, std::vector<std::shared_ptr<Form>>, CoreUI&,
                            bool, bool);

  // ---- Shape fitting ----
  // Makes the user tensor fit the input of the given dimension forms (0: a
  // free dimension), in place: an image of three channels is resized to the
  // input's height and width (bicubic) and put into the input's channel
  // order; any other tensor gets the input's shape with its free dimensions
  // resolved from the user's sizes. Throws std::invalid_argument
  // "[!E-M003] …" or "[!E-M003-A] …" when it cannot fit; the tensor is then
  // unchanged. Always returns true.
  static bool RefineUserInputShape(std::shared_ptr<Form>& tensor,
                                   std::vector<std::shared_ptr<Form>> dims);

  // The tags of what the user-input operations add to a node, so that a
  // later call replaces them instead of piling up.
  static constexpr const char* kOutputButtonTag = "user_input_output_button";
  static constexpr const char* kBindingTag = "user_input_binding";
};
