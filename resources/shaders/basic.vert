#version 330 core
// Vertex stage of the polygon program ("poly"): every binned point, line and
// triangle. Positions go through the model matrix, the camera's view and its
// projection; the colour is mixed with the highlights; the pick id is passed
// on unchanged, or replaced for the whole draw by a non-zero override.

layout(location = 1) in vec3 in_position;
layout(location = 2) in vec3 in_color;
layout(location = 3) in vec4 in_color_2nd;
layout(location = 4) in vec2 in_texture_coords;
layout(location = 5) in vec3 in_normal;
layout(location = 6) in uvec2 in_uuid;

uniform float in_time;
uniform float in_point_size;
uniform mat4 in_view;
uniform mat4 in_projection;
uniform mat4 in_axis;
uniform vec4 in_highlight;
uniform vec3 in_screen_pan_x;
uniform vec3 in_screen_pan_y;
uniform bool in_use_color_override;
uniform vec3 in_color_override;
uniform uvec2 in_uuid_override;
uniform bool in_round_point;
uniform bool in_point_based;
uniform sampler2D in_texture;
uniform bool in_is_textured;
uniform int in_texture_num_channels;

out vec4 v_color;
out vec4 v_color_2nd;
out vec2 v_texture_coords;
out vec3 v_normal;
out vec3 v_world;
flat out uvec2 v_uuid;

// A chart kept on the GPU sends only the columns of its rows that differ
// from row to row (in_kept_x, _y, _z as streams, or one value each); the rest
// is made here from the vertex's row: x as row × step, and pick ids that
// follow one draw of the id engine as the form model's derived ids do (its
// SplitMix64 of draw + (row + 1) × step, the low four bits cleared). The same
// code is in curve.vert.
uniform bool in_kept;
uniform int in_kept_rows;
uniform bool in_kept_smooth;
uniform float in_kept_end_scale;
uniform float in_kept_x_step;
uniform bool in_kept_made_ids;
uniform uvec2 in_kept_id_draw;
layout(location = 7) in float in_kept_x;
layout(location = 8) in float in_kept_y;
layout(location = 9) in float in_kept_z;

// 64-bit words as (low, high) pairs.
uvec2 KeptAdd(uvec2 a, uvec2 b) {
  uint low = a.x + b.x;
  return uvec2(low, a.y + b.y + (low < a.x ? 1u : 0u));
}

uvec2 KeptWideProduct(uint a, uint b) {
  uint a0 = a & 0xFFFFu, a1 = a >> 16u, b0 = b & 0xFFFFu, b1 = b >> 16u;
  uint p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  uint middle = (p00 >> 16u) + (p01 & 0xFFFFu) + (p10 & 0xFFFFu);
  return uvec2((p00 & 0xFFFFu) | (middle << 16u),
               p11 + (p01 >> 16u) + (p10 >> 16u) + (middle >> 16u));
}

uvec2 KeptProduct(uvec2 a, uvec2 b) {
  uvec2 p = KeptWideProduct(a.x, b.x);
  return uvec2(p.x, p.y + a.x * b.y + a.y * b.x);
}

// z ^ (z >> n), 0 < n < 32.
uvec2 KeptXorShift(uvec2 z, uint n) {
  return z ^ uvec2((z.x >> n) | (z.y << (32u - n)), z.y >> n);
}

uvec2 KeptId(int row) {
  uvec2 z = KeptAdd(in_kept_id_draw,
                    KeptProduct(uvec2(uint(row) + 1u, 0u), uvec2(0x7f4a7c15u, 0x9e3779b9u)));
  z = KeptProduct(KeptXorShift(z, 30u), uvec2(0x1ce4e5b9u, 0xbf58476du));
  z = KeptProduct(KeptXorShift(z, 27u), uvec2(0x133111ebu, 0x94d049bbu));
  z = KeptXorShift(z, 31u);
  return uvec2(z.x & ~0xFu, z.y);
}

// The row's position and pick id, as the chart's vertices held them: a smooth
// curve has its first and last rows twice, the first copy scaled.
void KeptRow(inout vec3 position, inout uvec2 uuid) {
  int row = in_kept_smooth ? clamp(gl_VertexID - 1, 0, in_kept_rows - 1) : gl_VertexID;
  position = vec3(in_kept_x_step != 0.0 ? float(row) * in_kept_x_step : in_kept_x, in_kept_y,
                  in_kept_z);
  if (in_kept_smooth && (gl_VertexID == 0 || gl_VertexID == in_kept_rows)) {
    position *= in_kept_end_scale;
  }
  if (in_kept_made_ids) uuid = KeptId(row);
}

void main() {
  vec3 position = in_position;
  uvec2 uuid = in_uuid;
  if (in_kept) {
    KeptRow(position, uuid);
  } else if (in_kept_made_ids) {
    // A point cloud's ids: vertex v is row v.
    uuid = KeptId(gl_VertexID);
  }
  vec4 world = in_axis * vec4(position, 1.0);
  gl_Position = in_projection * in_view * world;
  // Points shrink with depth; the factor sets their size at depth 1.
  gl_PointSize = max(1.0, in_point_size * 100.0 / max(abs(gl_Position.z), 0.01));

  vec3 base = in_use_color_override ? in_color_override
                                    : mix(in_color, in_highlight.rgb, in_highlight.a);
  v_color = vec4(mix(base, in_color_2nd.rgb, in_color_2nd.a), 1.0);
  v_color_2nd = in_color_2nd;
  v_texture_coords = in_texture_coords;
  v_normal = mat3(in_axis) * in_normal;
  v_world = world.xyz;
  v_uuid = any(notEqual(in_uuid_override, uvec2(0u))) ? in_uuid_override : uuid;
}
