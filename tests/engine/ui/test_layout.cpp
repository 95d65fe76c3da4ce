/*
 * Builds small element trees with the layout engine and compares the resulting boxes, render
 * commands and reported errors with values worked out by hand. The fixture gives each test a fresh
 * context, and its run() wraps a build function between the begin and end of a layout. Small
 * helpers declare elements, which must be opened, configured, filled with children and closed in
 * that order. Text is measured by a fake with fixed glyph sizes, so widths and line breaks follow
 * from byte counts. Table-driven tests cover sizing and placement; the others cover z order, ids,
 * clipping, errors and the text cache. The glyph size, the error list and the measure counter are
 * globals shared by the tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/ui/layout.h"

namespace {

// Error types in the order they were reported. The fixture empties it before a test; a test that
// provokes several errors clears it between steps.
std::vector<int32_t> g_errors;

void record_error(ov_lay_error_t e) { g_errors.push_back(e.type); }

// Every byte is g_glyph_w wide plus the letter spacing, every line g_glyph_h high.
float g_glyph_w = 10.0f, g_glyph_h = 10.0f;
// SetUp leaves this alone, so a test that counts the calls of one frame sets it to 0 first.
int g_measure_calls = 0;
// Spacing is added after the last byte too: "b" at width 8 with spacing 2 measures 10, and the
// layout takes one spacing off again. Height doesn't depend on the text.
ov_lay_dimensions_t measure(ov_lay_string_t text, const ov_lay_text_config_t* cfg, void*) {
    ++g_measure_calls;
    return {(float)text.length * (g_glyph_w + (float)cfg->letter_spacing), g_glyph_h};
}

// Points at the caller's characters without copying, so they must outlive the use of the result.
ov_lay_string_t str(const char* s) { return {(int32_t)strlen(s), s}; }

// Holds the context's memory as 64-bit words, which keeps it aligned, and makes the new context
// current, as the layout calls take no context argument.
struct Layout : ::testing::Test {
    std::vector<uint64_t> memory;
    ov_lay_context_t* ctx = nullptr;
    void SetUp() override {
        g_errors.clear();
        g_glyph_w = g_glyph_h = 10.0f;
        // Set before the size is asked for, because the memory needed depends on the element
        // limit.
        ov_lay_set_max_element_count(256);
        memory.resize(ov_lay_min_memory_size() / 8 + 8);
        ov_lay_set_measure_text(measure, nullptr);
        // The root is 800 x 600 unless a test changes the dimensions.
        ctx = ov_lay_initialize(ov_lay_create_arena(memory.size() * 8, memory.data()), {800, 600},
                                {record_error, nullptr});
        ov_lay_set_current_context(ctx);
    }
    // The memory vector dies with the fixture, so the global pointer to the context in it must go
    // first.
    void TearDown() override { ov_lay_set_current_context(nullptr); }
    // The build function just declares elements; sizes, positions and commands are ready once the
    // layout has ended. It must close whatever it opens.
    ov_lay_render_command_array_t run(const std::function<void()>& build) {
        ov_lay_begin_layout();
        build();
        return ov_lay_end_layout();
    }
};

// Zeroed fields mean fit sizing, left to right, no padding and not floating. With a null id the id
// stays 0 and the layout assigns an automatic one.
ov_lay_element_decl_t decl(const char* id) {
    ov_lay_element_decl_t d;
    memset(&d, 0, sizeof(d));
    if (id) d.id = ov_lay_get_element_id(str(id));
    return d;
}

// A childless element of fixed size, opened and closed at once, so it becomes a child of whatever
// is open at the call.
void leaf(const char* id, float w, float h) {
    ov_lay_element_decl_t d = decl(id);
    d.layout.sizing.width = ov_lay_fixed(w);
    d.layout.sizing.height = ov_lay_fixed(h);
    ov_lay_open_element();
    ov_lay_configure_open_element(&d);
    ov_lay_close_element();
}

// Leaves the element open: what is declared next becomes its child until the caller closes it.
void open(const ov_lay_element_decl_t& d) {
    ov_lay_open_element();
    ov_lay_configure_open_element(&d);
}

// An expected box in layout space, not relative to the parent.
struct Rect {
    const char* id;
    float x, y, w, h;
};

// A tree and the boxes it must produce. Elements not listed in expect go unchecked.
struct Case {
    const char* name;
    std::function<void()> build;
    std::vector<Rect> expect;
};

// The cases run one after another in the same context, so ids such as "a" and "row" return in
// later layouts without counting as duplicates.
TEST_F(Layout, RectanglesMatchHandComputedTables) {
    // The zeros after the size are letter spacing and line height; a line height of 0 keeps the
    // measured height.
    ov_lay_text_config_t words = {nullptr, {255, 255, 255, 255}, 0, 10, 0, 0, OV_LAY_WRAP_WORDS, 0};
    ov_lay_text_config_t lines = words;
    lines.wrap_mode = OV_LAY_WRAP_NEWLINES;
    std::vector<Case> cases = {
        {"fixed", [] { leaf("a", 100, 50); }, {{"a", 0, 0, 100, 50}}},
        {"fit with padding and gap",
         [] {
             ov_lay_element_decl_t p = decl("p");
             // Width is 10 + 20 + 5 + 40 + 10 = 85 and height 10 + 30 + 10 = 50, from the taller
             // child. c2 starts at 10 + 20 + 5 = 35.
             p.layout.padding = {10, 10, 10, 10};
             p.layout.child_gap = 5;
             open(p);
             leaf("c1", 20, 30);
             leaf("c2", 40, 10);
             ov_lay_close_element();
         },
         {{"p", 0, 0, 85, 50}, {"c1", 10, 10, 20, 30}, {"c2", 35, 10, 40, 10}}},
        {"grow shares the rest",
         [] {
             ov_lay_element_decl_t r = decl("row");
             r.layout.sizing.width = ov_lay_fixed(300);
             r.layout.sizing.height = ov_lay_fixed(20);
             r.layout.child_gap = 10;
             open(r);
             leaf("f", 50, 20);
             ov_lay_element_decl_t g = decl("g1");
             // 300 less the fixed 50 and two gaps of 10 leaves 230, so 115 each. g2 sets no height
             // and has no content, hence its height of 0.
             g.layout.sizing.width = ov_lay_grow(0, 0);
             g.layout.sizing.height = ov_lay_grow(0, 0);
             open(g);
             ov_lay_close_element();
             g = decl("g2");
             g.layout.sizing.width = ov_lay_grow(0, 0);
             open(g);
             ov_lay_close_element();
             ov_lay_close_element();
         },
         {{"f", 0, 0, 50, 20}, {"g1", 60, 0, 115, 20}, {"g2", 185, 0, 115, 0}}},
        {"grow clamps and smallest first",
         [] {
             ov_lay_element_decl_t r = decl("row");
             r.layout.sizing.width = ov_lay_fixed(300);
             open(r);
             ov_lay_element_decl_t g = decl("a");
             // The second argument is the maximum, with 0 meaning none. The element b already
             // holds its minimum of 200, so growth goes to the smaller two first.
             g.layout.sizing.width = ov_lay_grow(0, 50);
             open(g);
             ov_lay_close_element();
             g = decl("b");
             g.layout.sizing.width = ov_lay_grow(200, 0);
             open(g);
             ov_lay_close_element();
             g = decl("c");
             g.layout.sizing.width = ov_lay_grow(0, 0);
             open(g);
             ov_lay_close_element();
             ov_lay_close_element();
         },
         // 300 - 200 leaves 100: a stops at 50, c takes the other 50.
         {{"a", 0, 0, 50, 0}, {"b", 50, 0, 200, 0}, {"c", 250, 0, 50, 0}}},
        {"percent of the inner size less gaps",
         [] {
             ov_lay_element_decl_t r = decl("row");
             r.layout.sizing.width = ov_lay_fixed(400);
             // Padding is left, right, top, bottom. The base for the percentage is 400 - 20 - 20 =
             // 360, so half is 180, and f starts at 10 + 180 + 20 = 210.
             r.layout.padding = {10, 10, 0, 0};
             r.layout.child_gap = 20;
             open(r);
             ov_lay_element_decl_t p = decl("half");
             p.layout.sizing.width = ov_lay_percent(0.5f);
             p.layout.sizing.height = ov_lay_fixed(10);
             open(p);
             ov_lay_close_element();
             leaf("f", 100, 10);
             ov_lay_close_element();
         },
         {{"row", 0, 0, 400, 10}, {"half", 10, 0, 180, 10}, {"f", 210, 0, 100, 10}}},
        {"min and max clamps of fit",
         [] {
             ov_lay_element_decl_t col = decl("col");
             col.layout.direction = OV_LAY_TOP_TO_BOTTOM;
             open(col);
             ov_lay_element_decl_t a = decl("min");
             // The minimum lifts a content width of 20 to 100.
             a.layout.sizing.width = ov_lay_fit(100, 0);
             open(a);
             leaf("x", 20, 20);
             ov_lay_close_element();
             ov_lay_element_decl_t b = decl("max");
             // The maximum cuts the box to 50, but the fixed child keeps its 80 and hangs out
             // below.
             b.layout.sizing.height = ov_lay_fit(0, 50);
             open(b);
             leaf("y", 20, 80);
             ov_lay_close_element();
             ov_lay_close_element();
         },
         {{"min", 0, 0, 100, 20}, {"max", 0, 20, 20, 50}, {"y", 0, 20, 20, 80}}},
        {"centre alignment",
         [] {
             ov_lay_element_decl_t b = decl("box");
             b.layout.sizing.width = ov_lay_fixed(200);
             b.layout.sizing.height = ov_lay_fixed(100);
             // The free space is halved: (200 - 50) / 2 = 75 and (100 - 20) / 2 = 40.
             b.layout.align_x = OV_LAY_ALIGN_X_CENTER;
             b.layout.align_y = OV_LAY_ALIGN_Y_CENTER;
             open(b);
             leaf("c", 50, 20);
             ov_lay_close_element();
         },
         {{"c", 75, 40, 50, 20}}},
        {"end alignment in a column",
         [] {
             ov_lay_element_decl_t b = decl("box");
             b.layout.sizing.width = ov_lay_fixed(200);
             b.layout.sizing.height = ov_lay_fixed(100);
             b.layout.direction = OV_LAY_TOP_TO_BOTTOM;
             b.layout.child_gap = 10;
             // Across the column each child is aligned by itself, giving x 150 and 170. Along it
             // the children move as a group: 20 + 10 + 20 = 50 high, so the first starts at y 50
             // and the second at 80.
             b.layout.align_x = OV_LAY_ALIGN_X_RIGHT;
             b.layout.align_y = OV_LAY_ALIGN_Y_BOTTOM;
             open(b);
             leaf("c1", 50, 20);
             leaf("c2", 30, 20);
             ov_lay_close_element();
         },
         {{"c1", 150, 50, 50, 20}, {"c2", 170, 80, 30, 20}}},
        {"nested grow and fit",
         [] {
             ov_lay_element_decl_t o = decl("outer");
             o.layout.sizing.width = ov_lay_grow(0, 0);
             o.layout.sizing.height = ov_lay_fixed(100);
             open(o);
             ov_lay_element_decl_t in = decl("inner");
             // The fit child is 5 + 30 + 5 = 40 wide, which leaves 760 of the root's 800 for g.
             in.layout.padding = {5, 5, 5, 5};
             open(in);
             leaf("x", 30, 30);
             ov_lay_close_element();
             ov_lay_element_decl_t g = decl("g");
             g.layout.sizing.width = ov_lay_grow(0, 0);
             g.layout.sizing.height = ov_lay_grow(0, 0);
             open(g);
             ov_lay_close_element();
             ov_lay_close_element();
         },
         {{"outer", 0, 0, 800, 100}, {"inner", 0, 0, 40, 40}, {"x", 5, 5, 30, 30}, {"g", 40, 0, 760, 100}}},
        {"words wrap to the parent width",
         [words] {
             ov_lay_element_decl_t b = decl("box");
             // The whole text is 80 wide. It breaks into "aa" and "bb cc", the latter 50 wide, so
             // two lines of 10 make the height 20.
             b.layout.sizing.width = ov_lay_fixed(55);
             open(b);
             // Static because the layout is given a pointer and finishes after this function has
             // returned; a local would be gone by then.
             static ov_lay_text_config_t cfg;
             cfg = words;
             ov_lay_open_text_element(str("aa bb cc"), &cfg);
             ov_lay_close_element();
         },
         {{"box", 0, 0, 55, 20}}},
        {"new lines wrap",
         [lines] {
             ov_lay_element_decl_t b = decl("box");
             open(b);
             static ov_lay_text_config_t cfg;
             cfg = lines;
             // The lines measure 20 and 30, so the box fits the wider one and is two lines high.
             ov_lay_open_text_element(str("ab\ncde"), &cfg);
             ov_lay_close_element();
         },
         {{"box", 0, 0, 30, 20}}},
        {"floating on the parent, outside its layout",
         [] {
             ov_lay_element_decl_t p = decl("p");
             p.layout.sizing.width = ov_lay_fixed(100);
             p.layout.sizing.height = ov_lay_fixed(100);
             open(p);
             ov_lay_element_decl_t f = decl("tip");
             f.layout.sizing.width = ov_lay_fixed(20);
             f.layout.sizing.height = ov_lay_fixed(20);
             f.floating.attach_to = OV_LAY_ATTACH_TO_PARENT;
             // The tip's left top corner meets the parent's right top corner, so x is 100 + 5. It
             // takes no room in the row, and "after" still starts at 0.
             f.floating.attach_parent = OV_LAY_ATTACH_RIGHT_TOP;
             f.floating.attach_element = OV_LAY_ATTACH_LEFT_TOP;
             f.floating.offset = {5, 0};
             open(f);
             ov_lay_close_element();
             leaf("after", 10, 10);
             ov_lay_close_element();
         },
         {{"tip", 105, 0, 20, 20}, {"after", 0, 0, 10, 10}}},
        {"floating on the root, centred, growing to it",
         [] {
             ov_lay_element_decl_t f = decl("dlg");
             f.layout.sizing.width = ov_lay_fixed(100);
             f.layout.sizing.height = ov_lay_fixed(50);
             f.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
             // Both centres meet: (800 - 100) / 2 = 350 and (600 - 50) / 2 = 275.
             f.floating.attach_parent = OV_LAY_ATTACH_CENTER_CENTER;
             f.floating.attach_element = OV_LAY_ATTACH_CENTER_CENTER;
             open(f);
             ov_lay_close_element();
             ov_lay_element_decl_t b = decl("backdrop");
             // For an element attached to the root, growing means filling the root, whatever its
             // siblings take.
             b.layout.sizing.width = ov_lay_grow(0, 0);
             b.layout.sizing.height = ov_lay_grow(0, 0);
             b.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
             open(b);
             ov_lay_close_element();
         },
         {{"dlg", 350, 275, 100, 50}, {"backdrop", 0, 0, 800, 600}}},
        {"floating on an element declared earlier",
         [] {
             leaf("anchor", 40, 40);
             ov_lay_element_decl_t f = decl("menu");
             f.layout.sizing.width = ov_lay_fixed(10);
             f.layout.sizing.height = ov_lay_fixed(10);
             f.floating.attach_to = OV_LAY_ATTACH_TO_ELEMENT_WITH_ID;
             // The anchor has to be declared before this element; the reverse order is an error,
             // tested further down. Its bottom is at 40, plus the offset of 2.
             f.floating.parent_id = ov_lay_get_element_id(str("anchor")).id;
             f.floating.attach_parent = OV_LAY_ATTACH_LEFT_BOTTOM;
             f.floating.offset = {0, 2};
             open(f);
             ov_lay_close_element();
         },
         {{"menu", 0, 42, 10, 10}}},
        {"scroll offset moves the children of a clip",
         [] {
             ov_lay_element_decl_t c = decl("list");
             c.layout.sizing.width = ov_lay_fixed(100);
             c.layout.sizing.height = ov_lay_fixed(100);
             c.layout.direction = OV_LAY_TOP_TO_BOTTOM;
             c.clip.vertical = 1;
             // The offset shifts both children by -30, to y -30 and 50. They keep their 80 each
             // although 160 doesn't fit into 100, because the scrolling axis doesn't squeeze its
             // content.
             c.clip.child_offset = {0, -30};
             open(c);
             leaf("i1", 100, 80);
             leaf("i2", 100, 80);
             ov_lay_close_element();
         },
         {{"list", 0, 0, 100, 100}, {"i1", 0, -30, 100, 80}, {"i2", 0, 50, 100, 80}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.build);
        EXPECT_TRUE(g_errors.empty());
        for (const Rect& r : c.expect) {
            SCOPED_TRACE(r.id);
            // The lookup hashes the same name again, so it reads the box of the layout just
            // finished.
            ov_lay_element_data_t d = ov_lay_get_element_data(ov_lay_get_element_id(str(r.id)).id);
            ASSERT_TRUE(d.found);
            EXPECT_FLOAT_EQ(d.box.x, r.x);
            EXPECT_FLOAT_EQ(d.box.y, r.y);
            EXPECT_FLOAT_EQ(d.box.width, r.w);
            EXPECT_FLOAT_EQ(d.box.height, r.h);
        }
    }
}

TEST_F(Layout, WrappedTextBecomesOneCommandPerLine) {
    // Static, so the captureless lambda can use it and it is still there when the layout ends.
    static ov_lay_text_config_t cfg = {nullptr, {1, 2, 3, 4}, 0, 10, 0, 0, OV_LAY_WRAP_WORDS, OV_LAY_TEXT_ALIGN_RIGHT};
    ov_lay_render_command_array_t cmds = run([] {
        ov_lay_element_decl_t b = decl("box");
        b.layout.sizing.width = ov_lay_fixed(55);
        open(b);
        ov_lay_open_text_element(str("aa bb cc"), &cfg);
        ov_lay_close_element();
    });
    std::vector<std::string> texts;
    std::vector<float> xs;
    for (int32_t i = 0; i < cmds.length; ++i)
        if (cmds.items[i].type == OV_LAY_CMD_TEXT) {
            // The command holds a pointer into the source text and a length, with no terminator at
            // the line's end, so the length must be passed on.
            texts.emplace_back(cmds.items[i].data.text.chars, cmds.items[i].data.text.length);
            xs.push_back(cmds.items[i].box.x);
        }
    ASSERT_EQ(texts.size(), 2u);
    // "aa " + "bb " is 60, past 55: the line breaks before "bb" and drops its space.
    EXPECT_EQ(texts[0], "aa");
    // "bb " and "cc" take 30 + 20 = 50, which fits into 55. Right alignment then leaves 5 before
    // it, and 35 before the 20-wide first line.
    EXPECT_EQ(texts[1], "bb cc");
    EXPECT_FLOAT_EQ(xs[0], 35.0f);  // right-aligned in 55
    EXPECT_FLOAT_EQ(xs[1], 5.0f);
}

// A nested floating element adds its z to that of the floating element around it, while commands
// come out by the resulting z and not in declaration order.
TEST_F(Layout, FloatingBandsStackAndCommandsFollowZ) {
    ov_lay_render_command_array_t cmds = run([] {
        // Leaves the element open, so the caller decides whether the next one is nested in it.
        auto floating = [](const char* id, int16_t z) {
            ov_lay_element_decl_t f = decl(id);
            f.layout.sizing.width = ov_lay_fixed(10);
            f.layout.sizing.height = ov_lay_fixed(10);
            f.background_color = {1, 1, 1, 255};
            f.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
            f.floating.z_index = z;
            open(f);
        };
        floating("popup1", 1000);
        EXPECT_EQ(ov_lay_current_band(ov_lay_get_current_context()), 1000);
        // Opened inside popup1, so its band is 1000 + 5 = 1005 and it ends above popup2 as well.
        floating("tooltip", 5);
        ov_lay_close_element();
        ov_lay_close_element();
        floating("popup2", 1000);
        ov_lay_close_element();
        // Closing the popups has restored the outer band.
        EXPECT_EQ(ov_lay_current_band(ov_lay_get_current_context()), 0);
        floating("low", 3);
        ov_lay_close_element();
        // Declared last but not floating, so it has z 0 and is drawn first. Its height of 0
        // doesn't stop its rectangle.
        ov_lay_element_decl_t bg = decl("bg");
        bg.layout.sizing.width = ov_lay_fixed(10);
        bg.background_color = {1, 1, 1, 255};
        open(bg);
        ov_lay_close_element();
    });
    EXPECT_TRUE(g_errors.empty());
    std::vector<std::pair<uint32_t, int16_t>> order;
    for (int32_t i = 0; i < cmds.length; ++i) {
        order.push_back({cmds.items[i].id, cmds.items[i].z_index});
        ov_lay_element_view_t v;
        // A command's element_index must lead back to the element that produced it.
        ASSERT_TRUE(ov_lay_element_view(ctx, cmds.items[i].element_index, &v));
        EXPECT_EQ(v.id, cmds.items[i].id);
    }
    auto id = [](const char* s) { return ov_lay_get_element_id(str(s)).id; };
    // popup1 and popup2 share z 1000 and keep the order in which they were declared.
    std::vector<std::pair<uint32_t, int16_t>> expect = {
        {id("bg"), 0}, {id("low"), 3}, {id("popup1"), 1000}, {id("popup2"), 1000}, {id("tooltip"), 1005}};
    EXPECT_EQ(order, expect);
}

// Many roots at mixed z levels, declared out of order: drawn by z, and in
// declaration order within a level.
TEST_F(Layout, ManyFloatingRootsDrawInStableZOrder) {
    const int n = 150;
    std::vector<std::string> names;
    // The names are complete before the layout starts, so the character pointers taken from them
    // stay valid.
    for (int i = 0; i < n; ++i) names.push_back("f" + std::to_string(i));
    // Gives -2, 0, 2, -1, 1 for i = 0 to 4 and then repeats, so 30 roots share each of the five
    // levels and neighbours differ.
    auto z_of = [](int i) { return (int16_t)((i * 7) % 5 - 2); };
    ov_lay_render_command_array_t cmds = run([&] {
        for (int i = 0; i < n; ++i) {
            ov_lay_element_decl_t f = decl(names[i].c_str());
            f.layout.sizing.width = ov_lay_fixed(4);
            f.layout.sizing.height = ov_lay_fixed(4);
            f.background_color = {1, 1, 1, 255};
            f.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
            f.floating.z_index = z_of(i);
            open(f);
            ov_lay_close_element();
        }
    });
    EXPECT_TRUE(g_errors.empty());
    std::vector<int> want;
    // Walking i upwards within each z builds the stable order the commands must follow.
    for (int z = -2; z <= 2; ++z)
        for (int i = 0; i < n; ++i)
            if (z_of(i) == z) want.push_back(i);
    // The non-floating tree has nothing to draw, so there is one rectangle per root.
    ASSERT_EQ(cmds.length, n);
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(cmds.items[k].id, ov_lay_get_element_id(str(names[want[k]].c_str())).id) << k;
        EXPECT_EQ(cmds.items[k].z_index, z_of(want[k])) << k;
    }
}

// Nested z values are summed and must fit in 16 bits. 1000 + 31767 = 32767 is the largest value
// that does.
TEST_F(Layout, SaturatedBandIsAnInternalErrorAtTheLimitItIsNot) {
    run([] {
        ov_lay_element_decl_t f = decl("p");
        f.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
        f.floating.z_index = 1000;
        open(f);
        ov_lay_element_decl_t g = decl("q");
        g.floating.attach_to = OV_LAY_ATTACH_TO_PARENT;
        g.floating.z_index = 31767;
        open(g);
        ov_lay_close_element();
        ov_lay_close_element();
    });
    EXPECT_TRUE(g_errors.empty());
    run([] {
        ov_lay_element_decl_t f = decl("p");
        f.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
        f.floating.z_index = 1000;
        open(f);
        ov_lay_element_decl_t g = decl("q");
        g.floating.attach_to = OV_LAY_ATTACH_TO_PARENT;
        // 1000 + 32000 = 33000 goes past 32767, which is reported once; the layout still runs to
        // its end.
        g.floating.z_index = 32000;
        open(g);
        ov_lay_close_element();
        ov_lay_close_element();
    });
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], OV_LAY_ERROR_INTERNAL);
}

// Each step provokes one kind of error and compares the whole list, so an additional report would
// fail too.
TEST_F(Layout, ErrorsForDuplicatesMissingParentsAndTheDebugView) {
    run([] {
        leaf("same", 1, 1);
        leaf("same", 1, 1);
    });
    EXPECT_EQ(g_errors, std::vector<int32_t>{OV_LAY_ERROR_DUPLICATE_ID});
    g_errors.clear();
    run([] {
        ov_lay_element_decl_t f = decl("f");
        f.floating.attach_to = OV_LAY_ATTACH_TO_ELEMENT_WITH_ID;
        // An id can be computed from a name before such an element exists. The float looks for its
        // parent among the elements declared so far, and "later" comes too late.
        f.floating.parent_id = ov_lay_get_element_id(str("later")).id;
        open(f);
        ov_lay_close_element();
        leaf("later", 1, 1);
    });
    EXPECT_EQ(g_errors, std::vector<int32_t>{OV_LAY_ERROR_FLOATING_PARENT_NOT_FOUND});
    g_errors.clear();
    // Turning the debug view off is accepted silently. Turning it on reports an internal error and
    // leaves it off.
    ov_lay_set_debug_mode(0);
    EXPECT_TRUE(g_errors.empty());
    ov_lay_set_debug_mode(1);
    EXPECT_EQ(g_errors, std::vector<int32_t>{OV_LAY_ERROR_INTERNAL});
    EXPECT_FALSE(ov_lay_is_debug_mode());
}

// The clip element has no background, so the one rectangle between the scissors is the kid's.
TEST_F(Layout, ScissorsWrapClippedChildrenAndOffscreenElementsAreCulled) {
    ov_lay_render_command_array_t cmds = run([] {
        ov_lay_element_decl_t c = decl("clip");
        c.layout.sizing.width = ov_lay_fixed(100);
        c.layout.sizing.height = ov_lay_fixed(100);
        c.clip.vertical = 1;
        open(c);
        ov_lay_element_decl_t k = decl("kid");
        k.layout.sizing.width = ov_lay_fixed(10);
        k.layout.sizing.height = ov_lay_fixed(10);
        k.background_color = {9, 9, 9, 255};
        open(k);
        ov_lay_close_element();
        ov_lay_close_element();
        ov_lay_element_decl_t far = decl("far");
        far.layout.sizing.width = ov_lay_fixed(10);
        far.layout.sizing.height = ov_lay_fixed(10);
        far.background_color = {9, 9, 9, 255};
        far.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
        // x 5000 is outside the 800-wide root, so the element gets no command at all, though it
        // was laid out.
        far.floating.offset = {5000, 0};
        open(far);
        ov_lay_close_element();
    });
    std::vector<uint32_t> types;
    for (int32_t i = 0; i < cmds.length; ++i) types.push_back(cmds.items[i].type);
    EXPECT_EQ(types, (std::vector<uint32_t>{OV_LAY_CMD_SCISSOR_START, OV_LAY_CMD_RECTANGLE, OV_LAY_CMD_SCISSOR_END}));
    int32_t kid = ov_lay_id_element_index(ctx, ov_lay_get_element_id(str("kid")).id);
    ov_lay_element_view_t v;
    ASSERT_TRUE(ov_lay_element_view(ctx, kid, &v));
    // An element remembers which clip it sits in.
    EXPECT_EQ(v.clip_element_id, ov_lay_get_element_id(str("clip")).id);
}

// The table has two slots for each of the 256 elements. An id must keep its slot while it is
// declared frame after frame.
TEST_F(Layout, IdTableKeepsSlotsForElementsDeclaredEveryFrame) {
    EXPECT_EQ(ov_lay_id_table_capacity(ctx), 512);
    auto build = [] {
        leaf("a", 1, 1);
        ov_lay_open_element();  // automatic id
        ov_lay_close_element();
    };
    run(build);
    uint32_t a = ov_lay_get_element_id(str("a")).id;
    int32_t slot = ov_lay_id_slot(ctx, a);
    ov_lay_element_view_t anon1;
    // Index 0 is the root and 1 is "a", so 2 is the element without a name.
    ov_lay_element_view(ctx, 2, &anon1);
    run([] {
        leaf("b", 1, 1);
        leaf("a", 1, 1);
        ov_lay_open_element();
        ov_lay_close_element();
    });
    // "a" is now declared second, but its slot follows from its id and not from its position.
    EXPECT_EQ(ov_lay_id_slot(ctx, a), slot);
    run(build);
    ov_lay_element_view_t anon2;
    ov_lay_element_view(ctx, 2, &anon2);
    // The unnamed element is in the same place as in the first layout and gets the same automatic
    // id, despite the different frame between.
    EXPECT_EQ(anon1.id, anon2.id);
    EXPECT_NE(anon1.id, 0u);
    // Declared in neither of the last two layouts: gone.
    run(build);
    EXPECT_LT(ov_lay_id_slot(ctx, ov_lay_get_element_id(str("b")).id), 0);
}


// Every frame new ids, and a parent that takes its name only after a child
// made it register an automatic one: items of old frames keep being freed, so
// the table (512 items here) never fills.
TEST_F(Layout, IdTableFreesOldItemsAcrossManyFrames) {
    // 41 new names a frame make 12300 over the run, far more than 512 slots, so it passes only if
    // old ones are freed.
    for (int f = 0; f < 300; ++f) {
        std::vector<std::string> names;
        for (int k = 0; k < 40; ++k) names.push_back("e" + std::to_string(f) + "_" + std::to_string(k));
        std::string parent = "p" + std::to_string(f);
        run([&] {
            for (const std::string& n : names) leaf(n.c_str(), 1, 1);
            // The parent is open but not configured when its child arrives, so it first gets an
            // automatic id. Configuring it then replaces that with its name, and both ids pass
            // through the table in one frame.
            ov_lay_open_element();
            leaf(nullptr, 1, 1);
            ov_lay_element_decl_t p = decl(parent.c_str());
            ov_lay_configure_open_element(&p);
            ov_lay_close_element();
        });
        ASSERT_TRUE(g_errors.empty()) << "frame " << f;
        ASSERT_GE(ov_lay_id_slot(ctx, ov_lay_get_element_id(str(parent.c_str())).id), 0);
    }
    // Declared in neither of the last two layouts: gone.
    EXPECT_LT(ov_lay_id_slot(ctx, ov_lay_get_element_id(str("p297")).id), 0);
    // The last frame was 299, so p298 is one layout old and still held, while p297 is two layouts
    // old.
    EXPECT_GE(ov_lay_id_slot(ctx, ov_lay_get_element_id(str("p298")).id), 0);
}

// ---------------------------------------------------------------------------
// Sizing, wrapping and placement rules, each with a small tree; text measures
// 8 per byte and 16 high.

ov_lay_element_decl_t box(const char* id, ov_lay_sizing_axis_t w, ov_lay_sizing_axis_t h,
                          uint8_t dir = OV_LAY_LEFT_TO_RIGHT) {
    ov_lay_element_decl_t d = decl(id);
    d.layout.sizing.width = w;
    d.layout.sizing.height = h;
    d.layout.direction = dir;
    return d;
}

// Declares an element with its children in one call. An empty function means no children and must
// be tested for, because calling it would throw.
void node(const ov_lay_element_decl_t& d, const std::function<void()>& kids = nullptr) {
    open(d);
    if (kids) kids();
    ov_lay_close_element();
}

// The config is a local, so it goes through ov_lay_store_text_config, whose result can be used
// after this returns. The characters are not copied here and must last until the layout has ended.
void text(const char* s, uint8_t wrap = OV_LAY_WRAP_WORDS, uint16_t spacing = 0, uint16_t line_height = 0) {
    ov_lay_text_config_t c = {nullptr, {0, 0, 0, 255}, 0, 16, spacing, line_height, wrap, 0};
    ov_lay_open_text_element(str(s), ov_lay_store_text_config(c));
}

// 0 as minimum and maximum leaves both open.
const ov_lay_sizing_axis_t FIT = ov_lay_fit(0, 0);
const ov_lay_sizing_axis_t GROW = ov_lay_grow(0, 0);
const ov_lay_sizing_axis_t FIXED(float v) { return ov_lay_fixed(v); }

// The fields with defaults are optional: an empty list of lines, boxes or commands skips that
// check.
struct RuleCase {
    const char* name;
    std::function<void()> build;
    std::vector<Rect> expect;  // id "#n" names the n-th text element
    std::vector<std::string> lines = {};  // text commands in order, when given
    ov_lay_dimensions_t dims = {800, 600};
    // A line's box is moved by half the difference between line height and glyph height: 30
    // against 16 gives y 7, and 13 gives -1.5.
    std::vector<ov_lay_box_t> line_boxes = {};  // boxes of the text commands, when given
    std::vector<uint32_t> commands = {};  // every command's type in order, when given
};

// Text elements have no name to look up, so "#n" counts them from 0 in declaration order.
ov_lay_box_t find_box(ov_lay_context_t* ctx, const char* id) {
    if (id[0] != '#') return ov_lay_get_element_data(ov_lay_get_element_id(str(id)).id).box;
    int want = atoi(id + 1);
    for (int32_t i = 0; i < ov_lay_element_count(ctx); ++i) {
        ov_lay_element_view_t v;
        ov_lay_element_view(ctx, i, &v);
        // The counter drops at text elements alone, as && stops at the others. For "#1" the first
        // text compares 1 and leaves 0, and the second matches.
        if ((v.config_bits & OV_LAY_CONFIG_TEXT) && want-- == 0) return v.box;
    }
    // Records the failure and returns an empty box, so the remaining checks still run.
    ADD_FAILURE() << "no text element " << id;
    return {};
}

// Glyphs are 8 x 16 here, so a swapped width and height would show. Each case isolates one rule,
// and the later trees combine several.
TEST_F(Layout, SizingWrappingAndPlacementRules) {
    g_glyph_w = 8.0f;
    g_glyph_h = 16.0f;
    std::vector<RuleCase> cases = {
        {"childless fit: along is its padding, across 0",
         [] {
             ov_lay_element_decl_t r = box("row", FIT, FIT);
             // The bottom padding lies across the row and adds nothing without children. In the
             // column the top padding lies along it and gives the height of 4.
             r.layout.padding.bottom = 4;
             node(r);
             ov_lay_element_decl_t c = box("col", FIT, FIT, OV_LAY_TOP_TO_BOTTOM);
             c.layout.padding.top = 4;
             node(c);
         },
         {{"row", 0, 0, 0, 0}, {"col", 0, 0, 0, 4}}},
        {"minimum sums; a scrolling axis ignores the children's minimum",
         [] {
             // The 50-wide leaf gives its parent a minimum, so it sticks out of the 20-wide row.
             // With horizontal clipping that minimum is dropped and b is cut to 20.
             node(box("r1", FIXED(20), FIT), [] { node(box("a", FIT, FIT), [] { leaf("k1", 50, 10); }); });
             node(box("r2", FIXED(20), FIT), [] {
                 ov_lay_element_decl_t b = box("b", FIT, FIT);
                 b.clip.horizontal = 1;
                 node(b, [] { leaf("k2", 50, 10); });
             });
         },
         {{"a", 0, 0, 50, 10}, {"b", 20, 0, 20, 10}}},
        {"fixed 0 has no maximum",
         [] {
             // A fixed size sets minimum and maximum alike, and a maximum of 0 means none. The
             // padding of 9 therefore widens the element.
             ov_lay_element_decl_t f = box("f", FIXED(0), FIXED(10));
             f.layout.padding.right = 9;
             node(f, [] { node(box("k", FIT, FIT)); });
         },
         {{"f", 0, 0, 9, 10}}},
        {"percent keeps its content's minimum",
         [] {
             node(box("col", FIT, FIT, OV_LAY_TOP_TO_BOTTOM),
                  [] { node(box("p", FIT, ov_lay_percent(1.0f)), [] { leaf("k", 10, 10); }); });
         },
         {{"col", 0, 0, 10, 10}, {"p", 0, 0, 10, 10}}},
        {"aspect ratio at close",
         [] {
             ov_lay_element_decl_t a = box("a", FIT, FIXED(50));
             // The ratio is width over height: 50 x 2 = 100.
             a.aspect_ratio = 2;
             node(a);
         },
         {{"a", 0, 0, 100, 50}}},
        {"aspect height follows the width and caps growth",
         [] {
             // The width is 0, so the height following from the ratio is 0 as well, and growing
             // can't raise it.
             ov_lay_element_decl_t g = box("g", FIT, GROW);
             g.aspect_ratio = 2;
             node(g);
         },
         {{"g", 0, 0, 0, 0}},
         {},
         {80, 60}},
        {"grow across never below its minimum",
         [] { node(box("row", FIT, FIXED(45)), [] { node(box("e", FIT, GROW), [] { leaf("k", 10, 220); }); }); },
         {{"e", 0, 0, 10, 220}}},
        {"word-wrapped text shrinks on y to one line",
         [] { node(box("p", FIXED(24), FIXED(38)), [] { text("aa bb cc"); }); },
         {{"#0", 0, 0, 24, 38}},
         {"aa", "bb", "cc"}},
        {"a word carries its space; a fitting text is one line as given",
         [] { node(box("p", FIT, FIT), [] { text("f "); }); },
         {{"#0", 0, 0, 16, 16}},
         {"f "}},
        {"lines break before the word that passes the width",
         [] {
             node(box("col", FIT, FIT, OV_LAY_TOP_TO_BOTTOM), [] {
                 // "aa " and "bb " count with their spaces, 24 + 24 = 48, which passes both 40 and
                 // 47, though "aa bb" alone would be exactly 40. "bb " and "cc" are 24 + 16 = 40
                 // and fit in both.
                 node(box("p40", FIXED(40), FIT), [] { text("aa bb cc"); });
                 node(box("p47", FIXED(47), FIT), [] { text("aa bb cc"); });
             });
         },
         {{"#0", 0, 0, 40, 32}, {"#1", 0, 32, 47, 32}},
         {"aa", "bb cc", "aa", "bb cc"}},
        {"a word too wide for an empty line stands alone, keeping its space",
         [] { node(box("p", FIXED(30), FIT), [] { text("aaaaa b"); }); },
         {{"#0", 0, 0, 40, 32}},
         {"aaaaa ", "b"},
         {800, 600},
         {{0, 0, 48, 16}, {0, 16, 8, 16}}},
        {"the last line keeps its trailing space; a line broken before a word drops it",
         [] { node(box("p", FIXED(50), FIT), [] { text("f gaeg "); }); },
         {{"#0", 0, 0, 50, 32}},
         {"f", "gaeg "},
         {800, 600},
         {{0, 0, 8, 16}, {0, 16, 40, 16}}},
        {"an over-wide first word keeps its space in its line's width",
         [] { node(box("p", FIXED(50), FIT), [] { text("efhdgch cffh"); }); },
         {{"#0", 0, 0, 56, 32}},
         {"efhdgch ", "cffh"},
         {800, 600},
         {{0, 0, 64, 16}, {0, 16, 32, 16}}},
        {"fit and grow children end within the parent across, before the aspect step",
         [] {
             // Growing to 80 would ask for a height of 80 at ratio 1, but the root is 45 high. The
             // height ends at 45 and the width follows it.
             ov_lay_element_decl_t g = box("g", GROW, FIT);
             g.aspect_ratio = 1;
             node(g);
         },
         {{"g", 0, 0, 45, 45}},
         {},
         {80, 45}},
        {"an aspect child of a growing column is cut along to the column, its width following",
         [] {
             // The same limits now act along the column. The column itself has no ratio and keeps
             // its width of 80.
             node(box("col", GROW, FIT, OV_LAY_TOP_TO_BOTTOM), [] {
                 ov_lay_element_decl_t g = box("g", GROW, FIT);
                 g.aspect_ratio = 1;
                 node(g);
             });
         },
         {{"col", 0, 0, 80, 45}, {"g", 0, 0, 45, 45}},
         {},
         {80, 45}},
        {"a clipped element's image and custom content both draw inside its clip, the image first",
         [] {
             // Just the addresses matter, as non-null marks. The background colour is set too, yet
             // no rectangle is expected beside the image.
             static int image, custom;
             ov_lay_element_decl_t c = box("both", FIXED(20), FIXED(20));
             c.clip.vertical = 1;
             c.background_color = {1, 2, 3, 255};
             c.image_data = &image;
             c.custom_data = &custom;
             node(c, [] { leaf("k", 5, 5); });
         },
         {{"both", 0, 0, 20, 20}},
         {},
         {800, 600},
         {},
         {OV_LAY_CMD_SCISSOR_START, OV_LAY_CMD_IMAGE, OV_LAY_CMD_CUSTOM, OV_LAY_CMD_SCISSOR_END}},
        {"a fit child wider than its column is cut to it, unless its minimum is larger",
         [] {
             node(box("col", FIXED(30), FIT, OV_LAY_TOP_TO_BOTTOM), [] {
                 ov_lay_element_decl_t c = box("cut", FIT, FIT);
                 // Clipping drops the minimum from the 50-wide leaf, so this child can be cut to
                 // 30; its sibling without a clip stays at 50.
                 c.clip.horizontal = 1;
                 node(c, [] { leaf("k1", 50, 10); });
                 node(box("kept", FIT, FIT), [] { leaf("k2", 50, 10); });
             });
         },
         {{"cut", 0, 0, 30, 10}, {"kept", 0, 10, 50, 10}}},
        {"a line height above the font's moves each line down within its box",
         [] { text("b", OV_LAY_WRAP_WORDS, 0, 30); },
         {{"#0", 0, 0, 8, 30}},
         {"b"},
         {50, 38},
         {{0, 7, 8, 30}}},
        {"a line height below the font's moves each line up within its box",
         [] { text("b", OV_LAY_WRAP_WORDS, 0, 13); },
         {{"#0", 0, 0, 8, 13}},
         {"b"},
         {50, 38},
         {{0, -1.5f, 8, 13}}},
        {"a text's minimum is one line, newlines or not; percent content keeps it",
         [] {
             node(box("outer", FIT, FIT), [] {
                 // The text's minimum height is one line, 16, and the full percentage keeps that,
                 // although the two lines together are 32 high.
                 node(box("p", FIT, ov_lay_percent(1.0f)), [] { text("abcbh\na"); });
             });
         },
         {{"outer", 0, 0, 40, 16}, {"p", 0, 0, 40, 16}},
         {"abcbh", "a"}},
        {"unwrapped width loses one letter spacing",
         [] { text("b", OV_LAY_WRAP_WORDS, 2); },
         {{"#0", 0, 0, 8, 16}}},
        {"newlines break without wrapping",
         [] { text("c\ni", OV_LAY_WRAP_NONE); },
         {{"#0", 0, 0, 8, 32}},
         {"c", "i"}},
        {"line height sizes the lines; empty text is nothing",
         [] {
             // "ab cd" is 40 wide and breaks at 24, giving two lines of 20. The empty text that
             // follows is placed at x 24 with no size.
             node(box("p", FIXED(24), FIT), [] { text("ab cd", OV_LAY_WRAP_WORDS, 0, 20); });
             text("");
         },
         {{"#0", 0, 0, 24, 40}, {"#1", 24, 0, 0, 0}},
         {"ab", "cd"}},
        {"across may go negative, along stays at the start",
         [] {
             ov_lay_element_decl_t r = box("r", FIXED(100), FIXED(50));
             // Across, the overflow is split evenly: (50 - 80) / 2 = -15.
             r.layout.align_y = OV_LAY_ALIGN_Y_CENTER;
             node(r, [] { leaf("c", 20, 80); });
             ov_lay_element_decl_t r2 = box("r2", FIXED(50), FIXED(20));
             // Along the row the free space is negative and counts as 0, so d starts at the row's
             // left edge, x 100.
             r2.layout.align_x = OV_LAY_ALIGN_X_CENTER;
             node(r2, [] { leaf("d", 80, 10); });
         },
         {{"c", 0, -15, 20, 80}, {"d", 100, 0, 80, 10}}},
        {"an empty spaced text beside an overflowing sibling",
         [] {
             node(box("row", FIXED(50), FIXED(20)), [] {
                 // Taking one letter spacing off an empty text would give -3. Its width must stay
                 // 0, or the sibling would shift left.
                 text("", OV_LAY_WRAP_WORDS, 3);
                 node(box("big", FIT, FIT), [] { leaf("k", 100, 10); });
             });
         },
         {{"#0", 0, 0, 0, 0}, {"big", 0, 0, 100, 10}}},
        {"percent never negative",
         [] {
             ov_lay_element_decl_t r = box("row", FIXED(10), FIXED(10));
             // The base is 10 - 20 = -10, and the share is held at 0. The gap still applies, so q
             // starts at 20.
             r.layout.child_gap = 20;
             node(r, [] {
                 node(box("p", ov_lay_percent(0.5f), FIXED(10)));
                 leaf("q", 5, 10);
             });
         },
         {{"p", 0, 0, 0, 10}, {"q", 20, 0, 5, 10}}},
        {"nested floating below its parent's z uses this frame's parent box",
         [] {
             ov_lay_element_decl_t f = box("f", FIXED(30), FIXED(30));
             f.floating.attach_to = OV_LAY_ATTACH_TO_ROOT;
             f.floating.offset = {100, 50};
             f.floating.z_index = 10;
             node(f, [] {
                 ov_lay_element_decl_t g = box("g", FIXED(10), FIXED(10));
                 g.floating.attach_to = OV_LAY_ATTACH_TO_PARENT;
                 g.floating.offset = {5, 5};
                 // The sum 10 - 20 = -10 puts g below f in z order, yet g's position still needs
                 // f's box from this layout: 100 + 5 and 50 + 5.
                 g.floating.z_index = -20;
                 node(g);
             });
         },
         {{"g", 105, 55, 10, 10}}},
        // Trees.
        {"row: an aspect image grown along, cut across to the padded row, then narrowed",
         [] {
             ov_lay_element_decl_t r = box("row", FIXED(100), FIXED(30));
             // The padded row is 20 high. The image grows to 100 - 20 = 80, which asks for a
             // height of 40, is cut to 20 and then narrows to 40. The leaf moves up to it at x 40.
             r.layout.padding = {0, 0, 5, 5};
             node(r, [] {
                 ov_lay_element_decl_t i = box("img", GROW, FIT);
                 i.aspect_ratio = 2;
                 node(i);
                 leaf("k", 20, 10);
             });
         },
         {{"img", 0, 5, 40, 20}, {"k", 40, 5, 20, 10}}},
        {"column: tall wrapped lines under padding, and a newline text keeping its last space",
         [] {
             ov_lay_element_decl_t c = box("col", FIXED(50), FIT, OV_LAY_TOP_TO_BOTTOM);
             c.layout.padding.top = 10;
             node(c, [] {
                 // Two lines of 24 start at y 10, and their commands sit (24 - 16) / 2 = 4 lower,
                 // at 14 and 38. The next text follows at 10 + 48 = 58.
                 node(box("p", FIXED(24), FIT), [] { text("aa bb", OV_LAY_WRAP_WORDS, 0, 24); });
                 text("ab\ncd ");
             });
         },
         {{"col", 0, 0, 50, 90}, {"#0", 0, 10, 24, 48}, {"#1", 0, 58, 24, 32}},
         {"aa", "bb", "ab", "cd "},
         {800, 600},
         {{0, 14, 16, 24}, {0, 38, 16, 24}, {0, 58, 16, 16}, {0, 74, 24, 16}}},
        {"column: a percent row takes its share of the height its minimum gave the column",
         [] {
             node(box("col", FIT, FIT, OV_LAY_TOP_TO_BOTTOM), [] {
                 leaf("head", 30, 10);
                 // The text's one-line minimum makes the column 10 + 16 = 26 high, so half of that
                 // is 13. The text keeps 16 and overflows the row.
                 node(box("p", FIT, ov_lay_percent(0.5f)), [] { text("ab\ncd"); });
             });
         },
         {{"col", 0, 0, 30, 26}, {"p", 0, 10, 16, 13}, {"#0", 0, 10, 16, 16}},
         {"ab", "cd"}},
        {"panel: header, text and a footer with a spacer",
         [] {
             ov_lay_element_decl_t p = box("panel", FIXED(200), FIT, OV_LAY_TOP_TO_BOTTOM);
             // Height is 8 + 20 + 4 + 16 + 4 + 16 + 8 = 76. In the footer the spacer gets 184 - 40
             // - 40 - 8 = 96, which pushes "cancel" to x 152.
             p.layout.padding = {8, 8, 8, 8};
             p.layout.child_gap = 4;
             node(p, [] {
                 node(box("header", GROW, FIXED(20)));
                 text("hello world again");
                 ov_lay_element_decl_t f = box("footer", GROW, FIT);
                 f.layout.child_gap = 4;
                 node(f, [] {
                     leaf("ok", 40, 16);
                     node(box("spacer", GROW, FIT));
                     leaf("cancel", 40, 16);
                 });
             });
         },
         {{"panel", 0, 0, 200, 76},
          {"header", 8, 8, 184, 20},
          {"#0", 8, 32, 136, 16},
          {"spacer", 52, 52, 96, 0},
          {"cancel", 152, 52, 40, 16}},
         {"hello world again"}},
        {"row: a sidebar and text that shrinks and wraps",
         [] {
             ov_lay_element_decl_t r = box("row", FIXED(100), FIT);
             r.layout.child_gap = 4;
             node(r, [] {
                 node(box("side", FIXED(30), GROW));
                 // The text wants 96 but gets 100 - 30 - 4 = 66. "aaaa " and "bbbb " need 80, so
                 // it breaks there, and the sidebar grows to the resulting height of 32.
                 text("aaaa bbbb cc");
             });
         },
         {{"row", 0, 0, 100, 32}, {"side", 0, 0, 30, 32}, {"#0", 34, 0, 66, 32}},
         {"aaaa", "bbbb cc"}},
        {"scroll list: grow items as wide as the widest",
         [] {
             ov_lay_element_decl_t l = box("list", FIXED(100), FIXED(50), OV_LAY_TOP_TO_BOTTOM);
             // Both axes scroll. The growing item takes the width of the widest item, 150, and not
             // the list's 100, while the offset moves both items up by 10.
             l.clip = {1, 1, {0, -10}};
             node(l, [] {
                 node(box("i1", GROW, FIXED(30)));
                 leaf("i2", 150, 30);
             });
         },
         {{"list", 0, 0, 100, 50}, {"i1", 0, -10, 150, 30}, {"i2", 0, 20, 150, 30}}},
        {"card: aspect image over a centred caption",
         [] {
             ov_lay_element_decl_t c = box("card", FIXED(120), FIT, OV_LAY_TOP_TO_BOTTOM);
             c.layout.padding = {10, 10, 10, 10};
             c.layout.child_gap = 6;
             c.layout.align_x = OV_LAY_ALIGN_X_CENTER;
             node(c, [] {
                 ov_lay_element_decl_t i = box("img", GROW, FIT);
                 // The inner width is 100, so the image is 50 high. The caption sits at x 10 +
                 // (100 - 24) / 2 = 48 and y 10 + 50 + 6 = 66.
                 i.aspect_ratio = 2;
                 node(i);
                 text("cap");
             });
         },
         {{"card", 0, 0, 120, 92}, {"img", 10, 10, 100, 50}, {"#0", 48, 66, 24, 16}}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, as some use a smaller root and the setting stays in the context.
        ov_lay_set_layout_dimensions(c.dims);
        ov_lay_render_command_array_t cmds = run(c.build);
        EXPECT_TRUE(g_errors.empty());
        // Cleared so that one case's errors don't fail the cases after it.
        g_errors.clear();
        for (const Rect& r : c.expect) {
            SCOPED_TRACE(r.id);
            ov_lay_box_t b = find_box(ctx, r.id);
            EXPECT_FLOAT_EQ(b.x, r.x);
            EXPECT_FLOAT_EQ(b.y, r.y);
            EXPECT_FLOAT_EQ(b.width, r.w);
            EXPECT_FLOAT_EQ(b.height, r.h);
        }
        if (!c.commands.empty()) {
            std::vector<uint32_t> types;
            for (int32_t i = 0; i < cmds.length; ++i) types.push_back(cmds.items[i].type);
            EXPECT_EQ(types, c.commands);
        }
        // Without expected lines the text checks are skipped; boxes and command types have been
        // compared by now.
        if (c.lines.empty()) continue;
        std::vector<std::string> lines;
        for (int32_t i = 0; i < cmds.length; ++i)
            if (cmds.items[i].type == OV_LAY_CMD_TEXT)
                lines.emplace_back(cmds.items[i].data.text.chars, cmds.items[i].data.text.length);
        EXPECT_EQ(lines, c.lines);
        size_t n = 0;
        // The loop condition also ends it at once when no line boxes are given.
        for (int32_t i = 0; i < cmds.length && !c.line_boxes.empty(); ++i) {
            if (cmds.items[i].type != OV_LAY_CMD_TEXT) continue;
            // Stops before reading past the expected boxes if more lines come out than listed.
            ASSERT_LT(n, c.line_boxes.size());
            const ov_lay_box_t& want = c.line_boxes[n++];
            EXPECT_FLOAT_EQ(cmds.items[i].box.x, want.x);
            EXPECT_FLOAT_EQ(cmds.items[i].box.y, want.y);
            EXPECT_FLOAT_EQ(cmds.items[i].box.width, want.width);
            EXPECT_FLOAT_EQ(cmds.items[i].box.height, want.height);
        }
    }
}

// "ab cd" breaks into two lines at width 24. The scissor must come before the background, so that
// the background is clipped as well.
TEST_F(Layout, TextCommandsTakeTheLineHeightAndClipsStartBeforeTheirBackground) {
    g_glyph_w = 8.0f;
    g_glyph_h = 16.0f;
    ov_lay_render_command_array_t cmds = run([] {
        ov_lay_element_decl_t c = box("clip", FIXED(24), FIT);
        c.clip.vertical = 1;
        c.background_color = {1, 1, 1, 255};
        node(c, [] { text("ab cd", OV_LAY_WRAP_WORDS, 0, 20); });
    });
    std::vector<uint32_t> types;
    std::vector<float> ys, hs;
    for (int32_t i = 0; i < cmds.length; ++i) {
        types.push_back(cmds.items[i].type);
        if (cmds.items[i].type != OV_LAY_CMD_TEXT) continue;
        ys.push_back(cmds.items[i].box.y);
        hs.push_back(cmds.items[i].box.height);
    }
    EXPECT_EQ(types, (std::vector<uint32_t>{OV_LAY_CMD_SCISSOR_START, OV_LAY_CMD_RECTANGLE, OV_LAY_CMD_TEXT,
                                            OV_LAY_CMD_TEXT, OV_LAY_CMD_SCISSOR_END}));
    EXPECT_EQ(ys, (std::vector<float>{2, 22}));  // lines of 20 centre the 16-high font
    EXPECT_EQ(hs, (std::vector<float>{20, 20}));
}

TEST_F(Layout, AClippedElementStartsItsScissorBeforeItsOwnCommands) {
    static int image, custom;
    ov_lay_render_command_array_t cmds = run([] {
        ov_lay_element_decl_t i = box("img", FIXED(20), FIXED(20));
        // Clipping on one axis is enough to get a scissor pair; the second element uses the other
        // axis.
        i.clip.vertical = 1;
        i.image_data = &image;
        // The border follows the image and is still inside the scissor.
        i.border = {{1, 2, 3, 255}, {1, 1, 1, 1, 0}};
        node(i);
        ov_lay_element_decl_t c = box("custom", FIXED(20), FIXED(20));
        c.clip.horizontal = 1;
        c.custom_data = &custom;
        node(c);
    });
    std::vector<uint32_t> types;
    for (int32_t i = 0; i < cmds.length; ++i) types.push_back(cmds.items[i].type);
    EXPECT_EQ(types, (std::vector<uint32_t>{OV_LAY_CMD_SCISSOR_START, OV_LAY_CMD_IMAGE, OV_LAY_CMD_BORDER,
                                            OV_LAY_CMD_SCISSOR_END, OV_LAY_CMD_SCISSOR_START, OV_LAY_CMD_CUSTOM,
                                            OV_LAY_CMD_SCISSOR_END}));
}

// Measured words are cached between frames, so an unchanged frame must do its wrapping without
// calling the measure function.
TEST_F(Layout, SteadyFramesMeasureNothingAgain) {
    auto build = [] {
        ov_lay_element_decl_t r = box("row", FIXED(100), FIT);
        node(r, [] {
            text("aaaa bbbb cc");  // wraps
            // Takes in newlines and letter spacing, so the cache is tested on more than plain
            // wrapping.
            text("one\ntwo", OV_LAY_WRAP_NONE, 2);
        });
    };
    run(build);
    EXPECT_GT(g_measure_calls, 0);
    // Counting starts again here, leaving out the first frame's calls.
    g_measure_calls = 0;
    run(build);
    EXPECT_EQ(g_measure_calls, 0);
    // Another style is another text.
    run([] { text("aaaa bbbb cc", OV_LAY_WRAP_WORDS, 1); });
    EXPECT_GT(g_measure_calls, 0);
}

TEST_F(Layout, MoreTextsThanTheCacheHoldsStillWrap) {
    // 256 elements hold 512 cached words: these 100 texts of 7 words overflow it.
    static char texts[100][32];
    // The column becomes 100 x 20 = 2000 high, so the root is made taller than that.
    ov_lay_set_layout_dimensions({800, 5000});
    run([] {
        node(box("col", FIXED(80), FIT, OV_LAY_TOP_TO_BOTTOM), [] {
            for (int i = 0; i < 100; ++i) {
                // The number makes each text different, so none can reuse another's cache entry. A
                // buffer per text keeps the characters in place until the layout ends.
                snprintf(texts[i], sizeof texts[i], "%03d a b c d e f", i);
                text(texts[i]);
            }
        });
    });
    EXPECT_TRUE(g_errors.empty());
    // Each wraps to "nnn a b" and "c d e f", ten high each.
    EXPECT_FLOAT_EQ(ov_lay_get_element_data(ov_lay_get_element_id(str("col")).id).box.height, 100 * 20.0f);
    // The next frames push out what the full frame measured and keep what they use.
    auto small = [] {
        // At width 50, "ee ff" is 30 + 20 and just fits on one line. In the other text "aa " and
        // "bb " need 60, and so do "bb " and "cc ", which gives three lines.
        node(box("col", FIXED(50), FIT, OV_LAY_TOP_TO_BOTTOM), [] {
            text("ee ff");
            text("aa bb cc dd");
        });
    };
    for (int frame = 0; frame < 3; ++frame) {
        g_measure_calls = 0;
        run(small);
        // Frame 0 follows the overfull layout and may have to measure; from then on both texts
        // must come from the cache.
        if (frame > 0) {
            EXPECT_EQ(g_measure_calls, 0);
        }
        EXPECT_FLOAT_EQ(find_box(ctx, "#0").height, 10.0f);
        EXPECT_FLOAT_EQ(find_box(ctx, "#1").height, 30.0f);  // "aa", "bb", "cc dd"
    }
    // After an explicit reset the same frame has to measure again.
    ov_lay_reset_text_cache(ctx);
    run(small);
    EXPECT_GT(g_measure_calls, 0);
}

// Only asks for the size and creates no context. The bound comes to roughly 854 bytes per element.
TEST_F(Layout, MemoryAt8192Elements) {
    ov_lay_set_max_element_count(8192);
    EXPECT_LE(ov_lay_min_memory_size(), 7000000u);
    // The limit is global and not part of the context, so it is put back.
    ov_lay_set_max_element_count(256);
}

}  // namespace
