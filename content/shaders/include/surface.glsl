// The shading of lit surfaces, level and characters, shared by lit_static.frag, lit.frag and
// lit_tex.frag. SURFACE_STATIC (level and props) and SURFACE_ACTOR (characters) compile away what
// the other kind needs: a software rasterizer runs both sides of a branch, so a branch skips nothing.
#define LIGHTING_ACTOR_SHADOWS
#if defined(SURFACE_STATIC) && !defined(LIGHTING_REFERENCE)
#define LIGHTING_ZONE_BAKE
#endif
#include "globals.glsl"
#include "material.glsl"
#include "scene.glsl"
#include "lighting.glsl"

in vec3 v_world;
in vec3 v_normal;
in vec4 v_colour;
flat in vec4 v_bytes;
in vec2 v_uv;
#if defined(SURFACE_ACTOR) && !defined(LIGHTING_REFERENCE)
in vec4 v_zone_key;
in vec4 v_zone_sky;
in vec4 v_zone_bounce;
in vec3 v_zone_haze;
#endif

out vec4 frag_color;

// Linear light to the framebuffer, then the square-root encoding the clear colour and the bloom
// composite use too. Up to 0.6 it is a plain scale; above, a long shoulder that reaches white only
// near three times that, applied to the brightest channel so a lamp-lit face keeps its hue instead
// of going to white. Only very hot light (lamps, panels) drifts toward white.
vec3 encode(vec3 c) {
    c = max(c, vec3(0.0));
    float peak = max(max(c.r, c.g), c.b);
    float mapped = peak <= 0.6 ? 0.92 * peak : 0.552 + 0.448 * (1.0 - exp(-(peak - 0.6) * 2.0536));
    c *= mapped / max(peak, 1e-5);
    c = mix(c, vec3(mapped), 0.5 * smoothstep(2.0, 6.0, peak));
    return sqrt(c);
}

// Clear glass, premultiplied: a faint tint of the pane's colour over what lies behind, a
// reflection of the room that grows toward grazing angles, the highlights, and a thin bright line
// along the edges of the level's panes (their corners come in v_uv). What lies behind keeps its
// colours: the pane covers at most a sixth of it head-on.
// mirror_colour is the encoded reflection, encode(ambient * 1.6 + (0.08, 0.1, 0.12)).
vec4 glass_colour(vec3 albedo, vec3 ambient, vec3 specular, float facing, vec3 mirror_colour) {
    float opacity = clamp(v_colour.a * m_tint.w, 0.0, 1.0);
    vec3 tint = albedo / max(max(albedo.r, albedo.g), max(albedo.b, 1e-3));
    float body = 0.05 + 0.09 * opacity;
    float facing2 = facing * facing;
    float fresnel = 0.04 + 0.96 * facing2 * facing2 * facing;
    float mirror = 0.45 * fresnel;
    float edge = 0.0;
    // Level panes: instance flag set; the shattered pane (alpha 230) has no straight edges.
    if (v_bytes.w > 0.5 && abs(v_colour.a - 0.902) > 0.02) {
        vec2 e = min(v_uv, 1.0 - v_uv) / max(fwidth(v_uv), vec2(1e-5));
        edge = 0.5 * (1.0 - smoothstep(0.6, 2.2, min(e.x, e.y)));
    }
    vec3 body_colour = encode(ambient * 1.4 * tint) * tint;
    vec3 rgb = body * body_colour + mirror * mirror_colour + edge * vec3(0.95, 0.98, 1.0) + encode(specular * 1.5);
    return vec4(rgb, clamp(body + mirror + edge, 0.0, 0.85));
}

