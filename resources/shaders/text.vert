#version 330 core
// Vertex stage of the text program ("text"): one glyph an instance, spread
// into its quad of two triangles (six vertices: bottom left, bottom right,
// top right, bottom left, top right, top left). A glyph brings its centre
// (the model matrix applied), its colour, its atlas cell, whether it is
// selected and its run: the glyphs binned together share the run's quad
// axes, depth lift, highlight and pick id, read from "in_glyph_runs". Text of
// the bins is binned in world space and drawn under the identity; the labels
// of a point cloud are binned about the cloud and follow its model matrix
// ("in_axis").

layout(location = 1) in vec3 in_glyph_centre;
layout(location = 2) in vec3 in_glyph_color;
layout(location = 3) in uint in_glyph;

uniform mat4 in_view;
uniform mat4 in_projection;
uniform mat4 in_axis;
uniform uvec2 in_uuid_override;
uniform uvec2 in_glyph_grid;
// Four texels a run: (half width axis, low id word), (half height axis, high
// id word), (depth lift, unused), highlight.
uniform usamplerBuffer in_glyph_runs;

out vec3 v_color;
out vec4 v_color_2nd;
out vec2 v_texture_coords;
flat out uvec2 v_uuid;

const vec4 kSelectionColor = vec4(1.0, 0.3, 0.0, 1.0);
// Per corner: the signs of the width and height axes and how many depth lifts.
const vec3 kCorners[6] = vec3[6](vec3(-1.0, -1.0, 1.0), vec3(1.0, -1.0, 0.0), vec3(1.0, 1.0, 1.0),
                                 vec3(-1.0, -1.0, 1.0), vec3(1.0, 1.0, 1.0), vec3(-1.0, 1.0, 2.0));

void main() {
  const uint kCellBits = 7u;
  int run = int(in_glyph >> 8u) * 4;
  uvec4 across = texelFetch(in_glyph_runs, run);
  uvec4 up = texelFetch(in_glyph_runs, run + 1);
  vec3 lift = uintBitsToFloat(texelFetch(in_glyph_runs, run + 2).xyz);
  vec4 highlight = uintBitsToFloat(texelFetch(in_glyph_runs, run + 3));

  vec3 corner = kCorners[gl_VertexID % 6];
  vec3 position = in_glyph_centre + corner.x * uintBitsToFloat(across.xyz) +
                  corner.y * uintBitsToFloat(up.xyz) + corner.z * lift;
  gl_Position = in_projection * in_view * in_axis * vec4(position, 1.0);

  uint cell = in_glyph & ((1u << kCellBits) - 1u);
  uvec2 grid = max(in_glyph_grid, uvec2(1u));
  vec2 size = vec2(1.0) / vec2(grid);
  vec2 origin = vec2(float(cell % grid.x), float(cell / grid.x)) * size;
  // The larger v belongs to the bottom edge of the glyph.
  v_texture_coords = origin + vec2(corner.x > 0.0 ? size.x : 0.0, corner.y < 0.0 ? size.y : 0.0);
  v_color = in_glyph_color;
  v_color_2nd = (in_glyph & (1u << kCellBits)) != 0u ? kSelectionColor : highlight;
  uvec2 id = uvec2(across.w, up.w);
  v_uuid = any(notEqual(in_uuid_override, uvec2(0u))) ? in_uuid_override : id;
}
