// Atlases through the resource system: build, queries, merges on reload, refusal of malformed
// bytes, page texture requests, region references, the UI services and the ATLS writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/core/file_slots.h"
#include "engine/core/http_slots.h"
#include "engine/resource/atlas.h"
#include "engine/ui/atlas_ref.h"
#include "engine/ui/ui_services.h"
#include "fakes.h"
#include "tools/pack/atlas_writer.h"
#include "tools/pack/pack_writer.h"

namespace {

// Region i of these fixtures is (10 + i) x (20 + i) pixels, so a region's data names it.
ov_atlas_src_t atlas_src(const std::vector<std::string>& names, uint8_t pages = 2) {
    ov_atlas_src_t s;
    s.scale = 1.0f;
    // These are the names provide() gives the page textures it packs, so an atlas from here finds
    // its pages when they are packed too.
    for (uint8_t p = 0; p < pages; p++) s.pages.push_back(name(("ui/page" + std::to_string(p)).c_str()));
    for (size_t i = 0; i < names.size(); i++) {
        uint16_t w = (uint16_t)(10 + i), h = (uint16_t)(20 + i);
        // Regions go round the pages: with two pages "a" and "c" are on page 0 and "b" on page 1.
        // The modulo means that pages may be 0 only when names is empty. The UV corners 0 and
        // 65535 make the quad cover its whole page.
        s.regions.push_back(ov_atlas_src_quad(names[i], (uint8_t)(i % pages), w, h, 0, 0, 65535, 65535));
    }
    return s;
}

// Goes through ov_atlas_write, which refuses bad sources, so this serves well-formed fixtures
// only; malformed_bytes() uses ov_atlas_layout instead. A refusal is recorded as a test failure,
// but the caller still gets whatever is in out.
std::vector<uint8_t> atlas_bytes(const ov_atlas_src_t& s) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(ov_atlas_write(&s, &out, &error)) << error;
    return out;
}

std::vector<uint8_t> atlas_bytes(const std::vector<std::string>& names) { return atlas_bytes(atlas_src(names)); }

// Byte offset of region record r: the header, 8 bytes for each page hash, then 48 bytes for each
// region. With two pages, region 1 starts at 32 + 16 + 48 = 96.
size_t region_at(const ov_atlas_src_t& s, size_t r) { return OV_ATLAS_HEADER_SIZE + 8 * s.pages.size() + 48 * r; }

// Copies bytes instead of casting, so the offset need not be aligned. The value is written in host
// byte order and four bytes must exist from the offset on; neither helper checks that.
void poke32(std::vector<uint8_t>* b, size_t at, uint32_t v) { memcpy(b->data() + at, &v, 4); }
uint32_t peek32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// Holds one request, ui, for the atlas named "ui" while packs come and go underneath it. Tests
// bring in packs with provide() and look at the result through that id. Tests that loop over cases
// call TearDown() and SetUp() themselves to get a fresh resource system for each case.
struct AtlasTest : ::testing::Test {
    uint32_t ui = 0;

    void SetUp() override {
        fake_clock_set_ms(1000);
        fake_handlers_reset();
        log_capture_start();
        ASSERT_EQ(ov_file_init(), 0);
        ASSERT_EQ(ov_http_init(), 0);
        ASSERT_EQ(ov_res_init(nullptr), 0);
        fake_register(OV_ASSET_TEXTURE, 0);
        ASSERT_EQ(ov_atlas_init(), 0);
        // Requested before a pack is mounted, so a test starts with a pending atlas and provide()
        // is what makes it ready. The id stays the same across reloads.
        ui = ov_res_request(name("ui"), OV_ASSET_ATLAS);
    }
    void TearDown() override {
        // The resource system goes down while the file and HTTP slots still exist, and the log
        // capture ends last, so messages from the shutdowns are still captured.
        ov_res_shutdown();
        ov_atlas_shutdown();
        ov_http_shutdown();
        ov_file_shutdown();
        log_capture_stop();
    }

    // Mounts a pack holding the atlas "ui" (and, when asked, its two page textures) and updates.
    void provide(const char* pack, int16_t priority, const std::vector<uint8_t>& atlas, bool pages = false) {
        ov_pack_writer_t w;
        ov_pack_writer_init(&w);
        ov_pack_writer_add(&w, "ui", OV_ASSET_ATLAS, atlas.data(), atlas.size());
        if (pages) {
            for (uint8_t p = 0; p < 2; p++) {
                std::vector<uint8_t> t = payload(OV_ASSET_TEXTURE, p);
                ov_pack_writer_add(&w, "ui/page" + std::to_string(p), OV_ASSET_TEXTURE, t.data(), t.size());
            }
        }
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(ov_pack_writer_build(&w, &bytes, &error)) << error;
        // An ASSERT in a helper leaves only the helper, not the test that called it, so callers
        // check readiness or the object before relying on it. A second call with a higher priority
        // takes the ui request over from the earlier pack, which is how the tests cause a reload.
        ASSERT_EQ(ov_res_mount(pack_id(pack), priority), 0);
        ASSERT_EQ(parse_copy(pack_id(pack), bytes), 0);
        ov_res_update();
    }

