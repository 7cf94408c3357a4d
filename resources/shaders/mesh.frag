#version 330 core
// Fragment stage of the mesh program ("mesh"): material colours and up to
// eleven texture maps, Lambert diffuse and Blinn-Phong specular light from the
// panel's lights, and lidar-style distance bands.
//
// Texture slot k holds the map of texture kind k: 1 diffuse, 2 specular,
// 3 ambient, 4 emissive, 5 height, 6 normals, 7 shininess, 8 opacity,
// 9 displacement, 10 light map. Slot 0 is unused.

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

vec4 Expand(vec4 texel, int channels) {
  if (channels == 1) return vec4(texel.rrr, 1.0);
  if (channels == 2) return vec4(texel.rrr, texel.g);
  if (channels == 3) return vec4(texel.rgb, 1.0);
  return texel;
}

// The material map of one kind, or `fallback` when the material has none.
// Sampler arrays may only be indexed by constants here, hence the switch.
vec4 MaterialMap(int kind, vec4 fallback) {
  vec2 uv = v_texture_coords;
  switch (kind) {
    case 1: return textures[1].in_has_texture ? Expand(texture(textures[1].in_texture, uv), textures[1].in_texture_num_channels) : fallback;
    case 2: return textures[2].in_has_texture ? Expand(texture(textures[2].in_texture, uv), textures[2].in_texture_num_channels) : fallback;
    case 3: return textures[3].in_has_texture ? Expand(texture(textures[3].in_texture, uv), textures[3].in_texture_num_channels) : fallback;
    case 4: return textures[4].in_has_texture ? Expand(texture(textures[4].in_texture, uv), textures[4].in_texture_num_channels) : fallback;
    case 6: return textures[6].in_has_texture ? Expand(texture(textures[6].in_texture, uv), textures[6].in_texture_num_channels) : fallback;
    case 7: return textures[7].in_has_texture ? Expand(texture(textures[7].in_texture, uv), textures[7].in_texture_num_channels) : fallback;
    case 8: return textures[8].in_has_texture ? Expand(texture(textures[8].in_texture, uv), textures[8].in_texture_num_channels) : fallback;
    case 10: return textures[10].in_has_texture ? Expand(texture(textures[10].in_texture, uv), textures[10].in_texture_num_channels) : fallback;
  }
  return fallback;
}

vec3 SurfaceNormal() {
  vec3 n = normalize(v_normal);
  if (!textures[6].in_has_texture) return n;
  // Tangent-space normal map, scaled by the material's bump factor.
  vec3 mapped = texture(textures[6].in_texture, v_texture_coords).xyz * 2.0 - 1.0;
  mapped.xy *= in_bumpscaling == 0.0 ? 1.0 : in_bumpscaling;
  mat3 tbn = mat3(normalize(v_tangent), normalize(v_bitangent), n);
  vec3 bent = tbn * mapped;
  return length(bent) > 0.0 ? normalize(bent) : n;
}

// Distance bands from the lidar source: A, B, C and D rings in turn.
vec3 LidarColor(vec3 base) {
  float d = distance(v_world, in_lidar_source);
  float a = in_lidar_falloff_source_to_A;
  float b = a + in_lidar_falloff_A_to_B;
  float c = b + in_lidar_falloff_B_to_C;
  float e = c + in_lidar_falloff_C_to_D;
  vec3 band = d < a ? vec3(0.1, 0.9, 0.3)
            : d < b ? vec3(0.95, 0.9, 0.2)
            : d < c ? vec3(1.0, 0.55, 0.1)
            : d < e ? vec3(0.95, 0.2, 0.15)
                    : base;
  return mix(base, band, 0.65);
}

void main() {
  vec4 albedo = MaterialMap(1, vec4(in_has_diffuse ? in_color_diffuse : v_color.rgb, 1.0));
  if (in_is_textured) albedo = Expand(texture(in_texture, v_texture_coords), in_texture_num_channels);
  vec3 color = albedo.rgb;

  if (in_has_lighting) {
    vec3 n = SurfaceNormal();
    vec3 eye = inverse(in_view)[3].xyz;
    vec3 to_eye = normalize(eye - v_world);
    vec3 ambient_color = in_has_ambient ? in_color_ambient : vec3(1.0);
    ambient_color *= MaterialMap(3, vec4(1.0)).rgb;
    vec3 specular_color = in_color_specular * MaterialMap(2, vec4(1.0)).rgb;
    float shininess = max(in_shininess, 1.0) * MaterialMap(7, vec4(1.0)).r;
    vec3 ambient = vec3(0.0);
    vec3 diffuse = vec3(0.0);
    vec3 specular = vec3(0.0);
    // Every slot's type is read, so the whole array stays active.
    for (int i = 0; i < MAX_LIGHT_COUNT; ++i) {
      Light light = lights[i];
      if (light.type == 0u) continue;
      vec3 radiance = light.color * light.intensity;
      if (light.type == 1u) {
        ambient += radiance;
        continue;
      }
      vec3 to_light;
      float strength = 1.0;
      if (light.type == 3u) {
        to_light = normalize(-light.aim);
      } else {
        vec3 offset = light.position - v_world;
        float d = length(offset);
        to_light = d > 0.0 ? offset / d : n;
        float range = max(0.001, light.range);
        strength = smoothstep(0.0, 0.02, range - d) *
                   max(0.001, pow(max(0.0, 1.0 - d / range), max(0.0, light.attenuation)));
        if (light.type == 4u) {
          float u = 1.0 - clamp(light.cone_angle, 0.0, 180.0) / 180.0;
          strength *= smoothstep(0.96 * u, u, dot(to_light, -normalize(light.aim)));
        }
      }
      float lambert = max(dot(n, to_light), 0.0);
      diffuse += radiance * strength * lambert;
      vec3 halfway = normalize(to_light + to_eye);
      float shine = pow(smoothstep(0.7, 0.98, max(dot(n, halfway), 0.0)), shininess);
      specular += radiance * strength * shine * (in_shinpercent == 0.0 ? 1.0 : in_shinpercent);
    }
    color = color * (ambient * ambient_color + diffuse) + specular * specular_color;
  }

  if (in_has_emissive) color += in_color_emissive;
  color += MaterialMap(4, vec4(0.0)).rgb;
  color *= MaterialMap(10, vec4(1.0)).rgb;
  color = mix(color, in_color_reflective, clamp(in_reflectivity, 0.0, 1.0) * 0.25);
  if (in_show_lidar) color = LidarColor(color);
  color = mix(color, in_highlight.rgb, in_highlight.a);
  if (in_use_remap_texture) {
    float luma = clamp(dot(color, vec3(0.299, 0.587, 0.114)), 0.0, 1.0);
    color = texture(in_remap_texture, vec2(0.5, luma)).rgb;
  }

  float opacity = (in_opacity == 0.0 ? 1.0 : in_opacity) * albedo.a * MaterialMap(8, vec4(1.0)).r;
  frag_color = vec4(color, opacity * (1.0 - in_transparency));
  frag_uuid = v_uuid;
}
