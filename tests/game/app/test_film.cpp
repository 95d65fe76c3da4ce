// The film's readiness as the film gate sees it, against the real resource system and packs built
// in memory: a pack that parsed but lacks the film's atlas must end the gate, not hold it for ever.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/core/file_slots.h"
#include "engine/core/hash.h"
#include "engine/resource/atlas.h"
#include "engine/resource/resource.h"
#include "game/app/film.h"
#include "tools/pack/pack_writer.h"

static void parse(uint32_t id, const std::vector<uint8_t>& bytes) {
    uint8_t* copy = (uint8_t*)malloc(bytes.size());
    memcpy(copy, bytes.data(), bytes.size());
    if (parse_pack(id, copy, (uint32_t)bytes.size()) != 0) free(copy);
}

static std::vector<uint8_t> pack_with_blob(const char* name) {
    ov_pack_writer_t w;
    ov_pack_writer_init(&w);
    const char payload[] = "film-free content";
    ov_pack_writer_add_blob(&w, name, payload, sizeof(payload));
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(ov_pack_writer_build(&w, &out, &error)) << error;
    return out;
}

class Film : public ::testing::Test {
   protected:
    void SetUp() override {
        ov_res_desc_t desc = {};
        ASSERT_EQ(ov_res_init(&desc), 0);
        ASSERT_EQ(ov_atlas_init(), 0);
        film_reset();
        ov_res_mount(game_, 10);
    }
    void TearDown() override {
        ov_atlas_shutdown();
        ov_res_shutdown();
    }
    uint32_t game_ = ov_hash32("vess/game");
};

TEST_F(Film, LoadsUntilThePackArrives) { EXPECT_EQ(film_resources_state(), FILM_LOADING); }

TEST_F(Film, APackWithoutTheFilmAtlasEndsTheFilm) {
    EXPECT_EQ(film_resources_state(), FILM_LOADING);
    parse(game_, pack_with_blob("not_the_film"));
    ov_res_update();
    EXPECT_EQ(film_resources_state(), FILM_FAILED);
}

TEST_F(Film, ADamagedPackFileEndsTheFilm) {
    ASSERT_EQ(ov_file_init(), 0);
    std::string dir = std::string(getenv("OV_BINARY_DIR")) + "/artifacts";
    std::filesystem::create_directories(dir);
    std::string path = dir + "/damaged_game.ovpack";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("not a pack", f);
    fclose(f);
    ov_res_load_pack(game_, path.c_str());
    for (int i = 0; i < 100 && film_resources_state() == FILM_LOADING; i++) ov_res_update();
    EXPECT_EQ(film_resources_state(), FILM_FAILED);
    ov_file_shutdown();
}
