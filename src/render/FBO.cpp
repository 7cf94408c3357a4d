/*
 * Manages a framebuffer object with its renderbuffer and texture attachments, and clears, reads
 * and blits them. The two attachment maps record what is attached where; detaching, binding and
 * the validity checks all consult them, so they must stay in step with the GL. initialize comes
 * first, since attachRBO takes its default size and its sample count from it. Most methods bind
 * the framebuffer themselves and leave it bound, so callers cannot count on their earlier binding
 * surviving.
 */
#include "render/FBO.h"

#include <iostream>
#include <stdexcept>

#include "render/GLDebug.h"

namespace {

constexpr unsigned Raw(FBOattachment attachment) {
  return static_cast<unsigned>(attachment);
}

}  // namespace

void FBO::initialize(int new_width, int new_height, int new_samples, const std::string& new_label) {
  context_sanity_check("");
  glGenFramebuffers(1, &id);
  // Without a name from the GL, the object stays uninitialized and its size is not recorded.
  if (id == 0) return;
  width = new_width;
  height = new_height;
  samples = new_samples;
  // The name becomes a framebuffer object at its first bind, which therefore comes before the
  // label.
  glBindFramebuffer(type, id);
  if (GLContext.hasKHRDebug()) setLabel(new_label, 0);
  initialized = true;
}

bool FBO::attachRBO(const std::string& rbo_label, unsigned internal_format,
                    FBOattachment attachment, int rbo_width, int rbo_height) {
  glBindFramebuffer(type, id);
  // Frees whatever held this attachment point, texture or renderbuffer, and erases its entry, so
  // the lookup below creates a new RBO.
  deleteAttachment(attachment, false);
  RBO& rbo = rboAttachments[attachment];
  // A width or height of 0 means the framebuffer's own. The sample count is always the
  // framebuffer's, because attachments with differing counts would make it incomplete.
  rbo.initialize(rbo_width == 0 ? width : rbo_width, rbo_height == 0 ? height : rbo_height, samples,
                 internal_format, rbo_label);
  glFramebufferRenderbuffer(type, Raw(attachment), rbo.type, rbo.id);
  vlt::gl::CheckError("FBO::attachRBO");
  // Returns true or throws; an incomplete framebuffer is never reported as false.
  return checkCompleteness();
}

void FBO::deleteAttachment(FBOattachment attachment, bool keepEntry) {
  // Must run while the entry still exists, since unattach looks it up to learn which kind of
  // object to detach.
  unattach(attachment);
  if (auto rbo = rboAttachments.find(attachment); rbo != rboAttachments.end()) {
    rbo->second.destroy();
    // `keepEntry` is for callers iterating over the map, where erasing would invalidate their
    // iterator.
    if (!keepEntry) rboAttachments.erase(rbo);
  } else if (auto texture = textureAttachments.find(attachment);
             texture != textureAttachments.end()) {
    texture->second.destroy();
    if (!keepEntry) textureAttachments.erase(texture);
  }
}

void FBO::unattach(FBOattachment attachment) {
  glBindFramebuffer(type, id);
  if (rboAttachments.contains(attachment)) {
    // Attaching object 0 detaches the current one without deleting it.
    glFramebufferRenderbuffer(type, Raw(attachment), GL_RENDERBUFFER, 0);
  } else if (auto texture = textureAttachments.find(attachment);
             texture != textureAttachments.end()) {
    glFramebufferTexture2D(type, Raw(attachment), texture->second.type, 0, 0);
  }
}

void FBO::bindAttachment(FBOattachment attachment) {
  if (auto rbo = rboAttachments.find(attachment); rbo != rboAttachments.end()) {
    glBindRenderbuffer(rbo->second.type, rbo->second.id);
  } else if (auto texture = textureAttachments.find(attachment);
             texture != textureAttachments.end()) {
    glBindTexture(texture->second.type, texture->second.id);
  } else {
    // Only logged: the previous GL binding stays in effect.
    std::cerr << "Requested attachment missing in FBO " << getLabel() << std::endl;
  }
}

bool FBO::IsAttached(unsigned buffer) const {
  const auto attachment = static_cast<FBOattachment>(buffer);
  return rboAttachments.contains(attachment) || textureAttachments.contains(attachment);
}

void FBO::checkAttached(unsigned buffer) {
  // GL_NONE and the window's own buffers pass without a lookup, so copyToFBO can draw to the
  // window.
  const bool window_buffer = buffer >= GL_FRONT_LEFT && buffer <= GL_FRONT_AND_BACK;
  if (buffer == GL_NONE || window_buffer || IsAttached(buffer)) return;
  throw std::runtime_error("Requested buffer not attached to FBO " + getLabel());
}

void FBO::checkAttachedIsColor(unsigned buffer) {
  // Dropping the low three bits maps colour attachments 0 to 7 onto GL_COLOR_ATTACHMENT0;
  // attachment 8 and the depth attachment give another value and are refused.
  const bool color = (buffer & ~7u) == GL_COLOR_ATTACHMENT0;
  if (color && IsAttached(buffer)) return;
  throw std::runtime_error("Requested buffer not color or not attached to FBO " + getLabel());
}

