// Mesa picks its software rasteriser when LIBGL_ALWAYS_SOFTWARE is set before
// the driver is loaded; nothing can require an accelerated one, so that
// choice leaves the environment as it is.
#include "render/RendererChoice.h"

#include <cstdlib>

namespace vlt::render {

void HintRenderer(bool software) {
  if (software) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

}  // namespace vlt::render