    // Null until the atlas has been built and again once its last pack is unmounted. The merge
    // tests compare this pointer to see that a reload keeps the same object.
    const ov_atlas_t* object() const { return (const ov_atlas_t*)ov_res_object(ui); }
    int32_t find(const char* region) const { return ov_atlas_find_region(ui, name(region)); }
    // A captured line starts with its level digit, and '1' marks a warning. Dropping two
    // characters removes the digit and the space after it, so the caller compares the text from
    // the log tag on.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const std::string& l : g_log) {
            if (l[0] == '1') out.push_back(l.substr(2));
        }
        return out;
    }
};

// Region "b" gets a different value in each field that is set, so fields mixed up between writer,
// activation and query show up. Region "c" is the one whose geometry is compared in full.
TEST_F(AtlasTest, BuildsTheObjectAndAnswersQueries) {
    ov_atlas_src_t s = atlas_src({"a", "b", "c"});
    s.scale = 2.0f;
    s.regions[1].aux_a = 7;
    s.regions[1].aux_b = 8;
    s.regions[1].aux_flag = 1;
    s.regions[1].aux_byte = 9;
    s.regions[1].layout_size[0] = 0.25f;
    s.regions[1].insets[0] = 1;
    s.regions[1].insets[3] = 4;
    // Keeps the 12 x 22 size the fixture gives a third region but covers a small UV rectangle, so
    // its UVs cannot be confused with the full-page ones of "a" and "b".
    s.regions[2] = ov_atlas_src_quad("c", 0, 12, 22, 100, 200, 300, 400);
    EXPECT_FALSE(ov_res_is_ready(ui));
    provide("p", 0, atlas_bytes(s), true);

    ASSERT_TRUE(ov_res_is_ready(ui));
    EXPECT_EQ(ov_atlas_generation(ui), 1u);
    EXPECT_EQ(ov_atlas_region_count(ui), 3u);
    EXPECT_EQ(ov_atlas_page_count(ui), 2);
    EXPECT_EQ(ov_atlas_scale(ui), 2.0f);
    EXPECT_EQ(ov_atlas_inv_scale(ui), 0.5f);
    EXPECT_EQ(find("a"), 0);
    EXPECT_EQ(find("b"), 1);
    EXPECT_EQ(find("c"), 2);
    EXPECT_EQ(find("zzz"), -1);
    // Three regions and no regions both give 16 slots, so this is the smallest index these tests
    // see; RepeatedReloadsGrowTheRegionTable makes it grow.
    EXPECT_EQ(object()->index_size, 16u);

    const ov_atlas_region_t* b = ov_atlas_region(ui, 1);
    EXPECT_EQ(b->name_hash, name("b"));
    EXPECT_EQ(b->pixel_width, 11);
    EXPECT_EQ(b->pixel_height, 21);
    EXPECT_EQ(b->aux_a, 7);
    EXPECT_EQ(b->aux_b, 8);
    EXPECT_EQ(b->aux_flag, 1);
    EXPECT_EQ(b->aux_byte, 9);
    EXPECT_EQ(b->zero, 0);
    EXPECT_EQ(b->layout_size[0], 0.25f);
    // Only layout_size[0] was changed above; 0.5 is what an untouched fixture quad ends up with.
    EXPECT_EQ(b->layout_size[1], 0.5f);
    EXPECT_EQ(b->page, 1);
    EXPECT_EQ(b->vertex_count, 4);
    EXPECT_EQ(b->index_count, 6);
    // Geometry is laid out in region order. "a" uses vertices 0 to 3 and indices 0 to 5, so "b"
    // starts at vertex 4 and index 6.
    EXPECT_EQ(b->first_vertex, 4u);
    EXPECT_EQ(b->first_index, 6u);
    EXPECT_EQ(b->insets[0], 1);
    EXPECT_EQ(b->insets[3], 4);

    // Geometry of a region comes back as written.
    const ov_atlas_src_region_t& c = s.regions[2];
    const float* pos = ov_atlas_region_positions(ui, 2);
    const uint16_t* uvs = ov_atlas_region_uvs(ui, 2);
    const uint16_t* idx = ov_atlas_region_indices(ui, 2);
    // Eight floats are four x, y pairs, and the UVs are paired in the same way. The index values
    // come back exactly as the source had them, counted from the region's own first vertex and not
    // from the start of the table.
    EXPECT_EQ(std::vector<float>(pos, pos + 8), c.positions);
    EXPECT_EQ(std::vector<uint16_t>(uvs, uvs + 8), c.uvs);
    EXPECT_EQ(std::vector<uint16_t>(idx, idx + 6), c.indices);

    // Pages are requested as textures, and the packed page textures bind.
    for (uint8_t p = 0; p < 2; p++) {
        uint32_t tex = ov_atlas_page_texture(ui, p);
        EXPECT_EQ(tex, ov_res_find(name(("ui/page" + std::to_string(p)).c_str())));
        EXPECT_EQ(ov_res_type(tex), OV_ASSET_TEXTURE);
        EXPECT_TRUE(ov_res_is_ready(tex));
    }

    ov_atlas_region_view_t view;
    ov_atlas_region_info(ui, 2, &view);
    // The view must hold the very pointers the single queries return, so these are address
    // comparisons and not comparisons of contents.
    EXPECT_EQ(view.region, ov_atlas_region(ui, 2));
    EXPECT_EQ(view.positions, pos);
    EXPECT_EQ(view.uvs, uvs);
    EXPECT_EQ(view.indices, idx);
    EXPECT_EQ(view.page_texture, ov_atlas_page_texture(ui, 0));
    EXPECT_EQ(view.scale, 2.0f);
    EXPECT_TRUE(log_errors().empty());
}

