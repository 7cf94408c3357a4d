// The form-only entry points of TensorHelper's libtorch half, for builds without libtorch (the
// fuzz build: libtorch's headers do not compile with clang in C++20). Each refuses, so a caller
// reports the failure as it reports any other.

#include <stdexcept>

#include "form/Form.h"
#include "tensor/TensorHelper.h"

namespace {

[[noreturn]] void Absent() {
  throw std::runtime_error("this build has no libtorch");
}

}  // namespace

std::shared_ptr<Form> TensorHelper::CreateFilledValueTensor(std::shared_ptr<Form>, float) {
  Absent();
}

std::shared_ptr<Form> TensorHelper::CreateFilledRandomTensor(std::shared_ptr<Form>, float, float) {
  Absent();
}

std::shared_ptr<Form> TensorHelper::InterpolateBicubic(std::shared_ptr<Form>, int64_t, int64_t) {
  Absent();
}
