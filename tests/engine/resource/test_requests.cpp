// Handler registry, requests and the binding resolution.
#include <algorithm>

#include "fakes.h"

namespace {

// Drives the resource system through its C interface and checks how requests bind to the packs
// that provide them. The usual path is to mount a pack, hand it bytes, request a name, run
// ov_res_update and then compare handle, state and revision; bindings move in the update, not at
// the request. The fake handlers write their calls as strings into g_fake.calls, so the order of
// activation, notification and release can be compared too. Their handles count up from 100, which
// keeps them apart from WHITE, the fallback handle. The death tests at the end cover misuse that
// stops the program instead of returning an error.
const uint32_t WHITE = 999;

// One pack of a scenario. Its index in the list becomes the tag of its "x" payload, so the handle
// seen later tells which pack won.
struct PackDef {
    int16_t priority;
    bool holds_x;
    bool fails;    // the payload of "x" fails activation
    bool parsed;   // parsed and activated; otherwise mounted and still waiting for its bytes
};

// A scenario has two stages: the result of the first update, and the result after the winner is
// unmounted. A row with winner -1 ends after the first stage, so its last two values are not
// checked.
struct BindingCase {
    const char* what;
    std::vector<PackDef> packs;
    int winner;           // pack index providing "x", -1 none
    uint8_t state;        // request state after the first update
    int next_winner;      // after unmounting the winner (if any)
    uint8_t next_state;
};

// A ready provider beats a pending or failed one whatever the priorities; among ready ones the
// higher priority wins. In "failed higher priority, ready lower" pack 1 wins at priority 0; once
// it is unmounted only the failed pack 0 holds "x", so the state turns to failed, not pending.
const BindingCase k_binding_cases[] = {
    {"higher priority wins", {{10, true, false, true}, {0, true, false, true}}, 0, OV_RES_READY, 1, OV_RES_READY},
    {"mount order does not matter", {{0, true, false, true}, {10, true, false, true}}, 1, OV_RES_READY, 0,
     OV_RES_READY},
    {"equal priority: later mount wins", {{5, true, false, true}, {5, true, false, true}}, 1, OV_RES_READY, 0,
     OV_RES_READY},
    {"lowest priorities still bind", {{-5, true, false, true}, {-32768, true, false, true}}, 0, OV_RES_READY, 1,
     OV_RES_READY},
    {"pending pack gives the fallback", {{10, true, false, false}}, -1, OV_RES_PENDING, -1, OV_RES_PENDING},
    {"failed activation", {{10, true, true, true}}, -1, OV_RES_FAILED, -1, OV_RES_FAILED},
    {"failed higher priority, ready lower", {{10, true, true, true}, {0, true, false, true}}, 1, OV_RES_READY, -1,
     OV_RES_FAILED},
    {"pending higher priority, ready lower", {{10, true, false, false}, {0, true, false, true}}, 1, OV_RES_READY, -1,
     OV_RES_PENDING},
    {"nobody holds it", {{10, false, false, true}}, -1, OV_RES_PENDING, -1, OV_RES_PENDING},
};

TEST_F(ResTest, BindingScenarios) {
    for (const BindingCase& c : k_binding_cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from empty tables. The handlers go in before the first mount, because
        // registering one after a pack was mounted stops the program.
        ov_res_shutdown();
        ASSERT_EQ(ov_res_init(nullptr), 0);
        fake_handlers_reset();
        fake_register_defaults();
        uint32_t runtime = pack_id("render/runtime");
        ov_res_mount_virtual(runtime, 0);
        // The fallback comes from a virtual pack, which takes a finished handle instead of bytes,
        // so WHITE needs no activation.
        ov_res_register(runtime, name("render/runtime/white"), OV_ASSET_TEXTURE, WHITE);
        ov_res_set_fallback_texture(name("render/runtime/white"));
        // The request is made before the scenario's packs exist, so the later update has to find
        // the provider for a request that is already waiting.
        uint32_t x = ov_res_request(name("x"), OV_ASSET_TEXTURE);
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < c.packs.size(); i++) {
            const PackDef& p = c.packs[i];
            std::string pack_name = "pack" + std::to_string(i);
            ids.push_back(pack_id(pack_name.c_str()));
            ASSERT_EQ(ov_res_mount(ids.back(), p.priority), 0);
            // A pack left without bytes stays mounted with unknown contents, which is what the
            // pending rows need.
            if (!p.parsed) continue;
            // The extra asset keeps a pack without "x" from being empty. Its tag starts at 100, so
            // it can't be mistaken for an "x" tag, which is the small pack index.
            std::vector<asset_def_t> assets = {{"other", OV_ASSET_TEXTURE, (uint8_t)(100 + i), false, {}}};
            if (p.holds_x) assets.push_back({"x", OV_ASSET_TEXTURE, (uint8_t)i, p.fails, {}});
            ASSERT_EQ(parse_copy(ids.back(), make_pack(assets)), 0);
        }
        uint32_t counter0 = ov_res_change_counter();
        ov_res_update();
        uint32_t expected = c.winner >= 0 ? fake_handle_of_tag((uint8_t)c.winner) : WHITE;
        EXPECT_EQ(ov_res_handle(x), expected);
        EXPECT_EQ(ov_res_state(x), c.state);
        EXPECT_EQ(ov_res_is_ready(x), c.state == OV_RES_READY);
        uint32_t revision = ov_res_revision(x);
        EXPECT_EQ(revision != 0, c.winner >= 0) << "revision moves only when a provider binds";
        // The counter has to move in the rows without a winner as well, where the request ends on
        // WHITE.
        EXPECT_NE(ov_res_change_counter(), counter0);

        // A quiet update changes nothing.
        uint32_t counter1 = ov_res_change_counter();
        ov_res_update();
        EXPECT_EQ(ov_res_change_counter(), counter1);
        EXPECT_EQ(ov_res_revision(x), revision);
        // There is no winner to unmount, and ids[-1] would read outside the vector.
        if (c.winner < 0) continue;

        ov_res_unmount(ids[c.winner]);
        ov_res_update();
        uint32_t next = c.next_winner >= 0 ? fake_handle_of_tag((uint8_t)c.next_winner) : WHITE;
        EXPECT_EQ(ov_res_handle(x), next);
        EXPECT_EQ(ov_res_state(x), c.next_state);
        EXPECT_NE(ov_res_change_counter(), counter1);
        // The revision moves when another provider takes over and stays when the request drops
        // back to WHITE. In the first row pack 1 takes over, so it changes; in the "ready lower"
        // rows nobody does, so it keeps its value although the handle changes.
        EXPECT_EQ(ov_res_revision(x) != revision, c.next_winner >= 0);
    }
}

