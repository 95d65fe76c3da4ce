// Lighting shared by the lit surfaces and the fx quads. Needs Globals, Scene, "u_shadow_map"
// and "u_lights"; the lit surfaces also bring "u_actor_shadow_map" (LIGHTING_ACTOR_SHADOWS).
// The cheap default filters each shadow with one bilinear compare tap; LIGHTING_REFERENCE keeps
// the 3x3 filter (which the pcf9 switch widens), for pictures that check the default. (Capping a
// cell's lights below 8 was tried and dropped: the lights it loses leave hard seams along the cell
// edges.)

uniform sampler2DShadow u_shadow_map;
uniform sampler2D u_lights;
#ifdef LIGHTING_ACTOR_SHADOWS
uniform sampler2DShadow u_actor_shadow_map;
#endif

// Light-space position of a world point in cascade c's atlas tile: (u, v, depth).
vec3 cascade_coords(vec3 world, int c) {
    vec3 ls = (s_light_rot * vec4(world, 1.0)).xyz;
    return ls * s_atlas_scale[c].xyz + s_atlas_offset[c].xyz;
}

int cascade_for(vec3 world) {
    float depth = -(u_view * vec4(world, 1.0)).z;
    int count = int(s_shadow_info.x + 0.5);
    for (int c = 0; c < 4; c++) {
        if (c >= count) break;
        if (depth <= s_splits[c]) return c;
    }
    return -1;
}

// Filtered lookup inside one tile: hardware compare samples, each bilinear, clamped so that taps
// never bleed into the next tile (with pcf9 the grid spreads wider). The default takes one
// bilinear compare tap: at a centimetre or two per texel its edge differs from the reference 3x3
// grid by about a texel, and a software rasterizer pays for every tap.
float filtered_shadow(sampler2DShadow map, vec3 uvw, int c, float spread) {
    vec2 texel = s_shadow_info.zw;
    vec4 tile = s_tile_rect[c];
    vec2 lo = tile.xy + texel, hi = tile.zw - texel;
#ifdef LIGHTING_REFERENCE
    float sum = 0.0;
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            vec2 uv = clamp(uvw.xy + vec2(x, y) * texel * spread, lo, hi);
            sum += texture(map, vec3(uv, uvw.z));
        }
    }
    return sum / 9.0;
#else
    return texture(map, vec3(clamp(uvw.xy, lo, hi), uvw.z));
#endif
}

// 1 lit, 0 in shadow. n is the surface normal: receivers are pushed out along it by about a
// texel and the reference depth is biased more on grazing surfaces.
// c is the point's cascade (cascade_for), which the lit surfaces need for the split view too.
float sun_shadow_in(vec3 world, vec3 n, bool actors, int c) {
    if (s_shadow_info.y < 0.5) return 1.0;
    if (c < 0) return 1.0;
    float ndl = clamp(dot(n, s_sun.xyz), 0.0, 1.0);
    vec3 p = world + n * s_texel[c] * (1.0 + 1.5 * (1.0 - ndl));
    vec3 uvw = cascade_coords(p, c);
    uvw.z -= s_depth_scale[c] * s_texel[c] * (0.5 + 1.5 * (1.0 - ndl));
    if (any(lessThan(uvw.xy, s_tile_rect[c].xy)) || any(greaterThan(uvw.xy, s_tile_rect[c].zw))) return 1.0;
    float spread = s_switches_b.w > 0.5 ? 1.5 : 1.0;
    float lit = filtered_shadow(u_shadow_map, uvw, c, spread);
#ifdef LIGHTING_ACTOR_SHADOWS
    if (actors) {
        vec3 ls = (s_light_rot * vec4(world, 1.0)).xyz;
        vec4 r = s_actor_region;
        if (ls.x >= r.x && ls.y >= r.y && ls.x <= r.z && ls.y <= r.w)
            lit = min(lit, filtered_shadow(u_actor_shadow_map, uvw, c, spread));
    }
#endif
    // Fade out at the far end of the last cascade so the shadow edge does not pop.
    int count = int(s_shadow_info.x + 0.5);
    if (c == count - 1) {
        float depth = -(u_view * vec4(world, 1.0)).z;
        float fade = clamp((s_splits[c] - depth) / (0.15 * s_splits[c]), 0.0, 1.0);
        lit = mix(1.0, lit, fade);
    }
    return lit;
}

