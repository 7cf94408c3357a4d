#include "form/Global.h"

namespace {

Form MakeNilForm() {
  Form nil;
  nil.type = "nil";
  return nil;
}

}  // namespace

// Defined in one translation unit so that they are built in this order. The first two null
// forms are made without drawing an id, so they carry uuid 0 whatever the engine's state.
namespace Global {

FormGraph Graph;
Form NullForm = MakeNilForm();
std::shared_ptr<Form> SharedNullForm = std::make_shared<Form>(MakeNilForm());
RandomEngine Random(0);
const Form ConstNullForm("nil");

Form& FreshNullForm() {
  thread_local Form scratch = MakeNilForm();
  scratch.type.assign("nil");
  scratch.value.assign(1, 0.0f);
  scratch.word.assign(1, std::string());
  scratch.uuid.assign(1, 0ULL);
  scratch.parent.reset();
  scratch.link.reset();
  scratch.subforms.children.clear();
  scratch.subforms.owner.reset();
  return scratch;
}

const Form& PristineNullForm() {
  static const Form pristine = MakeNilForm();
  return pristine;
}

}  // namespace Global
