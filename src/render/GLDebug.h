// The checking layer around the GL: a synchronous KHR_debug message callback
// that reports what the GL says and counts the errors it raises, plus, in
// debug builds, a glGetError check after each wrapper operation.
#pragma once

namespace vlt::gl {

// Installs the callback on the context current on this thread. False when the
// context offers no KHR_debug (nothing is then reported).
bool InstallDebugCallback();

// GL_DEBUG_TYPE_ERROR messages raised by GL calls since the process started.
// Failed shader compilations are results, reported by the shader wrapper, and
// are not counted here.
int DebugErrorCount();

#ifdef NDEBUG
inline void CheckError(const char*) {}
#else
// Reports every pending glGetError code, naming the operation that left it.
void CheckError(const char* operation);
#endif

}  // namespace vlt::gl