float sun_shadow(vec3 world, vec3 n, bool actors) {
    return sun_shadow_in(world, n, actors, cascade_for(world));
}

// Signed distance from a point to a zone rectangle (negative inside).
float zone_distance(vec2 p, vec4 rect) {
    vec2 d = max(rect.xy - p, p - rect.zw);
    return max(d.x, d.y);
}

// A zone's light: the key light colour (c1, from the sun direction), the ambient from above
// (c2) with its rise toward the ceiling (s2), the bounce from the floor (c3), and the haze
// colour (c4) with its density (s1).
struct zone_light_t {
    vec3 key;
    vec3 sky;
    vec3 bounce;
    vec3 haze;
    float density;
    float rise;
    float ceiling_height;
};

void add_zone_weighted(inout zone_light_t z, int k, float w) {
    z.key += s_zone_c1[k].rgb * w;
    z.sky += s_zone_c2[k].rgb * w;
    z.rise += s_zone_c2[k].w * w;
    z.bounce += s_zone_c3[k].rgb * w;
    z.ceiling_height += s_zone_c3[k].w * w;
    z.haze += s_zone_c4[k].rgb * w;
    z.density += s_zone_c4[k].w * w;
}

void add_zone(inout zone_light_t z, inout float total, int k, vec2 p) {
    float margin = s_zone_c1[k].w;
    float w = 1.0 - smoothstep(-0.5 * margin, 0.5 * margin, zone_distance(p, s_zone_rect[k]));
    if (w <= 0.0) return;
    add_zone_weighted(z, k, w);
    total += w;
}

#ifdef LIGHTING_ZONE_BAKE
// The blend depends on x and z alone, so the renderer bakes it over the floor plan whenever the
// zones change: four filtered fetches replace visiting every nearby zone per pixel. The layers
// lie stacked in one texture of 256 x 1025 texels, n rows each; the last row's first texel
// holds (origin x, origin z, 1 / sample step, n).
uniform sampler2D u_zone_light;