// Zero pages is valid here because no region needs one. The table still gets room for 16 regions,
// while an atlas of four regions gets a capacity of exactly 4, so a later merge into an empty
// atlas has space to append to.
TEST_F(AtlasTest, EmptyAtlasHasRoomAndAnswersMisses) {
    provide("p", 0, atlas_bytes(atlas_src({}, 0)));
    ASSERT_TRUE(ov_res_is_ready(ui));
    EXPECT_EQ(ov_atlas_region_count(ui), 0u);
    EXPECT_EQ(ov_atlas_page_count(ui), 0);
    EXPECT_EQ(object()->region_capacity, 16u);
    EXPECT_EQ(object()->index_size, 16u);
    EXPECT_GE(object()->geometry_capacity, 8u);
    EXPECT_EQ(find("a"), -1);
}

TEST_F(AtlasTest, UvEndsMapToPageEdges) {
    EXPECT_EQ(ov_atlas_uv_to_float(0), 0.0f);
    EXPECT_EQ(ov_atlas_uv_to_float(65535), 1.0f);
    // 32768 / 65535 is about 0.500008, hence the tolerance. The divisor has to be 65535: with
    // 65536 the last value would come out just under 1 and miss the page edge.
    EXPECT_NEAR(ov_atlas_uv_to_float(32768), 0.5f, 1e-4f);
}

// The atlas is built from first and then merged with second. indices lists the whole expected
// table, including regions that second lacks, since those keep their place; removed lists the ones
// that must be emptied and warned about.
struct MergeCase {
    const char* what;
    std::vector<std::string> first, second;
    std::vector<std::pair<std::string, int32_t>> indices;  // after the merge
    std::vector<std::string> removed;
};

// In the first case "a" and "c" hold indices 0 and 1. The new bytes bring "c", which stays at 1,
// and "b", which is appended at 2, while "a" stays at 0 without geometry. A new name never takes
// over the index of a removed one, so in the last case "x" lands at 2 and not at 0.
const MergeCase k_merge_cases[] = {
    {"a missing, b added", {"a", "c"}, {"c", "b"}, {{"a", 0}, {"c", 1}, {"b", 2}}, {"a"}},
    {"same regions reordered", {"a", "b", "c"}, {"c", "a", "b"}, {{"a", 0}, {"b", 1}, {"c", 2}}, {}},
    {"everything replaced", {"a", "b"}, {"x", "y", "z"}, {{"a", 0}, {"b", 1}, {"x", 2}, {"y", 3}, {"z", 4}},
     {"a", "b"}},
};

TEST_F(AtlasTest, ReloadMergesKeepingIndices) {
    for (const MergeCase& c : k_merge_cases) {
        SCOPED_TRACE(c.what);
        // The framework runs SetUp once for the whole test. Without this restart the packs of the
        // previous case would still be mounted and the generation would not start from 1.
        TearDown();
        SetUp();
        provide("old", 0, atlas_bytes(c.first), true);
        const ov_atlas_t* before = object();
        // Drops the lines of the first load, so the warnings compared below come from the merge
        // alone.
        g_log.clear();
        // Priority 10 beats 0, so ui moves to these bytes. This pack carries no page textures;
        // those of the old pack are still mounted.
        provide("new", 10, atlas_bytes(c.second));
        ASSERT_TRUE(ov_res_is_ready(ui));
        EXPECT_EQ(object(), before) << "a merge keeps the object";
        EXPECT_EQ(ov_atlas_generation(ui), 2u);
        // The count includes removed regions: two old and three new ones make 5 in the last case.
        EXPECT_EQ(ov_atlas_region_count(ui), c.indices.size());
        for (auto& [region, index] : c.indices) EXPECT_EQ(find(region.c_str()), index) << region;
        for (size_t i = 0; i < c.second.size(); i++) {
            // The new bytes' data lands in the kept index, geometry included.
            const ov_atlas_region_t* g = ov_atlas_region(ui, (uint32_t)find(c.second[i].c_str()));
            EXPECT_EQ(g->pixel_width, 10 + i);
            EXPECT_EQ(g->vertex_count, 4);
            // Element 2 is the x of the second vertex, which for these quads equals the region's
            // width. It shows that positions were replaced together with the region record.
            EXPECT_EQ(ov_atlas_region_positions(ui, (uint32_t)find(c.second[i].c_str()))[2], (float)(10 + i));
        }
        std::vector<std::string> expected_warnings;
        for (const std::string& r : c.removed) {
            const ov_atlas_region_t* g = ov_atlas_region(ui, (uint32_t)find(r.c_str()));
            // A removed region keeps its index and name but has no geometry, so an index somebody
            // still holds stays in range and reads as empty instead of pointing at another region.
            EXPECT_EQ(g->vertex_count, 0);
            EXPECT_EQ(g->index_count, 0);
            EXPECT_EQ(g->first_vertex, 0u);
            EXPECT_EQ(g->name_hash, name(r.c_str()));
            char line[128];
            snprintf(line, sizeof line, "atlas atlas merge: region 0x%016llx removed (not in new blob)",
                     (unsigned long long)name(r.c_str()));
            expected_warnings.push_back(line);
        }
        // Comparing the whole list also fails on a surplus or repeated warning, and the reordering
        // case expects none. Warnings must come in the order the regions have in the table.
        EXPECT_EQ(warnings(), expected_warnings);
        // Pages are asked for again and come back with the same ids.
        EXPECT_EQ(ov_atlas_page_texture(ui, 0), ov_res_find(name("ui/page0")));
    }
}

