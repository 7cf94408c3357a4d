// GLSL programs built from stage files under "shaders/" (the embedded-file
// table first, then the disk), with uniforms set by name through cached
// locations.
#pragma once

#include <functional>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "render/GLObject.h"

// A texture image unit, stored into a sampler uniform.
struct TexImageUnit {
  int unit = 0;
};

// Heterogeneous lookups, so that setting a uniform by a literal name does not
// build a string each time.
struct StringViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// One compiled stage.
class Shader : public GLObject {
 public:
  Shader() : GLObject(GL_SHADER) {}

  using GLObject::initialize;
  // Creates and compiles the stage from `path`; an empty path is an absent
  // stage and succeeds without a GL object.
  bool initialize(const std::string& path, unsigned stage, const std::string& new_label);
  // Hands the file's text to the GL as the source.
  void setSourceFile(const std::string& path) const;
  // On failure prints the compile log, with every "0(" or "0:" that opens a
  // line reference rewritten to name the stage's file.
  bool compile();
  std::string getInfoLog() const;
  // Compiled, with at least one character of source.
  bool isCompiled() const;
  void destroySpecifics() override;

  // The stage's source path, prefix included; empty for an absent stage.
  std::string sourceFile;
};

// Rewrites the file references of a compile log: "0(12)" and "0:12(6)" name
// `file` in place of the source string number 0.
std::string RewriteCompileLog(const std::string& log, const std::string& file);

class ShaderProgram : public GLObject {
 public:
  struct Uniform {
    std::string name;
    unsigned type = 0;
    int size = 0;
    // The active-uniform count of the program listed last.
    static inline int active_count = 0;
  };

  // Name -> location, asking the GL once per name; -1 (absent) is cached too.
  struct LocationCache {
    using Query = std::function<int(unsigned, const char*)>;
    Query query;
    std::unordered_map<std::string, int, StringViewHash, std::equal_to<>> locations;

    int get(unsigned program, std::string_view name);
  };

  ShaderProgram();

  using GLObject::initialize;
  // Builds the program from the stage files (relative to `path_prefix`; an
  // empty name leaves the stage out). True only when every present stage
  // compiled and the program linked.
  bool initialize(const std::string& new_label, const std::string& vertexFile,
                  const std::string& fragmentFile, const std::string& geometryFile = "",
                  const std::string& tessControlFile = "",
                  const std::string& tessEvaluationFile = "");
  bool link();
  void buildListOfActiveUniforms();
  // Consecutive active elements array[0].member, array[1].member, ...
  int sizeOfUniformArrayOfStructs(const std::string& array, const std::string& member) const;
  // The location of a vertex attribute, -1 when the program lacks it.
  int attributeLocation(std::string_view name) { return attributeLocations.get(id, name); }

  // Uses the program and sets one uniform by name; a name the program lacks
  // is ignored.
  template <typename T>
  void set(std::string_view name, const T& value);

  void destroySpecifics() override;

  static inline std::string path_prefix = "shaders/";

  std::unordered_map<std::string, Shader> stages;
  int lightCount = 0;
  LocationCache attributeLocations;
  LocationCache uniformLocations;
  std::unordered_map<std::string, Uniform> activeUniforms;
};

template <>
void ShaderProgram::set<glm::mat4>(std::string_view name, const glm::mat4& value);
template <>
void ShaderProgram::set<glm::vec4>(std::string_view name, const glm::vec4& value);
template <>
void ShaderProgram::set<glm::vec3>(std::string_view name, const glm::vec3& value);
template <>
void ShaderProgram::set<glm::uvec2>(std::string_view name, const glm::uvec2& value);
template <>
void ShaderProgram::set<float>(std::string_view name, const float& value);
template <>
void ShaderProgram::set<int>(std::string_view name, const int& value);
template <>
void ShaderProgram::set<unsigned>(std::string_view name, const unsigned& value);
template <>
void ShaderProgram::set<bool>(std::string_view name, const bool& value);
template <>
void ShaderProgram::set<TexImageUnit>(std::string_view name, const TexImageUnit& value);
