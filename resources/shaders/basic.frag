#version 330 core
// Fragment stage of the polygon program ("poly"): flat colour, textures (one
// channel shown as grey), round or square point sprites with a glow ring and
// a rim, optional recolouring of the luma through a ramp, and the global
// transparency. Output 1 carries the pick id.

in vec4 v_color;
in vec4 v_color_2nd;
in vec2 v_texture_coords;
in vec3 v_normal;
in vec3 v_world;
flat in uvec2 v_uuid;

uniform sampler2D in_texture;
uniform sampler2D in_remap_texture;
uniform int in_texture_num_channels;
uniform bool in_is_textured;
uniform bool in_is_texture_using_per_vertex_highlight;
uniform bool in_is_point_textured;
uniform float in_transparency;
uniform bool in_round_point;
uniform bool in_flat_point;
uniform bool in_point_based;
uniform bool in_rim;
uniform vec4 in_highlight;
uniform mat4 in_view;
uniform bool in_use_remap_texture;

layout(location = 0) out vec4 frag_color;
layout(location = 1) out uvec2 frag_uuid;

vec4 SampleTexture(vec2 uv) {
  vec4 texel = texture(in_texture, uv);
  if (in_texture_num_channels == 1) return vec4(texel.rrr, 1.0);
  if (in_texture_num_channels == 2) return vec4(texel.rrr, texel.g);
  if (in_texture_num_channels == 3) return vec4(texel.rgb, 1.0);
  return texel;
}

void main() {
  vec4 color = v_color;
  if (in_point_based) {
    // The sprite reaches 0.25 of its square, and up to 0.5 as the second
    // colour's alpha grows; beyond that it is cut away.
    vec2 offset = gl_PointCoord - vec2(0.5);
    float r = in_round_point ? length(offset) : max(abs(offset.x), abs(offset.y));
    float radius = 0.25 + 0.25 * v_color_2nd.a;
    if (r > radius) discard;
    if (in_is_point_textured) color = SampleTexture(gl_PointCoord);
    if (!in_flat_point) {
      if (in_round_point && r > 0.25) {
        color = vec4(v_color_2nd.rgb, 1.0 - smoothstep(0.25, radius, r));
      } else if (in_rim && r > 0.22) {
        color.rgb *= 0.55;
      }
    }
  } else if (in_is_textured) {
    vec4 texel = SampleTexture(v_texture_coords);
    vec4 highlight = in_is_texture_using_per_vertex_highlight ? v_color_2nd : in_highlight;
    color = vec4(mix(texel.rgb, highlight.rgb, highlight.a), texel.a);
  }
  if (in_use_remap_texture) {
    float luma = clamp(dot(color.rgb, vec3(0.299, 0.587, 0.114)), 0.0, 1.0);
    color.rgb = texture(in_remap_texture, vec2(0.5, luma)).rgb;
  }
  color.a *= 1.0 - in_transparency;
  frag_color = color;
  frag_uuid = v_uuid;
}