// Binds the framebuffer and names the reason in the exception, so setup errors surface here and
// not at a later draw.
bool FBO::checkCompleteness() {
  glBindFramebuffer(type, id);
  switch (glCheckFramebufferStatus(type)) {
    case GL_FRAMEBUFFER_COMPLETE:
      return true;
    case GL_FRAMEBUFFER_UNDEFINED:
      throw std::runtime_error("Framebuffer undefined");
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
      throw std::runtime_error("GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT");
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      throw std::runtime_error("GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT");
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
      throw std::runtime_error("GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER");
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
      throw std::runtime_error("GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER");
    case GL_FRAMEBUFFER_UNSUPPORTED:
      throw std::runtime_error("GL_FRAMEBUFFER_UNSUPPORTED");
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
      throw std::runtime_error("GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE");
    case GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS:
      throw std::runtime_error("GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS");
    default:
      throw std::runtime_error("Error while checking framebuffer completeness");
  }
}

template <>
void FBO::clearColor<float>(glm::vec4 color, unsigned attachment) {
  checkAttachedIsColor(attachment);
  // The scissor box limits clears as well as draws, so it must be out of the way for the whole
  // attachment to be cleared.
  WithoutScissor([&] {
    glBindFramebuffer(type, id);
    glClearColor(color.r, color.g, color.b, color.a);
    // The clear takes a draw buffer index rather than an attachment name: GL_COLOR_ATTACHMENT2
    // becomes 2.
    glClearBufferfv(GL_COLOR, static_cast<GLint>(attachment - GL_COLOR_ATTACHMENT0), &color[0]);
  });
}

// Integer attachments (pick ids) cannot take a float clear colour.
template <>
void FBO::clearColor<unsigned>(glm::uvec4 color, unsigned attachment) {
  checkAttachedIsColor(attachment);
  WithoutScissor([&] {
    glBindFramebuffer(type, id);
    glClearBufferuiv(GL_COLOR, static_cast<GLint>(attachment - GL_COLOR_ATTACHMENT0), &color[0]);
  });
}

void FBO::clearDepth(float depth) {
  WithoutScissor([&] {
    glBindFramebuffer(type, id);
    // For GL_DEPTH the draw buffer index must be 0.
    glClearBufferfv(GL_DEPTH, 0, &depth);
  });
}

void FBO::readPixels(int x, int y, int read_width, int read_height, FBOattachment attachment,
                     unsigned pixel_format, unsigned pixel_type, void* out) {
  // Binds only the read target, so the current draw framebuffer is undisturbed.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, id);
  checkAttached(Raw(attachment));
  glReadBuffer(Raw(attachment));
  // Placed after the check, so a missing attachment throws even when the rectangle is empty.
  if (read_width <= 0 || read_height <= 0) return;
  // Rows are written to `out` without padding, so the buffer needs exactly width x height pixels.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, read_width, read_height, pixel_format, pixel_type, out);
  vlt::gl::CheckError("FBO::readPixels");
}

template <>
std::vector<glm::uvec4> FBO::getPixels<unsigned>(unsigned x, unsigned y, int read_width,
                                                 int read_height, FBOattachment attachment,
                                                 unsigned pixel_format, unsigned pixel_type) {
  // An empty or negative rectangle gives an empty vector. The cast comes before the multiplication
  // so that the product is not computed in int.
  const std::size_t count =
      read_width > 0 && read_height > 0 ? static_cast<std::size_t>(read_width) * read_height : 0;
  // Each element holds four unsigned integers, so format and type must write no more than 16 bytes
  // per pixel: a 3 x 2 read fills 6 elements, 96 bytes.
  std::vector<glm::uvec4> pixels(count, glm::uvec4(0));
  readPixels(static_cast<int>(x), static_cast<int>(y), read_width, read_height, attachment,
             pixel_format, pixel_type, pixels.data());
  return pixels;
}

void FBO::copyToFBO(unsigned targetFramebuffer, unsigned drawBuffer, FBOattachment readAttachment,
                    unsigned mask, unsigned filter, std::optional<int> target_width,
                    std::optional<int> target_height) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, id);
  checkAttached(Raw(readAttachment));
  glReadBuffer(Raw(readAttachment));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, targetFramebuffer);
  checkAttached(drawBuffer);
  // Draw buffer selection belongs to the bound draw framebuffer, so this must follow the bind and
  // changes the target's state.
  glDrawBuffers(1, &drawBuffer);
  WithoutScissor([&] {
    // The whole source is copied from the origin. A missing target size defaults to the source's;
    // a different one scales, so 800 x 600 into 400 x 300 halves the image.
    glBlitFramebuffer(0, 0, width, height, 0, 0, target_width.value_or(width),
                      target_height.value_or(height), mask, filter);
  });
  vlt::gl::CheckError("FBO::copyToFBO");
}

void FBO::destroySpecifics() {
  // Entries are kept during both loops, since erasing would break the iteration, and are cleared
  // together afterwards. The framebuffer goes last because detaching binds it.
  for (auto& [attachment, rbo] : rboAttachments) deleteAttachment(attachment, true);
  for (auto& [attachment, texture] : textureAttachments) deleteAttachment(attachment, true);
  rboAttachments.clear();
  textureAttachments.clear();
  glDeleteFramebuffers(1, &id);
}