TEST_F(AtlasTest, GenerationSkipsZero) {
    provide("old", 0, atlas_bytes({"a"}));
    ((ov_atlas_t*)ov_res_object(ui))->generation = 0xFFFFFFFFu;
    // Adding one to 0xFFFFFFFF wraps to 0, and the merge must move on to 1. The counter is written
    // into the object directly because it cannot be reached by reloading.
    provide("new", 10, atlas_bytes({"a"}));
    EXPECT_EQ(ov_atlas_generation(ui), 1u);
}

// Each reload drops every region and brings more new ones than the table held: the region array
// and the index must grow on the way (AddressSanitizer watches the appends).
TEST_F(AtlasTest, RepeatedReloadsGrowTheRegionTable) {
    std::vector<std::string> all;
    uint32_t next = 0;
    // next runs on across calls, so no name comes up twice. The batches hold 4, 9, 13 and 17
    // names, which makes totals of 4, 13, 26 and 43. A name's position in all is also the index it
    // must have in the atlas.
    auto batch = [&](uint32_t n) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < n; i++) names.push_back("r" + std::to_string(next++));
        all.insert(all.end(), names.begin(), names.end());
        return names;
    };
    provide("p0", 0, atlas_bytes(batch(4)));
    // The first build allocates exactly what it needs, so the first reload already has to grow the
    // array.
    EXPECT_EQ(object()->region_capacity, 4u);
    for (int k = 1; k <= 3; k++) {
        std::vector<std::string> live = batch(5 + 4 * k);
        std::string pack = "p" + std::to_string(k);
        // The priority rises with k, so each new pack takes ui over from the one before.
        provide(pack.c_str(), (int16_t)k, atlas_bytes(live));
        const ov_atlas_t* a = object();
        ASSERT_EQ(a->region_count, all.size());
        EXPECT_GT(a->region_capacity, a->region_count - 1);
        // The name index must stay at most half full: 43 regions need at least 86 slots. If it did
        // not grow with the regions, probing for a missing name could run long or find no free
        // slot to stop at.
        EXPECT_GE(a->index_size, 2 * a->region_count);
        EXPECT_EQ(ov_atlas_generation(ui), (uint32_t)k + 1);
        for (size_t i = 0; i < all.size(); i++) {
            ASSERT_EQ(find(all[i].c_str()), (int32_t)i) << all[i];
            bool is_live = std::find(live.begin(), live.end(), all[i]) != live.end();
            // Only the newest batch has geometry. Regions of earlier batches are still found at
            // their old index but have no vertices.
            EXPECT_EQ(ov_atlas_region(ui, (uint32_t)i)->vertex_count != 0, is_live) << all[i];
        }
    }
}

// No other pack holds "ui", so the request loses its object at the update after the unmount. The
// id itself stays valid and can still be queried.
TEST_F(AtlasTest, UnmountFreesTheObject) {
    provide("p", 0, atlas_bytes({"a", "b"}));
    ASSERT_TRUE(ov_res_is_ready(ui));
    ov_res_unmount(pack_id("p"));
    ov_res_update();
    EXPECT_FALSE(ov_res_is_ready(ui));
    EXPECT_EQ(ov_res_object(ui), nullptr);
}

// A name can be requested as one type only, and "ui/page1" is already taken as a mesh. The atlas
// must still become ready, with 0 as that page's texture and one error logged, and the earlier
// request must keep its type.
TEST_F(AtlasTest, PageAskedForAsAnotherTypeIsSkipped) {
    uint32_t clash = ov_res_request(name("ui/page1"), OV_ASSET_MESH);
    provide("p", 0, atlas_bytes({"a", "b"}));
    ASSERT_TRUE(ov_res_is_ready(ui));
    EXPECT_EQ(ov_atlas_page_texture(ui, 0), ov_res_find(name("ui/page0")));
    EXPECT_EQ(ov_atlas_page_texture(ui, 1), 0u);
    EXPECT_EQ(ov_res_type(clash), OV_ASSET_MESH);
    ASSERT_EQ(log_errors().size(), 1u);
    EXPECT_NE(log_errors()[0].find("atlas atlas notify: page"), std::string::npos);
}

// edit_source damages the source before it is laid out; edit_bytes changes the finished bytes, for
// damage that a source cannot express. Either may be null. reason is the exact text that both
// ov_atlas_check and the activation log must give.
struct MalformedCase {
    const char* what;
    std::function<void(ov_atlas_src_t*)> edit_source;
    std::function<void(const ov_atlas_src_t&, std::vector<uint8_t>*)> edit_bytes;
    const char* reason;
};

const float k_nan = std::numeric_limits<float>::quiet_NaN();
const float k_inf = std::numeric_limits<float>::infinity();

