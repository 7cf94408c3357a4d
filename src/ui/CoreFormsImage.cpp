// Image and point-cloud vertex forms.
#include <cstdint>
#include <iostream>
#include <numbers>

#include "ui/CoreForms.h"

// Turns images into forms, either as textured quads or as a vertex with one row per pixel, and
// also builds vertices for coloured points. BuildImage decodes bytes in memory and hands them to
// BuildImageQuad, which stores the pixels in the texture; when that fails, the image form still
// comes back, just without a quad. The path-based quads keep only the file name and use the loaded
// image for its size. BuildImageStack can pair such a quad with the pixel vertex from
// BuildImageVertex. Image sizes become lengths at 0.01 units per pixel throughout.
Form CoreForms::BuildImage(const std::string& bytes, const glm::vec3& position) {
  ImageFile<unsigned char> image;
  image.loadstring(bytes);
  Form form("image");
  form.AddFormMove(Form("width", static_cast<float>(image.width)));
  form.AddFormMove(Form("height", static_cast<float>(image.height)));
  form.AddFormMove(BuildScale(1.0f, 1.0f, 1.0f));
  form.AddFormMove(BuildPosition(position));
  form.AddFormMove(BuildRotation(0.0f, 0.0f, 0.0f));
  std::shared_ptr<Form> quad = BuildImageQuad(image);
  if (quad) {
    quad->AddFormMove(Form("uuid_to_render", 1.0f));
    form.AddForm(quad);
  }
  return form;
}

// Returns null unless the buffer holds exactly width * height * channels bytes, so callers must
// test the result. The product is formed in long long because large dimensions would overflow an
// int before the comparison.
std::shared_ptr<Form> CoreForms::BuildImageQuad(const ImageFile<unsigned char>& image) {
  const long long expected_bytes = static_cast<long long>(image.width) * image.height *
                                   static_cast<long long>(image.channel_count);
  if (!image.pixels || image.byte_count <= 0 || image.byte_count != expected_bytes) {
    std::cout << "Could not load image with filepath " << image.source_path << std::endl;
    return {};
  }

  Form texture("texture");
  texture.AddFormMove(Form("width", static_cast<float>(image.width)));
  texture.AddFormMove(Form("height", static_cast<float>(image.height)));
  texture.AddFormMove(Form("num_channels", static_cast<float>(image.channel_count)));
  Form data("data");
  data.value.resize(static_cast<std::size_t>(image.byte_count));
  const unsigned char* bytes = image.pixels.get();
  float* values = data.value.data();
  // Bytes 0 to 255 become 0.0 to 1.0, in the buffer's own order with channels interleaved.
  for (int i = 0; i < image.byte_count; ++i) values[i] = static_cast<float>(bytes[i]) / 255.0f;
  texture.AddFormMove(std::move(data));

  // Height comes before width in this call: an image 640 wide and 480 high gives a quad 4.8 high
  // and 6.4 wide.
  Form quad =
      BuildQuadCompact("", glm::vec3(0.0f, 0.0f, 0.0f), static_cast<float>(image.height) * 0.01f,
                       static_cast<float>(image.width) * 0.01f);
  quad.AddFormMove(std::move(texture));
  return std::make_shared<Form>(std::move(quad));
}

namespace {

// The value array of a leaf below a group of the vertex: looked up once, so
// the pixel loop writes straight into it.
float* LeafValues(Form& vertex, const char* group, const char* leaf) {
  Form* group_form = vertex.GetPropertyPointerMUTABLE(group);
  if (group_form == nullptr) return nullptr;
  Form* leaf_form = group_form->GetPropertyPointerMUTABLE(leaf);
  return leaf_form == nullptr ? nullptr : leaf_form->value.data();
}

}  // namespace

