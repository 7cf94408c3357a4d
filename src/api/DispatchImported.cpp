// Mesh, point-cloud and table requests: data files brought into the scene by
// path, then tuned by later requests of the same id. Meshes and point clouds
// are read on the socket thread; tables on the main thread, by a job that
// runs the update job with an adder and an updater of its own.
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/ClientFiles.h"
#include "api/DispatchUI.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "form/Global.h"
#include "importers/Assimp.h"
#include "importers/DataTableLoader.h"
#include "importers/ImportChild.h"
#include "net/AnalyticsProvider.h"
#include "transform/Timeline.h"
#include "ui/CoreForms.h"
#include "ui/CoreUI.h"
#include "veltra/proto/vobj.pb.h"

namespace {

// The request's data file, when it names one that can be opened; a path that
// cannot is reported and gives nothing.
std::optional<std::string> RequestedFile(const veltra::Vobj& request) {
  if (request.filepath_size() == 0) return std::nullopt;
  const std::string& path = request.filepath(0);
  if (std::string problem = vlt::ClientFileProblem(path, vlt::kAnyClientDataFileSize);
      !problem.empty()) {
    std::cerr << "[!] " << request.type() << " file \"" << path << "\" not loaded: " << problem
              << std::endl;
    return std::nullopt;
  }
  return path;
}

// A load whose importer stopped: the request goes on without its file.
void ReportStoppedImport(CoreUI* core, const char* message, const std::exception& stopped) {
  const std::string text = std::string(message) + " " + stopped.what();
  std::cerr << "[!] " << text << std::endl;
  if (core != nullptr && core->timeline) core->timeline->Error(text);
}

// A setting the request carries: its form below `holder`, listed for the updater.
void PutSetting(Form& holder, std::vector<std::string>& listed, const char* type,
                const google::protobuf::FloatValue& setting) {
  vlt::SetFirstValue(*holder.GetOrAddProperty(type), setting.value());
  listed.emplace_back(type);
}

void PutSetting(Form& holder, std::vector<std::string>& listed, const char* type,
                const google::protobuf::StringValue& setting) {
  vlt::SetFirstWord(*holder.GetOrAddProperty(type), setting.value());
  listed.emplace_back(type);
}

}  // namespace

// ---- Meshes ----

void DispatchUI::HandleMesh(const veltra::Vobj& request) {
  auto templ = std::make_shared<Form>("imported_mesh");
  templ->subforms.SetParent(templ);
  MeshUpdater updater;
  if (std::optional<std::string> path = RequestedFile(request)) {
    try {
      if (std::shared_ptr<Form> scene = LoadMeshFile(*path, false)) {
        templ->AddForm(scene);
        updater.load.emplace_back("imported_data");
      }
    } catch (const vlt::importers::ImportStopped& stopped) {
      ReportStoppedImport(core, "Failed to load mesh!", stopped);
    }
  }

  // Without a new scene the request carries material settings; a request
  // with one applies none of them.
  if (updater.load.empty()) {
    const veltra::Mesh& mesh = request.mesh();
    std::shared_ptr<Form> material = templ->GetOrAddProperty("mesh")->GetOrAddProperty("material");
    if (mesh.has_highlight()) {
      const veltra::Vec4& h = mesh.highlight();
      material->AddOrReplaceUniqueProperty(std::make_shared<Form>(
          CoreForms::BuildHighlight(glm::vec4(h.x(), h.y(), h.z(), h.w()), "highlight")));
      updater.properties.emplace_back("highlight");
    }
    std::vector<std::string>& listed = updater.properties;
    if (mesh.has_transparency()) PutSetting(*material, listed, "transparency", mesh.transparency());
    if (mesh.has_backface_culling())
      PutSetting(*material, listed, "backface_culling", mesh.backface_culling());
    if (mesh.has_wireframe()) PutSetting(*material, listed, "show_wireframe", mesh.wireframe());
  }
  UpdateUI(templ, request, Updater(std::move(updater)));
}

void DispatchUI::MeshUpdater::operator()(std::shared_ptr<Form> live, std::shared_ptr<Form> templ,
                                         const veltra::Vobj& request) const {
  if (!load.empty()) {
    live->TransferUniqueProperties(templ, load);
  } else if (std::shared_ptr<Form> mesh = templ->GetSharedProperty("mesh")) {
    // Every part of a loaded model gets the same settings.
    std::shared_ptr<Form> material = mesh->GetSharedProperty("material");
    for (const std::shared_ptr<Form>& part : live->GetAllSharedFormsByType("mesh", false, false)) {
      part->GetOrAddProperty("material")->TransferUniqueProperties(material, properties);
    }
  }
  UpdatePosRotScale(live, request);
  EnsurePythonTypeAndUUIDAdded(live, request);
}

// ---- Point clouds ----