zone_light_t zone_light(vec3 world) {
    vec4 g = texelFetch(u_zone_light, ivec2(0, 1024), 0);
    vec2 t = clamp((world.xz - g.xy) * g.z + 0.5, vec2(0.5), vec2(g.w - 0.5));
    const vec2 inv_size = vec2(1.0 / 256.0, 1.0 / 1025.0);
    vec4 a = texture(u_zone_light, t * inv_size);
    vec4 b = texture(u_zone_light, (t + vec2(0.0, g.w)) * inv_size);
    vec4 c = texture(u_zone_light, (t + vec2(0.0, 2.0 * g.w)) * inv_size);
    vec4 d = texture(u_zone_light, (t + vec2(0.0, 3.0 * g.w)) * inv_size);
    return zone_light_t(a.rgb, b.rgb, c.rgb, d.rgb, c.w, a.w, b.w);
}
#else
// The blend of the zones around a point: the zone grid names the few that matter per cell;
// without a grid (or with LIGHTING_ZONE_LOOP, which needs no "u_lights") every selected zone is
// visited. What the zones leave uncovered is filled by
// the outside zone, or by a neutral light when there is none.
zone_light_t zone_light(vec3 world) {
    zone_light_t z = zone_light_t(vec3(0.0), vec3(0.0), vec3(0.0), vec3(0.0), 0.0, 0.0, 0.0);
    float total = 0.0;
    vec2 p = world.xz;
    int outside = int(s_misc.w + 0.5) - 1;
#ifndef LIGHTING_ZONE_LOOP
    if (s_zone_grid.w > 0.5) {
        vec2 cell = floor((p - s_zone_grid.xy) * s_zone_grid.z);
        ivec2 c = ivec2(clamp(cell, vec2(0.0), vec2(s_zone_grid.w - 1.0, s_grid_z.y - 1.0)));
        vec4 a = texelFetch(u_lights, ivec2(256 + 2 * c.x, 2 + c.y), 0);
        vec4 b = texelFetch(u_lights, ivec2(257 + 2 * c.x, 2 + c.y), 0);
        float slots[8] = float[8](a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w);
        // The cell lists its zones first, then -1: the loop ends at the first empty slot.
        for (int i = 0; i < 8; i++) {
            if (slots[i] < 0.0) break;
            add_zone(z, total, int(slots[i] + 0.5), p);
        }
    } else
#endif
    {
        int count = int(s_counts.x + 0.5);
        for (int k = 0; k < 12; k++) {
            if (k >= count) break;
            if (k != outside) add_zone(z, total, k, p);
        }
    }
    if (total < 1.0 && outside >= 0) {
        add_zone_weighted(z, outside, 1.0 - total);
        total = 1.0;
    }
    if (total > 0.0) {
        float inv = 1.0 / total;
        z.key *= inv;
        z.sky *= inv;
        z.bounce *= inv;
        z.haze *= inv;
        z.density *= inv;
        z.rise *= inv;
        z.ceiling_height *= inv;
    } else {
        z.key = vec3(1.0);
        z.sky = vec3(0.3);
        z.bounce = vec3(0.25);
        z.ceiling_height = s_misc.y;
    }
    return z;
}
#endif

// x to the 16th and 32nd power by squaring: a software rasterizer pays for pow() as a log and an exp.
float pow16(float x) {
    x *= x;
    x *= x;
    x *= x;
    return x * x;
}
float pow32(float x) {
    float y = pow16(x);
    return y * y;
}

// The cosine between the normal and the half vector of unit l and v, from cosines already at
// hand: dot(n, normalize(l + v)) = (dot(n, l) + dot(n, v)) / |l + v|, |l + v|^2 = 2 + 2 dot(l, v).
float half_cosine(float nl, float nv, vec3 l, vec3 v) {
    return (nl + nv) * inversesqrt(max(2.0 + 2.0 * dot(l, v), 1e-8));
}

// Diffuse and specular light of one point light with a smooth cut-off at its radius (beyond it
// the attenuation is 0 and so is what the light adds). nv is dot(n, v).
void add_point_light(inout vec3 diffuse, inout vec3 specular, vec3 world, vec3 n, vec3 v, float nv, float shine,
                     vec4 pos_radius, vec4 colour) {
    vec3 d = pos_radius.xyz - world;
    float dist2 = dot(d, d);
    // One division serves the cut-off (dist2 / r^2) and the fall-off (1 / (1 + dist2)).
    float r2 = max(pos_radius.w * pos_radius.w, 1e-6);
    float q = 1.0 / (r2 * (1.0 + dist2));
    float x = clamp(1.0 - dist2 * (1.0 + dist2) * q, 0.0, 1.0);
    float att = x * x * r2 * q;
    float inv_length = inversesqrt(max(dist2, 1e-6));
    float nl = dot(n, d) * inv_length;
    float ndl = max(nl, 0.0);
    float hc = (nl + nv) * inversesqrt(max(2.0 + 2.0 * dot(d, v) * inv_length, 1e-8));
    vec3 c = colour.rgb * (colour.w * att);
    diffuse += c * (0.15 + 0.85 * ndl);
    specular += c * (pow32(max(hc, 0.0)) * shine * ndl);
}