// Setting the fallback reuses a request that already exists for the name, with its id and type. A
// fallback that is not a texture is not handed to pending texture requests, which then get handle
// 0.
TEST_F(ResTest, FallbackTakesAnExistingRequestOfAnyType) {
    struct Case {
        const char* what;
        uint8_t earlier_type;  // 0: the name was not requested before
        uint32_t want_handle;  // of a pending texture request
    } cases[] = {
        {"new name", 0, WHITE},
        {"already a texture", OV_ASSET_TEXTURE, WHITE},
        {"already a mesh", OV_ASSET_MESH, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ov_res_shutdown();
        ASSERT_EQ(ov_res_init(nullptr), 0);
        uint64_t white = name("render/runtime/white");
        // The asset is registered with the type of the earlier request, so that request and
        // provider agree; a new name uses the texture type.
        uint8_t type = c.earlier_type ? c.earlier_type : (uint8_t)OV_ASSET_TEXTURE;
        uint32_t earlier = c.earlier_type ? ov_res_request(white, c.earlier_type) : 0;
        uint32_t runtime = pack_id("render/runtime");
        ov_res_mount_virtual(runtime, 0);
        ov_res_register(runtime, white, type, WHITE);
        ov_res_set_fallback_texture(white);
        // In the first row nobody requested the name, so a non-zero id shows that setting the
        // fallback created the request itself.
        uint32_t id = ov_res_find(white);
        ASSERT_NE(id, 0u);
        if (earlier) {
            EXPECT_EQ(id, earlier);
        }
        EXPECT_EQ(ov_res_type(id), type);
        uint32_t x = ov_res_request(name("x"), OV_ASSET_TEXTURE);
        ov_res_update();
        EXPECT_EQ(ov_res_handle(x), c.want_handle);
    }
}

// An alias is a second name for an asset and has no payload of its own, so a request for it gets
// the handle of the asset that owns it.
TEST_F(ResTest, AliasResolvesToTheOwnersHandle) {
    uint32_t id = pack_id("p");
    ov_res_mount(id, 0);
    uint32_t alias = ov_res_request(name("tex/alias"), OV_ASSET_TEXTURE);
    ov_res_update();
    EXPECT_EQ(ov_res_state(alias), OV_RES_PENDING);
    ASSERT_EQ(parse_copy(id, make_pack({{"tex/own", OV_ASSET_TEXTURE, 4, false, {"tex/alias"}}})), 0);
    ov_res_update();
    // An activate string reads type, payload tag and new handle. The payload is activated once,
    // for the owner, while the notify goes to request 1, which asked for the alias.
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"activate 2 tag4 -> 100", "notify 2 req1 100 bytes"}))
        << "aliases are never activated";
    EXPECT_EQ(ov_res_handle(alias), 100u);
    EXPECT_TRUE(ov_res_is_ready(alias));
}