// The header holds the vertex offset at byte 12, vertex count at 16, index offset at 20 and index
// count at 24; a region record holds its first vertex at +24 and first index at +28. The wrap
// cases would pass 32-bit arithmetic: 0x40000000 extra vertices of 12 bytes, or 0x80000000 extra
// indices of 2 bytes, add exactly 0 modulo 2^32, and 0xFFFFFFFE + 4 gives 2. The check must
// therefore compare without wrapping. A first vertex of 5 with a count of 4 ends at 9, one past
// the 8 in the table.
const MalformedCase k_malformed[] = {
    {"page count 9", [](ov_atlas_src_t* s) { s->pages.resize(9, name("extra")); }, nullptr, "more than 8 pages"},
    {"vertex offset one past", nullptr,
     [](const ov_atlas_src_t&, std::vector<uint8_t>* b) { poke32(b, 12, peek32(*b, 12) + 1); },
     "vertex offset does not follow the region table"},
    {"vertex offset one short", nullptr,
     [](const ov_atlas_src_t&, std::vector<uint8_t>* b) { poke32(b, 12, peek32(*b, 12) - 1); },
     "vertex offset does not follow the region table"},
    {"index offset one past", nullptr,
     [](const ov_atlas_src_t&, std::vector<uint8_t>* b) { poke32(b, 20, peek32(*b, 20) + 1); },
     "index offset does not follow the vertices"},
    {"truncated by one byte", nullptr, [](const ov_atlas_src_t&, std::vector<uint8_t>* b) { b->pop_back(); },
     "indices run past the end of the asset"},
    {"page index equal to the page count", [](ov_atlas_src_t* s) { s->regions[1].page = 2; }, nullptr,
     "region page is beyond the page table"},
    {"scale 0", [](ov_atlas_src_t* s) { s->scale = 0.0f; }, nullptr, "scale is not a positive number"},
    {"scale negative", [](ov_atlas_src_t* s) { s->scale = -1.0f; }, nullptr, "scale is not a positive number"},
    {"scale NaN", [](ov_atlas_src_t* s) { s->scale = k_nan; }, nullptr, "scale is not a positive number"},
    {"scale infinite", [](ov_atlas_src_t* s) { s->scale = k_inf; }, nullptr, "scale is not a positive number"},
    {"index at the region's vertex count", [](ov_atlas_src_t* s) { s->regions[0].indices[2] = 4; }, nullptr,
     "region index is beyond the region's vertices"},
    {"region vertices past the table", nullptr,
     [](const ov_atlas_src_t& s, std::vector<uint8_t>* b) { poke32(b, region_at(s, 1) + 24, 5); },
     "region vertices run past the vertex table"},
    {"first vertex + count wraps 32 bits", nullptr,
     [](const ov_atlas_src_t& s, std::vector<uint8_t>* b) { poke32(b, region_at(s, 1) + 24, 0xFFFFFFFEu); },
     "region vertices run past the vertex table"},
    {"first index + count wraps 32 bits", nullptr,
     [](const ov_atlas_src_t& s, std::vector<uint8_t>* b) { poke32(b, region_at(s, 1) + 28, 0xFFFFFFFEu); },
     "region indices run past the index table"},
    {"vertex count wraps the index offset", nullptr,
     [](const ov_atlas_src_t&, std::vector<uint8_t>* b) { poke32(b, 16, peek32(*b, 16) + 0x40000000u); },
     "index offset does not follow the vertices"},
    {"index count wraps the size", nullptr,
     [](const ov_atlas_src_t&, std::vector<uint8_t>* b) { poke32(b, 24, peek32(*b, 24) + 0x80000000u); },
     "indices run past the end of the asset"},
    {"region hash all ones", [](ov_atlas_src_t* s) { s->regions[1].name_hash = ~0ull; }, nullptr,
     "region name hash is all ones"},
    {"page hash 0", [](ov_atlas_src_t* s) { s->pages[1] = 0; }, nullptr, "page name hash is 0"},
    {"layout size NaN", [](ov_atlas_src_t* s) { s->regions[0].layout_size[1] = k_nan; }, nullptr,
     "region layout size is not finite"},
    {"position infinite", [](ov_atlas_src_t* s) { s->regions[1].positions[3] = k_inf; }, nullptr,
     "vertex position is not finite"},
};

// Uses ov_atlas_layout because ov_atlas_write would refuse several of these sources before
// producing bytes. The source is edited first and the bytes last, and edit_bytes also gets the
// source so that region_at() can work out where a record starts.
std::vector<uint8_t> malformed_bytes(const MalformedCase& c) {
    ov_atlas_src_t s = atlas_src({"a", "b"});
    if (c.edit_source) c.edit_source(&s);
    std::vector<uint8_t> bytes;
    ov_atlas_layout(&s, &bytes);
    if (c.edit_bytes) c.edit_bytes(s, &bytes);
    return bytes;
}

