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

void main() {
  vec4 world = in_axis * vec4(in_position, 1.0);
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
  v_uuid = any(notEqual(in_uuid_override, uvec2(0u))) ? in_uuid_override : in_uuid;
}