// Request ids count up from 1 in the order of first request, and asking again for the same name
// and type returns the same id. That leaves 0 free to mean that there is no such request.
TEST_F(ResTest, RequestQueries) {
    uint32_t a = ov_res_request(name("a"), OV_ASSET_MESH);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(ov_res_request(name("a"), OV_ASSET_MESH), a);
    EXPECT_EQ(ov_res_request(name("b"), OV_ASSET_BLOB), 2u);
    EXPECT_EQ(ov_res_find(name("a")), a);
    EXPECT_EQ(ov_res_find(name("zzz")), 0u);
    EXPECT_EQ(ov_res_type(a), OV_ASSET_MESH);
    // After two requests, 0 is the "none" id, 3 is the first id not handed out yet and 5000 lies
    // far beyond. The queries answer with failed, zero or null instead of stopping.
    for (uint32_t bad : {0u, 3u, 5000u}) {
        EXPECT_EQ(ov_res_handle(bad), 0u);
        EXPECT_EQ(ov_res_state(bad), OV_RES_FAILED);
        EXPECT_EQ(ov_res_revision(bad), 0u);
        EXPECT_EQ(ov_res_object(bad), nullptr);
        EXPECT_EQ(ov_res_is_ready(bad), 0);
        EXPECT_EQ(ov_res_type(bad), 0);
    }
    // After shutdown a request returns 0 and old names are no longer found.
    ov_res_shutdown();
    EXPECT_EQ(ov_res_request(name("a"), OV_ASSET_MESH), 0u);
    EXPECT_EQ(ov_res_find(name("a")), 0u);
}

// h1 and h2 end in the same 12 bits, 0xABC, and h3 ends in the next value, 0xABD. With slots
// picked by the low bits, h2 moves on to the slot h3 would take, and h3 has to move on in turn.
TEST_F(ResTest, HashesSharingLowBitsProbeLinearly) {
    // Same low 12 bits, different names.
    uint64_t h1 = 0x1000000000000ABCull, h2 = 0x2000000000000ABCull, h3 = 0x3000000000000ABDull;
    uint32_t a = ov_res_request(h1, OV_ASSET_BLOB);
    uint32_t b = ov_res_request(h2, OV_ASSET_BLOB);
    uint32_t c = ov_res_request(h3, OV_ASSET_BLOB);
    EXPECT_EQ(ov_res_find(h1), a);
    EXPECT_EQ(ov_res_find(h2), b);
    EXPECT_EQ(ov_res_find(h3), c);
    // An unknown hash with the same low bits must compare unequal to the stored hashes and end in
    // "not found", so the lookup has to compare the full 64 bits.
    EXPECT_EQ(ov_res_find(0x4000000000000ABCull), 0u);
}