void point_lights(inout vec3 diffuse, inout vec3 specular, vec3 world, vec3 n, vec3 v, float shine) {
    float nv = dot(n, v);
    // A software rasterizer runs both sides of a branch but leaves a loop as soon as no pixel is
    // left in it: the near lights (a switch) loop up to their count, which it cannot unroll, so
    // when they are off they cost nothing, where a branch around them would cost all eight.
    int near_count = int(s_counts.y + 0.5);
    for (int i = 0; i < near_count; i++)
        add_point_light(diffuse, specular, world, n, v, nv, shine, s_near_pos[i & 7], s_near_col[i & 7]);
    vec2 cell = floor((world.xz - s_light_grid.xy) * s_light_grid.z);
    bool off_grid = near_count > 0 || s_light_grid.w < 0.5 || cell.x < 0.0 || cell.y < 0.0 ||
                    cell.x >= s_light_grid.w || cell.y >= s_grid_z.x;
    ivec2 c = ivec2(clamp(cell, vec2(0.0), vec2(127.0)));
    vec4 a = texelFetch(u_lights, ivec2(2 * c.x, 2 + c.y), 0);
    vec4 b = texelFetch(u_lights, ivec2(2 * c.x + 1, 2 + c.y), 0);
    if (off_grid) a = b = vec4(-1.0);
    float ids[8] = float[8](a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w);
    for (int i = 0; i < 8; i++) {
        if (ids[i] < 0.0) break;
        int id = int(ids[i] + 0.5);
        add_point_light(diffuse, specular, world, n, v, nv, shine, texelFetch(u_lights, ivec2(id, 0), 0),
                        texelFetch(u_lights, ivec2(id, 1), 0));
    }
}

// Sunlight falling through the ceiling openings: a patch where the opening projects along the
// shaft's direction, broken by the mullions between tiles, and a soft glow over the room.
vec3 skylight(vec3 world, vec3 n, float ao) {
    vec3 sum = vec3(0.0);
    int count = int(s_sky_dir[0].w + 0.5);
    // First the skylit rooms that hold the point, as bits; the shading loop then runs only as
    // many passes as the most covered pixel of a group needs, so pixels outside every skylit
    // room pay for the room test alone (a software rasterizer runs an `if` under a mask, but it
    // leaves a loop once no pixel of the group is left in it).
    int rooms = 0;
    for (int i = 0; i < 2; i++) {
        if (i >= count) break;
        vec4 room = s_sky_room[i];
        if (world.x >= room.x && world.z >= room.y && world.x <= room.z && world.z <= room.w) rooms |= 1 << i;
    }
    for (int k = 0; k < count; k++) {
        if (rooms == 0) break;
        int i = (rooms & 1) != 0 ? 0 : 1;
        rooms &= ~(1 << i);
        vec3 dir = s_sky_dir[i].xyz;
        float up = s_sky_step[i].x - world.y;
        vec2 hit = world.xz + dir.xz * (up / max(dir.y, 0.05));
        vec4 rect = s_sky_rect[i];
        vec2 inside = smoothstep(rect.xy - 0.06, rect.xy + 0.06, hit) * (1.0 - smoothstep(rect.zw - 0.06, rect.zw + 0.06, hit));
        vec2 tile = fract((hit - rect.xy) / max(s_sky_step[i].yz, vec2(0.05)));
        vec2 frame = smoothstep(0.0, 0.04, tile) * (1.0 - smoothstep(0.96, 1.0, tile));
        float patch = inside.x * inside.y * frame.x * frame.y * max(dot(n, dir), 0.0);
        vec2 centre = 0.5 * (rect.xy + rect.zw);
        float glow = 1.0 / (1.0 + 0.08 * dot(world.xz - centre, world.xz - centre));
        sum += s_sky_a[i].rgb * patch + s_sky_b[i].rgb * glow * ao * (0.6 + 0.4 * max(n.y, 0.0));
    }
    return sum;
}
