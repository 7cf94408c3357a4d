// The program's places on the machine: the resources folder it runs in, and
// the user folder with the per-run log files, the queue of unsent usage
// events and the trusted root certificates. Start-up calls ChangeRoot,
// SetupLogs and SetupCertificate once, in that order, on the main thread,
// before other threads exist; afterwards the two paths are only read.
#pragma once

#include <ctime>
#include <string>

class HostFileSystem {
 public:
  // The usage events that failed to send: the logs folder + "/data.log".
  static inline std::string analyticsFile;
  // The folder whose files the HTTPS client trusts as roots: the user
  // folder + "/certificate/".
  static inline std::string certificatePath;
  // The log file of this run (empty before SetupLogs).
  static inline std::string logFile;

  // Makes the resources folder the working directory; without one the
  // working directory stays as it is.
  static void ChangeRoot();
  // The folder of the libraries shipped for the Python environment; warns
  // on the console and in the log when it does not exist.
  static std::string GetLibsDir();
  // The user folder, created with its parents when missing; no trailing
  // slash. Throws std::runtime_error when it cannot be made.
  static std::string GetUserVeltraDir();
  // Sends every log record of severity info and above, from any thread, to
  // this run's file in the user's logs folder, appended to what a run of the
  // same name left there.
  static void SetupLogs();
  // Copies the root certificates shipped in "certificate/" into the user's
  // certificate folder, replacing nothing that is there.
  static void SetupCertificate();
  // Writes out the log records the file sink still holds.
  static void FlushLogs();

  // The log file's time stamp for a moment of local time: "%m-%d-%Y_t%I%M%S".
  static std::string LogTimeStamp(std::time_t when);
};
