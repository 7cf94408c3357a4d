// The two commands that turn an image stack into a model input:
// "manipulate_image_data" gathers chosen channels of an image's per-pixel
// colours, flips and scales them and caches the result under the image as a
// "tensor" form; "resize_image_stack" resamples every image of a stack, in
// place, to one width and height. Both read their stages from parameter forms
// ("forms/image_manipulation/…"). Problems go to the log; nothing is thrown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Form;

class ImageManipHelper {
 public:
  // ---- Manipulation ----
  // The command form holds "insite_wrapper" with "image" and
  // "image_manipulation_parameters". Returns the new cache form, the
  // existing cache, or an empty pointer.
  static std::shared_ptr<Form> ManipulateImageData(Form& form);
  // The stage `name` of the parameter form: when its first word is "true",
  // or whatever its word when !must_be_on; empty otherwise (a missing stage
  // also writes a warning record).
  static std::shared_ptr<Form> GetParam(std::shared_ptr<Form> parameters, const std::string& name,
                                        bool must_be_on);
  // A new form of type `name` holding the tensor ("type" of the stage,
  // "shape" of its shape word, "data" = values); a copy replaces every
  // earlier cache under the image. Both copies share the one tensor.
  static std::shared_ptr<Form> OutputTensor(std::shared_ptr<Form> image,
                                            std::shared_ptr<Form> stage, const std::string& name,
                                            std::vector<float> values);
  // Upside down: row i swaps with its mirror row while it ends before it.
  static void FlipRows(std::vector<float>& values, int64_t width, int64_t rows);
  // Left-right: each whole row within the list is reversed.
  static void FlipColumns(std::vector<float>& values, int64_t width, int64_t rows);
  static void DivideElementwise(std::vector<float>& values, float divisor);
  static void MultiplyElementwise(std::vector<float>& values, float factor);

  // ---- Resizing ----
  // The command form holds "insite_wrapper" with "image_stack" and
  // "image_resize_parameters"; every direct "image" of the stack is resized.
  // Returns the stack (empty when there is none).
  static std::shared_ptr<Form> ResizeImageStack(Form& form);
  // Resizes the image's colour channels and vertex rows in place; always
  // returns an empty pointer.
  static std::shared_ptr<Form> ResizeImage(std::shared_ptr<Form> parameters,
                                           std::shared_ptr<Form> image);
  // The channel's values (old_height x old_width, row after row) resampled to
  // new_height x new_width with the nearest source pixel; a source index
  // rounded past the last row or column reads the last one.
  static void NearestNeighbour2DInterpolation(float old_height, float old_width, float new_height,
                                              float new_width, Form& channel);
};
