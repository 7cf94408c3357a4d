// The renderer object as a whole: construction, the device probe, the window
// and the default resources.
#include "render/RendererOpenGL3.h"

#include <GLFW/glfw3.h>

#include <boost/log/trivial.hpp>
#include <iostream>
#include <stdexcept>

#include "render/DeviceProfile.h"
#include "render/FontFaces.h"
#include "render/GLDebug.h"
#include "render/RendererChoice.h"
#include "render/VertexLayout.h"

namespace {

// The named programs of the constructor: key, label, vertex, fragment, geometry.
struct ProgramFiles {
  const char* key;
  const char* label;
  const char* vertex;
  const char* fragment;
  const char* geometry;
};
// Construction later looks up "poly" and "text" with programs.at(), so dropping or renaming either
// row makes the constructor throw std::out_of_range.
constexpr ProgramFiles kMainPrograms[] = {
    {"poly", "Poly", "basic.vert", "basic.frag", ""},
    {"poly_flat", "Poly_Flat", "basic_flat.vert", "basic_flat.frag", ""},
    {"mesh", "Mesh", "mesh.vert", "mesh.frag", ""},
    {"text", "Text", "text.vert", "text.frag", ""},
    {"uuid", "Uuid", "uuid.vert", "uuid.frag", ""},
    {"curve", "curve", "curve.vert", "curve.frag", "curve.geom"},
};

struct NamedFile {
  const char* name;
  const char* path;
};
// The name becomes the key in file_textures, and the path is compared with a texture's sourcePath
// to decide whether it can be kept.
constexpr NamedFile kDefaultTextures[] = {
    {"default", "images/ui/default_texture.png"},
    {"turbo", "images/turbo.png"},
    {"jet", "images/jet.png"},
    {"rainbow", "images/rainbow.png"},
    {"hillshade", "images/hillshade.png"},
};

// Uses whatever window hints are set at the moment of the call and returns null when no such
// context can be had, so the caller can relax the hints and try again.
GLFWwindow* TryProbeWindow() {
  return glfwCreateWindow(16, 16, "null", nullptr, nullptr);
}

// GLFW hints stay set until changed or reset, so this affects every window created afterwards.
// macOS grants contexts above 2.1 only with both the core profile and forward compatibility.
void HintCoreContext(int major, int minor) {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, major);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, minor);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
}

}  // namespace

