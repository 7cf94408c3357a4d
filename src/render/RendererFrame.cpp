// The screen framebuffer "main", the frame begin and end, window resizes,
// pick-id read-back and the cache reset.
#include <GLFW/glfw3.h>
#include <malloc.h>

#include <iostream>

#include "formfile/CoreFiles.h"
#include "host/Req.h"
#include "render/GLDebug.h"
#include "render/RendererOpenGL3.h"

namespace {

const glm::vec4 kClearColor(0.0f, 0.1f, 0.15f, 1.0f);
constexpr double kFadeInMs = 250.0;
constexpr double kForcedRedrawMs = 1250.0;
constexpr GLenum kPictureAndFormIds[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
constexpr GLenum kAllColorAttachments[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                           GL_COLOR_ATTACHMENT2};

template <typename Cache>
void DestroyTextures(Cache& cache) {
  for (auto& [key, texture] : cache) {
    if (texture.isInitialized()) texture.destroy();
  }
  cache.clear();
}

bool AnyMouseButtonHeld(GLFWwindow* window) {
  for (int button : {GLFW_MOUSE_BUTTON_LEFT, GLFW_MOUSE_BUTTON_RIGHT, GLFW_MOUSE_BUTTON_MIDDLE}) {
    if (glfwGetMouseButton(window, button) == GLFW_PRESS) return true;
  }
  return false;
}

}  // namespace

void RendererOpenGL3::createScreenFBOs(int new_width, int new_height) {
  // A minimised window reports a zero size, which no framebuffer can have.
  const glm::ivec2 size = vlt::render::CapFramebufferSize(
      std::max(1, new_width), std::max(1, new_height), limitTo1080p, limitTo1440p);
  fboWidth = size.x;
  fboHeight = size.y;

  FBO& main = fbos["main"];
  main.initialize(fboWidth, fboHeight, samples, "Main FBO");
  main.attachRBO("Beauty", GL_RGBA, FBOattachment::Color0);
  main.attachRBO("Depth", GL_DEPTH_COMPONENT, FBOattachment::Depth);
  main.attachRBO("UUID", GL_RG32UI, FBOattachment::Color1);
  main.attachRBO("PanelUUID", GL_RG32UI, FBOattachment::Color2);
  main.checkAttached(GL_COLOR_ATTACHMENT0);
  main.checkAttached(GL_COLOR_ATTACHMENT1);
  glDrawBuffers(2, kPictureAndFormIds);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void RendererOpenGL3::initializeFrameDraw() {
  if (frameBegun) {
    std::cerr << "[i] Warning: multiple initializeFrameDraw() calls "
              << "before finalizeFrameDraw()\n";
  }
  frameBegun = true;
  frameFinalized = false;

  // Monitor poll, once a second.
  static vlt::BlockTimer<vlt::Milliseconds> monitor_timer("Monitor Hz query timer", false, false);
  if (monitor_timer.Elapsed() > 1000.0) {
    monitor_timer.start = std::chrono::steady_clock::now();
    if (GLFWmonitor* monitor = getCurrentMonitor()) {
      if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
        monitorRefreshRate = std::max(mode->refreshRate, 50);
      }
    }
  }

  // A resize rebuilds "main" once the mouse lets go of the window edge.
  if (stateFlags.at("window_resize") && !AnyMouseButtonHeld(window)) {
    for (auto& [name, fbo] : fbos) fbo.destroy();
    RequestAspectRatio(vlt::render::kWideAspect, 0.2f);
    glfwSetWindowSizeLimits(window, 512, 288, GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwGetFramebufferSize(window, &width, &height);
    createScreenFBOs(width, height);
    stateFlags["window_resize"] = false;
    int window_width = 0;
    int window_height = 0;
    glfwGetWindowSize(window, &window_width, &window_height);
    hiDpiScale = window_width == 0 ? 1.0 : static_cast<double>(width) / window_width;
  }

  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glScissor(0, 0, width, height);
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_PROGRAM_POINT_SIZE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  // Clear the picture, the depth and both id attachments: ids left from the
  // last frame would let moved or deleted forms be hovered and clicked.
  FBO& main = fbos.at("main");
  glBindFramebuffer(GL_FRAMEBUFFER, main.id);
  main.clearDepth(1.0f);
  glDrawBuffers(3, kAllColorAttachments);
  main.clearColor<float>(kClearColor, GL_COLOR_ATTACHMENT0);
  main.clearColor<unsigned>(glm::uvec4(0), GL_COLOR_ATTACHMENT1);
  main.clearColor<unsigned>(glm::uvec4(0), GL_COLOR_ATTACHMENT2);

  // Picture and form ids; only the picture blends.
  glDrawBuffers(2, kPictureAndFormIds);
  glEnablei(GL_BLEND, 0);
  glDisablei(GL_BLEND, 1);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthFunc(GL_LEQUAL);

  const float time = static_cast<float>(glfwGetTime() / 100.0);
  for (auto& [name, program] : programs) program.set("in_time", time);

  // Fade-in of the new window; its first frames keep drawing.
  const double age = getWindowLifetime().Elapsed();
  const float opacity = age < kFadeInMs ? static_cast<float>(age / kFadeInMs) : 1.0f;
  if (opacity != windowOpacity) {
    glfwSetWindowOpacity(window, opacity);
    windowOpacity = opacity;
  }
  if (age < kForcedRedrawMs) Req::Async::Draw();
  vlt::gl::CheckError("RendererOpenGL3::initializeFrameDraw");
}

namespace {

constexpr std::uint64_t kTrimAfterGlyphBytes = std::uint64_t{16} << 20;

}  // namespace

void RendererOpenGL3::finalizeFrameDraw() {
  if (!frameBegun) std::cerr << "[i] Warning: finalizeFrameDraw() called before beginFrameDraw()\n";
  frameBegun = false;
  frameFinalized = true;

  glViewport(0, 0, width, height);
  glScissor(0, 0, width, height);
  updateDisplayBuffers();
  // A frame of a great many glyphs, or of a chart or cloud of a great many
  // points, leaves the driver's working memory for their primitives free in
  // the heap once it is shown; it goes back to the system rather than staying
  // resident for frames that may never come (frames are drawn on demand).
  if (frameGlyphBytes >= kTrimAfterGlyphBytes || frameKeptVertices >= kTrimAfterKeptVertices)
    malloc_trim(0);
  frameGlyphBytes = 0;
  frameKeptVertices = 0;

  ++frameCount;
  const double now = glfwGetTime();
  if (now - titleRefreshTime >= titleRefreshInterval) {
    meanFrameDuration =
        (now - titleRefreshTime) / static_cast<double>(frameCount - titleRefreshFrame);
    glfwSetWindowTitle(window, "Veltra Engine");
    titleRefreshTime = now;
    titleRefreshFrame = frameCount;
  }
}

void RendererOpenGL3::updateDisplayBuffers() {
  FBO& main = fbos.at("main");
  // The copy waits for the frame's picture; the wait comes first, so its time is not lost.
  awaitFrame();
  main.copyToFBO(0, doubleBuffer ? GL_BACK_LEFT : GL_FRONT_LEFT, FBOattachment::Color0,
                 GL_COLOR_BUFFER_BIT, GL_LINEAR, width, height);
  glFinish();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (doubleBuffer) {
    glfwSwapBuffers(window);
  } else {
    glFlush();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, main.id);
}

void RendererOpenGL3::awaitFrame() {
  if (!whileFrameFinishes) {
    glFinish();
    return;
  }
  // A software driver rasterizes the frame on its own threads for most of the frame's time;
  // the main thread does its waiting work meanwhile instead of blocking in glFinish.
  GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (fence == nullptr) {
    glFinish();
    return;
  }
  glFlush();
  constexpr GLuint64 kPollNs = 1'000'000;
  do {
    const auto start = std::chrono::steady_clock::now();
    whileFrameFinishes();
    frameWaitWorkMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  } while (glClientWaitSync(fence, 0, kPollNs) == GL_TIMEOUT_EXPIRED);
  glDeleteSync(fence);
}

void RendererOpenGL3::onWindowResize() {
  stateFlags["window_resize"] = true;
  Req::Async::Draw();
}

void RendererOpenGL3::RequestAspectRatio(float ratio, float tolerance) {
  glfwGetFramebufferSize(window, &width, &height);
  int work_height = 0;
  if (GLFWmonitor* monitor = getCurrentMonitor()) {
    int x = 0;
    int y = 0;
    int work_width = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &work_width, &work_height);
  }
  if (work_height <= 0) work_height = height;
  if (auto corrected =
          vlt::render::AspectCorrection(width, height, ratio, tolerance, work_height)) {
    glfwSetWindowSize(window, corrected->x, corrected->y);
    glfwGetFramebufferSize(window, &width, &height);
  }
  glfwSetWindowAspectRatio(window, static_cast<int>(ratio * 100), 100);
}

std::uint64_t RendererOpenGL3::ReadPickAttachment(FBOattachment attachment, int x, int y) {
  FBO& main = fbos.at("main");
  const std::optional<glm::ivec2> pixel =
      vlt::render::PickPixel(x, y, hiDpiScale, fboWidth, fboHeight, width, height);
  if (!pixel) return 0;
  GLuint words[2] = {0, 0};
  main.readPixels(pixel->x, pixel->y, 1, 1, attachment, GL_RG_INTEGER, GL_UNSIGNED_INT, words);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return static_cast<std::uint64_t>(words[0]) | (static_cast<std::uint64_t>(words[1]) << 32);
}

std::uint64_t RendererOpenGL3::getUUID(int x, int y) {
  return ReadPickAttachment(FBOattachment::Color1, x, y);
}

std::uint64_t RendererOpenGL3::getPanelUUID(int x, int y) {
  return ReadPickAttachment(FBOattachment::Color2, x, y);
}

std::vector<unsigned char> RendererOpenGL3::readBeauty(int x, int y, int read_width,
                                                       int read_height) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(std::max(0, read_width)) *
                                    std::max(0, read_height) * 4);
  fbos.at("main").readPixels(x, y, read_width, read_height, FBOattachment::Color0, GL_RGBA,
                             GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return pixels;
}

