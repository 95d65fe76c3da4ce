#include "game/render/meshtable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/hash.h"
#include "engine/gfx/gfx_assets.h"
#include "engine/resource/resource.h"

// Link-time fakes of the gfx mesh activation and the resource requests the table uses.
namespace fake {
uint32_t next_mesh = 100;
bool fail_activation = false;
std::vector<uint32_t> deactivated;
uint32_t last_request_type = 0;
uint32_t handle_of_request = 0;  // what ov_res_handle answers
}  // namespace fake

uint32_t activate_mesh(const uint8_t* asset, uint32_t size) {
    if (fake::fail_activation || asset == nullptr || size < 4) return 0;
    return fake::next_mesh++;
}
void deactivate_mesh(uint32_t mesh) { fake::deactivated.push_back(mesh); }
// Requests are the low 16 bits of the name hash plus one, so tests can predict them.
uint32_t ov_res_request(uint64_t name_hash, uint8_t type) {
    fake::last_request_type = type;
    return (uint32_t)(name_hash & 0xffffu) + 1;
}
uint32_t ov_res_handle(uint32_t request) { return request ? fake::handle_of_request : 0; }

namespace {

std::vector<uint8_t> mesh_blob(uint32_t size, const float min[3], const float max[3], const char* magic = "MESH") {
    std::vector<uint8_t> blob(size, 0);
    memcpy(blob.data(), magic, size < 4 ? size : 4);
    if (size >= RENDER_MESH_HEADER_BYTES) {
        memcpy(blob.data() + 28, min, 12);
        memcpy(blob.data() + 40, max, 12);
    }
    return blob;
}

const float k_min[3] = {-1.5f, 0.0f, -2.0f};
const float k_max[3] = {1.5f, 3.25f, 2.0f};

class MeshTable : public ::testing::Test {
protected:
    void SetUp() override {
        render_mesh_table_shutdown();
        fake::fail_activation = false;
        fake::deactivated.clear();
        fake::handle_of_request = 0;
    }
    void TearDown() override { render_mesh_table_shutdown(); }
};

TEST_F(MeshTable, FirstRegistrationIsOneAndAssetsAppend) {
    EXPECT_EQ(render_mesh_count(), 1u);
    uint16_t a = render_register_mesh_asset("meshes/vase");
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(fake::last_request_type, RENDER_MESH_ASSET_TYPE);
    const render_mesh_slot_t* slot = render_mesh_slot(a);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->request, (uint32_t)(ov_hash64("meshes/vase") & 0xffffu) + 1);
    EXPECT_EQ(slot->mesh, 0u);
    EXPECT_EQ(slot->kind, 0u);
    EXPECT_EQ(slot->has_bounds, 0u);
    EXPECT_EQ(render_mesh_slot(0), nullptr);

    // A pack mesh's handle follows its request.
    EXPECT_EQ(render_mesh_handle(a), 0u);
    fake::handle_of_request = 77;
    EXPECT_EQ(render_mesh_handle(a), 77u);
    EXPECT_EQ(render_mesh_handle(0), 0u);
}

TEST_F(MeshTable, BlobSlotsAreReusedButAssetsNeverAre) {
    std::vector<uint8_t> blob = mesh_blob(64, k_min, k_max);
    uint16_t first = render_register_mesh_blob(blob.data(), (uint32_t)blob.size(), 3);
    uint16_t second = render_register_mesh_blob(blob.data(), (uint32_t)blob.size(), 4);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    uint32_t first_mesh = render_mesh_handle(first);
    EXPECT_NE(first_mesh, 0u);
    EXPECT_EQ(render_mesh_slot(second)->kind, 4u);

    render_release_mesh(first);
    ASSERT_EQ(fake::deactivated.size(), 1u);
    EXPECT_EQ(fake::deactivated[0], first_mesh);
    EXPECT_EQ(render_mesh_handle(first), 0u);

    uint16_t asset = render_register_mesh_asset("meshes/chair");
    EXPECT_EQ(asset, 3u);  // appended, the freed slot 1 is not taken
    uint16_t again = render_register_mesh_blob(blob.data(), (uint32_t)blob.size(), 5);
    EXPECT_EQ(again, first);
    EXPECT_EQ(render_mesh_slot(again)->kind, 5u);
    EXPECT_EQ(render_mesh_count(), 4u);

    // Releasing a pack mesh clears its slot without touching any gfx mesh.
    render_release_mesh(asset);
    render_release_mesh(0);
    EXPECT_EQ(fake::deactivated.size(), 1u);
    EXPECT_EQ(render_mesh_slot(asset)->request, 0u);

    render_mesh_table_shutdown();
    EXPECT_EQ(fake::deactivated.size(), 3u);  // the two live blob meshes
    EXPECT_EQ(render_mesh_count(), 1u);
}

