/*
 * Holds the tables of heroine outfits and NPC kinds and turns them into registered models and
 * clips. Start-up registers every outfit in advance, then copies the equipped one's ids into
 * g_heroine. NPC models and clips are instead registered on first request and remembered in the
 * static caches, which start-up clears. Asset names are built from the table strings, so a changed
 * folder, group or clip name changes which asset is asked for. chars_load_assets has to run before
 * the other functions that read g_outfits or the caches.
 */
#include <cstdio>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/resource/resource.h"
#include "game/chars/chars_internal.h"
#include "game/heist/level.h"
#include "game/save/progress.h"

// The equipped outfit number from the saved progress indexes this table, so reordering rows
// changes what a player wears.
const outfit_t k_outfits[CHARS_OUTFITS] = {
    {"office", "assets/characters_v3/lin_office.glb", "lin", "lin_office", 0},
    {"gala", "assets/characters_v3/outfits/gala_a/lin_gala_a.glb", "outfits/gala", "lin_gala_a", 5},
    {"assistant", "assets/characters_v3/lin_assistant.glb", "outfits/assistant", "lin_assistant", 15},
    {"lobby", "assets/characters_v3/outfits/lobby/lin_lobby.glb", "outfits/lobby", "lin_lobby", 25},
    {"peony", "assets/characters_v3/outfits/peony/lin_peony.glb", "outfits/peony", "lin_peony", 50},
};

// Order must match heroine_clip_slot_t. The names serve both as the last part of the clip asset
// name and as the key of the clip parameter row.
const char* const k_heroine_slots[CHARS_SLOTS] = {"idle",        "idle_closet", "walk",       "run",
                                                  "punch",       "hit",         "carry",      "carry_heavy",
                                                  "carry_rack",  "carry_body",  "throw",      "deposit"};

// Rows follow npc_kind_t, and table picks the column of k_npc_state_clips. The name doubles as the
// asset folder and as the prop name matched by chars_npc_kind_from_name.
const npc_kind_def_t k_npc_kinds[CHARS_NPC_KINDS] = {
    {"guard", "npc_hero", "npc_hero/guard", 0, 1},
    {"guard_senior", "npc_hero", "npc_hero/senior", 0, 1},
    {"lover_guard", "npc_hero", "npc_hero/guard", 0, 0},
    {"worker_a", "npc_workers", "npc_workers/worker_a", 1, 0},
    {"worker_b", "npc_workers", "npc_workers/worker_b", 1, 0},
    {"worker_c", "npc_workers", "npc_workers/worker_c", 1, 0},
    {"worker_d", "npc_workers", "npc_workers/worker_d", 1, 0},
    {"lover_dev", "npc_lovers", "npc_lovers/dev", 2, 0},
    {"lover_director", "npc_lovers", "npc_lovers/director", 2, 0},
};

// Animation state -> clip name, per table (guards, workers, lovers).
const char* const k_npc_state_clips[CHARS_NPC_STATES][3] = {
    {"idle", "idle", "idle"},
    {"walk", "walk", "walk"},
    {"run", "flee", "walk"},
    {"run", "flee", "walk"},
    {"run", "run_carry", "walk"},
    {"run", "flee", "walk"},
    {"punch_windup", "idle", "idle"},
    {"punch", "idle", "idle"},
    {"hit", "hit", "surprised"},
    {"fall", "fall", "surprised"},
    {"lying", "lying", "idle"},
    {"get_up", "idle", "idle"},
    {"idle_combat", "cower", "idle"},
    {"sit_relaxed", "idle", "sit_relaxed"},
    {"carried", "lying", "idle"},
    {"alert", "cower", "surprised"},
    {"run", "flee_b", "walk"},
    {"sit_laugh", "idle", "sit_laugh"},
    {"idle", "carry_loot", "idle"},
};

// Entries are a kind name and a face joined by an underscore. The senior guard has no shout entry,
// so its shout slot keeps the plain model.
const char* const k_npc_face_variants[3] = {"guard_ko", "guard_senior_ko", "guard_shout"};