vec4 shade(vec3 albedo) {
    float code = m_surface.x;
#if defined(SURFACE_STATIC)
    const bool actor = false;
    bool glass = abs(code - 8.0) < 0.5;
#elif defined(SURFACE_ACTOR)
    const bool actor = true;
    const bool glass = false;
#else
    bool actor = code > 10.5;
    bool glass = abs(code - 8.0) < 0.5;
#endif
    vec3 n = normalize(v_normal);
    if (!gl_FrontFacing) n = -n;
    vec3 v = normalize(u_eye.xyz - v_world);

    float sheen = m_surface.y;
    float self_light = actor ? m_surface.w : m_surface.z;
    float rim = actor ? m_tint.w : m_surface.w;
    albedo *= m_tint.rgb;
    float ao = (actor || glass) ? 1.0 : v_colour.a;
    // Sky surfaces are unlit. Their pale vertex colour taken as it is reads as a blank white panel
    // through every window; shaded toward a deeper blue it reads as sky.
    if (!actor && !glass && ao < 0.004) return vec4(encode(albedo * vec3(0.5, 0.62, 0.82)), 1.0);

#if defined(SURFACE_ACTOR) && !defined(LIGHTING_REFERENCE)
    zone_light_t z = zone_light_t(v_zone_key.rgb, v_zone_sky.rgb, v_zone_bounce.rgb, v_zone_haze, v_zone_bounce.w,
                                  v_zone_key.w, v_zone_sky.w);
#else
    zone_light_t z = zone_light(v_world);
#endif
    float height = clamp(v_world.y / max(z.ceiling_height, 0.5), 0.0, 1.0);
    vec3 ambient = mix(z.bounce, z.sky, 0.5 + 0.5 * n.y) * (1.0 + z.rise * 4.0 * height);

    // The key light comes from the sun's direction in the zone's colour, with cascaded
    // shadows from the props; skin wraps the light a little further round.
    float wrap = actor && code > 11.5 ? (s_switches_a.y > 0.5 ? 0.45 : 0.3) : 0.0;
    float ndl = clamp((dot(n, s_sun.xyz) + wrap) / (1.0 + wrap), 0.0, 1.0);
    bool self_shadow = !actor || s_switches_a.z > 0.5;
    // Every use of the shadow is scaled by ndl, so it needs no test of its own.
    int cascade = cascade_for(v_world);
    float shadow = sun_shadow_in(v_world, n, self_shadow, cascade);
    vec3 key_colour = z.key * mix(vec3(1.0), s_warm.rgb, 0.12) * s_counts.z;
    vec3 direct = key_colour * ndl * shadow;

    vec3 diffuse = vec3(0.0), specular = vec3(0.0);
    float shine = 0.15 + sheen;
    point_lights(diffuse, specular, v_world, n, v, shine);
    vec3 sky = skylight(v_world, n, ao);

    // Characters get the camera-side light rig so they read against the rooms.
    vec3 rig = vec3(0.0);
    if (actor) {
        float key = max(dot(n, normalize(s_rig_key.xyz)), 0.0) * s_rig_key.w * s_rig_facing.z;
        float fill = max(dot(n, normalize(s_rig_fill.xyz)), 0.0) * s_rig_fill.w * s_rig_facing.w * 2.0;
        float hemi = mix(s_rig_ambient.x, s_rig_ambient.y, 0.5 + 0.5 * n.y) * s_rig_ambient.z;
        rig = z.key * (0.12 * key + 0.5 * fill) + ambient * hemi * 0.5;
    }

    float nh16 = pow16(max(half_cosine(dot(n, s_sun.xyz), dot(n, v), s_sun.xyz, v), 0.0));
    specular += key_colour * (nh16 * nh16 * nh16) * shine * ndl * shadow;
    float facing = 1.0 - max(dot(n, v), 0.0);
    vec3 rim_light = ambient * rim * facing * facing * facing * 3.0;
    if (actor) rim_light += (ambient + vec3(0.1)) * m_surface.z * facing * facing;  // cloth fuzz

    vec3 light = (ambient + sky) * ao + direct * mix(1.0, ao, 0.6) + diffuse * ao + rig;
    vec3 colour = albedo * light + specular + rim_light;

    // Emission: light panels and screens and the per-draw emission byte.
    colour += albedo * (self_light + v_bytes.x * 4.0);
    // The glow byte marks what can be looted or taken (boxes, cabinets, cards): a small lift that
    // grows toward the silhouette, kept under the encode's shoulder so a lit box keeps its colour
    // and detail. Added in full, like emission, it burnt boxes out to flat yellow-white blocks.
    float glow = v_bytes.z * 4.0;
    colour += albedo * glow * (0.04 + 0.2 * facing * facing) / (1.0 + 0.5 * glow);

    // Haze toward the zone's colour beyond the scene's clear distance.
    float dist = length(u_eye.xyz - v_world);
    float haze = 1.0 - exp(-max(dist - s_misc.x, 0.0) * z.density);
    colour = mix(colour, z.haze, clamp(haze, 0.0, 1.0));

    if (s_switches_a.w > 0.5) {  // cascade view for tuning the splits
        colour *= cascade == 0 ? vec3(1.0, 0.6, 0.6) : (cascade == 1 ? vec3(0.6, 1.0, 0.6) : vec3(0.6, 0.6, 1.0));
    }

    // One encode serves the surface colour or, on glass, the reflection: a software rasterizer
    // runs the glass path for every pixel of a level surface, so it shares what it can.
    vec3 encoded = encode(glass ? ambient * 1.6 + vec3(0.08, 0.1, 0.12) : colour);
    if (glass) return glass_colour(albedo, ambient, specular, facing, encoded);
    return vec4(encoded, 1.0);
}
