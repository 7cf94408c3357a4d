// NumPy ".npz" archives. Mutated zip files fail their checksums, so most
// inputs describe the members and a valid archive is built from them here.
//
// Input: a mode byte. Mode 0: the rest is the archive file itself.
// Otherwise up to four members follow, each a name length and name, a
// compression byte (stored or deflated), a data length (16 bits) and the
// member bytes (a ".npy" image).
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "form/Form.h"
#include "importers/NpyReader.h"
#include "importers/NumpyImport.h"

namespace {

struct Member {
  std::string name;
  bool deflated = false;
  std::string bytes;
};

// Writes the archive; false when libzip refuses the members (a duplicate or
// empty name, say).
bool WriteArchive(const std::string& path, const std::vector<Member>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  for (const Member& member : members) {
    zip_source_t* source = zip_source_buffer(archive, member.bytes.data(), member.bytes.size(), 0);
    const zip_int64_t index =
        source == nullptr ? -1
                          : zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      if (source != nullptr) zip_source_free(source);
      zip_discard(archive);
      return false;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             member.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string path = fuzz::ScratchFolder() + "/arrays.npz";
  std::vector<Member> members;
  if (input.Byte() == 0) {
    fuzz::WriteScratchFile("arrays.npz", input.Rest());
  } else {
    const int count = input.Byte() % 5;
    for (int i = 0; i < count; ++i) {
      Member member;
      member.name = std::string(input.Bytes(input.Byte() % 16));
      member.deflated = input.Byte() & 1;
      member.bytes = std::string(input.Bytes(input.Value<std::uint16_t>()));
      members.push_back(std::move(member));
    }
    if (!WriteArchive(path, members)) return 0;
  }

  const std::string key = members.empty() ? std::string("a") : members.front().name;
  try {
    cnpy::npz_load(path);
  } catch (const std::exception&) {
  }
  try {
    cnpy::npz_load(path, key);
  } catch (const std::exception&) {
  }
  vlt::importers::LoadNpzToTensor(path, "", "", false);
  vlt::importers::LoadNpzToTensor(path, key, "", false);
  vlt::importers::LoadNumpy(path);
  // The form-file layout, into a target that holds its "shape" already.
  Form target("target");
  target.AddFormMove(Form("shape"));
  try {
    vlt::importers::LoadNpz(target, path,
                            key.ends_with(".npy") ? key.substr(0, key.size() - 4) : key);
  } catch (const std::exception&) {
  }
  return 0;
}
