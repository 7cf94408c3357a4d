// The one renderer of the program: the window and its OpenGL context, the
// named shader programs, the screen framebuffer with per-pixel pick ids, the
// frame cycle, each panel's view box, camera, background and lights, the
// model-matrix stack, the deferred vertex bins and the drawing of forms by
// their type. Everything runs on the main thread, which owns the context.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "form/Form.h"
#include "host/BlockTimer.h"
#include "host/Req.h"
#include "render/ChartMath.h"
#include "render/EnvironmentMap.h"
#include "render/FBO.h"
#include "render/ModelMatrix.h"
#include "render/PageAllocator.h"
#include "render/RendererSettings.h"
#include "render/RowPyramid.h"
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

// The rows of a vertex form and the two neuron groups of an edge, as their
// drawing reads them (defined with that drawing).
struct VertexRows;
struct EdgeEnds;

}  // namespace vlt::render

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
    // Empties both lists and gives their memory back.
    void releaseMemory();

    std::vector<DeferredVertex> vertices;
    std::vector<glm::uvec2> ids;
    int vertices_per_primitive;

    // The model matrix applied by push: the top of the renderer's stack (of
    // the worker's own stack on a thread that gathers part of a graph).
    static inline thread_local glm::mat4 current_axis{1.0f};
  };

  // The GL objects that keep one bin on the GPU: its vertices, their pick
  // ids and the vertex array that reads both in the polygon layout.
  struct GpuBuffers {
    VBO vertex_buffer;
    VBO id_buffer;
    VAO vertex_array;
    std::uint64_t uploaded_count = 0;

    // Replaces the stores with the bin's lists (the old stores orphaned
    // first, so the GL never waits for draws of the old contents) and points
    // the attributes of `layout` at them, creating what does not exist yet.
    void upload(const Bin& bin, ShaderProgram& layout);
    // Draws the uploaded vertices; nothing when there are none.
    void draw(unsigned mode, unsigned polygon_mode = GL_FILL) const;
    // Deletes the three GL objects (those that exist); the wrappers can be
    // used again and create new ones.
    void release();
  };

  // A bin kept on the GPU, drawn with one call from its own buffers.
  class GpuBin : public Bin, public GpuBuffers {
   public:
    explicit GpuBin(int primitive_size = 3) : Bin(primitive_size) {}
  };

  // A font atlas with the glyphs binned for it. A glyph is kept as one small
  // record (its centre, colour, atlas cell and run) and drawn as an instance
  // that the text program spreads into the six vertices of its quad; the
  // glyphs of one binText call share a run holding their quad's axes, depth
  // lift, highlight and pick id. On the GPU the glyphs lie in chunks of a
  // fixed size, each drawn with one call, so that no store ever grows by
  // copying. Owners that keep their glyphs on the GPU (point-cloud labels, a
  // graph's texts) upload once and draw from the bin's own chunks; the
  // renderer's flush uploads each of its bins as it draws it, and its bins
  // send every full chunk while they are filled (`streams`), so that a frame
  // of many glyphs never holds them twice.
  class FontBin {
   public:
    struct Glyph {
      glm::vec3 centre{0.0f};
      glm::vec3 color{0.0f};
      // Atlas cell (7 bits), selected (1 bit), run (24 bits).
      std::uint32_t cell_and_run = 0;
    };
    // Four texels of four words: (half width axis, low id word), (half
    // height axis, high id word), (depth lift, unused), highlight.
    struct Run {
      glm::vec3 half_across{0.0f};
      std::uint32_t id_low = 0;
      glm::vec3 half_up{0.0f};
      std::uint32_t id_high = 0;
      glm::vec3 lift{0.0f};
      std::uint32_t unused = 0;
      glm::vec4 highlight{0.0f};
    };
    // Glyphs on the GPU, drawn with one call.
    struct Chunk {
      VBO buffer;
      VAO array;
      std::size_t count = 0;
      std::size_t store_bytes = 0;
    };
    static constexpr std::uint32_t kCellBits = 7;
    static constexpr std::uint32_t kSelected = 1u << kCellBits;
    static constexpr std::size_t kMaxRuns = std::size_t{1} << 24;
    static constexpr std::size_t kChunkGlyphs = std::size_t{1} << 16;
    static constexpr int kVerticesPerGlyph = 6;
    // The texture unit the runs are read from while the text program draws.
    static constexpr int kRunTextureUnit = 8;

    FontBin() = default;
    FontBin(std::string path, float aspect) : atlas_path(std::move(path)), glyph_aspect(aspect) {}

    // Starts the run of the glyphs pushed next (past kMaxRuns they join the
    // last one).
    void startRun(const Run& run);
    // Appends a glyph of the current run; its centre is moved by the current
    // model matrix.
    void push(const glm::vec3& centre, const glm::vec3& color, unsigned cell, bool selected);
    // Room for `glyphs` more glyphs and `runs` more runs.
    void reserveAdditional(std::size_t glyphs, std::size_t runs);
    // Appends glyphs recorded earlier with the runs they belong to, their run
    // numbers counted from the first of `more_runs`; false, with nothing
    // appended, when the runs would not fit.
    bool appendRecorded(const std::vector<Glyph>& more_glyphs, const std::vector<Run>& more_runs);
    bool empty() const { return glyphs.empty() && sent == 0; }
    // The vertices the glyphs binned since the last clear are drawn as, six a glyph.
    std::size_t size() const { return (sent + glyphs.size()) * kVerticesPerGlyph; }
    // Vertex `i` of the drawn triangles of the glyphs still in `glyphs`, as
    // the polygon layout would carry it, and its pick id.
    Bin::DeferredVertex vertex(std::size_t i) const;
    glm::uvec2 id(std::size_t i) const;
    // Empties the lists for the next fill (the GPU keeps the last upload);
    // large lists give their memory back.
    void clear();
    void releaseMemory();

    // Glyphs binned since the last clear, sent or not.
    std::size_t binned() const { return sent + glyphs.size(); }
    // While set, the glyphs from `capture_from` on are copied here before a
    // full chunk is sent, as long as it holds fewer than `capture_limit`
    // (past it, `capture_overflow` is set and nothing more is copied).
    std::vector<Glyph>* capture = nullptr;
    std::size_t capture_from = 0;
    std::size_t capture_limit = 0;
    bool capture_overflow = false;

    // Sends what `glyphs` still holds and the runs to the GPU, in place of
    // what was uploaded before the last clear.
    void upload();
    // Draws the uploaded glyphs with the text program current; nothing when
    // there are none.
    void draw() const;
    // Deletes the GL objects (those that exist); the bin can upload again.
    void release();

    std::vector<Glyph, vlt::render::PageAllocator<Glyph>> glyphs;
    std::vector<Run, vlt::render::PageAllocator<Run>> runs;
    std::string atlas_path = "images/fonts/default.png";
    glm::uvec2 glyph_grid{19, 5};
    float glyph_aspect = 1.0f;
    bool streams = false;
    std::vector<Chunk> chunks;
    VBO run_buffer;
    unsigned run_texture = 0;
    // Glyphs last uploaded.
    std::uint64_t uploaded_count = 0;

   private:
    // Writes `glyphs` into the next chunk and empties it.
    void sendChunk();

    // Glyphs of this fill already in `chunks`, and the chunks they fill.
    std::size_t sent = 0;
    std::size_t filled_chunks = 0;
    std::size_t last_runs = 0;
    std::size_t run_store_bytes = 0;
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
  // Image-based lighting, once at construction when `metal_shader` is set:
  // the "ibl" program and its generators, the environment cube map, its
  // irradiance and prefiltered reflectance maps and the BRDF table, left on
  // texture units 3 to 7. A program that fails to build is reported and the
  // plain "ibl" program takes its place, with `metal_shader` cleared.
  void initializePBR();
  // "ibl" as the plain polygon program, for lighting without maps.
  void BuildPlainLighting();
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
  // Work for the main thread while the driver finishes a drawn frame: called once the frame is
  // sent, then again every millisecond or so until it is done. It must not draw, nor touch the
  // frame's framebuffers; the layout walk is over by then.
  std::function<void()> whileFrameFinishes;
  void awaitFrame();
  // Milliseconds spent in `whileFrameFinishes` since the renderer was made, for measurements.
  double frameWaitWorkMs = 0.0;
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
  // Uploads and draws a font bin with the text program current, then empties it.
  void drawAndUnbin(FontBin& bin);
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
  // Releases the GL texture kept for a "texture" form (a file texture by its
  // first word, a procedural one by its id) without making one, so that its
  // next draw uploads the pixels again. Throws std::logic_error, releasing
  // nothing, when it would free GL storage on a thread without the context.
  static void releaseTexture(const Form& texture);
  static void BindRemapTexture(ShaderProgram& program, const Texture& texture);
  void setShaderFont(ShaderProgram& program, const FontKey& font,
                     std::map<FontKey, FontBin>& font_map);

  // ---- Text ----

  // The arguments of one binText call, kept so that the text can be binned
  // later or again by the object that holds it (with its own bins).
  struct BinnableText {
    std::string text;
    glm::vec3 position{0.0f};
    glm::uvec2 id{0u};
    unsigned chars_per_line = 0;
    bool billboard = false;
    glm::vec3 color{0.0f};
    glm::vec4 highlight{0.0f};
    std::vector<int> selection;
    float font_size = 0.02f;
    std::vector<glm::vec3> gradient;
    std::string font;
    bool discard_by_alpha = false;
    bool backplate = false;
    glm::vec3 backplate_color{0.15f};
    std::string align;
    std::string valign;
    // Receives the glyphs; normally an entry of `fonts`.
    FontBin* font_bin = nullptr;
    std::map<FontKey, FontBin> fonts;
    Bin backplate_bin{3};
    std::optional<float> shrink_to;
  };

  // Appends the glyph quads of `text`, character i in cell (i mod L, i div
  // L), to `font_bin` or the renderer's font entry (font, discard_by_alpha),
  // and its plate to `backplate_bin` or the flat triangle bin.
  void binText(std::string_view text, const glm::vec3& position, const glm::uvec2& id,
               unsigned chars_per_line, bool billboard, const glm::vec3& color,
               const glm::vec4& highlight, const std::vector<int>& selection, float font_size,
               const std::vector<glm::vec3>& gradient, const std::string& font,
               bool discard_by_alpha, bool backplate, const glm::vec3& backplate_color,
               std::string_view align, std::string_view valign, FontBin* font_bin,
               Bin* backplate_bin, std::optional<float> shrink_to);
  // Lays out the text of a text form (content, numbers, cursor, hidden
  // input, alignment, plate, selection, wrapping) and bins it.
  void textExtraction(const Form& form, const Defaults& defaults, FontBin& font_bin,
                      Bin* backplate_bin);
  // Prints a form (and, expanded, its children) as indented text lines from
  // line `line` on, which advances by one per line.
  void print_form(const Form& form, int row, glm::vec3 position, int& line, int depth,
                  int max_depth);
  // One printed line: marker, type, value and word, picked apart by the low
  // bits of their ids (8, 4, 1, 2).
  void render_text(const Form& form, int row, glm::vec3 position, int& line, int depth,
                   int max_depth, int label, bool is_row);
  // A number as fixed text with a leading blank when not negative; as a cell
  // (`cell` not 0), cut or padded to width + 1 characters and closed by "|".
  static std::string buildTextFromValues(const float& value, const float& width, const int& cell);
  // A string as a cell of width + 1 characters closed by "|".
  static void cursorPosition(std::string& text, int width);

  // ---- Vertices, charts and edges ----

  // The points of a vertex form, appended to `bin`, with its "output" labels.
  void vertexExtraction(const Form& vertex, const Defaults& defaults, Bin& bin);
  // The connections of an edge form: lines and bands appended to `bin`,
  // weight labels to the font bins, a matrix image drawn at once.
  void edgeExtraction(const Form& edge, const Defaults& defaults, Bin& bin);
  // One compact quad per edge drawn as a matrix image, by the edge's id. The
  // cache reset leaves it alone.
  std::unordered_map<std::uint64_t, Form> matrix_edge_cache;

  // What each drawAndUnbin drew, recorded while `census` is on (render_probe
  // --dump-bins); the recorder empties the list when it wants a fresh count.
  struct BinDraw {
    // A Bin or a FontBin.
    const void* bin;
    unsigned mode;
    std::size_t vertices;
  };
  bool census = false;
  std::vector<BinDraw> census_draws;

  // ---- Subtrees drawn again as they were ----

  // What the drawing of a subtree read beside its forms: equal keys, and no
  // write to the forms it read, mean an equal picture and equal pick ids.
  struct SubtreeKey {
    glm::mat4 axis{0.0f};
    glm::mat4 view{0.0f};
    glm::mat4 projection{0.0f};
    glm::vec3 eye{0.0f};
    glm::vec4 viewport{0.0f};
    float zoom = 0.0f;
    float aspect = 0.0f;
    const Form* panel = nullptr;
    glm::ivec2 framebuffer{0};
    double dpi_scale = 1.0;
    std::uint32_t switches = 0;
    bool operator==(const SubtreeKey&) const = default;
  };
  // A subtree's last recorded visit: the vertices and glyphs it put in the
  // panel's bins (positions moved by the model matrix already), and the
  // geometry it drew at once, kept on the GPU and drawn with one call per
  // run of draws of one program, primitive and polygon mode.
  struct RecordedSubtree {
    SubtreeKey key;
    struct BinTail {
      Bin* bin = nullptr;
      std::vector<Bin::DeferredVertex> vertices;
      std::vector<glm::uvec2> ids;
    };
    std::vector<BinTail> bins;
    struct FontTail {
      FontKey font;
      // Run numbers counted from the first run of the tail.
      std::vector<FontBin::Glyph> glyphs;
      std::vector<FontBin::Run> runs;
    };
    std::vector<FontTail> fonts;
    struct Draws {
      unsigned program = 0;
      unsigned mode = 0;
      unsigned polygon_mode = 0;
      std::vector<int> firsts;
      std::vector<int> counts;
      // The run's indices in `elements`: each draw's vertices, then a restart.
      std::size_t first_index = 0;
      std::size_t indices = 0;
    };
    std::vector<Draws> draws;
    GpuBuffers buffers;
    VBO elements;
    // The forms its drawing read, by address and in order: the subtree's,
    // its ancestors and their properties. A write to any of them from the
    // write mark `since` on ends the recording.
    std::vector<const Form*> forms;
    std::uint64_t since = 0;
    // Whether a frame was drawn from it.
    bool replayed = false;
    // Deletes the GL objects.
    void release();
    std::uint64_t drawn_frame = 0;
  };
  // Draws the form's recorded subtree when its key holds; false otherwise.
  bool replaySubtree(const Form& form);
  // Whether the form's subtree is recorded and no form it read changed since.
  bool unchangedSubtree(const Form& form);
  // Starts recording the visit of the form's subtree; false when one is
  // being recorded already or the drawing cannot be recorded now.
  bool beginSubtreeRecord(const Form& form);
  // Keeps the recording when nothing in it stood in the way of a replay.
  void endSubtreeRecord();
  void abandonSubtreeRecord();
  bool recordingSubtree() const { return recording && !recording->unrecordable; }
  // Gives every recorded subtree back (their GL objects deleted).
  void forgetRecordedSubtrees();
  // Gives back the recordings that read a form written since the last look.
  void settleRecordedSubtrees();
  // The write mark up to which the recordings were settled.
  std::uint64_t writes_settled = 0;
  std::unordered_map<const Form*, RecordedSubtree> recorded_subtrees;
  // Subtrees not recorded for a while, and the frame from which they may be
  // again: those that held what a replay cannot repeat (so that subtrees
  // inside them record), and those whose forms changed before a frame was
  // drawn from their recording.
  std::unordered_map<const Form*, std::uint64_t> unrecordable_subtrees;
  // Subtrees drawn from their recordings since the renderer was made.
  std::uint64_t replayed_subtrees = 0;
  // One draw as "PRIMITIVE VERTICES NAME": "triangles 24 chart", "lines 8
  // line_bin", "triangles 30 font default discard" ("local" names a bin the
  // renderer does not own).
  std::string censusLine(const BinDraw& draw) const;

  static inline std::map<std::string, Texture, std::less<>> file_textures;
  static inline std::map<std::uint64_t, Texture> procedural_textures;
  // When a file texture last failed to load: it is tried again only after a
  // pause, never on every frame.
  static inline std::map<std::string, std::chrono::steady_clock::time_point, std::less<>>
      file_texture_failures;
  // The program's own pictures kept through the last cache reset, whose filtering is set again
  // at their first use after it, as a new texture's would be.
  static inline std::set<std::string, std::less<>> kept_file_textures;
  // Bytes handed to the GL by vertex and texture uploads, for measurements.
  static inline std::uint64_t uploaded_bytes = 0;

  // ---- Cached GPU geometry: materials, meshes, point clouds, model graphs ----

  // Texture maps by kind, in the importer's numbering: 0 "none", 1 "diffuse",
  // 2 "specular", 3 "ambient", 4 "emissive", 5 "height", 6 "normals",
  // 7 "shininess", 8 "opacity", 9 "displacement", 10 "lightmap",
  // 11 "reflection".
  static constexpr int kTextureKinds = 12;

  // The material of an imported model, refreshed whenever its "_material"
  // form is drawn; meshes find it by that form's id.
  struct Material {
    std::uint64_t id = 0;
    std::array<std::string, kTextureKinds> texture_paths;
    std::array<std::uint64_t, kTextureKinds> procedural_texture_ids{};
    std::bitset<kTextureKinds> reload;
    std::bitset<kTextureKinds> unfiltered;
    std::array<std::string, kTextureKinds> color_remaps;
    float opacity = 0.0f;
    float bumpscaling = 0.0f;
    float shininess = 0.0f;
    float shinpercent = 0.0f;
    float reflectivity = 0.0f;
    float refract_index = 0.0f;
    bool has_ambient = false;
    bool has_diffuse = false;
    bool has_emissive = false;
    glm::vec3 color_ambient{0.0f};
    glm::vec3 color_diffuse{0.0f};
    glm::vec3 color_specular{0.0f};
    glm::vec3 color_emissive{0.0f};
    glm::vec3 color_transparent{0.0f};
    glm::vec3 color_reflective{0.0f};
  };
  // Never emptied while the program runs.
  static inline std::map<std::uint64_t, Material> materials;

  // The CPU lists of one mesh: 21 floats per vertex (84 bytes), uploaded as
  // they are, and the pick id of each vertex.
  class MeshBin {
   public:
    struct DeferredVertex {
      glm::vec3 position{0.0f};
      glm::vec3 color{0.0f};
      glm::vec4 color_2nd{0.0f};
      glm::vec2 texture_coords{0.0f};
      glm::vec3 normal{0.0f};
      glm::vec3 tangent{0.0f};
      glm::vec3 bitangent{0.0f};
    };
    // Room for `n` more entries in both lists, allocated once.
    void reserveAdditional(std::size_t n);
    // Empties both lists and gives their memory back.
    void releaseMemory();

    std::vector<DeferredVertex> vertices;
    std::vector<glm::uvec2> ids;
    int vertices_per_primitive = 3;
  };

  // A "mesh" form flattened once into GPU buffers and drawn with the "mesh"
  // program (or "ibl" with image-based lighting) in one to three calls.
  class Mesh {
   public:
    // Empties the CPU lists, resets the display settings and uploads the
    // empty state into the (created or orphaned) buffers.
    void clear();
    // Fetches the program and uploads `bin`.
    void updateGpuBuffers();
    void draw();
    // Deletes the entry's GL objects; the cache drops the entry next.
    void release();

    std::uint64_t id = 0;
    std::uint64_t material_id = 0;
    MeshBin bin;
    VBO vertex_buffer;
    VBO id_buffer;
    VAO vertex_array;
    bool built = false;
    std::size_t vertex_count = 0;
    // Display settings, taken from the form at every draw.
    std::string texture_path;
    std::uint64_t texture_id = 0;
    glm::vec4 highlight{0.0f};
    bool selected = false;
    bool reload = false;
    bool unfiltered = false;
    std::string color_remap;
    float transparency = 0.0f;
    bool backface_culling = false;
    float show_wireframe = 0.0f;
    glm::vec4 wireframe_color{0.0f};
    std::optional<glm::mat4> model_matrix;
    bool show_lidar = false;
    glm::vec3 lidar_source{0.0f};
    float lidar_source_to_A = 0.0f;
    float lidar_A_to_B = 0.0f;
    float lidar_B_to_C = 0.0f;
    float lidar_C_to_D = 0.0f;
    float point_size = 0.0f;
    ShaderProgram* program = nullptr;

    static inline RendererOpenGL3* renderer = nullptr;

   private:
    // The material uniforms: the record's, or every slot and value at rest.
    void SetMaterial(const Material* material);
    // The mesh's own texture on unit 0, when it has one.
    void BindOwnTexture();
  };

  // The cache entry of a mesh form, built (or, "dynamic", rebuilt) first.
  Mesh& getMesh(const Form& mesh);
  std::unordered_map<std::uint64_t, Mesh> meshes;
  // Meshes drawn after the panel's bins (translucent, lidar, with material).
  std::vector<std::uint64_t> deferred_mesh_ids;

  // A "pointcloud" form converted once into GPU buffers (one vertex per
  // point) with glyph bins for its labels, drawn with one call for the
  // points and one per label font in use.
  class PointCloud {
   public:
    // Empties the lists, resets the display settings and the label style,
    // deletes the label bins' GL objects and uploads the empty state (the
    // point buffers are kept for the next build).
    void clear();
    // Fetches the "poly" and "text" programs and uploads the points and
    // every label bin that has glyphs.
    void updateGpuBuffers();
    void draw(const std::optional<glm::mat4>& model);
    // Deletes every GL object of the entry; the cache drops the entry next.
    void release();

    std::uint64_t id = 0;
    // The points and their buffers; `points.uploaded_count` is the number
    // of points drawn.
    GpuBin points{1};
    // When the points' pick ids are the rows of one vertex form that follow
    // one draw of the id engine: that draw, the program making them (in_kept_made_ids).
    std::optional<std::uint64_t> id_draw;
    std::string color_property;
    std::string particle_texture;
    bool built = false;
    struct Labels {
      // The style of every label; `text.fonts` receives the glyphs, one bin
      // (with its GPU buffers) per font the labels use.
      BinnableText text = DefaultStyle();
      std::string postfix;
      std::string prefix;
      int precision = 7;
      bool fixed = false;
      std::string from = "value";
      // The form whose values or words are the label texts; set only while
      // the cloud is built.
      const Form* source = nullptr;
      ShaderProgram* text_program = nullptr;

      static BinnableText DefaultStyle();
    } labels;
    std::string elevation_texture;
    glm::vec4 highlight{0.0f};
    float point_size = 1.0f;
    bool point_is_circle = false;
    bool point_is_deep = false;
    bool show_points = true;
    bool show_text = false;
    glm::vec3 text_offset{0.0f};
    ShaderProgram* program = nullptr;

    static inline RendererOpenGL3* renderer = nullptr;

    // Reads the label style of "show_text" into the template; labels are on
    // when it names a source.
    bool ReadLabelStyle(const Form& cloud, const Form& style);
    // Converts the rows of one vertex form into points (and labels into
    // `label_bin` when given).
    void AddVertexForm(const Form& vertex, const Form& cloud, const glm::vec3& normal,
                       FontBin* label_bin);
  };

  PointCloud& getPointCloud(const Form& cloud);
  std::unordered_map<std::uint64_t, PointCloud> pointclouds;

  // A large curve or point chart kept on the GPU in the form's own
  // coordinates, so that the frames after its first upload nothing and walk
  // no rows; it is built again when its form or the numbers it was made from
  // change, and dropped when it has not been drawn for a while.
  // What a kept chart's vertices take from its rows: only the columns that
  // differ from row to row are on the GPU (`streams`, one after another,
  // `ids` unless the shaders make them); the programs make the rest (in_kept).
  struct KeptRows {
    // x, y, z: streamed, or `constant`; x made as row × `x_step` when not 0.
    bool streamed[3] = {false, false, false};
    glm::vec3 constant{0.0f};
    float x_step = 0.0f;
    // The colour: streamed, or `color` for every vertex.
    bool color_streamed = false;
    glm::vec3 color{0.0f};
    // The ids: the draw they follow, or streamed.
    bool made_ids = false;
    glm::uvec2 id_draw{0u};
    // What every vertex of the chart has alike.
    glm::vec4 color_2nd{0.0f};
    glm::vec2 texture_coords{0.0f};
    glm::vec3 normal{0.0f};
    std::size_t vertices = 0;
  };
  struct KeptCurve {
    const Form* source = nullptr;
    std::size_t rows = 0;
    bool smooth = false;
    KeptRows layout;
    // A digest of the positions and colours it was built from.
    std::uint64_t digest = 0;
    // The form's "world_position" and the model matrix it was last written under.
    const Form* world = nullptr;
    glm::mat4 world_axis{0.0f};
    std::uint64_t drawn_frame = 0;
    GpuBuffers buffers;
    // A large line chart whose x grows with its rows also keeps a min/max
    // pyramid of them (its levels here, its entries in `pyramid_buffer`, the
    // elements of `buffers`' vertex array): a frame draws from it about as
    // many vertices as the screen has pixels across the chart.
    vlt::render::RowPyramid pyramid;
    VBO pyramid_buffer;
    void release();
  };
  std::unordered_map<std::uint64_t, KeptCurve> kept_curves;
  // Off, large line charts draw every row each frame (for comparing the two).
  bool draw_row_pyramids = true;

  // Drops the cache entry of `id` (its GL objects deleted) so that the next
  // draw of that form builds it anew from the form's current children.
  template <typename Map>
  static void forgetFromCache_impl(std::uint64_t id, Map& cache) {
    auto entry = cache.find(id);
    if (entry == cache.end()) return;
    entry->second.release();
    cache.erase(entry);
    Req::Async::Draw();
  }

  // A "graph" form (a laid-out model) collected once into a few GPU bins:
  // quads, anchor points, straight edges or spline curves, texts and tensor
  // buttons; the buttons whose look changes each frame are binned anew at
  // every draw.
  class OnnxGraph {
   public:
    // Empties all geometry (the GL objects of dropped curves and buttons
    // deleted) and uploads the empty state.
    void clear();
    void updateGpuBuffers();
    void draw();
    // Uploads the curves into `curve_runs`, noting where each lies.
    void UploadCurves(ShaderProgram& layout);
    // Deletes every GL object of the entry; the cache drops it next.
    void release();

    bool built = false;
    bool hierarchical = false;
    GpuBin execute_button{3};
    std::string execute_button_texture;
    GpuBin quads{3};
    GpuBin anchor_points{1};
    // One curve per spline; on the GPU they lie one after another in
    // `curve_runs`, drawn with one call, each from its first vertex.
    std::vector<GpuBin> curves;
    GpuBuffers curve_runs;
    std::vector<int> curve_firsts;
    std::vector<int> curve_counts;
    GpuBin edges{3};
    // The glyphs of every text of the graph, kept in the bin's own buffers.
    FontBin font_bin;
    FontKey font{"roboto-mono", true};
    struct {
      // Binned anew at every draw and drawn through the shared buffers.
      std::unordered_map<std::string, Bin> dynamic;
      std::unordered_map<std::string, GpuBin> stable;
    } buttons;
    // The keys of `buttons.stable` in the order they were first met.
    std::vector<std::string> button_textures;
    ShaderProgram* poly_program = nullptr;
    ShaderProgram* text_program = nullptr;
    ShaderProgram* curve_program = nullptr;

    static inline RendererOpenGL3* renderer = nullptr;
  };

  OnnxGraph& getOnnxGraph(const Form& graph);
  std::unordered_map<std::uint64_t, OnnxGraph> graphs;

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
  std::map<std::string, EnvironmentMap> environmentMaps;
  // (target, name) of units 3 to 7 once image-based lighting is set up.
  std::array<std::pair<unsigned, unsigned>, 5> lightingTextures{};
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
  // Glyph bytes uploaded by the renderer's font bins in the frame being drawn.
  std::uint64_t frameGlyphBytes = 0;
  // Vertices drawn from, or filled into, buffers kept on the GPU (large
  // charts, point clouds) in the frame being drawn.
  std::uint64_t frameKeptVertices = 0;
  // The driver's working memory for a drawn vertex is some 50 bytes: this many
  // kept vertices leave about as much free in the heap as 16 MiB of glyphs.
  static constexpr std::uint64_t kTrimAfterKeptVertices = std::uint64_t{1} << 18;
  std::uint64_t titleRefreshFrame = 0;
  double meanFrameDuration = 0.0;
  double titleRefreshTime = 0.0;
  double titleRefreshInterval = 0.5;

 private:
  // Uploads a bin to the shared vertex and id buffers.
  void UploadBin(const Bin& bin);
  // Sets the per-draw uniforms of "poly" back to the values every pass expects.
  void RestPoly();
  // Makes "ibl" current with its environment maps and material settings.
  ShaderProgram& UseImageBasedLighting();
  // The maps' units and the material settings on `ibl`, the maps bound.
  void SetLightingMaps(ShaderProgram& ibl);
  // Binds the textures of image-based lighting to units 3 to 7.
  void bindLightingTextures() const;
  // The name of a bin in census lines.
  std::string BinName(const void* bin) const;
  // Draws a temporary bin as a textured triangle fan at once.
  void DrawTexturedNow(const Bin& bin, const Form& texture, const glm::vec4* highlight);
  // Loads the panel's lights into every program.
  void LoadLights(const Form& panel);
  void BuildPerspectiveCamera(const Form& camera, std::uint64_t key, const Camera& previous);
  void BuildOrthographicCamera(const Form& panel, const Form& camera, std::uint64_t key);
  std::uint64_t ReadPickAttachment(FBOattachment attachment, int x, int y);
  // The current camera's view, projection and screen directions, on every program.
  void SendCameraToPrograms();

  // Materials, meshes and point clouds, cached on the GPU.
  void DrawMaterial(const Form& form);
  void DrawMesh(const Form& form, const std::optional<glm::mat4>& model);
  void DrawPointCloud(const Form& form, const std::optional<glm::mat4>& model);
  // A model graph: its cached geometry, then what changes from frame to
  // frame (node buttons, labels, layer and tensor views, previews).
  void DrawGraph(const Form& graph, const Defaults& defaults);
  // The pieces of the graph build and draw.
  void PushAxisOf(const Form& form);
  void BinGraphNode(OnnxGraph& graph, const Form& node, const Defaults& defaults, bool is_input);
  // The nodes of a graph (each with whether it is an input) binned in order,
  // gathered in parallel where the graph is large.
  void BinGraphNodes(OnnxGraph& graph, const std::vector<std::pair<const Form*, bool>>& nodes,
                     const Defaults& defaults);
  // Runs `bin(part, from, to)` over ranges of `count` items on the shared
  // workers, each range into a graph part of its own, and appends the parts
  // to `graph` in order; false (nothing appended) when a part needed the
  // main thread.
  bool BinInParts(OnnxGraph& graph, std::size_t count, std::size_t per_task,
                  const std::function<void(OnnxGraph&, std::size_t, std::size_t)>& bin);
  void BinNodeViews(OnnxGraph& graph, const Form& node, const std::string& method,
                    const Defaults& defaults);

  // Image, triangle and line forms.
  void DrawImage(const Form& image, const Defaults& defaults);
  void DrawTriangle(const Form& triangle, const Defaults& defaults);
  void DrawLine(const Form& line, const Defaults& defaults);

  // The properties every form may carry: its tagged parts printed as an
  // interface, itself printed as text, its value as a label.
  void DrawInterface(const Form& form);
  void DrawAsText(const Form& form);
  void DrawDataValue(const Form& form);
  // A "text" form, or a text form laid out into `font_bin` when given.
  void LayOutText(const Form& form, const Defaults& defaults, FontBin* font_bin,
                  Bin* backplate_bin);
  // A label in the value-label settings: billboard, (0.8, 0.8, 0.87), size
  // 0.02, font ("default", discard by alpha).
  void BinValueLabel(std::string_view text, const glm::vec3& position, const glm::uvec2& id,
                     unsigned chars_per_line, const glm::vec4& highlight);

  // Vertex forms and their charts.
  void DrawVertex(const Form& vertex, const Defaults& defaults);
  void DrawSurface(const Form& vertex, const vlt::render::VertexRows& rows,
                   const Defaults& defaults);
  void BinVertexLabels(const vlt::render::VertexRows& rows, std::size_t row,
                       const Defaults& defaults);
  void BinDialRow(const vlt::render::VertexRows& rows, const glm::vec3& p, const glm::uvec2& id,
                  const glm::vec4& glow, const Defaults& defaults);
  void BinPieRow(const glm::vec3& p, const glm::uvec2& id, const Defaults& defaults);
  // Sets "poly" up for point sprites (round or flat), draws the curve bin (or
  // the kept buffers, when given) as points, and sets it back.
  void DrawCurvePoints(bool round, const KeptCurve* kept = nullptr);
  // Draws a kept chart's vertices with `program` ("poly" or "curve").
  void DrawKept(ShaderProgram& program, const KeptCurve& kept, unsigned mode);
  // Draws a large plain curve or point chart from its kept buffers, building
  // them first when needed; false when the form is not one to keep.
  bool DrawKeptCurve(const Form& vertex, const vlt::render::VertexRows& rows, bool curve,
                     bool points, bool smooth, const Defaults& defaults);

  // Edges: lines to `lines`, bands to `bands`; the draw branch applies the
  // node-selection rule.
  void EdgeGeometry(const Form& edge, const Defaults& defaults, Bin& lines, Bin& bands,
                    bool node_selection_rule);
  void DrawMatrixEdge(const Form& edge, const vlt::render::EdgeEnds& ends,
                      const Defaults& defaults);

  GLFWwindow* window = nullptr;
  std::string title;
  float windowOpacity = -1.0f;
  std::deque<glm::mat4> axisStack;
  // What a thread that gathers part of a graph's geometry uses in place of
  // the renderer's own model-matrix stack and text lists, and what it leaves
  // for the main thread: the world positions it may not write into the tree.
  struct GraphWorker {
    std::deque<glm::mat4> axes;
    std::string text, reflow, reflow_pending;
    std::vector<glm::vec3> gradient;
    std::vector<int> selection;
    // Each vertex form binned that had a world-position record, with how
    // many of `world_points` are its rows; and the records made apart for
    // those that had none, to join the tree on the main thread.
    struct WorldWrite {
      const Form* vertex;
      // The record's rows when it held them all, found by the worker.
      std::array<Form*, 3> rows;
      std::size_t count;
    };
    std::vector<WorldWrite> world_forms;
    std::vector<glm::vec3> world_points;
    std::vector<std::pair<const Form*, Form>> new_world_records;
    // Set when a form needs what only the main thread may do (a value label,
    // a search that is not const): the nodes are then binned on the main
    // thread instead.
    bool needs_main_thread = false;
  };
  // The worker of the calling thread; null on the main thread.
  static inline thread_local GraphWorker* graph_worker = nullptr;
  std::deque<glm::mat4>& AxisStack() {
    return graph_worker != nullptr ? graph_worker->axes : axisStack;
  }
  // The "x", "y", "z" of a vertex form's world-position record, made or
  // resized when it does not hold `count` rows yet; and those rows written
  // with the moved points.
  std::array<Form*, 3> WorldRows(const Form& vertex, std::size_t count) const;
  // Those rows when the record holds them all already; nulls otherwise.
  static std::array<Form*, 3> HeldWorldRows(const Form& vertex, std::size_t count);
  // A detached world-position record of `rows` rows.
  static Form NewWorldPosition(std::size_t rows);
  static void WriteWorldPositions(const std::array<Form*, 3>& rows, std::size_t count,
                                  const glm::vec3* points);
  // Reused by every immediate textured draw and every border.
  Bin scratch_bin{3};
  // Reused by every table.
  std::vector<vlt::render::TableCell> table_cells;

  // Reused by the text layout, so that text forms allocate nothing per frame.
  std::string text_buffer;
  std::string reflow_buffer;
  std::string reflow_pending;
  std::string segment_buffer;
  std::vector<glm::vec3> gradient_buffer;
  std::vector<int> selection_buffer;
  // The key of a subtree drawn now under the current model matrix.
  SubtreeKey CurrentSubtreeKey() const;
  // The drawing in progress is one a replay could not repeat.
  void UnrecordableDraw() {
    if (recording) recording->unrecordable = true;
  }
  // The font bins copy no more glyphs for a recording.
  void StopCapturing();
  // Notes a draw made at once from `bin` in the recording.
  void RecordDraw(const Bin& bin, unsigned mode, unsigned polygon_mode);
  // The recording in progress.
  struct Recording {
    const Form* root = nullptr;
    SubtreeKey key;
    // The write mark when it began.
    std::uint64_t writes = 0;
    std::array<std::size_t, 5> bin_starts{};
    // Per font bin: its glyphs sent and runs when the recording began, and
    // the glyphs of the recording that went out in full chunks since.
    struct FontStart {
      std::size_t sent = 0;
      std::size_t runs = 0;
      std::vector<FontBin::Glyph> captured;
    };
    std::map<FontKey, FontStart> font_starts;
    Bin drawn{1};
    std::vector<RecordedSubtree::Draws> draws;
    bool unrecordable = false;
  };
  std::optional<Recording> recording;
  // The panel bins a subtree may add to, in a fixed order.
  std::array<Bin*, 5> PanelBins();

  // A vertex form's chart geometry and its overlay (a dial's needle, a pie's
  // leader lines): drawn and emptied before the form's draw returns.
  Bin chart_bin{1};
  Bin chart_overlay_bin{1};
  // The label forms of the vertex form being drawn, and the sectors of a pie.
  std::vector<const Form*> label_forms;
  std::vector<vlt::render::PieSector> pie_sectors;
  // A matrix edge's colour triples, reused from frame to frame.
  std::vector<float> matrix_data;
};
