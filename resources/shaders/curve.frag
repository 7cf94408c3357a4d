#version 330 core
// Fragment stage of the curve program ("curve").

in vec4 v_color;
flat in uvec2 v_uuid;

uniform float in_transparency;
uniform vec4 in_highlight;
uniform mat4 in_view;

layout(location = 0) out vec4 frag_color;
layout(location = 1) out uvec2 frag_uuid;

void main() {
  frag_color = vec4(v_color.rgb, v_color.a * (1.0 - in_transparency));
  frag_uuid = v_uuid;
}