TEST_F(ResTest, BlobData) {
    std::vector<uint8_t> bytes = make_pack({{"blob/ok", OV_ASSET_BLOB, 1, false, {}},
                                            {"blob/short", OV_ASSET_BLOB, 2, false, {}}});
    // Cut the second blob to its bare 8-byte header (entries lie outside the CRC).
    uint32_t eight = 8;
    // Offset 68 is the size field of the second entry: 32 bytes of pack header, one 24-byte entry,
    // then 12 bytes into the next one.
    memcpy(bytes.data() + 32 + 24 + 12, &eight, 4);
    uint32_t id = pack_id("p");
    ov_res_mount(id, 0);
    ASSERT_EQ(parse_copy(id, bytes), 0);
    uint32_t ok = ov_res_request(name("blob/ok"), OV_ASSET_BLOB);
    uint32_t cut = ov_res_request(name("blob/short"), OV_ASSET_BLOB);
    uint32_t size = 0;
    EXPECT_EQ(ov_res_blob_data(ok, &size), nullptr) << "not resolved yet";
    ov_res_update();
    EXPECT_TRUE(ov_res_is_ready(ok));
    const uint8_t* data = ov_res_blob_data(ok, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string((const char*)data, size), "data");
    // Handle 0 is a valid result for a ready blob, so code that deals with blobs must test
    // ov_res_is_ready and not the handle.
    EXPECT_EQ(ov_res_handle(ok), 0u) << "a blob's handle is its record index";
    EXPECT_EQ(ov_res_handle(cut), 1u);
    EXPECT_TRUE(ov_res_is_ready(cut));
    // The 8-byte header uses up the whole blob, which leaves 0 bytes of data. The request still
    // counts as ready, so callers need the null check even after a ready test.
    EXPECT_EQ(ov_res_blob_data(cut, &size), nullptr);
    EXPECT_EQ(size, 0u);
    // Blobs resolve without a handler: no activate, bind or notify is recorded.
    EXPECT_TRUE(g_fake.calls.empty());
}

TEST_F(ResTest, VirtualPacks) {
    uint32_t v = pack_id("render/runtime");
    ov_res_mount_virtual(v, 0);
    uint32_t t = ov_res_request(name("rt"), OV_ASSET_TEXTURE);
    EXPECT_EQ(ov_res_register(v, name("rt"), OV_ASSET_TEXTURE, 5), 0);
    EXPECT_EQ(ov_res_register(v, name("rt"), OV_ASSET_TEXTURE, 6), 0);
    EXPECT_EQ(ov_res_asset_count(), 1) << "a second register replaces the handle";
    ov_res_update();
    EXPECT_EQ(ov_res_handle(t), 6u);
    EXPECT_TRUE(ov_res_is_ready(t));

    uint32_t real = pack_id("real");
    ov_res_mount(real, 0);
    // Clears earlier log lines, so the comparison below sees just the two refused registrations.
    g_log.clear();
    // Registering into a normal or an unknown pack is an error the caller can handle: it returns 2
    // and logs, unlike the misuse in VirtualPackMisuseStops.
    EXPECT_EQ(ov_res_register(real, name("q"), OV_ASSET_TEXTURE, 1), 2);
    EXPECT_EQ(ov_res_register(pack_id("missing"), name("q"), OV_ASSET_TEXTURE, 1), 2);
    EXPECT_EQ(log_errors(), (std::vector<std::string>{"resource register on non-virtual pack",
                                                      "resource register pack not found"}));

    ov_res_unregister(v, name("rt"));
    ov_res_update();
    EXPECT_EQ(ov_res_handle(t), 0u);
    EXPECT_EQ(ov_res_state(t), OV_RES_PENDING);
    EXPECT_EQ(ov_res_asset_count(), 0);
    // This is the whole list for the test: one notify with handle 6, the value left after the
    // second register. It carries null because a virtual pack has no bytes to pass.
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"notify 2 req1 6 null"}))
        << "the creator owns a registered handle: never deactivated";
}

TEST_F(ResTest, MountingRules) {
    uint32_t id = pack_id("p");
    EXPECT_EQ(ov_res_mount(id, 1), 0);
    // A second mount is refused with 2 even though it asks for another priority; changing the
    // priority of a mounted pack goes through set_priority.
    EXPECT_EQ(ov_res_mount(id, 2), 2);
    EXPECT_EQ(log_errors(), std::vector<std::string>{"resource pack already mounted"});
    EXPECT_EQ(ov_res_find_pack(id), 0);
    // Slot 0 is a valid result, as the line before shows, so "not found" is 0xFFFF.
    EXPECT_EQ(ov_res_find_pack(pack_id("q")), 0xFFFF);
    EXPECT_EQ(set_priority(id, 9), 0);
    EXPECT_EQ(set_priority(pack_id("q"), 9), 2);
    ov_res_pack_info_t info = {};
    ASSERT_EQ(ov_res_pack_info(0, &info), 1);
    EXPECT_EQ(info.id, id);
    EXPECT_EQ(info.priority, 9);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(ov_res_pack_info(1, &info), 0);
    EXPECT_EQ(ov_res_pack_count(), 1);
    ov_res_unmount(id);
    // Unmounting a pack that is already gone does nothing, and the count stays at 0.
    ov_res_unmount(id);
    EXPECT_EQ(ov_res_pack_count(), 0);
    EXPECT_EQ(ov_res_pack_state(id), 0);
    ov_res_shutdown();
    EXPECT_EQ(ov_res_mount(id, 0), 2);
}

