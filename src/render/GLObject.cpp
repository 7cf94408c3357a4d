/*
 * Reads what the current OpenGL context offers into one shared record and gives the resource
 * wrappers their common label, destroy and error-text handling. GLInfo::queryAllProperties fills
 * the static GLContext and must run with a context current; until then the defaults stand, and
 * they claim no label extension. setLabel and getLabel consult that record to choose between
 * KHR_debug, EXT_debug_label and the stored string alone. destroy leaves the actual deletion to
 * the wrapper's destroySpecifics and keeps the initialized flag in step.
 */
#include "render/GLObject.h"

#include <GLFW/glfw3.h>

#include <fstream>
#include <iostream>
#include <stdexcept>
#include <unordered_map>

GLObject::GLInfo GLObject::GLContext;

namespace {

// The identifier KHR_debug expects for an object: the wrappers pass their
// bind target or an EXT_debug_label name, which glObjectLabel would reject.
GLenum KHRIdentifier(GLenum identifier) {
  switch (identifier) {
    case GL_TEXTURE_2D:
    case GL_TEXTURE_CUBE_MAP:
      return GL_TEXTURE;
    case GL_ARRAY_BUFFER:
    case GL_BUFFER_OBJECT_EXT:
      return GL_BUFFER;
    case GL_VERTEX_ARRAY_OBJECT_EXT:
      return GL_VERTEX_ARRAY;
    case GL_PROGRAM_OBJECT_EXT:
      return GL_PROGRAM;
    case GL_SHADER_OBJECT_EXT:
      return GL_SHADER;
    default:
      // Values that already are KHR_debug identifiers pass through, such as the GL_RENDERBUFFER
      // type of an RBO.
      return identifier;
  }
}

}  // namespace

void GLObject::GLInfo::queryAllProperties() {
  // epoxy gives the version as ten times the major plus the minor, so 43 below means OpenGL 4.3,
  // where KHR_debug became core.
  const int gl_version = epoxy_gl_version();
  hasKHRDebug_ = gl_version >= 43 || epoxy_has_gl_extension("GL_KHR_debug");
  hasEXTDebugLabel_ = epoxy_has_gl_extension("GL_EXT_debug_label");

  // This limit is an unknown enum without KHR_debug, and asking would raise a GL error; the
  // default of 255 is kept instead. The viewport count and debug message length are guarded for
  // the same reason.
  if (hasKHRDebug_) glGetIntegerv(GL_MAX_LABEL_LENGTH, &maxLabelLength_);
  if (gl_version >= 41) glGetIntegerv(GL_MAX_VIEWPORTS, &maxViewports_);
  glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &maxCombinedTextureImageUnits_);
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples_);
  // The GL writes two values here, width and height, so the target must stay an array of at least
  // two ints.
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewportDims_);
  if (hasKHRDebug_) glGetIntegerv(GL_MAX_DEBUG_MESSAGE_LENGTH, &maxDebugMessageLength_);
  glGetFloatv(GL_SMOOTH_LINE_WIDTH_RANGE, lineWidthRange_);
  glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxVertexAttribs_);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
  version_ = glString(GL_VERSION);
  renderer_ = glString(GL_RENDERER);
  vendor_ = glString(GL_VENDOR);
  glslVersion_ = glString(GL_SHADING_LANGUAGE_VERSION);
  // Starts at zero so that a context that sets no profile bit is reported as "Core".
  GLint profile_mask = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile_mask);
  profile_ = (profile_mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0 ? "Compatibility" : "Core";
  // A snapshot of the debug state: enabling or disabling debug output later does not show here
  // until the next query.
  if (hasKHRDebug_) {
    debugOutput_ = glIsEnabled(GL_DEBUG_OUTPUT) == GL_TRUE;
    debugOutputSynchronous_ = glIsEnabled(GL_DEBUG_OUTPUT_SYNCHRONOUS) == GL_TRUE;
  }
}

void GLObject::setLabel(const std::string& new_label, unsigned identifier) {
  label = new_label;
  // Without a GL name the label is only stored; it is not sent later by itself.
  if (id == 0) return;
  // Cut to one character below the limit, which counts the terminator: a limit of 256 lets 255
  // characters through. The stored label stays whole.
  const std::string shown =
      label.substr(0, static_cast<std::size_t>(std::max(0, GLContext.maxLabelLength() - 1)));
  if (GLContext.hasKHRDebug()) {
    glObjectLabel(KHRIdentifier(identifier == 0 ? type : identifier), id,
                  static_cast<GLsizei>(shown.size()), shown.c_str());
  } else if (GLContext.hasEXTDebugLabel()) {
    glLabelObjectEXT(identifier == 0 ? type : identifier, id, static_cast<GLsizei>(shown.size()),
                     shown.c_str());
  }
}

