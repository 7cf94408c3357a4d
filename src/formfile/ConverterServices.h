// The form-file codec's calls out of itself. The codec depends on the form model alone; what it
// needs of the layers above it, they install here:
//  - the data files a form file includes (NumPy archives, pictures, CSV tables) are read by the
//    data importers, which install their `DataIncludes` at start-up
//    (vlt::importers::ConverterDataIncludes);
//  - a load made for a CoreUI counts its elements on the load-status panel through a Timeline
//    task, and loads and saves models through the CoreUI's model service: the UI layer installs
//    `CoreLoadServices`, as every CoreUI does before it can be handed to the converter.
// Until they are installed, data includes and model elements are skipped with a message.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "form/ServiceSlot.h"

class CoreUI;
class Form;

namespace vlt {

class Converter;

// A model being loaded from a "model" element: first its form is built, then,
// once the element's saved children are read into that form, Finish binds the
// inputs, runs one inference and registers the model in the core's map.
class ModelLoad {
 public:
  virtual ~ModelLoad() = default;
  virtual std::shared_ptr<Form> ModelForm() = 0;
  virtual void Finish() = 0;
};

class CoreLoadServices {
 public:
  virtual ~CoreLoadServices() = default;

  // Posts one load-status task for an element read.
  virtual void PostLoadStatus(CoreUI& core) = 0;

  // The serialised model of a "model" form listed in the core's model map, or
  // nothing when the form is not a loaded model.
  virtual std::optional<std::string> LoadedModelBytes(CoreUI& core,
                                                      unsigned long long model_uuid) = 0;

  // Null when the core has no model service; throws std::runtime_error with a
  // message when the model cannot be loaded.
  virtual std::unique_ptr<ModelLoad> BeginModelLoad(CoreUI& core, std::string_view model_bytes) = 0;
};

// The converter's readers of data includes (its members of the same names, defined with the
// data importers).
class DataIncludes {
 public:
  virtual ~DataIncludes() = default;

  virtual void LoadNpz(Converter& converter, Form& target, const std::string& path,
                       const std::string& key) = 0;
  virtual void ReadImageInclude(Converter& converter, const boost::property_tree::ptree& element,
                                const std::string& path, const std::shared_ptr<Form>& parent,
                                const std::string& folder, CoreUI* core) = 0;
  virtual std::shared_ptr<Form> CsvToForm(Converter& converter, const std::string& path) = 0;
};

// The installed services, process-wide; empty until a layer above installs them.
ServiceSlot<CoreLoadServices>& InstalledCoreLoadServices();
ServiceSlot<DataIncludes>& InstalledDataIncludes();

namespace detail {

// The codec's calls through the installed services. Without a core, or without the service,
// nothing is posted and no model bytes are found; BeginModelLoad is then null.
void PostLoadStatus(CoreUI* core);
std::optional<std::string> LoadedModelBytes(CoreUI* core, unsigned long long model_uuid);
std::unique_ptr<ModelLoad> BeginModelLoad(CoreUI& core, std::string_view model_bytes);

// The data-include readers, or null after a message naming the include that is skipped.
std::shared_ptr<DataIncludes> DataIncludeReaders(const std::string& path);

}  // namespace detail
}  // namespace vlt