// Takes each case through the check on its own, then through activation with nothing loaded, then
// through activation over a working atlas. All three must agree on the reason.
TEST_F(AtlasTest, MalformedAtlasIsRefusedAtActivation) {
    for (const MalformedCase& c : k_malformed) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = malformed_bytes(c);
        const char* why = nullptr;
        EXPECT_FALSE(ov_atlas_check(bad.data(), (uint32_t)bad.size(), &why));
        EXPECT_STREQ(why, c.reason);
        std::vector<std::string> expected = {std::string("atlas atlas activate: refused (") + c.reason + ")"};

        // Alone: the request never becomes ready and no object is built.
        TearDown();
        SetUp();
        // The pack itself parses, since its CRC covers the damaged atlas as it is; provide()
        // asserts that. The refusal therefore comes from activating the asset.
        provide("bad", 10, bad);
        EXPECT_FALSE(ov_res_is_ready(ui));
        EXPECT_EQ(ov_res_state(ui), OV_RES_FAILED);
        EXPECT_EQ(ov_res_object(ui), nullptr);
        EXPECT_EQ(log_errors(), expected);

        // Over a good atlas: the good object keeps working, unmerged.
        TearDown();
        SetUp();
        provide("good", 0, atlas_bytes({"a", "b"}));
        const ov_atlas_t* good = object();
        // Without this, two null objects would satisfy the equality check below.
        ASSERT_NE(good, nullptr);
        provide("bad", 10, bad);
        EXPECT_TRUE(ov_res_is_ready(ui));
        EXPECT_EQ(object(), good);
        // Still 1, so the refused bytes did not count as a merge, and "b" keeps its index.
        EXPECT_EQ(ov_atlas_generation(ui), 1u);
        EXPECT_EQ(find("b"), 1);
        EXPECT_EQ(log_errors(), expected);
    }
}

// Covers the usual fixture, an atlas without pages or regions, and nine regions on the maximum of
// eight pages, where the ninth goes back to page 0.
TEST_F(AtlasTest, WellFormedFixturesPassTheCheck) {
    for (const std::vector<uint8_t>& b : {atlas_bytes({"a", "b"}), atlas_bytes(atlas_src({}, 0)),
                                          atlas_bytes(atlas_src({"a", "b", "c", "d", "e", "f", "g", "h", "i"}, 8))}) {
        // Starts as a non-null text so the test can see that a passing check resets it to null.
        const char* why = "unset";
        EXPECT_TRUE(ov_atlas_check(b.data(), (uint32_t)b.size(), &why));
        EXPECT_EQ(why, nullptr);
    }
    // Trailing bytes after the indices are allowed; the header says where everything is.
    std::vector<uint8_t> padded = atlas_bytes({"a"});
    padded.resize(padded.size() + 5, 0);
    EXPECT_TRUE(ov_atlas_check(padded.data(), (uint32_t)padded.size(), nullptr));
    // 31 bytes is one short of the header, so nothing in it may be read. The reason pointer may be
    // null, as here.
    EXPECT_FALSE(ov_atlas_check(padded.data(), 31, nullptr));
    EXPECT_FALSE(ov_atlas_check(nullptr, 0, nullptr));
}

// Random byte damage: whatever the check lets through must build an object whose every region
// reads inside its geometry (AddressSanitizer watches the reads).
TEST_F(AtlasTest, DamagedBytesNeverReadOutOfBounds) {
    const std::vector<uint8_t> good = atlas_bytes({"a", "b", "c"});
    // The fixed seed makes a failing round come back on the next run. Unsigned arithmetic wraps by
    // definition, so the generator is well defined.
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
    uint32_t accepted = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> b = good;
        int flips = 1 + (int)(next() % 4);
        for (int f = 0; f < flips; f++) {
            // Mostly the header and region table, where the sizes and ranges live.
            size_t at = next() % 4 ? next() % (32 + 16 + 3 * 48) : next() % b.size();
            b[at] = (uint8_t)(next() >> 24);
        }
        // About one buffer in eight is also cut short. The new length can be 0, so the check has
        // to cope with an empty buffer as well.
        if (next() % 8 == 0) b.resize(next() % b.size());
        if (!ov_atlas_check(b.data(), (uint32_t)b.size(), nullptr)) continue;
        accepted++;
        void* object = nullptr;
        // Builds an object from the damaged bytes, then merges good ones into it, so regions with
        // odd names or ranges from the first step pass through the merge too. The walk below reads
        // the merged result. Calling the bind directly leaves the object to the test, which
        // unbinds it at the end of the round.
        ov_atlas_bind(b.data(), (uint32_t)b.size(), 1, &object);
        ov_atlas_bind(good.data(), (uint32_t)good.size(), 1, &object);  // merge over it
        const ov_atlas_t* a = (const ov_atlas_t*)object;
        ASSERT_NE(a, nullptr);
        // The sum has no meaning; it makes the loop really load each position, UV and index, so
        // that an out-of-bounds read is noticed.
        double sum = 0;
        for (uint32_t r = 0; r < a->region_count; r++) {
            const ov_atlas_region_t* g = &a->regions[r];
            // Positions stand at the start of the geometry block as x, y pairs, so a region with
            // first vertex 4 begins at float 8. The cast widens first_vertex before it is doubled.
            const float* pos = (const float*)a->geometry + 2 * (size_t)g->first_vertex;
            for (uint32_t v = 0; v < 2u * g->vertex_count; v++) sum += (double)pos[v] + a->uvs[2 * g->first_vertex + v];
            for (uint32_t i = 0; i < g->index_count; i++) {
                uint16_t index = a->indices[g->first_index + i];
                // Indices count from the region's own first vertex, so the limit is the region's
                // vertex count and not the size of the whole table.
                ASSERT_LT(index, g->vertex_count);
                sum += index;
            }
        }
        (void)sum;
        ov_atlas_unbind(object);
    }
    // If the check refused each damaged buffer, the loop would pass without testing a single read.
    EXPECT_GT(accepted, 0u);
}

