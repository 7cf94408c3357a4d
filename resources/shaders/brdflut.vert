#version 330 core
// Vertex stage of the BRDF table generator ("brdf_gen"): one screen quad.

layout(location = 0) in vec3 pos;
layout(location = 1) in vec2 texcoords;

out vec2 v_texcoords;

void main() {
  v_texcoords = texcoords;
  gl_Position = vec4(pos, 1.0);
}
