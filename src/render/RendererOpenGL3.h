// The one renderer of the program: the window and its OpenGL context, the
// named shader programs, the screen framebuffer with per-pixel pick ids, the
// frame cycle, each panel's view box, camera, background and lights, the
// model-matrix stack, the deferred vertex bins and the drawing of forms by
// their type. Everything runs on the main thread, which owns the context.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/BlockTimer.h"
#include "render/FBO.h"
#include "render/ModelMatrix.h"
#include "render/RendererSettings.h"
#include "render/ScreenGeometry.h"
#include "render/ShaderProgram.h"
#include "render/TableLayout.h"
#include "render/Texture.h"
#include "render/VAO.h"
#include "render/VBO.h"

class CoreUI;

namespace vlt::render {

// A 64-bit pick id as the two words a vertex and a pick pixel carry, low first.
inline glm::uvec2 PickIdWords(std::uint64_t id) {
  return {static_cast<std::uint32_t>(id & 0xffffffffu), static_cast<std::uint32_t>(id >> 32)};
}

// normalize((b - a) x (c - a)); a degenerate triangle gets a zero normal
// rather than NaN.
glm::vec3 FaceNormal(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c);

}  // namespace vlt::render

class Form;
struct GLFWwindow;
struct GLFWmonitor;

class RendererOpenGL3 {
 public:
  // ---- Deferred vertices ----

  // A list of prepared vertices with their pick ids, uploaded and drawn with
  // one call when its panel is flushed.
  class Bin {
   public:
    // 15 floats, uploaded as they are (stride 60 bytes).
    struct DeferredVertex {
      glm::vec3 position{0.0f};
      glm::vec3 color{0.0f};
      glm::vec4 color_2nd{0.0f};
      glm::vec2 texture_coords{0.0f};
      glm::vec3 normal{0.0f};
    };

    explicit Bin(int primitive_size = 3) : vertices_per_primitive(primitive_size) {}

    // Appends a vertex and its id; with `transform` its position is moved by
    // the current model matrix (its normal is not).
    void push(DeferredVertex&& vertex, const glm::uvec2& id, bool transform);
    // Room for `n` more entries in both lists.
    void reserveAdditional(std::size_t n);
    bool empty() const { return vertices.empty(); }
    std::size_t size() const { return vertices.size(); }
    // Empties both lists and keeps their capacity.
    void clear();

    std::vector<DeferredVertex> vertices;
    std::vector<glm::uvec2> ids;
    int vertices_per_primitive;

    // The model matrix applied by push: the top of the renderer's stack.
    static inline glm::mat4 current_axis{1.0f};
  };

  // A font atlas with the bin of its glyph triangles.
  class FontBin : public Bin {
   public:
    FontBin() : Bin(3) {}
    FontBin(std::string path, float aspect)
        : Bin(3), atlas_path(std::move(path)), glyph_aspect(aspect) {}

    std::string atlas_path = "images/fonts/default.png";
    glm::uvec2 glyph_grid{19, 5};
    float glyph_aspect = 1.0f;
    // GPU copies of the glyphs for owners that keep them there (point-cloud
    // labels); the renderer's own flush uses its shared buffers.
    VBO vertex_buffer;
    VBO id_buffer;
    VAO vertex_array;
    std::uint64_t uploaded_count = 0;
  };
  // (font name, discard by alpha)
  using FontKey = std::pair<std::string, bool>;

  // The values a drawing branch uses where the form gives none.
  struct Defaults {
    glm::vec3 color{1.0f, 0.85f, 0.2f};
    glm::vec3 label_offset{0.05f, 0.05f, 0.0f};
    glm::vec2 texture_coords{0.0f};
    glm::vec4 color_2nd{0.0f};
    glm::vec4 mesh_highlight{0.0f};
    glm::vec3 position{0.0f};
    glm::vec3 normal{0.0f, 0.0f, -1.0f};
  };