void RendererOpenGL3::clearAllCaches() {
  // Cached geometry goes with its GL objects; forms build it anew on their
  // next draw.
  for (auto& [id, graph] : graphs) graph.release();
  graphs.clear();
  for (auto& [id, cloud] : pointclouds) cloud.release();
  pointclouds.clear();
  for (auto& [id, curve] : kept_curves) curve.release();
  kept_curves.clear();
  forgetRecordedSubtrees();
  for (auto& [id, mesh] : meshes) mesh.release();
  meshes.clear();
  deferred_mesh_ids.clear();
  DestroyTextures(procedural_textures);
  // The tables of image-based lighting are made once and stay.
  std::vector<decltype(file_textures)::node_type> kept;
  for (const char* key : {"brdf_lut", "roughness", "metalness"}) {
    if (Global::Renderer::metal_shader && file_textures.contains(key))
      kept.push_back(file_textures.extract(key));
  }
  // So do the program's own pictures (files compiled into it, which never change): the
  // interface's icons, colour maps and font atlases would otherwise be decoded and uploaded
  // again by the first frame after every clear of the universe.
  kept_file_textures.clear();
  for (auto entry = file_textures.begin(); entry != file_textures.end();) {
    const Texture& texture = entry->second;
    const auto next = std::next(entry);
    if (texture.isInitialized() && !texture.sourcePath.empty() &&
        CoreFiles::HasEmbeddedFile(texture.sourcePath)) {
      kept_file_textures.insert(entry->first);
      kept.push_back(file_textures.extract(entry));
    }
    entry = next;
  }
  DestroyTextures(file_textures);
  for (auto& node : kept) file_textures.insert(std::move(node));
  file_texture_failures.clear();
  InitDefaultResources();
}