// The order matters: the probe settles the hints, the hints shape the window, and its context must
// be current before any GL call. Programs come before the fonts, layout and lighting that use
// them, and the framebuffers wait for the final window size.
RendererOpenGL3::RendererOpenGL3(int new_width, int new_height, const char* new_title, CoreUI& core)
    : coreUI(core), title(new_title) {
  // The texture caches name objects of one context; a renderer made after an
  // earlier one has ended starts with none.
  file_textures.clear();
  // Both maps are static members, so they outlive any single renderer.
  procedural_textures.clear();

  if (glfwInit() != GLFW_TRUE) {
    // GLFW says why (no display, a refused connection, a missing extension).
    const char* description = nullptr;
    glfwGetError(&description);
    throw std::runtime_error(std::string("GLFW failed to initialize") +
                             (description != nullptr ? std::string(": ") + description : ""));
  }
  // Must precede the hints below, which read the glMajor, glMinor, samples, doubleBuffer and
  // isSoftware it sets.
  DeviceCheck();

  // Window and context.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_RED_BITS, 8);
  glfwWindowHint(GLFW_GREEN_BITS, 8);
  glfwWindowHint(GLFW_BLUE_BITS, 8);
  glfwWindowHint(GLFW_ALPHA_BITS, 24);
  glfwWindowHint(GLFW_STENCIL_BITS, 8);
  glfwWindowHint(GLFW_SAMPLES, samples);
  glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
  glfwWindowHint(GLFW_FLOATING, GLFW_FALSE);
  glfwWindowHint(GLFW_DOUBLEBUFFER, doubleBuffer ? GLFW_TRUE : GLFW_FALSE);
  HintCoreContext(glMajor, glMinor);
  glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, GLFW_FALSE);
  // Hidden while it is resized and its resources load; the last step of the constructor shows it.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  vlt::render::HintRenderer(isSoftware);
  window = glfwCreateWindow(new_width, new_height, new_title, nullptr, nullptr);
  if (window == nullptr) {
    const char* description = nullptr;
    glfwGetError(&description);
    // Copied into a std::string because glfwTerminate invalidates the description GLFW handed out.
    std::string message = description != nullptr ? description : "GLFW window creation failed!";
    glfwTerminate();
    throw std::runtime_error(message);
  }
  glfwSetWindowOpacity(window, 0.0f);

  // Window icon; GLFW reads it as RGBA rows from the top.
  static ImageFile<unsigned char> logo_256;
  logo_256.load("images/VLogo_256x256.png", false);
  // GLFWimage has four bytes per pixel, so a picture with another channel count would be misread.
  // Without a usable logo the window simply keeps its default icon.
  if (logo_256.pixels && logo_256.channel_count == 4) {
    GLFWimage icon{logo_256.width, logo_256.height, logo_256.pixels.get()};
    glfwSetWindowIcon(window, 1, &icon);
  }

  glfwMakeContextCurrent(window);
  // The version comes as ten times the major plus the minor, so 41 is printed as 4.1; zero means
  // no usable context.
  const int version = epoxy_gl_version();
  if (version == 0) throw std::runtime_error("GLAD failed to load and hook onto GLFW's GL Context");
  std::cout << "[i] Renderer: OpenGL " << version / 10 << "." << version % 10 << " | "
            << GLObject::glString(GL_RENDERER) << " | " << GLObject::glString(GL_VENDOR)
            << std::endl;
  glfwSwapInterval(0);
  GLObject::GLContext.queryAllProperties();
  vlt::gl::InstallDebugCallback();

  // Placement: 16:9 at 85% of the maximised window.
  glfwMaximizeWindow(window);
  // For now width and height hold the maximised size, from which the placement is computed. They
  // are read again after the resize, in pixels rather than screen coordinates, for the
  // framebuffers.
  glfwGetFramebufferSize(window, &width, &height);
  const vlt::render::WindowPlacement placement = vlt::render::PlaceWindow(width, height);
  glfwRestoreWindow(window);
  glfwSetWindowSize(window, placement.width, placement.height);
  glfwSetWindowPos(window, placement.x, placement.y);
  samples = std::min(samples, GLObject::GLContext.maxSamples());
  glfwSetWindowAspectRatio(window, 16, 9);
  glfwGetFramebufferSize(window, &width, &height);

  // Shader programs.
  ShaderProgram::path_prefix = "shaders/";
  bool all_built = true;
  for (const ProgramFiles& files : kMainPrograms) {
    // initialize stands left of && so that it runs for every program even after one has failed;
    // swapping the operands would stop building at the first failure.
    all_built =
        programs[files.key].initialize(files.label, files.vertex, files.fragment, files.geometry) &&
        all_built;
  }
  // A program that did not link takes no uniforms: fail before setting any.
  if (!all_built) {
    std::cerr << "\n[!] Shader errors. Press ENTER to continue anyway...";
    throw std::runtime_error("Shader errors");
  }
  // Covers only the programs built so far; "ibl" joins the map later and gets its own identity
  // matrix in BuildPlainLighting.
  for (auto& [key, program] : programs) program.set("in_axis", glm::mat4(1.0f));

  InitDefaultResources();

  // The polygon vertex layout shared by every deferred draw.
  polygonVBO.initialize("Polygon VBO");
  polygonUuidVBO.initialize("Polygon UUIDVBO");
  polygonVAO.initialize("Polygon VAO");
  vlt::render::PointAttributes(polygonVAO, polygonVBO, polygonUuidVBO, programs.at("poly"),
                               vlt::render::PolygonAttributes(), sizeof(Bin::DeferredVertex));

  // With image-based lighting off, "ibl" is the plain polygon program.
  if (Global::Renderer::metal_shader) {
    initializePBR();
  } else {
    BuildPlainLighting();
  }

  createScreenFBOs(width, height);
  stateFlags["window_resize"] = false;

  // These pointers are static, so the renderer constructed last serves every mesh, point cloud and
  // graph.
  Mesh::renderer = this;
  PointCloud::renderer = this;
  OnnxGraph::renderer = this;
  vlt::gl::CheckError("RendererOpenGL3::RendererOpenGL3");
  glfwShowWindow(window);
}

RendererOpenGL3::~RendererOpenGL3() = default;

void RendererOpenGL3::BuildPlainLighting() {
  // operator[] creates the entry on first use and otherwise reuses the existing one, which is then
  // initialised again.
  ShaderProgram& ibl = programs["ibl"];
  ibl.initialize("Basic Shader (IBL disabled)", "basic.vert", "basic.frag");
  // The lit bins are binned in world positions already.
  ibl.set("in_axis", glm::mat4(1.0f));
}

