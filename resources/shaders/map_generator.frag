#version 330 core
// Fragment stage of the environment-map generator ("ird_ref_gen"): the
// cosine-weighted irradiance of the environment and its GGX-prefiltered
// reflectance for one roughness, from 1024 Hammersley samples each.

#define SAMPLE_COUNT 1024u
#define PI 3.14159265359

in vec3 v_direction;

uniform samplerCube envmap;
uniform float roughness;
uniform bool compute_irradiance;

layout(location = 0) out vec4 reflectance;
layout(location = 1) out vec4 irradiance;

float RadicalInverse(uint bits) {
  bits = (bits << 16u) | (bits >> 16u);
  bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
  bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
  bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
  bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
  return float(bits) * 2.3283064365386963e-10;
}

vec2 Hammersley(uint i) { return vec2(float(i) / float(SAMPLE_COUNT), RadicalInverse(i)); }

// A direction around `n`, as tangent-space vector `local`.
vec3 AroundNormal(vec3 local, vec3 n) {
  vec3 up = abs(n.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
  vec3 tangent = normalize(cross(up, n));
  vec3 bitangent = cross(n, tangent);
  return normalize(tangent * local.x + bitangent * local.y + n * local.z);
}

vec3 ImportanceSampleGGX(vec2 xi, vec3 n, float a) {
  float phi = 2.0 * PI * xi.x;
  float cos_theta = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
  float sin_theta = sqrt(1.0 - cos_theta * cos_theta);
  return AroundNormal(vec3(cos(phi) * sin_theta, sin(phi) * sin_theta, cos_theta), n);
}

void main() {
  vec3 n = normalize(v_direction);
  // At zero roughness the lobe is the mirror direction itself.
  if (roughness <= 0.0) {
    reflectance = vec4(texture(envmap, n).rgb, 1.0);
  } else {
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    float a = roughness * roughness;
    for (uint i = 0u; i < SAMPLE_COUNT; ++i) {
      vec3 h = ImportanceSampleGGX(Hammersley(i), n, a);
      vec3 l = normalize(2.0 * dot(n, h) * h - n);
      float nl = max(dot(n, l), 0.0);
      if (nl > 0.0) {
        sum += texture(envmap, l).rgb * nl;
        weight += nl;
      }
    }
    reflectance = vec4(weight > 0.0 ? sum / weight : vec3(0.0), 1.0);
  }

  irradiance = vec4(0.0, 0.0, 0.0, 1.0);
  if (compute_irradiance) {
    // Cosine-weighted hemisphere samples: their mean is the irradiance over pi.
    vec3 sum = vec3(0.0);
    for (uint i = 0u; i < SAMPLE_COUNT; ++i) {
      vec2 xi = Hammersley(i);
      float phi = 2.0 * PI * xi.x;
      float r = sqrt(xi.y);
      vec3 l = AroundNormal(vec3(r * cos(phi), r * sin(phi), sqrt(1.0 - xi.y)), n);
      sum += texture(envmap, l).rgb;
    }
    irradiance = vec4(sum / float(SAMPLE_COUNT), 1.0);
  }
}
