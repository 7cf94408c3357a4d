/*
 * Builds GL programs from shader files and sets their uniforms by name. ShaderProgram::initialize
 * compiles up to six stages through Shader, links those that compiled, then lists the active
 * uniforms, from which the light count is read. Later set calls look locations up through a
 * per-name cache and write to the program. Shader objects are released after a successful link,
 * since the linked program no longer needs them.
 */
#include "render/ShaderProgram.h"

#include <cctype>
#include <glm/gtc/type_ptr.hpp>
#include <iostream>
#include <optional>

#include "formfile/CoreFiles.h"
#include "render/GLDebug.h"

// ---- Shader ----

bool Shader::initialize(const std::string& path, unsigned stage, const std::string& new_label) {
  sourceFile = path;
  // An empty path means the program does without this stage: it counts as success, creates no GL
  // object, and link() skips it because isCompiled() is false.
  if (path.empty()) return true;
  id = glCreateShader(stage);
  if (id == 0) return false;
  initialized = true;
  setSourceFile(path);
  // Labelled before compiling, because compile() prints the label when it fails.
  setLabel(new_label, labelIdentifier(GL_SHADER_OBJECT_EXT, GL_SHADER));
  return compile();
}

void Shader::setSourceFile(const std::string& path) const {
  // Embedded text takes precedence over a file of the same path on disk.
  std::optional<std::string> text = CoreFiles::GetEmbeddedFileAsString(path);
  if (!text) text = fileToString(path);
  const char* source = text->c_str();
  // GL copies the source during this call, so the local string may die afterwards. The null length
  // array makes GL read up to the terminating zero.
  glShaderSource(id, 1, &source, nullptr);
}

bool Shader::isCompiled() const {
  if (!initialized) return false;
  GLint status = 0;
  GLint length = 0;
  glGetShaderiv(id, GL_COMPILE_STATUS, &status);
  glGetShaderiv(id, GL_SHADER_SOURCE_LENGTH, &length);
  // The source length includes the terminating zero, so at least 2 means at least one character.
  // An empty source therefore never counts as compiled, even if the driver accepts it.
  return status != 0 && length >= 2;
}

bool Shader::compile() {
  glCompileShader(id);
  if (isCompiled()) return true;
  std::cout << "[i] Compiling " << getLabel(labelIdentifier(GL_SHADER_OBJECT_EXT, GL_SHADER))
            << " shader..."
            << "failed: \n"
            << RewriteCompileLog(getInfoLog(), sourceFile) << "\n";
  return false;
}

