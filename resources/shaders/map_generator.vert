#version 330 core
// Vertex stage of the environment-map generator ("ird_ref_gen"): a unit cube
// seen from its centre, one face per pass.

layout(location = 0) in vec3 in_pos;
layout(location = 1) in vec3 in_norm;
layout(location = 2) in vec2 in_tex;

uniform mat4 projection;
uniform mat4 view;

out vec3 v_direction;

void main() {
  v_direction = in_pos;
  gl_Position = projection * view * vec4(in_pos, 1.0);
}
