#version 330 core
// Vertex stage of the curve program ("curve"): control points in world space
// for the geometry stage, which draws the spline through them.

layout(location = 1) in vec3 in_position;
layout(location = 2) in vec3 in_color;
layout(location = 3) in vec4 in_color_2nd;
layout(location = 4) in vec2 in_texture_coords;
layout(location = 5) in vec3 in_normal;
layout(location = 6) in uvec2 in_uuid;

uniform mat4 in_axis;

out Control {
  vec3 color;
  vec4 color_2nd;
  flat uvec2 uuid;
} control;

void main() {
  gl_Position = in_axis * vec4(in_position, 1.0);
  control.color = in_color;
  control.color_2nd = in_color_2nd;
  control.uuid = in_uuid;
}