// Null bytes must neither create an object nor touch an existing one: the pointer stays null the
// first time, and the generation stays at 1 the second time, so no merge took place.
TEST_F(AtlasTest, BindWithoutBytesChangesNothing) {
    void* object = nullptr;
    ov_atlas_bind(nullptr, 0, 1, &object);
    EXPECT_EQ(object, nullptr);
    std::vector<uint8_t> bytes = atlas_bytes({"a"});
    ov_atlas_bind(bytes.data(), (uint32_t)bytes.size(), 1, &object);
    ASSERT_NE(object, nullptr);
    ov_atlas_bind(nullptr, 0, 1, &object);
    EXPECT_EQ(((ov_atlas_t*)object)->generation, 1u);
    ov_atlas_unbind(object);
}

// The reference carries a name hash, an atlas request and a cached region index, with -1 for
// unresolved. Resolving returns 1 and fills the index, or returns 0 and, in the cases here, leaves
// it at -1.
TEST_F(AtlasTest, ResolveRef) {
    ov_atlas_ref_t ref = {name("b"), ui, -1};
    EXPECT_EQ(ov_atlas_resolve_ref(&ref), 0) << "atlas not ready yet";
    EXPECT_EQ(ref.region, -1);
    provide("p", 0, atlas_bytes({"a", "b"}));
    EXPECT_EQ(ov_atlas_resolve_ref(&ref), 1);
    EXPECT_EQ(ref.region, 1);
    EXPECT_EQ(ov_atlas_resolve_ref(&ref), 1);

    // A cached index that names another region, or none, is looked up again.
    for (int32_t stale : {0, 2, 99}) {
        // 0 is region "a", 2 is one past the last region and 99 is far beyond. The cached index
        // must be checked for range first and then for its name.
        ref.region = stale;
        EXPECT_EQ(ov_atlas_resolve_ref(&ref), 1);
        EXPECT_EQ(ref.region, 1);
    }

    // A reference without an atlas is an ordinary miss. A null pointer instead of a reference
    // stops the program, as MisuseStops shows.
    ov_atlas_ref_t none = {0, 0, -1};
    EXPECT_EQ(ov_atlas_resolve_ref(&none), 0);

    // A missing name: unresolved, logged once however often it is asked for.
    ov_atlas_ref_t typo = {name("resolve-ref typo"), ui, -1};
    // Leaves only what resolving logs. The name is used by no other test here, so an earlier test
    // cannot have used up the message that is logged once.
    g_log.clear();
    EXPECT_EQ(ov_atlas_resolve_ref(&typo), 0);
    EXPECT_EQ(ov_atlas_resolve_ref(&typo), 0);
    EXPECT_EQ(typo.region, -1);
    char line[160];
    snprintf(line, sizeof line,
             "1  ov_atlas_resolve_ref: name_hash 0x%016llx not present in ready atlas %u (typo?)",
             (unsigned long long)name("resolve-ref typo"), ui);
    EXPECT_EQ(g_log, std::vector<std::string>{line});
}

// The UI services answer 0 for an atlas that is not ready, an index out of range, request 0 and a
// request of another type. The atlas queries stop the program on such misuse, so the services have
// to test first.
TEST_F(AtlasTest, UiServices) {
    ov_atlas_ref_t ref = {name("b"), ui, -1};
    uint32_t w = 0, h = 0;
    float scale = 0;
    EXPECT_EQ(ov_ui_service_resolve_sprite(&ref), 0);
    EXPECT_EQ(ov_ui_service_atlas_region(ui, 0, &w, &h, &scale), 0) << "not ready";
    ov_atlas_src_t s = atlas_src({"a", "b"});
    s.scale = 1.5f;
    provide("p", 0, atlas_bytes(s));
    EXPECT_EQ(ov_ui_service_resolve_sprite(&ref), 1);
    EXPECT_EQ(ref.region, 1);
    EXPECT_EQ(ov_ui_service_atlas_region(ui, 1, &w, &h, &scale), 1);
    // The size comes back in pixels as stored, 11 x 21, not multiplied by the scale, which is
    // handed out separately.
    EXPECT_EQ(w, 11u);
    EXPECT_EQ(h, 21u);
    EXPECT_EQ(scale, 1.5f);
    for (int32_t bad : {-1, 2}) EXPECT_EQ(ov_ui_service_atlas_region(ui, bad, &w, &h, &scale), 0) << bad;
    EXPECT_EQ(ov_ui_service_atlas_region(0, 0, &w, &h, &scale), 0);
    uint32_t mesh = ov_res_request(name("some mesh"), OV_ASSET_MESH);
    EXPECT_EQ(ov_ui_service_atlas_region(mesh, 0, &w, &h, &scale), 0);
}

// edit breaks one thing in a valid atlas with the single region "a", and error is the exact
// message expected.
struct WriterCase {
    const char* what;
    std::function<void(ov_atlas_src_t*)> edit;
    const char* error;
};

