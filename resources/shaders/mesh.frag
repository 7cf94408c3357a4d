#version 330 core
// Fragment stage of the mesh program ("mesh"): material colours and texture
// maps lit by the panel's lights, the mesh's own texture, and the lidar
// display's distance bands.
//
// Texture kind k of a material sits in slot k - 1: slot 0 diffuse,
// 1 specular, 3 emissive, 5 normals and 9 light map are read here; the other
// slots are bound for programs that read more.

#define MAX_TEXTURE_COUNT 11
#define MAX_LIGHT_COUNT 8

struct Light {
  uint type;  // 0 off, 1 ambient, 2 point, 3 directional, 4 spot
  vec3 position;
  vec3 color;
  vec3 aim;
  float intensity;
  float range;
  float cone_angle;
  float attenuation;
};

struct MaterialTexture {
  sampler2D in_texture;
  int in_texture_num_channels;
  bool in_has_texture;
};

in vec4 v_color;
in vec4 v_color_2nd;
in vec2 v_texture_coords;
in vec3 v_normal;
in vec3 v_tangent;
in vec3 v_bitangent;
in vec3 v_world;
flat in uvec2 v_uuid;

uniform float in_opacity;
uniform vec3 in_color_transparent;
uniform bool in_has_ambient;
uniform vec3 in_color_ambient;
uniform bool in_has_diffuse;
uniform vec3 in_color_diffuse;
uniform bool in_has_emissive;
uniform vec3 in_color_emissive;
uniform float in_shininess;
uniform float in_shinpercent;
uniform vec3 in_color_specular;
uniform float in_reflectivity;
uniform vec3 in_color_reflective;
uniform float in_refract_index;
uniform float in_bumpscaling;
uniform MaterialTexture textures[MAX_TEXTURE_COUNT];
uniform sampler2D in_texture;
uniform sampler2D in_remap_texture;
uniform int in_texture_num_channels;
uniform bool in_is_textured;
uniform float in_transparency;
uniform bool in_use_remap_texture;
uniform bool in_show_lidar;
uniform vec3 in_lidar_source;
uniform float in_lidar_falloff_source_to_A;
uniform float in_lidar_falloff_A_to_B;
uniform float in_lidar_falloff_B_to_C;
uniform float in_lidar_falloff_C_to_D;
uniform vec4 in_highlight;
uniform mat4 in_view;
uniform bool in_has_lighting;
uniform Light lights[MAX_LIGHT_COUNT];

layout(location = 0) out vec4 frag_color;
layout(location = 1) out uvec2 frag_uuid;

// A one-channel map reads as grey.
vec4 Expand(vec4 texel, int channels) {
  return channels == 1 ? vec4(texel.rrr, 1.0) : texel;
}

vec3 Remap(float at) {
  return texture(in_remap_texture, vec2(0.5, at)).rgb;
}

vec4 RemapLuma(vec4 color) {
  return vec4(Remap(dot(color.rgb, vec3(0.299, 0.587, 0.114))), color.a);
}

// Sampler arrays may only be indexed by constants, hence one line a slot.
#define SLOT(i) Expand(texture(textures[i].in_texture, v_texture_coords), \
                       textures[i].in_texture_num_channels)

vec3 Unit(vec3 v) {
  float length_of = length(v);
  return length_of > 0.0 ? v / length_of : v;
}

// The alpha of the lidar display: rising across the first band, 0.9 across
// the middle ones, falling across the last, nothing outside.
float LidarAlpha(float dist, float a, float b, float c, float d) {
  if (dist < a || dist > d) return 0.0;
  if (a < dist && dist < b) return (dist - a) / max(b - a, 0.000001);
  if (b < dist && dist < c) return 0.9;
  if (c < dist && dist < d) return (dist - c) / max(d - c, 0.000001);
  return 1.0;
}

