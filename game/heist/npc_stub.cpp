// Stand-in for the NPC bodies and their AI until they land: one standing
// capsule per spawn point that walks toward the heroine when she is near.
// Delete this file when the NPC modules arrive.
#include <cmath>
#include <cstring>

#include "engine/core/trap.h"
#include "game/heist/doors.h"
#include "game/heist/run.h"

// Fills run->npcs from the level's spawn list, gives each entry a dynamic physics body, then works
// on those entries by index. npc_spawn_all has to run first, since it sets the npc_count that
// bounds the later loops. The state field links the rest: npc_step steers an NPC only in state 0,
// and a heavy hit in npc_body_impact sets state 1.
void npc_spawn_all(heist_run_t* run) {
    OV_CHECK(run && run->level && phys_world_is_valid(run->world), "npc_spawn_all: bad run");
    const level_def_t* lv = run->level;
    run->npc_count = 0;
    for (int32_t i = 0; i < lv->spawn_count && run->npc_count < HEIST_MAX_NPCS; i++) {
        const level_spawn_t* sp = &lv->spawns[i];
        if (sp->option >= 0 && !heist_option_active(run, sp->option)) continue;
        // Hacking level 0 admits tiers up to 1; a tier 2 spawn needs level 1.
        if (sp->tier > run->upgrades.hacking + 1) continue;
        // A slot is taken only once the filters pass, so npcs has no gaps and n can differ from i.
        int32_t n = run->npc_count++;
        npc_body_t* b = &run->npcs[n];
        memset(b, 0, sizeof *b);
        b->spawn = (uint16_t)i;
        b->kind = sp->kind;
        b->prop_id = (uint16_t)sp->prop;
        b->room = (int8_t)sp->room;
        b->hide_spot = -1;
        b->carried_prop = -1;
        b->takes_props = sp->group;
        b->height = sp->kind == 2 ? 1.9f : 1.75f;
        b->spawn_pos[0] = sp->x;
        b->spawn_pos[1] = sp->z;
        b->spawn_yaw = b->yaw = 3.14159265f - sp->yaw;
        phys_body_def_t bd = phys_default_body_def();
        bd.type = PHYS_DYNAMIC;
        // The body's origin is the capsule's centre: at height 1.75 it starts at 0.895, with the
        // feet 0.02 above y = 0.
        bd.position = phys_vec3_t{sp->x, b->height * 0.5f + 0.02f, sp->z};
        bd.linear_damping = 0.5f;
        bd.motion_locks = PHYS_LOCK_ANGULAR_X | PHYS_LOCK_ANGULAR_Y | PHYS_LOCK_ANGULAR_Z;
        bd.user_data = (uint64_t)HEIST_BODY_NPC << 16 | (uint32_t)n;
        b->body = phys_create_body(run->world, &bd);
        phys_shape_def_t sd = phys_default_shape_def();
        sd.user_data = bd.user_data;
        sd.friction = 0;
        sd.density = 80.0f;
        sd.filter = phys_filter_t{HEIST_CAT_NPC, 351};
        sd.enable_contact_events = 0;
        float half = b->height * 0.5f - 0.3f;
        phys_capsule_t cap = {{0, -half, 0}, {0, half, 0}, 0.3f};
        phys_create_capsule_shape(b->body, &sd, &cap);
        phys_body_update_mass(b->body);
    }
}

void npc_step(heist_run_t* run, float dt) {
    OV_CHECK(run, "npc_step: run is null");
    for (int32_t n = 0; n < run->npc_count; n++) {
        npc_body_t* b = &run->npcs[n];
        if (b->thrown > 0) b->thrown += dt;
        // Validity is tested before the position is read, because phys_body_position traps on a
        // stale id.
        if (!phys_body_is_valid(b->body) || b->state != 0) continue;
        phys_vec3_t p = phys_body_position(b->body), me = player_position(run), v = phys_body_velocity(b->body);
        float dx = me.x - p.x, dz = me.z - p.z, d = std::sqrt(dx * dx + dz * dz);
        float vx = 0, vz = 0;
        // The lower bound also keeps the division away from zero. With dx 3 and dz 4, d is 5 and
        // the velocity is 0.9, 1.2.
        if (d > 1.0f && d < 12.0f) {
            vx = 1.5f * dx / d;
            vz = 1.5f * dz / d;
        }
        // Passing v.y back lets a falling NPC keep its fall speed.
        phys_body_set_velocity(b->body, phys_vec3_t{vx, v.y, vz});
    }
}

void npc_late_step(heist_run_t* run, float dt) {
    (void)run;
    (void)dt;
}

void npc_body_impact(heist_run_t* run, int32_t npc, float mass, float speed, bool from_npc) {
    OV_CHECK(run && npc >= 0 && npc < run->npc_count, "npc_body_impact: bad run or NPC %d", npc);
    (void)from_npc;
    npc_body_t* b = &run->npcs[npc];
    phys_vec3_t p = phys_body_position(b->body);
    heist_push_at(run, HEIST_EV_NPC_STAGGERED, HEIST_SUB_BODY, npc, p, speed);
    // The event above goes out for any mass; exactly 2.0 leaves the state alone.
    if (mass > 2.0f) b->state = 1;
}

void npc_hud_markers(heist_run_t* run) {
    OV_CHECK(run, "npc_hud_markers: run is null");
    npc_hud_markers_t* m = &run->hud.npc_markers;
    m->count = run->npc_count;
    for (int32_t n = 0; n < run->npc_count; n++) {
        const npc_body_t* b = &run->npcs[n];
        // A stale body gets a marker at the origin, so marker n still matches NPC n.
        phys_vec3_t p = phys_body_is_valid(b->body) ? phys_body_position(b->body) : phys_vec3_t{0, 0, 0};
        float lift = b->lying ? 0.6f : b->height * 0.5f + 0.3f;
        bool down = b->state == 2 || b->state == 4;
        m->markers[n] = npc_hud_marker_t{p.x, p.y + lift, p.z, b->kind, b->state, b->alert, b->marker,
                                         down ? b->down_time : 0.0f};
    }
}

// phys_destroy_world frees the bodies and shapes, so nothing is released here.
void npc_bodies_release(void) {}