std::string Shader::getInfoLog() const {
  GLint length = 0;
  glGetShaderiv(id, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return {};
  std::string log(static_cast<std::size_t>(length), '\0');
  GLsizei written = 0;
  glGetShaderInfoLog(id, length, &written, log.data());
  // GL's reported length counts the terminating zero but `written` does not, so this trims it from
  // the log.
  log.resize(static_cast<std::size_t>(std::max(0, written)));
  return log;
}

void Shader::destroySpecifics() {
  glDeleteShader(id);
}

std::string RewriteCompileLog(const std::string& log, const std::string& file) {
  // Compilers name the source string before the line: "0(12) : error" on
  // some drivers, "0:12(6): error" on Mesa. Only a "0" that starts a token
  // is such a reference, so "10(" inside a message is left alone.
  std::string out;
  out.reserve(log.size() + 64);
  for (std::size_t i = 0; i < log.size(); ++i) {
    // The cast matters: std::isalnum is undefined for negative char values, which non-ASCII log
    // bytes can be.
    const bool token_start = i == 0 || !std::isalnum(static_cast<unsigned char>(log[i - 1]));
    const bool reference =
        log[i] == '0' && token_start && i + 1 < log.size() &&
        (log[i + 1] == '(' || (log[i + 1] == ':' && i + 2 < log.size() &&
                               std::isdigit(static_cast<unsigned char>(log[i + 2]))));
    // Only the "0" is replaced and the rest is copied on: "0(12) : error" becomes "   * file(12) :
    // error". A colon needs a digit after it, so "0: text" stays as it is.
    if (reference) {
      out += "   * ";
      out += file;
    } else {
      out += log[i];
    }
  }
  return out;
}

// ---- ShaderProgram ----

int ShaderProgram::LocationCache::get(unsigned program, std::string_view name) {
  // Entries are keyed by name alone; `program` matters only on a miss. A location of -1 is cached
  // too, so an absent name is asked of GL once.
  if (auto found = locations.find(name); found != locations.end()) return found->second;
  // The query needs a zero-terminated string, which a string_view does not promise.
  std::string key(name);
  const int location = query(program, key.c_str());
  locations.emplace(std::move(key), location);
  return location;
}

// The caches get their GL lookups as functions, so one cache type serves both attributes and
// uniforms.
ShaderProgram::ShaderProgram() : GLObject(GL_PROGRAM) {
  attributeLocations.query = [](unsigned program, const char* name) {
    return static_cast<int>(glGetAttribLocation(program, name));
  };
  uniformLocations.query = [](unsigned program, const char* name) {
    return static_cast<int>(glGetUniformLocation(program, name));
  };
}

bool ShaderProgram::initialize(const std::string& new_label, const std::string& vertexFile,
                               const std::string& fragmentFile, const std::string& geometryFile,
                               const std::string& tessControlFile,
                               const std::string& tessEvaluationFile) {
  context_sanity_check("");
  id = glCreateProgram();
  if (id == 0) return false;
  initialized = true;
  setLabel(new_label, labelIdentifier(GL_PROGRAM_OBJECT_EXT, GL_PROGRAM));
  stages.clear();

  struct Stage {
    const char* key;
    const std::string& file;
    unsigned stage;
    const char* label;
  };
  const Stage all_stages[] = {
      {"vert", vertexFile, GL_VERTEX_SHADER, "Vertex"},
      {"frag", fragmentFile, GL_FRAGMENT_SHADER, "Fragment"},
      {"geom", geometryFile, GL_GEOMETRY_SHADER, "Geometry"},
      {"tesc", tessControlFile, GL_TESS_CONTROL_SHADER, "Tessellation Control"},
      {"tese", tessEvaluationFile, GL_TESS_EVALUATION_SHADER, "Tessellation Evaluation"},
  };
  // Every stage is attempted, so one run reports every broken file.
  bool compiled = true;
  for (const Stage& stage : all_stages) {
    // The prefix is added only to a given file name, so that an absent stage still reaches
    // Shader::initialize with an empty path.
    const std::string path = stage.file.empty() ? std::string() : path_prefix + stage.file;
    // initialize() stands left of &&, otherwise the first failure would short-circuit the
    // remaining stages.
    compiled = stages[stage.key].initialize(path, stage.stage, stage.label) && compiled;
  }
  const bool linked = link();
  // Must follow the link, which determines the active uniforms, and precede the light count, which
  // searches this list.
  buildListOfActiveUniforms();
  lightCount = sizeOfUniformArrayOfStructs("lights", "type");
  vlt::gl::CheckError("ShaderProgram::initialize");
  return compiled && linked;
}

bool ShaderProgram::link() {
  std::vector<Shader*> attached;
  for (auto& [key, shader] : stages) {
    if (!shader.isCompiled()) continue;
    glAttachShader(id, shader.id);
    attached.push_back(&shader);
  }
  glLinkProgram(id);

  GLint status = 0;
  glGetProgramiv(id, GL_LINK_STATUS, &status);
  if (initialized && status != 0) {
    // A linked program keeps its own executable, so the shaders can go. They are detached first
    // because GL defers deleting a shader while it is attached. After a failed link they stay
    // attached.
    for (Shader* shader : attached) {
      glDetachShader(id, shader->id);
      shader->destroy();
    }
    return true;
  }

  GLint length = 0;
  glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(std::max(0, length)), '\0');
  GLsizei written = 0;
  if (length > 0) glGetProgramInfoLog(id, length, &written, log.data());
  log.resize(static_cast<std::size_t>(std::max(0, written)));
  std::cerr << "[i] Linking " << getLabel(labelIdentifier(GL_PROGRAM_OBJECT_EXT, GL_PROGRAM))
            << " shader: " << log << "\n";
  return false;
}

