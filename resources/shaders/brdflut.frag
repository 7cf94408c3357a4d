#version 330 core
// Fragment stage of the BRDF table generator ("brdf_gen"): the split-sum
// scale and bias of the specular BRDF for (n.v, roughness), integrated over
// 1024 GGX samples with Smith-Schlick geometry.

#define SAMPLE_COUNT 1024u
#define PI 3.14159265359

in vec2 v_texcoords;

out vec2 out_color;

float RadicalInverse(uint bits) {
  bits = (bits << 16u) | (bits >> 16u);
  bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
  bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
  bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
  bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
  return float(bits) * 2.3283064365386963e-10;
}

float GeometrySchlickGGX(float nv, float roughness) {
  float k = roughness * roughness / 2.0;
  return nv / (nv * (1.0 - k) + k);
}

void main() {
  float nv = max(v_texcoords.x, 1e-4);
  float roughness = v_texcoords.y;
  float a = roughness * roughness;
  vec3 v = vec3(sqrt(1.0 - nv * nv), 0.0, nv);
  float scale = 0.0;
  float bias = 0.0;
  for (uint i = 0u; i < SAMPLE_COUNT; ++i) {
    vec2 xi = vec2(float(i) / float(SAMPLE_COUNT), RadicalInverse(i));
    float phi = 2.0 * PI * xi.x;
    float cos_theta = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
    float sin_theta = sqrt(1.0 - cos_theta * cos_theta);
    vec3 h = vec3(cos(phi) * sin_theta, sin(phi) * sin_theta, cos_theta);
    vec3 l = normalize(2.0 * dot(v, h) * h - v);
    float nl = max(l.z, 0.0);
    float nh = max(h.z, 0.0);
    float vh = max(dot(v, h), 0.0);
    if (nl > 0.0) {
      float g = GeometrySchlickGGX(nv, roughness) * GeometrySchlickGGX(nl, roughness);
      float visibility = g * vh / max(nh * nv, 1e-6);
      float fresnel = pow(1.0 - vh, 5.0);
      scale += (1.0 - fresnel) * visibility;
      bias += fresnel * visibility;
    }
  }
  out_color = vec2(scale, bias) / float(SAMPLE_COUNT);
}
