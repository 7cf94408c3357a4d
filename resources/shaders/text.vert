#version 330 core
// Vertex stage of the text program ("text"): glyph quads. Text of the bins is
// binned in world space and drawn under the identity; the labels of a point
// cloud are binned about the cloud and follow its model matrix ("in_axis").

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
uniform uvec2 in_uuid_override;

out vec3 v_color;
out vec4 v_color_2nd;
out vec2 v_texture_coords;
flat out uvec2 v_uuid;

void main() {
  gl_Position = in_projection * in_view * in_axis * vec4(in_position, 1.0);
  v_color = in_color;
  v_color_2nd = in_color_2nd;
  v_texture_coords = in_texture_coords;
  v_uuid = any(notEqual(in_uuid_override, uvec2(0u))) ? in_uuid_override : in_uuid;
}
