// Per-object passes of the play frame: particles, the fixture pass (gate smoothing, glass panes,
// doors and gates), the floor's marker lamp and the props, loot and bag draws. The play frame calls
// each in its place; the bodies are filled in by the modules that draw those objects.
#include "game/scene/scene.h"

void scene_particles_reset(uint32_t seed) { (void)seed; }
void scene_particles_emit(game_context_t* ctx) { (void)ctx; }
void scene_particles_update(float dt) { (void)dt; }
void scene_draw_fixtures(const heist_run_t* run, float dt, float clock) { (void)run, (void)dt, (void)clock; }
void scene_draw_marker_lamp(const heist_run_t* run, float clock) { (void)run, (void)clock; }
void scene_draw_props(const heist_run_t* run, float clock) { (void)run, (void)clock; }
void scene_particles_draw(void) {}