heroine_outfit_t g_outfits[CHARS_OUTFITS];
heroine_t g_heroine = {-1, 0, 0, {}, {}, nullptr};
float g_heroine_ref_speed[CHARS_SLOTS], g_heroine_event_time[CHARS_SLOTS];
float g_npc_ref_speed[CHARS_NPC_KINDS][CHARS_NPC_STATES];
uint16_t g_npc_models[3][CHARS_NPC_KINDS];

chars_state_t g_chars;
lin_chains_state_t g_lin_chains;

static uint8_t s_kind_loaded[CHARS_NPC_KINDS];
static uint8_t s_clip_resolved[CHARS_NPC_KINDS][CHARS_NPC_STATES];
static uint16_t s_clip_id[CHARS_NPC_KINDS][CHARS_NPC_STATES];
// Names shared by several states or kinds are registered once. With 9 kinds and 19 states at most
// 171 names can be asked for, which fits the 195 rows.
static char s_name_cache[CHARS_NPC_NAME_CACHE][64];
static uint16_t s_name_ids[CHARS_NPC_NAME_CACHE];
static int32_t s_name_count;

float chars_clip_ref_speed(const char* group, const char* clip) {
    const clip_param_t* p = level_clip_find(group, clip);
    return p ? p->ref_speed : 0.0f;
}

float chars_clip_event_time(const char* group, const char* clip) {
    const clip_param_t* p = level_clip_find(group, clip);
    return p ? p->event_time : 0.0f;
}

// Clears the NPC players and the lover as well as the heroine's animation and chain state, so an
// outfit change restarts the animation of all of them. g_heroine is left alone.
void chars_reset_heroine(void) {
    memset(g_chars.npc, 0, sizeof g_chars.npc);
    // -1 matches no state, whereas 0 is a real row of the clip table.
    for (uint32_t i = 0; i < CHARS_NPC_PLAYERS; i++) g_chars.npc_state[i] = g_chars.npc_room[i] = -1;
    g_chars.lover = {};
    g_chars.player = {};
    g_chars.slot = -1;
    g_chars.carry_blend = 0.0f;
    g_chars.throw_timer = 0.0f;
    g_chars.chain_weight = 1.0f;
    g_chars.bind_attempted = 0;
    g_chars.bind_result = 0;
    lin_chains_reset(&g_lin_chains);
}

void chars_select_outfit(void) {
    int32_t index = progress_outfit_equipped();
    // Returning early for an unchanged outfit makes repeated calls cheap and keeps running
    // animation from being reset.
    if (index == g_heroine.outfit) return;
    if (index < 0 || index >= (int32_t)CHARS_OUTFITS) {
        ov_log(OV_LOG_ERROR, nullptr, "chars: equipped outfit %d does not exist; keeping the current one", index);
        return;
    }
    // Only after the index is accepted, so a bad number in the progress leaves the current outfit
    // and its animation untouched.
    chars_reset_heroine();
    const heroine_outfit_t* o = &g_outfits[index];
    g_heroine.outfit = index;
    g_heroine.model = o->model;
    g_heroine.skeleton = o->skeleton;
    memcpy(g_heroine.clip, o->clip, sizeof g_heroine.clip);
    memcpy(g_heroine.clip_request, o->clip_request, sizeof g_heroine.clip_request);
    g_heroine.chain_preset = k_outfits[index].chain_preset;
}