// The atlas handler builds an object for each request on top of the shared handle. The object is
// there before the notify, so a notified consumer can already use it.
TEST_F(ResTest, PerRequestObjectsAreBuiltAndReleased) {
    uint32_t id = pack_id("ui");
    ov_res_mount(id, 0);
    ASSERT_EQ(parse_copy(id, make_pack({{"atlas/ui", OV_ASSET_ATLAS, 3, false, {}}})), 0);
    uint32_t a = ov_res_request(name("atlas/ui"), OV_ASSET_ATLAS);
    ov_res_update();
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"activate 6 tag3 -> 100", "bind 6 100 bytes",
                                                       "notify 6 req1 100 bytes"}));
    auto* obj = (fake_object_t*)ov_res_object(a);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->size, k_ov_asset_checks[OV_ASSET_ATLAS].min_size);
    // Finding the payload's tag in the object shows that it was built from the bytes of this
    // asset.
    EXPECT_EQ(obj->data[7], 3);
    EXPECT_EQ(ov_res_revision(a), 1u);
    g_fake.calls.clear();
    ov_res_unmount(id);
    ov_res_update();
    // The shared handle is deactivated first and the object unbound after it, so an unbind handler
    // must not rely on the handle still being live.
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"deactivate 6 100", "unbind 6 100"}));
    EXPECT_EQ(ov_res_object(a), nullptr);
    EXPECT_EQ(ov_res_state(a), OV_RES_PENDING);
}

TEST_F(ResTest, ShutdownReleasesEverything) {
    uint32_t id = pack_id("ui");
    ov_res_mount(id, 0);
    ASSERT_EQ(parse_copy(id, make_pack({{"atlas/ui", OV_ASSET_ATLAS, 3, false, {}}, {"t", OV_ASSET_TEXTURE, 4, false, {}}})),
              0);
    ov_res_request(name("atlas/ui"), OV_ASSET_ATLAS);
    ov_res_update();
    g_fake.calls.clear();
    ov_res_shutdown();
    // Texture "t" was never requested and still has handle 101 to release: the update activates
    // what a parsed pack holds, requested or not. The handles go first, then the objects.
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"deactivate 6 100", "deactivate 2 101", "unbind 6 100"}));
    EXPECT_EQ(ov_res_pack_count(), 0);
    EXPECT_EQ(ov_res_init(nullptr), 0) << "the state was cleared";
}

// The font object goes on using the pack's bytes, so a ready font request holds one pin on its
// pack. Unmounting is still carried out, but it logs an error, because what was built on those
// bytes loses them.
TEST_F(ResTest, KeepBytesHandlersPinTheirPack) {
    uint32_t id = pack_id("fonts");
    ov_res_mount(id, 0);
    ASSERT_EQ(parse_copy(id, make_pack({{"font/main", OV_ASSET_FONT, 5, false, {}}})), 0);
    uint32_t f = ov_res_request(name("font/main"), OV_ASSET_FONT);
    ov_res_update();
    EXPECT_TRUE(ov_res_is_ready(f));
    EXPECT_EQ(ov_res_pack_slot(ov_res_find_pack(id))->pins, 1u);
    ov_res_asset_info_t info = {};
    ASSERT_EQ(ov_res_asset_info(0, &info), 1);
    EXPECT_EQ(info.pins, 1u);
    EXPECT_EQ(info.state, OV_RES_READY);
    g_log.clear();
    g_fake.calls.clear();
    ov_res_unmount(id);
    char line[128];
    // The expected text is formatted here because it contains the pack id as eight hex digits. The
    // three escaped bytes are an em dash in UTF-8.
    snprintf(line, sizeof line,
             "resource unmount pack 0x%08x while blob pinned (pins=1) \xE2\x80\x94 consumers will render tofu", id);
    EXPECT_EQ(log_errors(), std::vector<std::string>{line});
    EXPECT_EQ(ov_res_object(f), nullptr) << "mode 2 has no unbind; the object is dropped";
}