  // The camera of one panel as it was last drawn.
  struct Camera {
    glm::vec3 screenPanX{0.0f};
    glm::vec3 screenPanY{0.0f};
    glm::mat4 view{0.0f};
    glm::mat4 projection{0.0f};
    glm::vec3 eye{0.0f};
    glm::vec3 aim{0.0f};
    float zoom = 0.0f;
    int viewportWidth = 0;
    int viewportHeight = 0;
    int viewportX = 0;
    int viewportY = 0;
    float aspect = 0.0f;
    bool isOrtho = false;
  };

  // One light of the current panel, named as the uniforms it feeds.
  struct PanelLight {
    std::uint32_t type = 1;
    glm::vec3 position{0.0f};
    glm::vec3 color{1.0f};
    glm::vec3 aim{0.0f, 0.0f, 1.0f};
    float intensity = 0.1f;
    float range = 10000.0f;
    float cone_angle = 36.0f;
    float attenuation = 0.0f;
  };

  // ---- Construction, window and resources ----

  // Probes the device, opens the window with its context, builds the shader
  // programs, the polygon vertex layout and the screen framebuffer, and loads
  // the default resources. Throws std::runtime_error when any of it fails.
  RendererOpenGL3(int width, int height, const char* title, CoreUI& coreUI);
  // Frees memory only: GL objects go with the context at shutDown.
  ~RendererOpenGL3();
  RendererOpenGL3(const RendererOpenGL3&) = delete;
  RendererOpenGL3& operator=(const RendererOpenGL3&) = delete;

  void DeviceCheck();
  void InitDefaultResources();
  bool isRunning() const;
  void shutDown();
  void setDrawReadiness(bool ready) { readyToDraw = ready; }
  bool isReadyToDraw() const { return readyToDraw; }
  int getMonitorRefreshRate() const { return monitorRefreshRate; }
  GLFWmonitor* getCurrentMonitor() const;
  GLFWwindow* getWindow() const { return window; }
  // The silent timer of the window's age, started on first use.
  static vlt::BlockTimer<vlt::Milliseconds>& getWindowLifetime();

  // ---- Screen framebuffer, frame cycle and pick ids ----

  void createScreenFBOs(int new_width, int new_height);
  void initializeFrameDraw();
  void finalizeFrameDraw();
  void updateDisplayBuffers();
  void onWindowResize();
  void RequestAspectRatio(float ratio, float tolerance);
  // The form and panel pick ids under a window point (origin top left); 0
  // outside the framebuffer.
  std::uint64_t getUUID(int x, int y);
  std::uint64_t getPanelUUID(int x, int y);
  void clearAllCaches();
  // The picture of the last frame, rows from the bottom, RGBA.
  std::vector<unsigned char> readBeauty(int x, int y, int read_width, int read_height);

  // ---- Panels: view box, camera, underlay, lights and overlay ----

  void setViewBox(const glm::dvec4& box);
  void setCamera(const Form& panel, const glm::dvec4& box);
  void panelUnderlay(const Form& panel);
  void panelUnderlayPostCamera();
  void panelOverlay();

  // ---- Model matrices and world positions ----

  std::optional<glm::mat4> parseAxis(const Form& form);
  glm::mat4 makeAxis(glm::vec3 position, glm::quat rotation, glm::vec3 scale);
  void pushAxis(glm::mat4 axis);
  void popAxis();
  void clearAxes();
  void SetupWorldPositionForm(Form* form, std::size_t rows) const;
  void SetWorldPosition(Form* form, const Bin* bin, std::size_t vertex, int row) const;
  void SetupWorldPositionFormNotConst(Form* form, std::size_t rows);

  // ---- Drawing forms ----

  void draw(const Form& form, const std::optional<glm::mat4>& model);
  void drawAndUnbin(Bin& bin, unsigned mode, bool unbin, unsigned polygon_mode);
  void drawAllBins();
  std::uint64_t getUuuidToRender(const Form& form, std::size_t row) const;
  void DrawQuad(const Form& quad, const Defaults& defaults);
  void DrawQuadCompact(const Form& quad, const Defaults& defaults, bool, bool);
  void DrawTable(const Form& table, const Defaults& defaults);
  void quadExtraction(const Form& quad, const Defaults& defaults, Bin& bin);

  // ---- Textures and fonts ----

