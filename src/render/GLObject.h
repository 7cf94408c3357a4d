// The common base of every OpenGL resource wrapper. A wrapper is a plain
// value: constructing one creates nothing, destroying one deletes nothing,
// and copies name the same GL object. A GL object exists from a successful
// creation call until an explicit destroy().
#pragma once

#include <epoxy/gl.h>

#include <string>

class GLObject {
 public:
  // What the live context offers, published read-only. Built with defaults
  // before any context exists and refreshed once the renderer has one.
  class GLInfo {
   public:
    // Reads the limits and strings of the context current on this thread.
    void queryAllProperties();

    int maxLabelLength() const { return maxLabelLength_; }
    int maxViewports() const { return maxViewports_; }
    const int* maxViewportDims() const { return maxViewportDims_; }
    int maxDebugMessageLength() const { return maxDebugMessageLength_; }
    int versionMajor() const { return versionMajor_; }
    int versionMinor() const { return versionMinor_; }
    int maxVertexAttribs() const { return maxVertexAttribs_; }
    int maxCombinedTextureImageUnits() const { return maxCombinedTextureImageUnits_; }
    int maxSamples() const { return maxSamples_; }
    const float* lineWidthRange() const { return lineWidthRange_; }
    const std::string& version() const { return version_; }
    const std::string& renderer() const { return renderer_; }
    const std::string& vendor() const { return vendor_; }
    const std::string& glslVersion() const { return glslVersion_; }
    const std::string& profile() const { return profile_; }
    bool debugOutput() const { return debugOutput_; }
    bool debugOutputSynchronous() const { return debugOutputSynchronous_; }
    // Beyond the record: the label extensions and the texture size limit,
    // which the wrappers and the texture caches consult.
    bool hasKHRDebug() const { return hasKHRDebug_; }
    bool hasEXTDebugLabel() const { return hasEXTDebugLabel_; }
    int maxTextureSize() const { return maxTextureSize_; }

   private:
    int maxLabelLength_ = 255;
    int maxViewports_ = 16;
    int maxViewportDims_[2] = {1024, 768};
    int maxDebugMessageLength_ = 0;
    int versionMajor_ = 3;
    int versionMinor_ = 3;
    int maxVertexAttribs_ = 0;
    int maxCombinedTextureImageUnits_ = 0;
    int maxSamples_ = 4;
    float lineWidthRange_[2] = {0.0f, 0.0f};
    std::string version_ = "3.3";
    std::string renderer_;
    std::string vendor_;
    std::string glslVersion_ = "3.30";
    std::string profile_ = "Core";
    bool debugOutput_ = false;
    bool debugOutputSynchronous_ = false;
    bool hasKHRDebug_ = false;
    bool hasEXTDebugLabel_ = false;
    int maxTextureSize_ = 1024;
  };

  static GLInfo GLContext;

  virtual unsigned getID() const { return id; }
  virtual unsigned getType() const { return type; }
  virtual bool isInitialized() const { return initialized; }
  // Stores the label and hands it to the GL when a label extension exists.
  virtual void setLabel(const std::string& new_label, unsigned identifier);
  // The label the GL holds for the object (identifier 0 stands for `type`),
  // or the stored one when the GL cannot be asked.
  virtual std::string getLabel(unsigned identifier = 0);
  // Not used: each wrapper creates its object through its own operations.
  virtual bool initialize() { return false; }
  virtual void destroySpecifics() = 0;
  // Deletes the GL object, or reports that there is none.
  virtual void destroy();
  // Throws std::runtime_error unless a GL context is current.
  virtual void context_sanity_check(const std::string& what);

  // A readable name for a GL enum, or `fallback`.
  static std::string GLenumToString(unsigned value, const std::string& fallback);
  // The whole text file, each line followed by "\n"; empty when unreadable.
  static std::string fileToString(const std::string& path);
  // A string of the current context (GL_VENDOR ...), empty when it has none.
  static std::string glString(unsigned name);

  unsigned id = 0;
  unsigned type;
  bool initialized = false;
  std::string label;

 protected:
  explicit GLObject(unsigned object_type) : type(object_type) {}
  // The label identifier of an object kind: its EXT_debug_label name where
  // that extension exists, else its KHR_debug name.
  static unsigned labelIdentifier(unsigned ext_name, unsigned khr_name) {
    return GLContext.hasEXTDebugLabel() ? ext_name : khr_name;
  }
  GLObject(const GLObject&) = default;
  GLObject& operator=(const GLObject&) = default;
  // Wrappers are never deleted through a base pointer.
  ~GLObject() = default;
};