std::string GLObject::getLabel(unsigned identifier) {
  // Only a live object can be asked: the GL rejects names it no longer knows,
  // and without an object there may be no context at all.
  const bool can_ask = GLContext.hasKHRDebug() || GLContext.hasEXTDebugLabel();
  // Returning early also keeps destroy's message about an uninitialized object from calling into
  // the GL.
  if (!can_ask || !initialized || id == 0) return label;
  if (identifier == 0) identifier = type;

  // The buffer must have room for the terminator the GL writes, and at least one byte even if the
  // limit reads as zero. The answer replaces the stored label, so a label cut by setLabel comes
  // back in its cut form.
  label.assign(static_cast<std::size_t>(std::max(1, GLContext.maxLabelLength())), '\0');
  GLsizei length = 0;
  if (GLContext.hasKHRDebug()) {
    glGetObjectLabel(KHRIdentifier(identifier), id, static_cast<GLsizei>(label.size()), &length,
                     label.data());
  } else {
    glGetObjectLabelEXT(identifier, id, static_cast<GLsizei>(label.size()), &length, label.data());
  }
  // The reported length leaves out the terminator, so this trims the padding as well.
  label.resize(static_cast<std::size_t>(std::max(0, length)));
  return label;
}

void GLObject::destroy() {
  if (initialized) {
    // Runs while the object still counts as initialized; clearing the flag afterwards makes a
    // second destroy only print the message below.
    destroySpecifics();
    initialized = false;
    return;
  }
  std::cerr << "[!] Attempted to destroy an uninitialized " << GLenumToString(type, "GLenum")
            << ": '" << getLabel() << "'\n";
}

// The text in `what` follows the kind's name directly, so a caller that passes some must bring its
// own leading space.
void GLObject::context_sanity_check(const std::string& what) {
  if (glfwGetCurrentContext() != nullptr) return;
  throw std::runtime_error("Can't initialize " + GLenumToString(type, "GLenum") + what +
                           " before creating an OpenGL context");
}

std::string GLObject::GLenumToString(unsigned value, const std::string& fallback) {
  // Built once, on the first call. Texts that depend on the context must stay out of it, or they
  // would freeze at the values of that first call.
  static const std::unordered_map<unsigned, std::string> kNames = {
      {GL_TEXTURE, "Texture"},
      // A texture's own kind, so that its messages name it.
      {GL_TEXTURE_2D, "Texture"},
      {GL_VERTEX_ARRAY, "VAO (Vertex Array)"},
      {GL_BUFFER, "VBO (Vertex Buffer)"},
      {GL_SHADER, "Shader"},
      {GL_PROGRAM, "ShaderProgram"},
      {GL_PROGRAM_PIPELINE, "ShaderProgramPipeline"},
      {GL_QUERY, "Query"},
      {GL_SAMPLER, "Sampler"},
      {GL_TRANSFORM_FEEDBACK, "TransformFeedback"},
      {GL_FRAMEBUFFER, "FBO (Framebuffer)"},
      {GL_RENDERBUFFER, "RBO (Renderbuffer)"},
      {GL_VERTEX_SHADER, "Vertex Shader"},
      {GL_FRAGMENT_SHADER, "Fragment Shader"},
      {GL_GEOMETRY_SHADER, "Geometry Shader"},
      {GL_TESS_CONTROL_SHADER, "Tessellation Control Shader"},
      {GL_TESS_EVALUATION_SHADER, "Tessellation Evaluation Shader"},
      {GL_DEBUG_SOURCE_WINDOW_SYSTEM, "Window System API (WGL, GLX, etc.)"},
      {GL_DEBUG_SOURCE_THIRD_PARTY, "External/third-party Library"},
      {GL_DEBUG_SOURCE_APPLICATION, "Application (explicitly sofware-triggered debug event)"},
      {GL_DEBUG_SOURCE_OTHER, "Other"},
      {GL_DEBUG_TYPE_ERROR, "Error Detected"},
      {GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, "Deprecated Behaviour"},
      {GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, "Undefined Behaviour"},
      {GL_DEBUG_TYPE_PORTABILITY, "Portability Warning (extension/shader is too vendor-specific)"},
      {GL_DEBUG_TYPE_PERFORMANCE, "Performance Degradation Warning"},
      {GL_DEBUG_TYPE_OTHER, "Other Debug Event"},
      {GL_DEBUG_SEVERITY_HIGH, "HIGH (error/undefined behaviour)"},
      {GL_DEBUG_SEVERITY_MEDIUM, "MEDIUM (warning)"},
      {GL_DEBUG_SEVERITY_LOW, "LOW (safe to ignore)"},
      {GL_DEBUG_SEVERITY_NOTIFICATION, "None (notification only)"},
  };
  // The two sources that quote the context are built from the live record.
  if (value == GL_DEBUG_SOURCE_API) {
    return "OpenGL " + GLContext.version() + " (" + GLContext.profile() + ")";
  }
  if (value == GL_DEBUG_SOURCE_SHADER_COMPILER) {
    return "GLSL " + GLContext.glslVersion() + " Shader Compiler";
  }
  auto found = kNames.find(value);
  return found == kNames.end() ? fallback : found->second;
}

std::string GLObject::glString(unsigned name) {
  const GLubyte* text = glGetString(name);
  // glGetString returns null on failure, and building a std::string from null is undefined.
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

std::string GLObject::fileToString(const std::string& path) {
  std::ifstream file(path);
  if (!file) {
    std::cerr << "[!] Unable to open file: '" << path << "'\n";
    return {};
  }
  std::string text;
  std::string line;
  // A last line without a newline gains one: "a\nb" is returned as "a\nb\n".
  while (std::getline(file, line)) {
    text += line;
    text += '\n';
  }
  return text;
}