  // The texture a "texture" form names: a file texture by its first word, or
  // a procedural one made from its pixel values. Never null.
  static Texture* getTexture(const Form& texture);
  static Texture* getTexture(const std::string& path, bool reload, bool unfiltered,
                             std::string_view remap);
  static void BindRemapTexture(ShaderProgram& program, const Texture& texture);
  void setShaderFont(ShaderProgram& program, const FontKey& font,
                     std::map<FontKey, FontBin>& font_map);

  static inline std::map<std::string, Texture, std::less<>> file_textures;
  static inline std::map<std::uint64_t, Texture> procedural_textures;
  // When a file texture last failed to load: it is tried again only after a
  // pause, never on every frame.
  static inline std::map<std::string, std::chrono::steady_clock::time_point, std::less<>>
      file_texture_failures;
  // Bytes handed to the GL by vertex and texture uploads, for measurements.
  static inline std::uint64_t uploaded_bytes = 0;

  // ---- State read by the host, the interaction layer and the drawing ----

  CoreUI& coreUI;
  bool show_edges = true;
  bool show_vertices = true;
  bool show_text = true;
  bool show_weights = true;
  bool show_faces = true;
  bool show_floor = true;

  std::map<std::string, bool> stateFlags;
  vlt::render::ViewBox viewBox;
  Camera currentCamera;
  std::map<std::uint64_t, Camera> cameras;
  const Form* currentPanel = nullptr;

  int width = 0;
  int height = 0;
  int fboWidth = 0;
  int fboHeight = 0;
  bool frameBegun = false;
  bool frameFinalized = false;
  double hiDpiScale = 1.0;

  // Device profile.
  int samples = 0;
  bool doubleBuffer = true;
  bool readyToDraw = true;
  int monitorRefreshRate = 1000;
  int glMajor = 4;
  int glMinor = 1;
  bool limitTo1080p = false;
  bool limitTo1440p = false;
  bool isNvidia = false;
  bool isAmd = false;
  bool isIntel = false;
  bool isAppleM1 = false;
  bool isSoftware = false;

  std::map<std::string, ShaderProgram> programs;
  std::map<std::string, FBO> fbos;
  VAO polygonVAO;
  VBO polygonVBO;
  VBO polygonUuidVBO;

  Bin round_point_bin{1};
  Bin point_bin{1};
  Bin line_bin{2};
  Bin flat_triangle_bin{3};
  Bin lit_triangle_bin{3};
  Bin curve_bin{1};

  std::vector<PanelLight> lights;
  std::map<FontKey, FontBin> fonts;

  // Frame statistics.
  std::uint64_t frameCount = 0;
  std::uint64_t titleRefreshFrame = 0;
  double meanFrameDuration = 0.0;
  double titleRefreshTime = 0.0;
  double titleRefreshInterval = 0.5;

 private:
  // Uploads a bin to the shared vertex and id buffers.
  void UploadBin(const Bin& bin);
  // Sets the per-draw uniforms of "poly" back to the values every pass expects.
  void RestPoly();
  // Draws a temporary bin as a textured triangle fan at once.
  void DrawTexturedNow(const Bin& bin, const Form& texture, const glm::vec4* highlight);
  // Loads the panel's lights into every program.
  void LoadLights(const Form& panel);
  void BuildPerspectiveCamera(const Form& camera, std::uint64_t key, const Camera& previous);
  void BuildOrthographicCamera(const Form& panel, const Form& camera, std::uint64_t key);
  std::uint64_t ReadPickAttachment(FBOattachment attachment, int x, int y);
  // The current camera's view, projection and screen directions, on every program.
  void SendCameraToPrograms();

  // Image, triangle and line forms.
  void DrawImage(const Form& image, const Defaults& defaults);
  void DrawTriangle(const Form& triangle, const Defaults& defaults);
  void DrawLine(const Form& line, const Defaults& defaults);

  GLFWwindow* window = nullptr;
  std::string title;
  float windowOpacity = -1.0f;
  std::deque<glm::mat4> axisStack;
  // Reused by every immediate textured draw and every border.
  Bin scratch_bin{3};
  // Reused by every table.
  std::vector<vlt::render::TableCell> table_cells;
};
