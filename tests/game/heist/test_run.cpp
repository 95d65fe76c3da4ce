#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "run_fixture.h"

namespace {

// What the build made, counted from the world itself.
struct BuildCounts {
    int static_boxes = 0, present = 0, gone = 0, no_body = 0, asleep = 0, dynamic = 0, fixed = 0, shelved = 0,
        case_walls = 0, detector_posts = 0, in_case = 0, card_slots = 0, cards = 0;
};

BuildCounts count(heist_run_t* run) {
    BuildCounts c;
    for (int32_t b = 0; b < HEIST_MAX_BOXES; b++) c.static_boxes += run->box_body[b] != 0;
    for (int32_t k = 0; k < run->prop_count; k++) {
        const heist_prop_slot_t* s = &run->props[k];
        if (s->state == HEIST_PROP_GONE) {
            c.gone++;
            EXPECT_EQ(s->body, 0u) << k;
            continue;
        }
        c.present++;
        c.card_slots += s->card_count > 0;
        c.cards += s->card_count;
        if (!s->body) {
            c.no_body++;
            continue;
        }
        phys_shape_id_t shapes[8];
        int32_t n = phys_body_shapes(s->body, shapes, 8);
        const prop_def_t* pd = level_prop_def(s->prop);
        switch (phys_body_type(s->body)) {
        case PHYS_DYNAMIC:
            c.dynamic++;
            c.asleep += !phys_body_is_awake(s->body);
            break;
        case PHYS_KINEMATIC:
            c.in_case += s->held_in_case;
            break;
        case PHYS_STATIC:
            if (pd->kind == 3) c.case_walls += n;
            else if (strcmp(pd->name, "metal_detector_frame") == 0) c.detector_posts += n - 1;
            else if (n > 1) c.shelved++;
            else c.fixed++;
            break;
        }
    }
    return c;
}

TEST(Run, BuildsEachFloor) {
    for (int32_t floor = 0; floor < 3; floor++) {
        HeistRun r(floor);
        BuildCounts c = count(r.get());
        printf("floor %d: boxes %d present %d gone %d nobody %d dyn %d asleep %d fixed %d shelved %d casewalls %d posts %d incase %d cardslots %d cards %d npcs %d\n",
               floor, c.static_boxes, c.present, c.gone, c.no_body, c.dynamic, c.asleep, c.fixed, c.shelved, c.case_walls,
               c.detector_posts, c.in_case, c.card_slots, c.cards, r->npc_count);
    }
}

}  // namespace