void chars_load_assets(void) {
    // A start-up after a shutdown: the renderer's shutdown emptied the model and clip tables, so
    // the NPC models and clips of the last life are registered afresh when next seen.
    memset(s_kind_loaded, 0, sizeof s_kind_loaded);
    memset(s_clip_resolved, 0, sizeof s_clip_resolved);
    memset(g_npc_models, 0, sizeof g_npc_models);
    s_name_count = 0;
    g_chars.preview = {};
    // The kind's table chooses the clip name: worker_a in state 2 looks up flee in
    // npc_workers/worker_a, while a guard looks up run.
    for (uint32_t k = 0; k < CHARS_NPC_KINDS; k++)
        for (uint32_t s = 0; s < CHARS_NPC_STATES; s++)
            g_npc_ref_speed[k][s] =
                chars_clip_ref_speed(k_npc_kinds[k].clip_group, k_npc_state_clips[s][k_npc_kinds[k].table]);
    g_chars.preview_outfit = -1;
    // -1 gets chars_select_outfit past its unchanged check, so the newly registered ids are copied
    // even if the same outfit is still equipped.
    g_heroine.outfit = -1;
    static const char* const k_assets[7] = {"skeleton", "binding", "skin", "cloth", "legwear", "accent", "albedo"};
    for (uint32_t o = 0; o < CHARS_OUTFITS; o++) {
        char names[7][96];
        // For the gala outfit this gives outfits/gala/skeleton and so on; the order of k_assets
        // fixes which index each descriptor field uses below.
        for (int a = 0; a < 7; a++) snprintf(names[a], sizeof names[a], "%s/%s", k_outfits[o].folder, k_assets[a]);
        anim_model_desc_t d = {};
        d.skeleton = names[0];
        d.binding = names[1];
        d.parts[0] = {names[2], names[6], {0, 0, 0}, 1, 0.0f};
        d.parts[1] = {names[3], nullptr, {0, 0, 0}, 2, 0.0f};
        d.parts[2] = {names[4], nullptr, {0, 0, 0}, 3, 0.0f};
        d.parts[3] = {names[5], nullptr, {0, 0, 0}, 4, 0.0f};
        d.part_count = 4;
        heroine_outfit_t* out = &g_outfits[o];
        out->model = anim_model_register(&d);
        const anim_model_t* m = &g_anim_models[out->model];
        out->skeleton = m->skeleton;
        out->part_count = 0;
        // Flattens mesh and albedo handles into one list. An albedo on the skin alone gives five
        // entries; four parts with two handles each would fill all 8, so a further part needs a
        // larger array.
        for (uint32_t p = 0; p < m->part_count; p++) {
            out->parts[out->part_count++] = m->parts[p].mesh;
            if (m->parts[p].albedo) out->parts[out->part_count++] = m->parts[p].albedo;
        }
        for (uint32_t s = 0; s < CHARS_SLOTS; s++) {
            char clip[128];
            snprintf(clip, sizeof clip, "%s/%s", k_outfits[o].folder, k_heroine_slots[s]);
            out->clip[s] = anim_clip_register(clip);
            out->clip_request[s] = g_anim_clips[out->clip[s]];
        }
    }
    // Has to follow the loop, since it copies from g_outfits.
    chars_select_outfit();
    for (uint32_t s = 0; s < CHARS_SLOTS; s++) {
        // Speeds and event times come from the lin group whatever is worn, so the outfits share
        // one set of timings.
        g_heroine_ref_speed[s] = chars_clip_ref_speed("lin", k_heroine_slots[s]);
        g_heroine_event_time[s] = chars_clip_event_time("lin", k_heroine_slots[s]);
    }
}

// An id out of range, a prop without a name and a name not in the table all give the plain guard,
// so the result is a valid kind for the functions below.
npc_kind_t chars_npc_kind_from_name(uint16_t prop_id) {
    if (prop_id >= LEVEL_PROP_COUNT) return NPC_KIND_GUARD;
    const char* name = level_prop_def(prop_id)->name;
    if (!name) return NPC_KIND_GUARD;
    for (int32_t k = 0; k < (int32_t)CHARS_NPC_KINDS; k++)
        if (strcmp(name, k_npc_kinds[k].name) == 0) return (npc_kind_t)k;
    return NPC_KIND_GUARD;
}

static bool has_face_variant(const char* kind, const char* face) {
    char name[64];
    snprintf(name, sizeof name, "%s_%s", kind, face);
    for (const char* v : k_npc_face_variants)
        if (strcmp(v, name) == 0) return true;
    return false;
}