void main() {
  frag_uuid = v_uuid;
  // Every light's type is read so that the array stays active.
  uint touched = 0u;
  for (int i = 0; i < MAX_LIGHT_COUNT; ++i) touched += lights[i].type;
  for (int i = 0; i < MAX_LIGHT_COUNT; ++i) touched -= lights[i].type;

  vec4 color = v_color;
  color.rgb = mix(color.rgb, in_highlight.rgb, in_highlight.a);

  bool has_diffuse_map = textures[0].in_has_texture;
  bool has_specular_map = textures[1].in_has_texture;
  vec4 diffuse_map = has_diffuse_map ? SLOT(0) : vec4(1.0);
  if (has_diffuse_map && in_use_remap_texture) diffuse_map = RemapLuma(diffuse_map);
  vec4 specular_map = has_specular_map ? SLOT(1) : vec4(1.0);

  vec3 normal = v_normal;
  if (textures[5].in_has_texture) {
    vec4 bump = texture(textures[5].in_texture, v_texture_coords);
    float scale = in_bumpscaling > 0.0 ? in_bumpscaling : 1.0;
    normal -= (2.0 * bump.r - 1.0) * scale * v_tangent + (2.0 * bump.g - 1.0) * scale * v_bitangent;
  }
  if (textures[9].in_has_texture) {
    color.rgb *= texture(textures[9].in_texture, v_texture_coords).r;
  }

  if (in_has_lighting && !in_show_lidar) {
    vec3 view = vec3(in_view[0][2], in_view[1][2], in_view[2][2]);
    vec3 n = Unit(normal);
    vec3 lit = vec3(0.0);
    vec3 spec = vec3(0.0);
    if (textures[3].in_has_texture) {
      lit += SLOT(3).rgb * (in_has_emissive ? in_color_emissive : vec3(1.0));
    }
    vec3 diffuse_tint = diffuse_map.rgb * (in_has_diffuse ? in_color_diffuse : vec3(1.0));
    vec3 specular_tint = (has_specular_map ? specular_map.rgb : vec3(1.0)) *
                         (in_color_specular != vec3(0.0) ? in_color_specular : vec3(1.0));
    for (int i = 0; i < MAX_LIGHT_COUNT; ++i) {
      Light light = lights[i];
      vec3 radiance = light.color * light.intensity;
      if (light.type == 1u) {
        if (has_diffuse_map || in_has_ambient) {
          lit += radiance * diffuse_map.rgb * (in_has_ambient ? in_color_ambient : vec3(1.0));
        }
        continue;
      }
      if (light.type < 2u || light.type > 4u) continue;
      vec3 to;
      float strength = 1.0;
      if (light.type == 3u) {
        to = -light.aim;
      } else {
        to = light.position - v_world;
        float dist = length(to);
        float range = max(0.001, light.range);
        strength = smoothstep(0.0, 0.02, range - dist) *
                   max(0.001, pow(max(0.0, 1.0 - dist / range), max(0.0, light.attenuation)));
        if (light.type == 4u) {
          float u = 1.0 - clamp(light.cone_angle, 0.0, 180.0) / 180.0;
          strength *= smoothstep(0.96 * u, u, dot(Unit(to), -Unit(light.aim)));
        }
      }
      if (has_diffuse_map || in_has_diffuse) {
        lit += radiance * strength * max(0.0, dot(Unit(to), n)) * diffuse_tint;
      }
      if (in_shininess > 0.0) {
        float s = pow(smoothstep(0.7, 0.98, max(0.0, dot(Unit(to + view), n))), in_shininess);
        spec += radiance * s * strength * specular_tint;
      }
    }
    color.rgb *= lit;
    color.rgb += 0.2 * spec;
  }

  if (in_is_textured) {
    vec4 own = Expand(texture(in_texture, v_texture_coords), in_texture_num_channels);
    color = vec4(mix(own.rgb, in_highlight.rgb, in_highlight.a), own.a);
    if (in_use_remap_texture && !in_show_lidar) color = RemapLuma(color);
  }

  color.a *= in_opacity;
  color.a *= 1.0 - in_transparency;

  if (in_show_lidar) {
    float dist = distance(v_world, in_lidar_source);
    float a = in_lidar_falloff_source_to_A;
    float b = a + in_lidar_falloff_A_to_B;
    float c = b + in_lidar_falloff_B_to_C;
    float d = c + in_lidar_falloff_C_to_D;
    float ring = d - a > 0.0 ? d - a : 0.000001;
    color.rgb = Remap((dist - a) / ring);
    color.a = LidarAlpha(dist, a, b, c, d);
  }
  color.a += float(touched);
  frag_color = color;
}
