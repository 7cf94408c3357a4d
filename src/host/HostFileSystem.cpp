#include "host/HostFileSystem.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/setup/file.hpp>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "host/Platform.h"

namespace fs = std::filesystem;

namespace {

// The bundle's certificate folder, relative to the resources folder.
constexpr const char* kBundleCertificates = "certificate/";

// Creates the folder with its parents; an existing entry of any kind is used
// as it is.
void MakeFolder(const fs::path& folder) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(folder, error))) return;
  fs::create_directories(folder, error);
  if (error) {
    throw std::runtime_error("[!] Could not create the folder \"" + folder.string() +
                             "\": " + error.message());
  }
}

}  // namespace

void HostFileSystem::ChangeRoot() {
  if (std::optional<fs::path> resources = vlt::platform::ResourcesFolder()) {
    std::error_code error;
    fs::current_path(*resources, error);
  }
}

std::string HostFileSystem::GetLibsDir() {
  const std::string folder = vlt::platform::LibrariesFolder().string();
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    std::ostringstream quoted;
    quoted << std::quoted(folder);
    std::cerr << "[!] Warning: libs dir not found: " << quoted.str() << std::endl;
    BOOST_LOG_TRIVIAL(error) << "[!]  Warning: libs dir not found: " << quoted.str() << "\n";
  }
  return folder;
}

std::string HostFileSystem::GetUserVeltraDir() {
  // Made again by every caller, so a folder removed while the program runs
  // comes back.
  const fs::path folder = vlt::platform::UserFolder();
  MakeFolder(folder);
  std::string text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string HostFileSystem::LogTimeStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%m-%d-%Y_t%I%M%S", &local);
  return std::string(text, length);
}

void HostFileSystem::SetupLogs() {
  namespace logging = boost::log;
  namespace keywords = boost::log::keywords;

  const std::string stamp = LogTimeStamp(std::time(nullptr));
  const std::string logs = GetUserVeltraDir() + "/logs";
  MakeFolder(logs);
  logFile = logs + "/veltra_error_log_" + stamp + ".log";
  analyticsFile = logs + "/data.log";

  // The stamp has a 12-hour clock and second resolution, so two runs can
  // share a name: the later one appends rather than wiping the earlier log.
  logging::add_file_log(keywords::file_name = logFile, keywords::target_file_name = logFile,
                        keywords::open_mode = std::ios_base::out | std::ios_base::app,
                        keywords::auto_newline_mode = logging::sinks::insert_if_missing,
                        keywords::auto_flush = false);
  logging::core::get()->set_filter(logging::trivial::severity >= logging::trivial::info);
}

void HostFileSystem::SetupCertificate() {
  certificatePath = kBundleCertificates;
  const fs::path destination = GetUserVeltraDir() + "/certificate/";
  std::error_code error;
  if (!fs::exists(destination, error)) {
    fs::create_directories(destination, error);
    if (error) std::cerr << error.message() << std::endl;
  }

  // Only what the user's folder lacks is copied: a certificate the user
  // replaced or added stays.
  if (fs::path(certificatePath) != destination && fs::is_directory(kBundleCertificates, error)) {
    for (fs::directory_iterator entry(kBundleCertificates, error), end; !error && entry != end;
         entry.increment(error)) {
      const fs::path target = destination / entry->path().filename();
      std::error_code status_error;
      if (fs::exists(fs::symlink_status(target, status_error))) continue;
      std::error_code copy_error;
      fs::copy(entry->path(), target, copy_error);
      if (copy_error) std::cerr << copy_error.message() << std::endl;
    }
  }
  certificatePath = destination.string();
}

void HostFileSystem::FlushLogs() {
  boost::log::core::get()->flush();
}
