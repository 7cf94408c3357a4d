#include "python/VModule.h"

#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <array>
#include <boost/log/trivial.hpp>
#include <climits>
#include <glm/vec3.hpp>
#include <iostream>
#include <memory>

#include "form/Form.h"
#include "python/PythonEmbed.h"
#include "transform/Timeline.h"
#include "ui/CoreForms.h"
#include "ui/KerasManager.h"

namespace py = pybind11;

namespace {

// One reference to a Python callable, taken and dropped under the
// interpreter lock. Once the interpreter has been finalised there is nothing
// left to drop, and the reference is forgotten.
class PythonCallable {
 public:
  explicit PythonCallable(const py::object& callable) : object(callable.inc_ref().ptr()) {}
  ~PythonCallable() {
    PythonEmbed::Lock lock;
    if (lock) Py_DECREF(object);
  }
  PythonCallable(const PythonCallable&) = delete;
  PythonCallable& operator=(const PythonCallable&) = delete;

  // Calls it with no arguments and drops the result. What it raises stops
  // here: it is printed, logged and its first line shown.
  void operator()() const {
    PythonEmbed::Lock lock;
    if (!lock) return;
    try {
      py::handle{object}();
    } catch (const std::exception& e) {
      std::cout << e.what() << std::endl;
      BOOST_LOG_TRIVIAL(error) << e.what();
      PythonEmbed::DisplayKnownPythonErrors(e.what());
    }
  }

 private:
  PyObject* object;
};

// Row access with Python's bounds: an index outside 0 up to the row count
// raises IndexError (no counting from the end).
template <typename Rows>
auto& Row(Rows& rows, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) {
    throw py::index_error("row " + std::to_string(index) + " is outside the " +
                          std::to_string(rows.size()) + " rows");
  }
  return rows[static_cast<std::size_t>(index)];
}

// A row field of a form as a Python attribute: reading gives a view that
// keeps the form alive; assigning a view of the same kind copies its rows.
template <typename Rows>
void RowAttribute(py::class_<Form, std::shared_ptr<Form>>& form, const char* name,
                  Rows Form::*field) {
  form.def_property(name,
                    py::cpp_function([field](Form& self) -> Rows& { return self.*field; },
                                     py::return_value_policy::reference_internal),
                    [field](Form& self, const Rows& rows) { self.*field = rows; });
}

void DefineForm(py::module_& m) {
  py::class_<Form, std::shared_ptr<Form>> form(m, "Form");
  form.def(py::init([](const std::string& type) { return std::make_shared<Form>(type); }))
      .def(py::init([](const std::string& type, const std::string& word) {
        return std::make_shared<Form>(type, word);
      }))
      .def("__getitem__",
           [](const Form& self, const std::string& type) {
             // A copy of the child (or of the null form): its own rows, the
             // child's children.
             return Form(self.GetPropertyReference(type));
           })
      .def("AddForm", [](Form& self, const Form& child) { return self.AddForm(Form(child)); })
      .def("AddOrReplace",
           [](Form& self, const std::shared_ptr<Form>& child) {
             return self.AddOrReplaceUniqueProperty(child);
           })
      .def("GetAllSubForms", [](Form& self) { return self.GetAllSubForms(false); })
      .def("GetSubformWord",
           [](const Form& self, const std::string& type) {
             return self.GetSubformWord(type, "", 0);
           })
      .def("__deepcopy__", [](const Form& self, const py::dict&) { return self.DeepCopy(); })
      .def("Resize",
           [](Form& self, unsigned int n) {
             if (n > static_cast<unsigned int>(INT_MAX)) {
               throw py::value_error("a form holds at most " + std::to_string(INT_MAX) + " rows");
             }
             self.FusedResize(static_cast<int>(n), true, false, false, false);
           })
      .def_property(
          "type", [](const Form& self) -> const std::string& { return self.type; },
          [](Form& self, const std::string& type) { self.type = type; });
  RowAttribute(form, "value", &Form::value);
  RowAttribute(form, "word", &Form::word);
  RowAttribute(form, "uuid", &Form::uuid);

  using Values = Form::Fused<float>;
  py::class_<Values>(form, "FusedValue")
      .def("__getitem__", [](Values& rows, int index) { return Row(rows, index); })
      .def("__setitem__", [](Values& rows, int index, float v) { Row(rows, index) = v; })
      .def("Set",
           [](Values& rows, const std::vector<float>& values) {
             if (values.size() > rows.size()) {
               throw py::index_error(std::to_string(values.size()) + " values for " +
                                     std::to_string(rows.size()) + " rows");
             }
             std::copy(values.begin(), values.end(), rows.begin());
           })
      .def("__len__", [](const Values& rows) { return rows.size(); });

  using Words = Form::Fused<std::string>;
  py::class_<Words>(form, "FusedWord")
      // Returned as std::string: a row that is not UTF-8 raises UnicodeDecodeError.
      .def("__getitem__", [](Words& rows, int index) { return Row(rows, index); })
      .def("__setitem__",
           [](Words& rows, int index, const std::string& word) { Row(rows, index) = word; })
      .def("__len__", [](const Words& rows) { return rows.size(); });

  using Uuids = Form::Fused<unsigned long long>;
  py::class_<Uuids>(form, "FusedUuid").def("__getitem__", [](Uuids& rows, int index) {
    return Row(rows, index);
  });
}

