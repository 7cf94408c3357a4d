// render_probe: draws a form file with the real renderer and reports what it
// drew, so that rendering can be checked from outside the C++ tests.
//
//   render_probe FILE [--size WxH] [--frames N] [--wait-ms MS] [--png OUT]
//                [--pick X,Y]... [--ids] [--dump-bins] [--ibl]
//
// FILE is loaded as the program loads form files (the embedded-file table
// first, then the disk) and drawn as the root of the scene. One frame is
// drawn, then after --wait-ms (for the window's fades) N more. --png writes
// the picture, --pick prints the form id and then the panel id under a
// window point (origin top left), one decimal number per line; --ids prints
// "id type word" for every form of the tree. --dump-bins prints one line per
// bin drawn in the last frame, in drawing order: "bin PRIMITIVE VERTICES
// NAME" (NAME as "line_bin", "chart", "font default discard"), so that the
// binning can be checked without pixels. --ibl makes the renderer with
// image-based lighting (meshes and lit triangles shaded by the generated
// environment). Without a display a private Xvfb
// is started. The exit code is 3 when the GL reported errors.

#include <GLFW/glfw3.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ProbeWalk.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "formfile/ConverterServices.h"
#include "formfile/CoreFiles.h"
#include "importers/DataIncludes.h"
#include "render/GLDebug.h"
#include "render/RendererOpenGL3.h"
#include "support/Display.h"
#include "ui/CoreUI.h"

namespace {

struct Options {
  std::string file;
  int width = 640;
  int height = 360;
  int frames = 1;
  int wait_ms = 0;
  std::string png;
  std::vector<std::pair<int, int>> picks;
  bool ids = false;
  bool dump_bins = false;
  bool ibl = false;
};

[[noreturn]] void Usage(const std::string& problem) {
  throw std::invalid_argument(problem +
                              "\nusage: render_probe FILE [--size WxH] [--frames N] [--wait-ms MS]"
                              " [--png OUT] [--pick X,Y]... [--ids] [--dump-bins] [--ibl]");
}

std::pair<int, int> ParsePair(const std::string& text, char separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string::npos)
    Usage("expected two numbers separated by '" + std::string(1, separator) + "': " + text);
  try {
    return {std::stoi(text.substr(0, at)), std::stoi(text.substr(at + 1))};
  } catch (const std::exception&) {
    Usage("not a pair of numbers: " + text);
  }
}

int ParseCount(const std::string& text) {
  try {
    const int value = std::stoi(text);
    if (value >= 0) return value;
  } catch (const std::exception&) {
  }
  Usage("not a count: " + text);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--size") {
      std::tie(options.width, options.height) = ParsePair(value(), 'x');
      if (options.width <= 0 || options.height <= 0) Usage("the size must be positive");
    } else if (arg == "--frames") {
      options.frames = ParseCount(value());
    } else if (arg == "--wait-ms") {
      options.wait_ms = ParseCount(value());
    } else if (arg == "--png") {
      options.png = value();
    } else if (arg == "--pick") {
      options.picks.push_back(ParsePair(value(), ','));
    } else if (arg == "--ids") {
      options.ids = true;
    } else if (arg == "--dump-bins") {
      options.dump_bins = true;
    } else if (arg == "--ibl") {
      options.ibl = true;
    } else if (!arg.empty() && arg[0] == '-') {
      Usage("unknown option " + arg);
    } else if (options.file.empty()) {
      options.file = arg;
    } else {
      Usage("one form file only");
    }
  }
  if (options.file.empty()) Usage("no form file");
  return options;
}

void PrintIds(const Form& form) {
  std::cout << vlt::FirstUuid(form) << " " << form.type << " " << vlt::FirstWord(form) << "\n";
  for (const auto& child : form.subforms.children) {
    if (child) PrintIds(*child);
  }
}

void DumpBins(const RendererOpenGL3& renderer) {
  for (const RendererOpenGL3::BinDraw& draw : renderer.census_draws) {
    std::cout << "bin " << renderer.censusLine(draw) << "\n";
  }
}

void WritePng(RendererOpenGL3& renderer, const std::string& path) {
  const int w = renderer.fboWidth;
  const int h = renderer.fboHeight;
  const std::vector<unsigned char> pixels = renderer.readBeauty(0, 0, w, h);
  // The GL's rows run from the bottom.
  stbi_flip_vertically_on_write(1);
  if (stbi_write_png(path.c_str(), w, h, 4, pixels.data(), w * 4) == 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

int Run(const Options& options) {
  vlt::test::EnsureDisplay();
  CoreFiles::Embedded = CoreFiles::Embed();
  vlt::InstalledDataIncludes().Install(vlt::importers::ConverterDataIncludes());
  vlt::Converter converter;
  std::shared_ptr<Form> root = converter.LoadAndInit(options.file, "", nullptr);
  if (!root || root->IsNil()) throw std::runtime_error("cannot load " + options.file);
  CoreUI core(root);

  Global::Renderer::metal_shader = options.ibl;
  RendererOpenGL3 renderer(1280, 720, "V10", core);
  glfwSetWindowSize(renderer.getWindow(), options.width, options.height);
  renderer.onWindowResize();
  vlt::probe::ProbeWalker walker(renderer);

  // The census keeps the draws of the last frame only.
  renderer.census = options.dump_bins;
  auto draw_frame = [&]() {
    renderer.census_draws.clear();
    walker.DrawFrame(*root);
  };
  draw_frame();
  if (options.wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.wait_ms));
  for (int frame = 0; frame < options.frames; ++frame) draw_frame();

  if (!options.png.empty()) WritePng(renderer, options.png);
  for (const auto& [x, y] : options.picks) {
    std::cout << renderer.getUUID(x, y) << "\n" << renderer.getPanelUUID(x, y) << "\n";
  }
  if (options.dump_bins) DumpBins(renderer);
  if (options.ids) PrintIds(*root);
  std::cout.flush();

  const int errors = vlt::gl::DebugErrorCount();
  renderer.shutDown();
  if (errors > 0) {
    std::cerr << "render_probe: the GL reported " << errors << " error(s)\n";
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(ParseOptions(argc, argv));
  } catch (const std::invalid_argument& error) {
    std::cerr << "render_probe: " << error.what() << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "render_probe: " << error.what() << "\n";
    return 1;
  }
}