// Pixel (column, row) lands in row column + row * width of the vertex, coloured by the pixel and
// shifted from the position. With depth set, columns advance along z instead of x, which stands
// the image on its side plane.
Form CoreForms::BuildImageVertex(glm::vec3 position, const ImageFile<unsigned char>& image,
                                 bool depth) {
  Form vertex = BuildVertex(position.x, position.y, position.z, false);
  const int width = image.is_loaded ? image.width : 0;
  const int height = image.is_loaded ? image.height : 0;
  // An image that is not loaded counts as 0 by 0 and gets zero rows. The upper bound keeps n, and
  // with it the index k, within an int.
  if (width <= 0 || height <= 0 ||
      static_cast<long long>(width) * height > static_cast<long long>(INT32_MAX)) {
    vertex.FusedResize(0, true, false, true, true);
    return vertex;
  }
  const int n = width * height;
  if (!vertex.FusedResize(n, true, false, true, true)) return vertex;

  // Fetch these pointers only after the resize, since resizing a value array can move its storage.
  float* r = LeafValues(vertex, "color", "r");
  float* g = LeafValues(vertex, "color", "g");
  float* b = LeafValues(vertex, "color", "b");
  float* x = LeafValues(vertex, "position", "x");
  float* y = LeafValues(vertex, "position", "y");
  float* z = LeafValues(vertex, "position", "z");
  if (!r || !g || !b || !x || !y || !z) return vertex;
  float* along = depth ? z : x;

  // Read the buffer directly when it is as large as its numbers say; any
  // other image goes through the checked pixel read.
  const int channels = image.channel_count;
  const bool direct =
      image.pixels && channels >= 1 && channels <= 4 &&
      static_cast<long long>(image.byte_count) == static_cast<long long>(n) * channels;
  const unsigned char* pixels = image.pixels.get();

#pragma omp parallel for schedule(static)
  // Threads split the work by image row. No two rows share an index k, so no element is written by
  // two threads and no lock is needed.
  for (int row = 0; row < height; ++row) {
    const double row_offset = 0.01 * row;
    for (int column = 0; column < width; ++column) {
      const int k = column + row * width;
      std::uint32_t rgb;
      if (direct) {
        // The index is widened before the multiplication, as k * channels can exceed an int for a
        // large image.
        const unsigned char* pixel = pixels + static_cast<std::size_t>(k) * channels;
        // Red sits in the low byte, as the shifts below expect. With one or two channels the first
        // byte is copied into all three colours: 65793 is 0x010101, so 200 (0xC8) becomes
        // 0xC8C8C8. A second channel of two, or a fourth of four, is ignored.
        rgb = channels >= 3 ? pixel[0] | (pixel[1] << 8) | (pixel[2] << 16)
                            : static_cast<std::uint32_t>(pixel[0]) * 65793u;
      } else {
        rgb = image.getPixelRGB(column, row);
      }
      r[k] = static_cast<float>((rgb & 0xFF) / 255.0);
      g[k] = static_cast<float>(((rgb >> 8) & 0xFF) / 255.0);
      b[k] = static_cast<float>(((rgb >> 16) & 0xFF) / 255.0);
      // Colours are overwritten, but positions are added to what the row holds after the resize,
      // so the starting position has to be in the arrays by then. Column 3 of row 2 moves by 0.03
      // along its axis and 0.02 in y.
      along[k] = static_cast<float>(along[k] + 0.01 * column);
      y[k] = static_cast<float>(y[k] + row_offset);
    }
  }
  return vertex;
}

namespace {

// A leaf of a point-cloud group: the given number, then zeros up to n values.
std::shared_ptr<Form> PointLeaf(const std::string& type, float first, int n) {
  auto leaf = std::make_shared<Form>(type, first);
  // With n of 4 and a first value of 0.5 the leaf holds 0.5, 0, 0, 0. With n of zero or less even
  // the first value is dropped.
  leaf->value.resize(static_cast<std::size_t>(n > 0 ? n : 0), 0.0f);
  leaf->word.resize(1);
  leaf->uuid.resize(1);
  return leaf;
}

std::shared_ptr<Form> PointGroup(const std::string& type,
                                 std::initializer_list<std::pair<const char*, float>> leaves,
                                 int n) {
  auto group = std::make_shared<Form>(type);
  for (const auto& [leaf_type, first] : leaves) group->AddForm(PointLeaf(leaf_type, first, n));
  return group;
}

}  // namespace

// The arguments describe only the first point; the remaining n - 1 rows are zero in every leaf
// until the caller fills them.
Form CoreForms::BuildPointcloudVertex(int n, float x, float y, float z, float r, float g, float b,
                                      float s, float t, bool renderable) {
  Form vertex("vertex");
  if (renderable) vertex.AddFormMove(Form("renderable"));
  vertex.AddForm(PointGroup("texture_coord", {{"s", s}, {"t", t}}, n));
  vertex.AddForm(PointGroup("color", {{"r", r}, {"g", g}, {"b", b}}, n));
  vertex.AddForm(PointGroup("position", {{"x", x}, {"y", y}, {"z", z}}, n));
  return vertex;
}