TEST_F(ResTest, ShutdownWithAPinnedPackIsQuiet) {
    uint32_t id = pack_id("fonts");
    ov_res_mount(id, 0);
    ASSERT_EQ(parse_copy(id, make_pack({{"font/main", OV_ASSET_FONT, 5, false, {}}})), 0);
    ov_res_request(name("font/main"), OV_ASSET_FONT);
    ov_res_update();
    // Without a live pin the silence checked below would prove nothing.
    ASSERT_EQ(ov_res_pack_slot(ov_res_find_pack(id))->pins, 1u);
    g_log.clear();
    ov_res_shutdown();
    EXPECT_TRUE(log_errors().empty()) << "nothing is left to draw after shutdown: no tofu warning";
}

TEST_F(ResTest, EvictionDeactivatesAndReactivates) {
    uint32_t id = pack_id("p");
    ov_res_mount(id, 0);
    ASSERT_EQ(parse_copy(id, make_pack({{"t1", OV_ASSET_TEXTURE, 1, false, {}},
                                        {"t2", OV_ASSET_TEXTURE, 2, false, {}},
                                        {"m", OV_ASSET_MESH, 3, false, {}}})),
              0);
    uint32_t t1 = ov_res_request(name("t1"), OV_ASSET_TEXTURE);
    uint32_t t2 = ov_res_request(name("t2"), OV_ASSET_TEXTURE);
    uint32_t m = ov_res_request(name("m"), OV_ASSET_MESH);
    ov_res_update();
    uint32_t h2 = ov_res_handle(t2);
    g_fake.calls.clear();
    ov_res_set_activation_budget(8.0f);
    // Each fake activation takes 5 ms of the 8 ms budget, which is checked before an activation
    // starts: t2 begins at 5 ms and may run past the limit.
    g_fake.ms_per_activation = 5;
    ov_res_evict_type(OV_ASSET_TEXTURE);
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"deactivate 2 100", "deactivate 2 101"}));
    // Eviction resets the record at once, before an update runs; the pack stays mounted, so the
    // next updates can activate it again.
    EXPECT_EQ(ov_res_asset_record(0)->state, OV_RES_PENDING);
    EXPECT_EQ(ov_res_asset_record(0)->handle, 0u);
    ov_res_update();  // t1 at 0 ms, t2 at 5 ms, then the budget is spent
    ov_res_update();
    EXPECT_TRUE(ov_res_is_ready(t1));
    EXPECT_TRUE(ov_res_is_ready(t2));
    EXPECT_TRUE(ov_res_is_ready(m));
    EXPECT_NE(ov_res_handle(t2), h2);
    EXPECT_EQ(ov_res_handle(m), 102u) << "meshes are untouched";
}

TEST_F(ResTest, BindingsSettleWithinFourPasses) {
    // Each notify of a chained mesh requests the next one, one pass later.
    std::vector<asset_def_t> meshes;
    const char* names[] = {"m0", "m1", "m2", "m3", "m4"};
    for (uint8_t i = 0; i < 5; i++) meshes.push_back({names[i], OV_ASSET_MESH, i, false, {}});
    uint32_t id = pack_id("chain");
    ov_res_mount(id, 0);
    ASSERT_EQ(parse_copy(id, make_pack(meshes)), 0);
    g_fake.chain_type = OV_ASSET_MESH;
    // Three links need exactly the four allowed passes: pass 1 binds m0 and requests m1, pass 2
    // binds m1, pass 3 binds m2, and pass 4 binds m3, which requests nothing.
    for (int i = 0; i < 3; i++) g_fake.chain.push_back({name(names[i]), name(names[i + 1])});
    ov_res_request(name("m0"), OV_ASSET_MESH);
    ov_res_update();
    EXPECT_TRUE(ov_res_is_ready(ov_res_find(name("m3"))));
}

using ResRequestsDeathTest = ResTest;