TEST_F(MeshTable, BlobBoundsAndFailures) {
    std::vector<uint8_t> whole = mesh_blob(RENDER_MESH_HEADER_BYTES, k_min, k_max);
    uint16_t id = render_register_mesh_blob(whole.data(), (uint32_t)whole.size(), 2);
    const render_mesh_slot_t* slot = render_mesh_slot(id);
    ASSERT_EQ(slot->has_bounds, 1u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slot->min[i], k_min[i]);
        EXPECT_EQ(slot->max[i], k_max[i]);
    }

    std::vector<uint8_t> small = mesh_blob(RENDER_MESH_HEADER_BYTES - 1, k_min, k_max);
    uint16_t small_id = render_register_mesh_blob(small.data(), (uint32_t)small.size(), 0);
    ASSERT_NE(small_id, 0u);
    EXPECT_EQ(render_mesh_slot(small_id)->has_bounds, 0u);

    uint16_t count = render_mesh_count();
    fake::fail_activation = true;
    EXPECT_EQ(render_register_mesh_blob(whole.data(), (uint32_t)whole.size(), 1), 0u);
    EXPECT_EQ(render_register_mesh_blob(nullptr, 0, 1), 0u);
    EXPECT_EQ(render_mesh_count(), count);  // no slot was taken
}

TEST_F(MeshTable, LoadedBoundsUpdateInPlaceAndReachSlotsLazily) {
    uint16_t id = render_register_mesh_asset("meshes/bounds_lamp");
    uint32_t request = render_mesh_slot(id)->request;
    uint32_t before = render_mesh_bounds_count();

    // Refused: too short, wrong magic, null bytes.
    std::vector<uint8_t> short_blob = mesh_blob(RENDER_MESH_HEADER_BYTES - 1, k_min, k_max);
    std::vector<uint8_t> wrong = mesh_blob(RENDER_MESH_HEADER_BYTES, k_min, k_max, "HSEM");
    render_on_mesh_loaded(short_blob.data(), (uint32_t)short_blob.size(), request, 0, nullptr);
    render_on_mesh_loaded(wrong.data(), (uint32_t)wrong.size(), request, 0, nullptr);
    render_on_mesh_loaded(nullptr, 100, request, 0, nullptr);
    EXPECT_EQ(render_mesh_bounds_count(), before);
    EXPECT_EQ(render_mesh_slot(id)->has_bounds, 0u);

    std::vector<uint8_t> blob = mesh_blob(80, k_min, k_max);
    render_on_mesh_loaded(blob.data(), (uint32_t)blob.size(), request, 9, nullptr);
    EXPECT_EQ(render_mesh_bounds_count(), before + 1);
    const float bigger[3] = {4, 5, 6};
    std::vector<uint8_t> reload = mesh_blob(80, k_min, bigger);
    render_on_mesh_loaded(reload.data(), (uint32_t)reload.size(), request, 9, nullptr);
    EXPECT_EQ(render_mesh_bounds_count(), before + 1);  // same request: updated in place
    const render_mesh_bounds_t* entry = render_mesh_bounds_find(request);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->max[2], 6.0f);
    EXPECT_EQ(entry->min[0], k_min[0]);

    const render_mesh_slot_t* slot = render_mesh_slot(id);
    ASSERT_EQ(slot->has_bounds, 1u);
    EXPECT_EQ(slot->max[1], 5.0f);
    EXPECT_EQ(slot->min[2], k_min[2]);
}

TEST_F(MeshTable, FullBoundsTableIgnoresNewMeshes) {
    std::vector<uint8_t> blob = mesh_blob(RENDER_MESH_HEADER_BYTES, k_min, k_max);
    uint32_t request = 0x100000;  // beyond what the fake request ids produce
    while (render_mesh_bounds_count() < RENDER_MESH_BOUNDS_MAX)
        render_on_mesh_loaded(blob.data(), (uint32_t)blob.size(), request++, 0, nullptr);
    render_on_mesh_loaded(blob.data(), (uint32_t)blob.size(), request, 0, nullptr);
    EXPECT_EQ(render_mesh_bounds_count(), RENDER_MESH_BOUNDS_MAX);
    EXPECT_EQ(render_mesh_bounds_find(request), nullptr);
    // A known request still updates.
    const float moved[3] = {7, 8, 9};
    std::vector<uint8_t> update = mesh_blob(RENDER_MESH_HEADER_BYTES, moved, moved);
    render_on_mesh_loaded(update.data(), (uint32_t)update.size(), request - 1, 0, nullptr);
    EXPECT_EQ(render_mesh_bounds_find(request - 1)->min[0], 7.0f);
}

class MeshTableDeathTest : public MeshTable {};

TEST_F(MeshTableDeathTest, MisuseStops) {
    EXPECT_DEATH(
        {
            for (uint32_t i = 1; i < RENDER_MESH_SLOTS; ++i) render_register_mesh_asset("meshes/many");
            render_register_mesh_asset("meshes/one_too_many");
        },
        "render_register_mesh_asset: mesh table full");
    EXPECT_DEATH(
        {
            std::vector<uint8_t> blob = mesh_blob(RENDER_MESH_HEADER_BYTES, k_min, k_max);
            for (uint32_t i = 1; i < RENDER_MESH_SLOTS; ++i)
                render_register_mesh_blob(blob.data(), (uint32_t)blob.size(), 0);
            render_register_mesh_blob(blob.data(), (uint32_t)blob.size(), 0);
        },
        "render_register_mesh_blob: mesh table full");
    EXPECT_DEATH(render_mesh_handle(RENDER_MESH_SLOTS), "render_mesh_handle: mesh id 512 out of range");
    EXPECT_DEATH(render_register_mesh_asset(nullptr), "render_register_mesh_asset: null path");
}

}  // namespace