Form CoreForms::BuildFusedColoredVertex(int n, float x, float y, float z, float r, float g,
                                        float b) {
  // A negative count is clamped before the cast, which would otherwise turn it into a huge
  // unsigned number.
  const auto rows = static_cast<unsigned long>(n > 0 ? n : 0);
  Form vertex("vertex", 0.0f, rows, true, true, true);
  vertex.AddFormMove(Form("renderable"));
  Form color("color");
  color.AddFormMove(Form("r", r, rows, true, true, true));
  color.AddFormMove(Form("g", g, rows, true, true, true));
  color.AddFormMove(Form("b", b, rows, true, true, true));
  vertex.AddFormMove(std::move(color));
  vertex.AddFormMove(BuildPosition(x, y, z));
  return vertex;
}

// The four corners go round the quad in order from the given one. A vertical quad keeps x fixed
// and runs its width along z. An image of 200 by 100 pixels spans 2 by 1 units.
Form CoreForms::BuildTexturedQuadFromTexture(const glm::vec3& corner,
                                             ImageFile<unsigned char> image, bool vertical) {
  Form quad("quad", true);
  quad.AddFormMove(Form("texture", image.source_path));
  const float w = 0.01f * static_cast<float>(image.width);
  const float h = 0.01f * static_cast<float>(image.height);
  const float x = corner.x;
  const float y = corner.y;
  const float z = corner.z;
  if (vertical) {
    quad.AddFormMove(BuildPositionOnlyVertex(x, y, z, false));
    quad.AddFormMove(BuildPositionOnlyVertex(x, y, z + w, false));
    quad.AddFormMove(BuildPositionOnlyVertex(x, y + h, z + w, false));
    quad.AddFormMove(BuildPositionOnlyVertex(x, y + h, z, false));
  } else {
    quad.AddFormMove(BuildPositionOnlyVertex(x, y, z, false));
    quad.AddFormMove(BuildPositionOnlyVertex(x + w, y, z, false));
    quad.AddFormMove(BuildPositionOnlyVertex(x + w, y + h, z, false));
    quad.AddFormMove(BuildPositionOnlyVertex(x, y + h, z, false));
  }
  return quad;
}

// The image is loaded only to learn its size; the quad itself keeps the path.
Form CoreForms::BuildTexturedQuad(const glm::vec3& corner, const std::string& path) {
  ImageFile<unsigned char> image;
  image.load(path, true);
  return BuildTexturedQuad(corner, image.width, image.height, path, 0.01f, false);
}

Form CoreForms::BuildImageStack(std::vector<std::string> paths, glm::vec3 position,
                                bool with_vertices) {
  Form stack("image_stack");
  const glm::vec3 base(position.x - 0.2f, position.y - 0.2f, position.z);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Form image_form("image");
    image_form.AddFormMove(Form("stack_layer", static_cast<float>(i)));
    ImageFile<unsigned char> image;
    image.load(paths[i], true);
    const glm::vec3 layer(base.x, base.y, base.z + static_cast<float>(i));
    image_form.AddFormMove(BuildTexturedQuadFromTexture(layer, image, false));
    // Uses the same layer position as the quad, so pixels and quad coincide. An image that did not
    // load contributes a vertex without rows.
    if (with_vertices) image_form.AddFormMove(BuildImageVertex(layer, image, false));
    stack.AddFormMove(std::move(image_form));
  }
  return stack;
}

// Files are named by joining the parts with the plain number, with no separator or zero padding:
// "digits/", "img_", 7 and ".png" give "digits/img_7.png". Nothing is loaded here.
Form CoreForms::BuildMnistImageStack(const std::string& folder, const std::string& prefix,
                                     unsigned first, unsigned last, const std::string& ending,
                                     glm::vec3 position) {
  Form stack("mnist-data");
  if (last < first) return stack;
  // Runs from last down to first, both included. The exit test sits before the decrement, because
  // an unsigned i could not drop below a first of 0.
  for (unsigned i = last;; --i) {
    const std::string path = folder + prefix + std::to_string(i) + ending;
    const float index = static_cast<float>(i);
    // Offsets follow the file number itself, not its distance from first. Quads are 0.4 wide but
    // step by 0.35, so neighbours overlap by 0.05 while each climbs 0.01.
    const float left = position.x - 0.2f + 0.35f * index;
    const float right = position.x + 0.2f + 0.35f * index;
    const float bottom = position.y - 0.2f + 0.01f * index;
    const float top = position.y + 0.2f + 0.01f * index;
    stack.AddFormMove(BuildTexturedQuad(
        glm::vec3(left, bottom, position.z), glm::vec3(right, bottom, position.z),
        glm::vec3(right, top, position.z), glm::vec3(left, top, position.z), path));
    if (i == first) break;
  }
  return stack;
}
