#version 330 core
// Vertex stage of the pick-id program ("uuid"): positions and ids only.

layout(location = 1) in vec3 in_position;
layout(location = 6) in uvec2 in_uuid;

uniform mat4 in_view;
uniform mat4 in_projection;
uniform uvec2 in_uuid_override;

flat out uvec2 v_uuid;

void main() {
  gl_Position = in_projection * in_view * vec4(in_position, 1.0);
  v_uuid = any(notEqual(in_uuid_override, uvec2(0u))) ? in_uuid_override : in_uuid;
}
