// Build-time generator of the renderer's pictures.
//
// Usage: veltra_resgen OUTPUT_DIR [--font NAME=FONT_FILE]...
// Each font gets a plain atlas and, except "default", a distance-field one.

#include <exception>
#include <iostream>
#include <string>

#include "render/resgen/Pictures.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: veltra_resgen OUTPUT_DIR [--font NAME=FONT_FILE]...\n";
    return 2;
  }
  try {
    const std::string out = argv[1];
    for (int i = 2; i < argc; ++i) {
      const std::string flag = argv[i];
      if (flag != "--font" || i + 1 >= argc)
        throw std::runtime_error("unexpected argument " + flag);
      const std::string spec = argv[++i];
      const std::size_t equals = spec.find('=');
      if (equals == std::string::npos) throw std::runtime_error("expected NAME=FONT_FILE: " + spec);
      const std::string name = spec.substr(0, equals);
      resgen::WriteFontAtlas(out, name, spec.substr(equals + 1), name != "default");
    }
    resgen::WriteColorRamps(out);
    resgen::WriteDefaultTexture(out);
    resgen::WriteIcon(out);
    resgen::WriteEnvironment(out);
  } catch (const std::exception& error) {
    std::cerr << "veltra_resgen: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
