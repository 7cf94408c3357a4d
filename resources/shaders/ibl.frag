#version 330 core
// Fragment stage of the image-based lighting program ("ibl", with
// "basic.vert"): Cook-Torrance shading with a GGX distribution, Smith-Schlick
// geometry and Fresnel-Schlick, lit by the irradiance and prefiltered
// reflectance cube maps with the split-sum BRDF table, plus the panel's lights.

#define MAX_LIGHT_COUNT 8
#define PI 3.14159265359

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

in vec4 v_color;
in vec4 v_color_2nd;
in vec2 v_texture_coords;
in vec3 v_normal;
in vec3 v_world;
flat in uvec2 v_uuid;

uniform sampler2D in_texture;
uniform bool in_round_point;
uniform bool in_point_based;
uniform bool in_is_textured;
uniform vec4 in_highlight;
uniform mat4 in_view;
uniform float albedo_coeff;
uniform float diffuse_coeff;
uniform float specular_coeff;
uniform float metallic_coefficient;
uniform bool use_metalness_texture;
uniform sampler2D in_metalness;
uniform float roughness_coefficient;
uniform bool use_roughness_texture;
uniform sampler2D in_roughness;
uniform bool in_has_lighting;
uniform samplerCube irradiance_map;
uniform samplerCube reflectance_map;
uniform uint map_max_lod;
uniform sampler2D brdf_lut;
uniform vec3 camera_position;
uniform Light lights[MAX_LIGHT_COUNT];

layout(location = 0) out vec4 frag_color;
layout(location = 1) out uvec2 frag_uuid;

float DistributionGGX(vec3 n, vec3 h, float roughness) {
  float a = roughness * roughness;
  float a2 = a * a;
  float nh = max(dot(n, h), 0.0);
  float denom = nh * nh * (a2 - 1.0) + 1.0;
  return a2 / max(PI * denom * denom, 1e-6);
}

float GeometrySchlickGGX(float nv, float roughness) {
  float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
  return nv / (nv * (1.0 - k) + k);
}

float GeometrySmith(vec3 n, vec3 v, vec3 l, float roughness) {
  return GeometrySchlickGGX(max(dot(n, v), 0.0), roughness) *
         GeometrySchlickGGX(max(dot(n, l), 0.0), roughness);
}

vec3 FresnelSchlick(float cos_theta, vec3 f0) {
  return f0 + (1.0 - f0) * pow(clamp(1.0 - cos_theta, 0.0, 1.0), 5.0);
}

vec3 FresnelSchlickRoughness(float cos_theta, vec3 f0, float roughness) {
  return f0 + (max(vec3(1.0 - roughness), f0) - f0) * pow(clamp(1.0 - cos_theta, 0.0, 1.0), 5.0);
}

void main() {
  if (in_point_based) {
    vec2 offset = gl_PointCoord - vec2(0.5);
    float r = in_round_point ? length(offset) : max(abs(offset.x), abs(offset.y));
    if (r > 0.25 + 0.25 * v_color_2nd.a) discard;
  }
  vec3 albedo = in_is_textured ? texture(in_texture, v_texture_coords).rgb : v_color.rgb;
  albedo *= albedo_coeff == 0.0 ? 1.0 : albedo_coeff;
  float metallic = metallic_coefficient;
  if (use_metalness_texture) metallic *= texture(in_metalness, v_texture_coords).r;
  float roughness = roughness_coefficient;
  if (use_roughness_texture) roughness *= texture(in_roughness, v_texture_coords).r;
  roughness = clamp(roughness, 0.04, 1.0);

  vec3 n = length(v_normal) > 0.0 ? normalize(v_normal) : vec3(0.0, 0.0, 1.0);
  vec3 v = normalize(camera_position - v_world);
  vec3 f0 = mix(vec3(0.04), albedo, metallic);

  // Direct light; every slot's type is read, so the whole array stays active.
  vec3 direct = vec3(0.0);
  for (int i = 0; i < MAX_LIGHT_COUNT; ++i) {
    Light light = lights[i];
    if (light.type == 0u || !in_has_lighting) continue;
    vec3 radiance = light.color * light.intensity;
    if (light.type == 1u) {
      direct += radiance * albedo;
      continue;
    }
    vec3 l;
    float strength = 1.0;
    if (light.type == 3u) {
      l = normalize(-light.aim);
    } else {
      vec3 offset = light.position - v_world;
      float d = length(offset);
      l = d > 0.0 ? offset / d : n;
      float range = max(0.001, light.range);
      strength = smoothstep(0.0, 0.02, range - d) *
                 max(0.001, pow(max(0.0, 1.0 - d / range), max(0.0, light.attenuation)));
      if (light.type == 4u) {
        float u = 1.0 - clamp(light.cone_angle, 0.0, 180.0) / 180.0;
        strength *= smoothstep(0.96 * u, u, dot(l, -normalize(light.aim)));
      }
    }
    vec3 h = normalize(v + l);
    vec3 f = FresnelSchlick(max(dot(h, v), 0.0), f0);
    float nl = max(dot(n, l), 0.0);
    vec3 specular = DistributionGGX(n, h, roughness) * GeometrySmith(n, v, l, roughness) * f /
                    max(4.0 * max(dot(n, v), 0.0) * nl, 1e-4);
    vec3 kd = (vec3(1.0) - f) * (1.0 - metallic);
    direct += (kd * albedo / PI + specular) * radiance * strength * nl;
  }

  // Environment light.
  vec3 f = FresnelSchlickRoughness(max(dot(n, v), 0.0), f0, roughness);
  vec3 kd = (vec3(1.0) - f) * (1.0 - metallic);
  vec3 diffuse = texture(irradiance_map, n).rgb * albedo;
  vec3 prefiltered = textureLod(reflectance_map, reflect(-v, n), roughness * float(map_max_lod)).rgb;
  vec2 brdf = texture(brdf_lut, vec2(max(dot(n, v), 0.0), roughness)).rg;
  vec3 specular = prefiltered * (f * brdf.x + brdf.y);
  float kdiffuse = diffuse_coeff == 0.0 ? 1.0 : diffuse_coeff;
  float kspecular = specular_coeff == 0.0 ? 1.0 : specular_coeff;
  vec3 color = direct + kd * diffuse * kdiffuse + specular * kspecular;

  color = mix(color, in_highlight.rgb, in_highlight.a);
  frag_color = vec4(color, v_color.a);
  frag_uuid = v_uuid;
}