// Needs glfwInit first. The first probe window that opens wins, and it is destroyed before
// returning, leaving no context current. glMajor and glMinor keep the last version asked for, so
// they stay at 3.3 after the software fallback.
void RendererOpenGL3::DeviceCheck() {
  // Ask for 4.1 core, then 3.3 core, then any software renderer.
  glMajor = 4;
  glMinor = 1;
  glfwDefaultWindowHints();
  HintCoreContext(glMajor, glMinor);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* probe = TryProbeWindow();
  if (probe == nullptr) {
    glMajor = glMinor = 3;
    HintCoreContext(glMajor, glMinor);
    probe = TryProbeWindow();
  }
  bool software = false;
  if (probe == nullptr) {
    const char* message =
        "[i] Could not find a hardware-accelerated OpenGL 3.3 renderer. If this is unexpected, try "
        "installing the latest GPU drivers.\n";
    BOOST_LOG_TRIVIAL(warning) << message;
    std::cerr << message;
    // Drops the version and core-profile demands of the earlier attempts, so that a software
    // renderer of any version can answer.
    glfwDefaultWindowHints();
    vlt::render::HintRenderer(true);
    probe = TryProbeWindow();
    software = probe != nullptr;
  }
  if (probe == nullptr) {
    const char* message =
        "[!] Could not find any OpenGL renderer. If this is unexpected, the system might be "
        "missing "
        "graphics drivers or a libGL implementation (for example, libgl1-mesa-glx on Debian).\n";
    BOOST_LOG_TRIVIAL(error) << message;
    std::cerr << message;
    throw std::runtime_error("GLAD failed to load");
  }

  glfwMakeContextCurrent(probe);
  if (epoxy_gl_version() == 0) {
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(probe);
    throw std::runtime_error("GLAD failed to load");
  }
  // The vendor and renderer strings can be read only while the probe's context is current.
  const vlt::render::DeviceProfile profile = vlt::render::ClassifyDevice(
      GLObject::glString(GL_VENDOR), GLObject::glString(GL_RENDERER), software);
  isNvidia = profile.isNvidia;
  isAmd = profile.isAmd;
  isIntel = profile.isIntel;
  isAppleM1 = profile.isAppleM1;
  isSoftware = profile.isSoftware;
  limitTo1080p = profile.limitTo1080p;
  limitTo1440p = profile.limitTo1440p;
  doubleBuffer = profile.doubleBuffer;
  if (isSoftware) {
    BOOST_LOG_TRIVIAL(info) << "[i] Rendering Mode: software";
    std::cerr << "[i] Rendering Mode: software\n";
  }
  // Never multisampled: picking reads exact ids.
  samples = 0;
  glfwMakeContextCurrent(nullptr);
  glfwDestroyWindow(probe);
}

void RendererOpenGL3::InitDefaultResources() {
  // Rows are tightly packed: five RGB pixels take 15 bytes, but the GL's default alignment of 4
  // would step 16 and skew the image.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStoref(GL_UNPACK_ALIGNMENT, 1.0f);

  // A texture that fails to load stays uninitialised; nothing is reported.
  for (const NamedFile& file : kDefaultTextures) {
    Texture& texture = file_textures[file.name];
    // Kept through a cache reset (clearAllCaches).
    if (texture.isInitialized() && texture.sourcePath == file.path) continue;
    texture = Texture();
    texture.initializeFromFile(file.path, file.name);
  }

  for (const vlt::render::FontFace& face : vlt::render::kFontFaces) {
    const std::string name = face.name;
    FontBin bin("images/fonts/" + name + ".png", face.glyph_aspect);
    // Copied first and moved second; the other order would copy a moved-from bin.
    fonts[{name, false}] = bin;
    fonts[{name, true}] = std::move(bin);
  }
  const std::string copied(vlt::render::kDefaultFontFace);
  // The "default" entries are separate copies, so glyphs binned there do not appear in the named
  // face. A kDefaultFontFace absent from kFontFaces would silently yield a default-constructed bin
  // here.
  fonts[{"default", true}] = fonts[{copied, true}];
  fonts[{"default", false}] = fonts[{copied, false}];

  setShaderFont(programs.at("text"), {"default", true}, fonts);
}

// Needs a live window, so it must not be called after shutDown has nulled the pointer.
bool RendererOpenGL3::isRunning() const {
  return glfwWindowShouldClose(window) == 0;
}

// glfwTerminate destroys the remaining windows with their contexts, so no GL call may follow.
void RendererOpenGL3::shutDown() {
  glfwTerminate();
  window = nullptr;
}

// Judges by the window's top left corner alone, not by the largest overlap.
GLFWmonitor* RendererOpenGL3::getCurrentMonitor() const {
  int x = 0;
  int y = 0;
  glfwGetWindowPos(window, &x, &y);
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  // Bounds are inclusive, so neighbours share an edge: with 1920-wide monitors at 0 and 1920, x =
  // 1920 fits both, and walking backwards picks the later in GLFW's list.
  for (int i = count - 1; i >= 0; --i) {
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    if (mode == nullptr) continue;
    int left = 0;
    int top = 0;
    glfwGetMonitorPos(monitors[i], &left, &top);
    if (x >= left && x <= left + mode->width && y >= top && y <= top + mode->height) {
      return monitors[i];
    }
  }
  // Reached when the corner lies off every monitor, as at x = -8 with nothing to the left; null
  // when no monitor is connected.
  return glfwGetPrimaryMonitor();
}

vlt::BlockTimer<vlt::Milliseconds>& RendererOpenGL3::getWindowLifetime() {
  static vlt::BlockTimer<vlt::Milliseconds> lifetime("Window Liftime", false, false);
  return lifetime;
}