const WriterCase k_writer_cases[] = {
    {"nine pages", [](ov_atlas_src_t* s) { s->pages.resize(9, 5); }, "more than 8 pages"},
    {"scale 0", [](ov_atlas_src_t* s) { s->scale = 0; }, "scale must be a positive number"},
    {"page hash 0", [](ov_atlas_src_t* s) { s->pages[0] = 0; }, "page name hash 0"},
    {"page beyond the table", [](ov_atlas_src_t* s) { s->regions[0].page = 2; },
     "region \"a\": page beyond the page table"},
    {"index beyond vertices", [](ov_atlas_src_t* s) { s->regions[0].indices[0] = 4; },
     "region \"a\": index beyond its vertices"},
    {"uv count", [](ov_atlas_src_t* s) { s->regions[0].uvs.pop_back(); }, "region \"a\": needs one uv pair per vertex"},
    {"too many vertices",
     [](ov_atlas_src_t* s) {
         // 512 coordinates are 256 vertices, one more than the limit of 255. The UVs are grown to
         // match, so the rule about one UV pair per vertex does not fire instead.
         s->regions[0].positions.assign(512, 0.0f);
         s->regions[0].uvs.assign(512, 0);
     },
     "region \"a\": more than 255 vertices or indices"},
    {"hash all ones", [](ov_atlas_src_t* s) { s->regions[0].name_hash = ~0ull; }, "region \"a\": name hash is all ones"},
};

// The writer reports the region by its source name, which helps whoever builds the pack; the ATLS
// bytes carry only a hash, so activation could not do that.
TEST(AtlasWriter, RefusesWhatActivationWouldRefuse) {
    for (const WriterCase& c : k_writer_cases) {
        SCOPED_TRACE(c.what);
        ov_atlas_src_t s = atlas_src({"a"});
        c.edit(&s);
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(ov_atlas_write(&s, &out, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(AtlasWriter, LaysOutTheHeader) {
    ov_atlas_src_t s = atlas_src({"a", "b", "c"}, 2);
    std::vector<uint8_t> b = atlas_bytes(s);
    // Adds up the header, two 8-byte page hashes, three 48-byte region records, 12 vertices of 12
    // bytes (two floats and two 16-bit UVs) and 18 indices of 2 bytes, 372 bytes in all.
    ASSERT_EQ(b.size(), 32u + 16 + 3 * 48 + 12 * 12 + 2 * 18);
    EXPECT_EQ(memcmp(b.data(), "ATLS", 4), 0);
    EXPECT_EQ(b[4] | b[5] << 8, 8);
    // The region count is at byte 6 and the page count at byte 8, both with the low byte first.
    EXPECT_EQ(b[6] | b[7] << 8, 3);
    EXPECT_EQ(b[8] | b[9] << 8, 2);
    // Vertices follow the region table at 192, and indices follow the 144 bytes of vertices at
    // 336. The check insists on exactly these offsets.
    EXPECT_EQ(peek32(b, 12), 32u + 16 + 144);
    EXPECT_EQ(peek32(b, 16), 12u);
    EXPECT_EQ(peek32(b, 20), 32u + 16 + 144 + 144);
    EXPECT_EQ(peek32(b, 24), 18u);
}

using AtlasDeathTest = AtlasTest;

// EXPECT_DEATH runs its statement in a child process, so the fixture stays intact between the
// lines. pending has the right type but no object, while mesh and request 0 are not atlas
// requests, and the two situations give different messages. Index 2 is the first one past "a" and
// "b".
TEST_F(AtlasDeathTest, MisuseStops) {
    provide("p", 0, atlas_bytes({"a", "b"}));
    uint32_t pending = ov_res_request(name("other atlas"), OV_ASSET_ATLAS);
    uint32_t mesh = ov_res_request(name("a mesh"), OV_ASSET_MESH);
    ov_atlas_region_view_t view;
    EXPECT_DEATH(ov_atlas_init(), "ov_atlas_init: already initialised");
    EXPECT_DEATH(ov_atlas_generation(0), "ov_atlas_generation: request 0 is not an atlas request");
    EXPECT_DEATH(ov_atlas_region_count(mesh), "ov_atlas_region_count: request [0-9]+ is not an atlas request");
    EXPECT_DEATH(ov_atlas_find_region(pending, 1), "ov_atlas_find_region: atlas request [0-9]+ has no atlas");
    EXPECT_DEATH(ov_atlas_region(ui, 2), "ov_atlas_region: region 2 out of range");
    EXPECT_DEATH(ov_atlas_region_positions(ui, 2), "ov_atlas_region_positions: region 2 out of range");
    EXPECT_DEATH(ov_atlas_region_uvs(ui, 7), "ov_atlas_region_uvs: region 7 out of range");
    EXPECT_DEATH(ov_atlas_region_indices(ui, 9), "ov_atlas_region_indices: region 9 out of range");
    EXPECT_DEATH(ov_atlas_region_info(ui, 2, &view), "ov_atlas_region_info: region 2 out of range");
    EXPECT_DEATH(ov_atlas_region_info(ui, 0, nullptr), "ov_atlas_region_info: null view");
    EXPECT_DEATH(ov_atlas_page_texture(ui, 2), "ov_atlas_page_texture: page 2 out of range");
    EXPECT_DEATH(ov_atlas_scale(pending), "ov_atlas_scale: atlas request [0-9]+ has no atlas");
    EXPECT_DEATH(ov_atlas_resolve_ref(nullptr), "ov_atlas_resolve_ref: null reference");
}

}  // namespace
