// The data importers' readers of the files that form files include, for the form-file codec.
#pragma once

#include <memory>

#include "formfile/ConverterServices.h"

namespace vlt::importers {

// The readers to install in vlt::InstalledDataIncludes(): the program does so at start-up, a test
// for a scope with vlt::ScopedService. They forward to the converter's members of the same names.
std::shared_ptr<DataIncludes> ConverterDataIncludes();

}  // namespace vlt::importers