void chars_npc_load_model(npc_kind_t kind) {
    OV_CHECK(kind >= 0 && kind < (int32_t)CHARS_NPC_KINDS, "chars_npc_load_model: kind %d", (int)kind);
    if (s_kind_loaded[kind]) return;
    s_kind_loaded[kind] = 1;
    const npc_kind_def_t* k = &k_npc_kinds[kind];
    char sk[96], bind[96], body[96], albedo[96];
    snprintf(sk, sizeof sk, "%s/%s/skeleton", k->asset_group, k->name);
    snprintf(bind, sizeof bind, "%s/%s/binding", k->asset_group, k->name);
    snprintf(body, sizeof body, "%s/%s/body", k->asset_group, k->name);
    snprintf(albedo, sizeof albedo, "%s/%s/albedo", k->asset_group, k->name);
    anim_model_desc_t d = {};
    d.skeleton = sk;
    d.binding = bind;
    d.parts[0] = {body, albedo, {0, 0, 0}, 0, 0.0f};
    d.part_count = 1;
    uint16_t id = anim_model_register(&d);
    // Filling all three slots with the plain model first lets a caller pick a shout or ko model
    // for any kind, including those without such faces.
    for (int v = 0; v < 3; v++) g_npc_models[v][kind] = id;
    if (!k->face_variants) return;
    static const char* const k_faces[2] = {"shout", "ko"};
    for (int f = 0; f < 2; f++) {
        if (!has_face_variant(k->name, k_faces[f])) continue;
        // The descriptor still points at this buffer, so rewriting it swaps the albedo while
        // skeleton, binding and body stay the same.
        snprintf(albedo, sizeof albedo, "%s/%s/%s", k->asset_group, k->name, k_faces[f]);
        // Slot 0 is the normal face, so k_faces must stay in the order shout, ko to land in slots
        // 1 and 2.
        g_npc_models[1 + f][kind] = anim_model_register(&d);
    }
}

// Looks first at the answer kept for this kind and state, then for the same name cached by another
// pair, and registers only if both miss. A guard's states 2, 3, 4, 5 and 16 all share the run clip
// this way.
uint16_t chars_npc_clip(npc_kind_t kind, int32_t state) {
    OV_CHECK(kind >= 0 && kind < (int32_t)CHARS_NPC_KINDS && state >= 0 && state < (int32_t)CHARS_NPC_STATES,
             "chars_npc_clip: kind %d state %d", (int)kind, (int)state);
    if (s_clip_resolved[kind][state]) return s_clip_id[kind][state];
    const npc_kind_def_t* k = &k_npc_kinds[kind];
    char name[64];
    snprintf(name, sizeof name, "%s/clip/%s", k->clip_group, k_npc_state_clips[state][k->table]);
    uint16_t id = 0;
    bool found = false;
    for (int32_t i = 0; i < s_name_count && !found; i++)
        if (strcmp(s_name_cache[i], name) == 0) id = s_name_ids[i], found = true;
    if (!found && s_name_count < (int32_t)CHARS_NPC_NAME_CACHE) {
        id = anim_clip_register(name);
        // Copies the whole 64-byte buffer, so name and the cache rows must keep the same size.
        memcpy(s_name_cache[s_name_count], name, sizeof name);
        s_name_ids[s_name_count++] = id;
        found = true;
    }
    if (!found) {
        // The cache is full: fall back to the group's idle, or the first clip cached.
        char idle[64];
        snprintf(idle, sizeof idle, "%s/clip/idle", k->clip_group);
        // Clip 0 is the last resort; the first cached clip is used unless the group's own idle is
        // found.
        id = s_name_count > 0 ? s_name_ids[0] : 0;
        for (int32_t i = 0; i < s_name_count; i++)
            if (strcmp(s_name_cache[i], idle) == 0) {
                id = s_name_ids[i];
                break;
            }
    }
    // Stored for a fallback too, so this pair keeps the same clip until chars_load_assets clears
    // the flags.
    s_clip_id[kind][state] = id;
    s_clip_resolved[kind][state] = 1;
    return id;
}
