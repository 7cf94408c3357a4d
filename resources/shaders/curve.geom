#version 330 core
// Geometry stage of the curve program ("curve"): each line-adjacency
// primitive (p0, p1, p2, p3) becomes a strip of NUM_POINTS points along the
// centripetal Catmull-Rom segment from p1 to p2.

#define NUM_POINTS 16

layout(lines_adjacency) in;
layout(line_strip, max_vertices = NUM_POINTS) out;

in Control {
  vec3 color;
  vec4 color_2nd;
  flat uvec2 uuid;
} control[];

uniform float in_time;
uniform float in_point_size;
uniform mat4 in_view;
uniform mat4 in_projection;
uniform mat4 in_axis;
uniform vec4 in_highlight;
uniform vec3 in_screen_pan_x;
uniform vec3 in_screen_pan_y;
uniform bool in_use_color_override;
uniform vec3 in_color_override;
uniform uvec2 in_uuid_override;
uniform bool in_round_point;
uniform bool in_point_based;
uniform sampler2D in_texture;
uniform bool in_is_textured;
uniform int in_texture_num_channels;

out vec4 v_color;
flat out uvec2 v_uuid;

// Knot spacing: the square root of the distance (exponent 0.5), never zero so
// that repeated points still give a curve.
float Knot(float t, vec3 a, vec3 b) { return t + max(sqrt(distance(a, b)), 1e-4); }

vec3 CatmullRom(vec3 p0, vec3 p1, vec3 p2, vec3 p3, float t0, float t1, float t2, float t3, float t) {
  vec3 a1 = (t1 - t) / (t1 - t0) * p0 + (t - t0) / (t1 - t0) * p1;
  vec3 a2 = (t2 - t) / (t2 - t1) * p1 + (t - t1) / (t2 - t1) * p2;
  vec3 a3 = (t3 - t) / (t3 - t2) * p2 + (t - t2) / (t3 - t2) * p3;
  vec3 b1 = (t2 - t) / (t2 - t0) * a1 + (t - t0) / (t2 - t0) * a2;
  vec3 b2 = (t3 - t) / (t3 - t1) * a2 + (t - t1) / (t3 - t1) * a3;
  return (t2 - t) / (t2 - t1) * b1 + (t - t1) / (t2 - t1) * b2;
}

vec4 Shade(int i) {
  vec3 base = in_use_color_override ? in_color_override : control[i].color;
  base = mix(base, in_highlight.rgb, in_highlight.a);
  return vec4(mix(base, control[i].color_2nd.rgb, control[i].color_2nd.a), 1.0);
}

void main() {
  vec3 p0 = gl_in[0].gl_Position.xyz;
  vec3 p1 = gl_in[1].gl_Position.xyz;
  vec3 p2 = gl_in[2].gl_Position.xyz;
  vec3 p3 = gl_in[3].gl_Position.xyz;
  float t0 = 0.0;
  float t1 = Knot(t0, p0, p1);
  float t2 = Knot(t1, p1, p2);
  float t3 = Knot(t2, p2, p3);
  bool overridden = any(notEqual(in_uuid_override, uvec2(0u)));
  for (int i = 0; i < NUM_POINTS; ++i) {
    float f = float(i) / float(NUM_POINTS - 1);
    vec3 point = CatmullRom(p0, p1, p2, p3, t0, t1, t2, t3, mix(t1, t2, f));
    gl_Position = in_projection * in_view * vec4(point, 1.0);
    v_color = mix(Shade(1), Shade(2), f);
    v_uuid = overridden ? in_uuid_override : control[1].uuid;
    EmitVertex();
  }
  EndPrimitive();
}