TEST_F(ResRequestsDeathTest, BindingsThatNeverSettleStop) {
    std::vector<asset_def_t> meshes;
    const char* names[] = {"m0", "m1", "m2", "m3", "m4"};
    for (uint8_t i = 0; i < 5; i++) meshes.push_back({names[i], OV_ASSET_MESH, i, false, {}});
    uint32_t id = pack_id("chain");
    ov_res_mount(id, 0);
    ASSERT_EQ(parse_copy(id, make_pack(meshes)), 0);
    g_fake.chain_type = OV_ASSET_MESH;
    // One link more than in the test above: pass 4 binds m3, whose notify requests m4, so a fifth
    // pass would be needed.
    for (int i = 0; i < 4; i++) g_fake.chain.push_back({name(names[i]), name(names[i + 1])});
    ov_res_request(name("m0"), OV_ASSET_MESH);
    EXPECT_DEATH(ov_res_update(), "did not settle within 4 passes");
}

TEST_F(ResRequestsDeathTest, RequestMisuseStops) {
    ov_res_request(name("a"), OV_ASSET_MESH);
    // A death test runs its statement in a child process, so the request "a" and the rest of the
    // state are unchanged for the checks that follow.
    EXPECT_DEATH(ov_res_request(name("a"), OV_ASSET_TEXTURE), "requested as type 1 and as type 2");
    EXPECT_DEATH(ov_res_request(0, OV_ASSET_MESH), "zero name hash");
    EXPECT_DEATH(ov_res_request(name("b"), 12), "type 12 out of range");
    // The loop starts at 1 because a zero hash is refused. The shift makes the hashes differ only
    // above their low 20 bits, and one request more than the table holds must stop.
    EXPECT_DEATH(
        {
            for (uint64_t i = 1; i <= OV_RES_MAX_REQUESTS + 1; i++) ov_res_request(i << 20, OV_ASSET_BLOB);
        },
        "request table full");
}

TEST_F(ResRequestsDeathTest, VirtualPackMisuseStops) {
    uint32_t v = pack_id("v");
    ov_res_mount_virtual(v, 0);
    EXPECT_DEATH(ov_res_register(v, 0, OV_ASSET_TEXTURE, 1), "zero name hash");
    EXPECT_DEATH(ov_res_register(v, 1, 12, 1), "out of range");
    // A font handler keeps pointing into the pack's bytes, and a virtual pack has none to give.
    EXPECT_DEATH(ov_res_register(v, 1, OV_ASSET_FONT, 1), "keeps pack bytes");
    uint32_t real = pack_id("real");
    ov_res_mount(real, 0);
    EXPECT_DEATH(ov_res_unregister(real, 1), "is not virtual");
    EXPECT_DEATH(ov_res_evict_type(OV_ASSET_BLOB), "never activated");
    // Twenty mounts with different ids are more than the 16 slots, so the loop can't finish.
    EXPECT_DEATH(
        {
            for (int i = 0; i < 20; i++) ov_res_mount((uint32_t)(100 + i), 0);
        },
        "all 16 pack slots in use");
}

// The handler is mended step by step, so that each call gets past the check before it and fails at
// the next one.
TEST_F(ResRequestsDeathTest, LateOrBadRegistrationStops) {
    ov_asset_handler_t h = {};
    EXPECT_DEATH(fake_register(OV_ASSET_TEXTURE, 0), "already has a handler");
    EXPECT_DEATH(ov_res_register_handler(12, &h), "out of range");
    EXPECT_DEATH(ov_res_register_handler(7, nullptr), "null handler");
    h.mode = 4;
    EXPECT_DEATH(ov_res_register_handler(7, &h), "mode 4");
    h.mode = 1;
    EXPECT_DEATH(ov_res_register_handler(7, &h), "without bind");
    h.bind = [](const uint8_t*, uint32_t, uint32_t, void**) {};
    h.mode = 3;
    EXPECT_DEATH(ov_res_register_handler(7, &h), "bind without unbind in mode 3");
    ov_res_mount(pack_id("p"), 0);
    // Mode 2 accepts a bind without unbind, so the handler itself is now valid and the pack
    // mounted above is what stops the call.
    h.mode = 2;
    EXPECT_DEATH(ov_res_register_handler(7, &h), "after a pack was mounted");
    ov_res_shutdown();
    EXPECT_DEATH(ov_res_register_handler(7, &h), "not initialised");
}

}  // namespace
