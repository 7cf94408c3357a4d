#version 330 core
// Fragment stage of the text program ("text"): the atlas alpha shapes the
// glyph; its colour is mixed with the second colour (a selection) and the
// highlight. Texels with almost no alpha can be cut away.

in vec3 v_color;
in vec4 v_color_2nd;
in vec2 v_texture_coords;
flat in uvec2 v_uuid;

uniform sampler2D in_texture;
uniform vec4 in_highlight;
uniform bool in_discard_by_alpha;
uniform bool in_shadow;

layout(location = 0) out vec4 frag_color;
layout(location = 1) out uvec2 frag_uuid;

void main() {
  float alpha = texture(in_texture, v_texture_coords).a;
  if (in_discard_by_alpha && alpha < 0.01) discard;
  vec3 color = mix(v_color, v_color_2nd.rgb, v_color_2nd.a);
  color = mix(color, in_highlight.rgb, in_highlight.a);
  // A shadow pass draws the same glyphs dark and half transparent.
  frag_color = in_shadow ? vec4(vec3(0.0), alpha * 0.5) : vec4(color, alpha);
  frag_uuid = v_uuid;
}
