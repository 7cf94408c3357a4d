// The folders of the program on this machine.
#pragma once

#include <string>

namespace HostFileSystem {

// The user folder: VELTRA_USER_DIR when set, else $XDG_DATA_HOME/veltra, else
// .local/share/veltra under the home folder (from the user database, then
// $HOME). Made, with its parents, when missing; throws
// std::filesystem::filesystem_error when it cannot be made.
std::string GetUserVeltraDir();

// The program's private library folder: lib/veltra beside the folder of the
// executable. The path is returned whether or not it exists.
std::string GetLibsDir();

}  // namespace HostFileSystem