void DefineServices(py::module_& m) {
  py::class_<Timeline, std::shared_ptr<Timeline>>(m, "Timeline")
      .def("Add", [](Timeline& timeline, const py::object& callable) {
        if (!PyCallable_Check(callable.ptr())) {
          throw py::type_error("Timeline.Add takes a callable without arguments");
        }
        auto held = std::make_shared<PythonCallable>(callable);
        Timeline::Task task = [held] { (*held)(); };
        // Posted without the interpreter lock: the drain may be waiting for
        // it while it holds the queue this call would wait for.
        py::gil_scoped_release release;
        timeline.Add(std::move(task));
      });

  py::class_<KerasManager, std::shared_ptr<KerasManager>>(m, "KerasManager")
      .def("StoreModel", &KerasManager::StoreModel);
}

void DefineBuilders(py::module_& m) {
  m.def("BuildImage", [](const std::string& content, const std::array<float, 3>& position) {
    return CoreForms::BuildImage(content, glm::vec3(position[0], position[1], position[2]));
  });
  m.def("BuildInput", [](const std::string& name, const std::vector<unsigned>& dimensions,
                         const std::string& elem_type) {
    return CoreForms::BuildInputOutput(true, name, dimensions, elem_type);
  });
  m.def("BuildOutput", [](const std::string& name, const std::vector<unsigned>& dimensions,
                          const std::string& elem_type) {
    return CoreForms::BuildInputOutput(false, name, dimensions, elem_type);
  });
  m.def("BuildNode",
        [](const std::string& name, const std::string& op_type,
           const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
           bool feature_maps, const std::shared_ptr<Form>& attributes, bool channels_last) {
          return CoreForms::BuildNode(name, op_type, inputs, outputs, feature_maps, attributes,
                                      channels_last);
        });
  m.def("BuildGraph",
        [](const std::shared_ptr<Form>& graph, const std::shared_ptr<Form>& inputs,
           const std::shared_ptr<Form>& outputs, const std::shared_ptr<Form>& initializers) {
          return CoreForms::BuildGraph(graph, inputs, outputs, initializers);
        });
  m.def("LogIO", [](const std::string& text) { BOOST_LOG_TRIVIAL(warning) << text; });
}

py::module_::module_def vmodule_definition;

PyObject* InitVModule() {
  auto m = py::module_::create_extension_module("vmodule", nullptr, &vmodule_definition);
  try {
    DefineForm(m);
    DefineServices(m);
    DefineBuilders(m);
    return m.ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
}

}  // namespace

namespace vlt::python {

void RegisterVModule() {
  if (PyImport_AppendInittab("vmodule", &InitVModule) == -1) {
    throw std::runtime_error("cannot register the module vmodule");
  }
}

}  // namespace vlt::python