void DispatchUI::HandlePointCloud(const veltra::Vobj& request) {
  PointCloudUpdater updater;
  updater.dispatch = this;
  std::shared_ptr<Form> templ;
  if (std::optional<std::string> path = RequestedFile(request)) {
    try {
      templ = vlt::Converter().LoadPointCloud(*path);
    } catch (const vlt::importers::ImportStopped& stopped) {
      ReportStoppedImport(core, "Failed to load pointcloud!", stopped);
    }
    updater.loaded = templ != nullptr;
  }
  if (!templ) {
    templ = std::make_shared<Form>("imported_data");
    templ->subforms.SetParent(templ);
  }

  const veltra::PointCloud& settings = request.pointcloud();
  std::shared_ptr<Form> cloud = templ->GetOrAddProperty("pointcloud");
  std::vector<std::string>& listed = updater.properties;
  if (settings.has_elevation_texture())
    PutSetting(*cloud, listed, "elevation_texture", settings.elevation_texture());
  if (settings.has_particle_texture())
    PutSetting(*cloud, listed, "particle_texture", settings.particle_texture());
  if (settings.has_point_is_circle())
    PutSetting(*cloud, listed, "point_is_circle", settings.point_is_circle());
  if (settings.has_point_is_deep())
    PutSetting(*cloud, listed, "point_is_deep", settings.point_is_deep());
  if (settings.has_point_size()) PutSetting(*cloud, listed, "point_size", settings.point_size());
  UpdateUI(templ, request, Updater(std::move(updater)));
}

void DispatchUI::PointCloudUpdater::operator()(std::shared_ptr<Form> live,
                                               std::shared_ptr<Form> templ,
                                               const veltra::Vobj& request) const {
  std::shared_ptr<Form> source = templ->GetSharedProperty("pointcloud");
  std::shared_ptr<Form> target = live->GetSharedProperty("pointcloud");
  // An id first used by another kind of object has no cloud to change.
  if (source && !target) {
    std::cout << "[!] Point cloud update of '" << request.name() << "' (id " << request.id()
              << ") skipped: the " << live->type
              << " form registered under its id holds no \"pointcloud\"." << std::endl;
    return;
  }
  if (source) {
    target->TransferUniqueProperties(source, properties);
    std::shared_ptr<Form> vertex = loaded ? source->GetSharedProperty("vertex") : nullptr;
    if (vertex) {
      // The new points replace the old, and the renderer rebuilds its copy.
      target->DeleteAllPropertiesByType("vertex");
      target->AddForm(vertex);
      vertex->parent = target;
      if (dispatch->host_hooks.forget_point_cloud)
        dispatch->host_hooks.forget_point_cloud(vlt::FirstUuid(*target));
    }
  }
  UpdatePosRotScale(live, request);
  EnsurePythonTypeAndUUIDAdded(live, request);
}

// ---- Tables ----

void DispatchUI::HandleTable(const veltra::Vobj& request) {
  core->timeline->Add(
      [this, message = std::make_shared<const veltra::Vobj>(request)] { RunTableJob(*message); });
}

void DispatchUI::RunTableJob(const veltra::Vobj& request) {
  Global::Analytics.Track("Dispatch table", nlohmann::json(), false);
  const veltra::Table& table = request.table();
  const std::vector<int> rows(table.custom_row().begin(), table.custom_row().end());

  // A new table, read with the header settings of its first request.
  Adder add = [this, &table, &rows](std::shared_ptr<Form> parent, std::shared_ptr<Form>,
                                    const veltra::Vobj& message) {
    auto result = std::make_shared<Form>("imported_data");
    if (message.filepath_size() > 0) {
      const std::string& path = message.filepath(0);
      if (std::string problem = vlt::ClientFileProblem(path, vlt::kAnyClientDataFileSize);
          !problem.empty()) {
        core->timeline->Error("Table \"" + path + "\" not loaded: " + problem);
      } else {
        const std::vector<std::string> names(table.custom_header().begin(),
                                             table.custom_header().end());
        const std::vector<int> columns(table.custom_column_int().begin(),
                                       table.custom_column_int().end());
        const std::vector<std::string> column_names(table.custom_column_str().begin(),
                                                    table.custom_column_str().end());
        DataTableLoader loader(converter);
        if (std::shared_ptr<Form> loaded =
                loader.CsvToForm(path, table.has_header(), table.header().value(), names, columns,
                                 column_names, rows)) {
          result = std::move(loaded);
          vlt::SetFirstWord(*result, std::filesystem::path(path).filename().string());
        }
      }
    }
    UpdatePosRotScale(result, message);
    EnsurePythonTypeAndUUIDAdded(result, message);
    return parent->AddForm(result);
  };

  // A live table re-reads its file with the new row selection; a file that
  // cannot be read leaves it as it is.
  Updater update = [this, &rows](std::shared_ptr<Form> live, std::shared_ptr<Form>,
                                 const veltra::Vobj& message) {
    if (message.filepath_size() > 0) {
      const std::string& path = message.filepath(0);
      std::string problem = vlt::ClientFileProblem(path, vlt::kAnyClientDataFileSize);
      if (problem.empty()) {
        try {
          DataTableLoader(converter).CsvUpdate(path, live, rows);
        } catch (const std::exception& error) {
          problem = error.what();
        }
      }
      if (!problem.empty()) {
        core->timeline->Error("Table \"" + path + "\" not refreshed: " + problem);
        return;
      }
    }
    UpdatePosRotScale(live, message);
    EnsurePythonTypeAndUUIDAdded(live, message);
  };

  MakeUpdateLambda(std::make_shared<Form>("imported_data"), request, std::move(update),
                   std::move(add))();
}