void ShaderProgram::buildListOfActiveUniforms() {
  // The count is a static member shared by all programs, so it describes the one listed last.
  glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &Uniform::active_count);
  activeUniforms.clear();
  char name[1024];
  for (int index = 0; index < Uniform::active_count; ++index) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum uniform_type = 0;
    glGetActiveUniform(id, static_cast<GLuint>(index), sizeof(name), &length, &size, &uniform_type,
                       name);
    // `length` excludes the terminating zero. Names beyond 1023 characters would be cut to fit the
    // buffer.
    std::string key(name, static_cast<std::size_t>(std::max(0, length)));
    activeUniforms[key] = Uniform{key, uniform_type, size};
  }
}

int ShaderProgram::sizeOfUniformArrayOfStructs(const std::string& array,
                                               const std::string& member) const {
  // Probes indices from 0 up to the first gap: with "lights[0].type" and "lights[1].type" active
  // the result is 2. A member the linker dropped as unused gives 0.
  int count = 0;
  while (activeUniforms.contains(array + "[" + std::to_string(count) + "]." + member)) ++count;
  return count;
}

void ShaderProgram::destroySpecifics() {
  // GL puts off deleting a program that is still current until it no longer is.
  glDeleteProgram(id);
}

// Each set() makes the program current first, because glUniform* writes to the current program,
// and leaves it current. A name without a location gives -1, which GL silently ignores. GL_FALSE
// fits glm's column-major storage.
template <>
void ShaderProgram::set<glm::mat4>(std::string_view name, const glm::mat4& value) {
  glUseProgram(id);
  glUniformMatrix4fv(uniformLocations.get(id, name), 1, GL_FALSE, glm::value_ptr(value));
}

template <>
void ShaderProgram::set<glm::vec4>(std::string_view name, const glm::vec4& value) {
  glUseProgram(id);
  glUniform4fv(uniformLocations.get(id, name), 1, glm::value_ptr(value));
}

template <>
void ShaderProgram::set<glm::vec3>(std::string_view name, const glm::vec3& value) {
  glUseProgram(id);
  glUniform3fv(uniformLocations.get(id, name), 1, glm::value_ptr(value));
}

// The glUniform* variant must match the type declared in the shader, so unsigned vectors need the
// "ui" form.
template <>
void ShaderProgram::set<glm::uvec2>(std::string_view name, const glm::uvec2& value) {
  glUseProgram(id);
  glUniform2uiv(uniformLocations.get(id, name), 1, glm::value_ptr(value));
}

template <>
void ShaderProgram::set<float>(std::string_view name, const float& value) {
  glUseProgram(id);
  glUniform1f(uniformLocations.get(id, name), value);
}

template <>
void ShaderProgram::set<int>(std::string_view name, const int& value) {
  glUseProgram(id);
  glUniform1i(uniformLocations.get(id, name), value);
}

template <>
void ShaderProgram::set<unsigned>(std::string_view name, const unsigned& value) {
  glUseProgram(id);
  glUniform1ui(uniformLocations.get(id, name), value);
}

// GL has no boolean setter; a bool uniform accepts an unsigned value, with zero as false.
template <>
void ShaderProgram::set<bool>(std::string_view name, const bool& value) {
  glUseProgram(id);
  glUniform1ui(uniformLocations.get(id, name), value ? 1u : 0u);
}

// Samplers take the texture unit's index and must be set through the signed integer call.
template <>
void ShaderProgram::set<TexImageUnit>(std::string_view name, const TexImageUnit& value) {
  glUseProgram(id);
  glUniform1i(uniformLocations.get(id, name), value.unit);
}
