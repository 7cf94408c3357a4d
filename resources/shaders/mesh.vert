#version 330 core
// Vertex stage of the mesh program ("mesh"): cached meshes keep their
// vertices in their own frame and receive the model matrix as "in_axis".
// Normals, tangents and bitangents go to world space for lighting.

layout(location = 1) in vec3 in_position;
layout(location = 2) in vec3 in_color;
layout(location = 3) in vec4 in_color_2nd;
layout(location = 4) in vec2 in_texture_coords;
layout(location = 5) in vec3 in_normal;
layout(location = 6) in uvec2 in_uuid;
layout(location = 7) in vec3 in_tangent;
layout(location = 8) in vec3 in_bitangent;

uniform float in_time;
uniform mat4 in_view;
uniform mat4 in_projection;
uniform mat4 in_axis;
uniform vec4 in_highlight;
uniform vec3 in_color_override;
uniform uvec2 in_uuid_override;

out vec4 v_color;
out vec4 v_color_2nd;
out vec2 v_texture_coords;
out vec3 v_normal;
out vec3 v_tangent;
out vec3 v_bitangent;
out vec3 v_world;
flat out uvec2 v_uuid;

void main() {
  vec4 world = in_axis * vec4(in_position, 1.0);
  gl_Position = in_projection * in_view * world;

  // Normals follow the inverse transpose, so scaled meshes stay lit right.
  mat3 normal_matrix = transpose(inverse(mat3(in_axis)));
  v_normal = normal_matrix * in_normal;
  v_tangent = mat3(in_axis) * in_tangent;
  v_bitangent = mat3(in_axis) * in_bitangent;
  v_world = world.xyz;
  v_texture_coords = in_texture_coords;

  // The importers' default vertex colour shows as white; it is told apart
  // before the highlight, so that a selected mesh turns lighter, not yellow.
  vec3 base = in_color == vec3(1.0, 0.85, 0.2) ? vec3(1.0) : in_color;
  base = mix(base, in_highlight.rgb, in_highlight.a);
  v_color = vec4(mix(base, in_color_2nd.rgb, in_color_2nd.a), 1.0);
  v_color_2nd = in_color_2nd;
  v_uuid = any(notEqual(in_uuid_override, uvec2(0u))) ? in_uuid_override : in_uuid;
}
