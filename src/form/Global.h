#pragma once

#include <memory>

#include "form/Form.h"
#include "form/RandomEngine.h"

// Process-wide state of the form model, built before main in this order: Graph, NullForm,
// SharedNullForm, Random, ConstNullForm. `form_callback` lives with FormCallback; `Analytics`
// lives with its provider in net/ (include "net/AnalyticsProvider.h" to use it): it needs none of
// the others, and the form model must not depend on the analytics code.
class FormGraph;
namespace Analytics {
class Provider;
}  // namespace Analytics

namespace Global {

extern FormGraph Graph;
extern Form NullForm;
extern std::shared_ptr<Form> SharedNullForm;
extern RandomEngine Random;
extern Analytics::Provider Analytics;
extern const Form ConstNullForm;

// A nil form private to the calling thread, reset to the start state of NullForm on every call.
// Lookups that miss hand this out in place of NullForm, so a caller that writes through the
// result never changes what a later lookup sees.
Form& FreshNullForm();

// A nil form with uuid 0 that nothing can write; copies of null forms are made from it.
const Form& PristineNullForm();

}  // namespace Global

// After the declarations: FormGraph.h needs a complete Form and may be what included us.
#include "form/FormGraph.h"
