// Form files in the "VLTX" container. Mutated containers nearly always fail
// their compressed body, so most inputs are wrapped here into a well-formed
// container around XML text, with header fields that may lie.
//
// Input: a mode byte; mode 0 passes the rest as it is. Otherwise the prefix
// and suffix filler lengths, a version and size adjustments follow, then the
// XML text.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "formfile/Converter.h"

namespace {

// The container's header: version, prefix and suffix lengths, raw and
// compressed sizes (and the form count in version 2), in hex.
std::string Header(int version, unsigned prefix, unsigned suffix, unsigned raw,
                   unsigned compressed) {
  char header[64];
  if (version == 2) {
    std::snprintf(header, sizeof header, "VLTX%02xv%02xf%02xe%08xr%08xc%08xfc", 2u, prefix, suffix,
                  raw, compressed, 1u);
  } else {
    std::snprintf(header, sizeof header, "VLTX%02xv%02xf%02xe%08xr%08xc", 1u, prefix, suffix, raw,
                  compressed);
  }
  return header;
}

std::string Container(fuzz::Input& input) {
  const unsigned prefix = input.Byte();
  const unsigned suffix = input.Byte();
  const int version = input.Byte() % 2 + 1;
  const std::uint8_t lie = input.Byte();
  const unsigned raw_delta = input.Byte();
  const std::string_view text = input.Rest();

  std::string body(ZSTD_compressBound(text.size()), '\0');
  const std::size_t compressed =
      ZSTD_compress(body.data(), body.size(), text.data(), text.size(), 1);
  if (ZSTD_isError(compressed)) return {};
  body.resize(compressed);
  for (char& byte : body) {
    const auto b = static_cast<unsigned char>(byte);
    byte = static_cast<char>(((b & 0x0f) << 4) | (b >> 4));
  }
  // Header fields that disagree with the body: sizes too small or too large.
  unsigned raw = static_cast<unsigned>(text.size());
  if (lie & 1) raw += raw_delta;
  if (lie & 2) raw -= std::min(raw, raw_delta);
  if (lie & 4) raw = 0xffffffffu;
  unsigned written = static_cast<unsigned>(compressed);
  if (lie & 8) written ^= raw_delta;

  std::string out = Header(version, prefix, suffix, raw, written);
  out.append(prefix, ' ');
  out += body;
  // A short suffix makes the reader cut into the body.
  out.append(lie & 16 ? suffix / 2 : suffix, ' ');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareFormFileLoads();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string text = input.Byte() == 0 ? std::string(input.Rest()) : Container(input);
  vlt::Converter converter;
  try {
    converter.VltStringToForm(text, fuzz::ScratchFolder(), nullptr);
  } catch (const std::exception&) {
  }
  return 0;
}
