// A framebuffer with its renderbuffer attachments. The attachment maps own
// the wrappers of the attached objects: destroying the framebuffer destroys
// them too.
#pragma once

#include <glm/vec4.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "render/GLObject.h"
#include "render/RBO.h"
#include "render/Texture.h"

// Attachment points, valued as the GL's own so that they pass straight to GL
// calls; ordered by value.
enum class FBOattachment : unsigned {
  Color0 = GL_COLOR_ATTACHMENT0,
  Color1 = GL_COLOR_ATTACHMENT1,
  Color2 = GL_COLOR_ATTACHMENT2,
  Depth = GL_DEPTH_ATTACHMENT,
};

class FBO : public GLObject {
 public:
  FBO() : GLObject(GL_FRAMEBUFFER) {}

  using GLObject::initialize;
  void initialize(int new_width, int new_height, int new_samples, const std::string& new_label);
  // A new renderbuffer at `attachment` (0 for a size means the framebuffer's
  // own), replacing whatever was there; throws when the result is incomplete.
  bool attachRBO(const std::string& rbo_label, unsigned internal_format, FBOattachment attachment,
                 int rbo_width = 0, int rbo_height = 0);
  void deleteAttachment(FBOattachment attachment, bool keepEntry);
  void unattach(FBOattachment attachment);
  void bindAttachment(FBOattachment attachment);

  // Validations; each throws std::runtime_error when it fails.
  void checkAttached(unsigned buffer);
  void checkAttachedIsColor(unsigned buffer);
  bool checkCompleteness();

  // Clears one colour attachment with the scissor test off.
  template <typename T>
  void clearColor(glm::vec<4, T> color, unsigned attachment);
  // Clears the depth attachment of the whole framebuffer.
  void clearDepth(float depth);
  // A rectangle of an attachment; element i holds pixel i only for a 1 x 1 read.
  template <typename T>
  std::vector<glm::vec<4, T>> getPixels(unsigned x, unsigned y, int read_width, int read_height,
                                        FBOattachment attachment, unsigned pixel_format,
                                        unsigned pixel_type);
  // The raw bytes of a rectangle of an attachment, tightly packed.
  void readPixels(int x, int y, int read_width, int read_height, FBOattachment attachment,
                  unsigned pixel_format, unsigned pixel_type, void* out);
  // Blits an attachment into another framebuffer, scaled to the given size.
  void copyToFBO(unsigned targetFramebuffer, unsigned drawBuffer, FBOattachment readAttachment,
                 unsigned mask, unsigned filter, std::optional<int> target_width = std::nullopt,
                 std::optional<int> target_height = std::nullopt);

  void destroySpecifics() override;

  int width = 0;
  int height = 0;
  int samples = 0;
  std::map<FBOattachment, Texture> textureAttachments;
  std::map<FBOattachment, RBO> rboAttachments;

 private:
  bool IsAttached(unsigned buffer) const;
};

template <>
void FBO::clearColor<float>(glm::vec4 color, unsigned attachment);
template <>
void FBO::clearColor<unsigned>(glm::uvec4 color, unsigned attachment);
template <>
std::vector<glm::uvec4> FBO::getPixels<unsigned>(unsigned x, unsigned y, int read_width,
                                                 int read_height, FBOattachment attachment,
                                                 unsigned pixel_format, unsigned pixel_type);

// Runs `body` with the scissor test off, restoring it afterwards.
template <typename Body>
void WithoutScissor(Body&& body) {
  const bool scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
  glDisable(GL_SCISSOR_TEST);
  body();
  if (scissor) glEnable(GL_SCISSOR_TEST);
}
