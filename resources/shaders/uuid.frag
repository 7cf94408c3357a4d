#version 330 core
// Fragment stage of the pick-id program ("uuid"): writes only the id, to
// colour output 0, for a pass whose only target is an id attachment.

flat in uvec2 v_uuid;

layout(location = 0) out uvec2 frag_uuid;

void main() { frag_uuid = v_uuid; }
