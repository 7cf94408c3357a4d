// veltra: the program. Start-up in a fixed order, the frame loop until the
// window closes, then shutdown in the opposite order.
#include <boost/log/trivial.hpp>
#include <exception>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands/CommandServices.h"
#include "form/Global.h"
#include "formfile/CoreFiles.h"
#include "host/Host.h"
#include "host/HostFileSystem.h"
#include "host/Platform.h"
#include "importers/DataIncludes.h"
#include "model/OnnxModelService.h"
#include "net/AnalyticsProvider.h"
#include "net/Http.h"
#include "net/WebSettings.h"
#include "python/PythonEmbed.h"
#include "transform/Timeline.h"
#include "transform/UniverseHistory.h"
#include "ui/CoreUI.h"
#include "visual/VisualNodeViews.h"

namespace {

int Run(int argc, char** argv) {
  // The resources folder, the embedded files with the readers of the data files they include,
  // the log and the certificates.
  HostFileSystem::ChangeRoot();
  CoreFiles::Embedded = CoreFiles::Embed();
  vlt::InstalledDataIncludes().Install(vlt::importers::ConverterDataIncludes());
  HostFileSystem::SetupLogs();
  HostFileSystem::SetupCertificate();
  Network::SetCertificateFolder(HostFileSystem::certificatePath);
  vlt::UniverseHistory::SetHistoryCacheFolder(HostFileSystem::GetUserVeltraDir());
  // The outside services the user's settings name (none unless set), before the universe
  // starts its version check.
  Network::LoadWebSettings(HostFileSystem::GetUserVeltraDir() + "/settings.json",
                           HostFileSystem::analyticsFile);

  // The data, the window and the services, then the command line.
  CoreUI core;
  // Model elements of form files load, run and save through the model importer.
  core.model_service.Install(std::make_shared<vlt::OnnxModelService>());
  // The tensor views that model import and model runs call; what a run's thread builds
  // reaches the tree through the Timeline.
  vlt::InstallNodeViews(std::make_shared<vlt::visual::VisualNodeViews>(
      [timeline = core.timeline](std::function<void()> task) { timeline->Add(std::move(task)); }));
  // Graphs built by scripts (vmodule, the Keras import) get their nodes' attribute lines and
  // the layout with edge curves that imported models get.
  vlt::InstallGraphBuilderServices(vlt::visual::GraphBuilders());
  vlt::commands::InstallCommands(core);
  Host host(core);
  // The embedded Python, after the stop signals are ours (it then leaves SIGINT alone): its
  // environment is made once in the user folder, offline; a failure is reported and the program
  // goes on without it.
  PythonEmbed::Initialize(&core);
  host.startUp(argc, argv);
  host.ParseStartupArgs(argc, argv);
  Global::Analytics.ReportStart();

  DrawLoop(&host, core);
  host.shutDown();
  // With the window down and before the Host and the core UI go: stops the scripts and package
  // work still running, then ends the interpreter.
  PythonEmbed::Finalize();
  vlt::InstallNodeViews(nullptr);
  vlt::InstallGraphBuilderServices({});
  return 0;
}

// A failure that ends the run: recorded in the log, which outlives the
// silenced console, and shown on the console when it is kept.
int Fail(const std::string& what) {
  BOOST_LOG_TRIVIAL(error) << "[!] Veltra Engine stopped: " << what;
  HostFileSystem::FlushLogs();
  std::cerr << "[!] Veltra Engine stopped: " << what << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  vlt::platform::SilenceConsole();
  vlt::platform::SetProcessLocale();
  vlt::platform::InstallStopSignals();
  try {
    const int status = Run(argc, argv);
    HostFileSystem::FlushLogs();
    return status;
  } catch (const std::exception& error) {
    return Fail(error.what());
  } catch (...) {
    return Fail("an unknown error");
  }
}
