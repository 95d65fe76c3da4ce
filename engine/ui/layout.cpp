/*
 * Lays out a tree of boxes and text that is declared afresh each frame and turns it into a flat
 * list of render commands. Between ov_lay_begin_layout and ov_lay_end_layout, calls append
 * elements to one array in which a parent precedes its children; the end call then sizes widths,
 * wraps text, sizes heights, places everything and emits the roots in z order. An id table and a
 * cache of measured words outlive the frame, so boxes can be queried while the next tree is being
 * declared. All this state sits in one arena-held context, which must be made current before the
 * declaration calls.
 */
#include "engine/ui/layout.h"

#include <cmath>
#include <cstring>

// Room per element of capacity: wrapped text lines, cached measured words, and
// render commands (one each and a quarter more for extra lines, borders and scissors).
enum { LAY_LINES_PER_ELEMENT = 2, LAY_WORDS_PER_ELEMENT = 2, LAY_DEFAULT_MAX_ELEMENTS = 8192 };
// Integer arithmetic: for 8192 elements this gives 8192 + 2048 = 10240 commands. The memory
// estimate and ov_lay_initialize both take the figure from here, so they cannot drift apart.
static size_t lay_command_capacity(int32_t n) { return (size_t)n + (size_t)n / 4; }

// Stands for "no maximum" while staying a finite float, so the passes can compare and subtract it
// like any other bound. The grow and shrink loops also use it, and its negative, as their starting
// extremes.
static const float k_unbounded = 3.0e38f;
// Hashed like a declared name, so the root can be looked up by id. Its length is taken with sizeof
// less one to leave out the terminator.
static const char k_root_name[] = "OvLayRootContainer";
static const char k_band_saturated[] =
    "A floating zIndex plus its enclosing band saturated int16 \xE2\x80\x94 declare a smaller zIndex.";
static const char k_no_debug_view[] = "Clay debug view requires OV_UI_CLAY_DEBUG_VIEW=ON";
static const char k_parent_missing[] =
    "A floating element was declared with a parentId, but no element with that ID was declared earlier this frame.";

// What the layout passes read of a declaration, kept with the element (with
// its direction, alignment and clip axes) so the passes never touch the much
// larger declarations.
struct lay_params_t {
    // Fractions, not hundredths: lay_configure brings percent sizes into 0 to 1 before they are
    // copied here.
    float percent[2];
    float aspect;       // width / height, 0 none
    // Axis a owns entries 2a and 2a + 1, which lets lay_pad and lay_pad_start serve both axes with
    // the same arithmetic.
    uint16_t pad[4];    // left, right, top, bottom
    uint16_t child_gap;
    uint8_t sizing[2];  // sizing types
};

// One element of the current layout, named by its index. Indices follow the order of opening, so a
// parent has a lower index than its children, and a floating element a higher one than what it is
// attached to. The passes rely on this: forward loops find parents finished, backward loops find
// children finished.
struct lay_element_t {
    uint32_t id;
    // -1 when the element has no item, because its id was a duplicate or the table was full. It is
    // left standing after the layout so that lay_new_element can read it as the next frame's hint.
    int32_t slot;  // item in the id table
    const ov_lay_text_config_t* text_config;
    ov_lay_string_t text;
    int32_t parent;  // open parent (layout parent, or the element a floating one was declared in)
    // Links between layout children in declaration order, -1 at the ends. A floating element is in
    // none of these lists, although its parent field is set.
    int32_t first_child, last_child, next_sibling;
    int32_t child_count;    // layout children
    // Counts floating children too, unlike child_count. It supplies the ordinal for automatic ids,
    // while child_count decides how many gaps are added.
    int32_t opened_children;
    // Index 0 is the horizontal axis and 1 the vertical one, here and in the other two-entry
    // arrays.
    float size[2], min_size[2], pos[2];
    float lim_min[2], lim_max[2];  // sizing bounds; an aspect ratio later caps the height
    float text_unwrapped, text_line_height, text_space_width;
    float text_natural_height;  // the font's own line height, as measured
    int32_t text_item;  // measured-text cache item of this frame, -1 when measured live
    // The element's run in the context's line array. It is contiguous because one text is wrapped
    // completely before the next one begins.
    int32_t line_start, line_count;
    // The first is the id of the element clipping this one, 0 for none; the second is what its
    // children inherit: its own id when it clips, otherwise the same value as the first.
    uint32_t clip_id, child_clip_id;
    int32_t attach_parent;  // floating roots: the element they are placed against
    lay_params_t p;
    uint8_t direction, align_x, align_y;
    uint8_t clip[2];  // horizontal, vertical
    uint8_t config_bits;
    uint8_t text_newlines : 1;
    // Set once registration has been tried, even if it failed, so a duplicate id is reported a
    // single time and not on each later request for the id.
    uint8_t registered : 1;
    uint8_t configured : 1;
    uint8_t is_root : 1;
    // The id-table item of the element declared at this index last frame: a
    // steady tree finds its items here without a bucket lookup.
    int32_t slot_hint;
};

// A bucket of the id table names its first item and that item's id, so most
// lookups are answered without reading the item.
struct lay_bucket_t {
    int32_t head;
    uint32_t head_id;
};

// What is remembered of an id across frames. Until the position pass reaches the element again,
// the box and clip data are those of an earlier layout, which is what queries made during
// declaration see.
struct lay_item_t {
    uint32_t id;
    int32_t element_index;
    // Next item in the same bucket while in use, next free item otherwise. Code that moves an item
    // between the two lists has to read this link before overwriting it.
    int32_t next;
    // The layout that last declared the id. The table also holds items from the previous layout,
    // so finding an id does not prove that it was declared in this one.
    uint32_t generation;
    ov_lay_box_t box;
    // Clip data of the last finished layout, kept so scroll sizes can be read
    // while the next frame is being declared.
    ov_lay_dimensions_t container, content;
    ov_lay_clip_t clip;
    uint8_t has_clip;
    uint8_t used;
};

struct lay_line_t {
    int32_t start;  // in its element's text
    int32_t length;
    float width;
};

// A measured word: a word followed by a space carries the space; length 0 is a newline.
struct lay_word_t {
    // An offset and not a pointer, so the measurement also serves an equal string stored at
    // another address in a later frame.
    int32_t start;
    int32_t length;
    float width;
};

// Measurements of one text in one style, kept while the text is laid out every frame.
struct lay_text_item_t {
    uint64_t key;
    int32_t length;
    int32_t word_start, word_count;
    int32_t next;
    uint32_t used;  // generation of the last layout that asked for it
    float unwrapped, height, min_width, space_width;
    uint8_t newlines;
};

// Sits at the start of its arena with its arrays behind it, all of fixed size. Nothing is
// reallocated, so element pointers stay good while further elements are opened.
struct ov_lay_context_t {
    int32_t max_elements;
    ov_lay_error_handler_t errors;
    ov_lay_dimensions_t layout;
    ov_lay_vector2_t pointer;
    uint8_t pointer_state;
    uint8_t culling;
    uint8_t in_layout;
    // Set when elements, lines or commands run out. It keeps the shortage from being reported
    // repeatedly, and after an element shortage makes further opens go to skip_depth. The next
    // ov_lay_begin_layout clears it.
    uint8_t overflowed;
    uint8_t text_cache_squeezed;  // this frame already made room in the measured-text cache
    // Number of refused opens whose close has not arrived yet. While it is above 0, configure
    // calls and texts are ignored and a close just lowers it.
    int32_t skip_depth;
    uint32_t generation;

    lay_element_t* elements;
    // Declarations apart from the elements: written when an element is
    // configured (never for text elements), read when it draws. Each holds the
    // id string too.
    ov_lay_element_decl_t* decls;
    int32_t element_count;
    ov_lay_text_config_t* text_configs;
    int32_t text_config_count;
    // Indices of the open elements, the layout root at the bottom. After declaration ends,
    // lay_sort_roots borrows the memory.
    int32_t* open_stack;
    int32_t open_count;
    // Resolved z of the floating elements now open, innermost last. A nested floating element adds
    // its own z to the top entry.
    int32_t* band_stack;
    int32_t band_count;
    ov_lay_tree_root_t* roots;
    int32_t root_count;
    int32_t* root_order;
    lay_item_t* items;
    lay_bucket_t* buckets;
    uint64_t* declared;  // one bit per item: declared in the layout being built
    int32_t item_capacity;
    int32_t free_item;
    // Items in use, and items declared in this and in the last layout: when all
    // items in use were declared last time, there is nothing to purge.
    int32_t live_items, declared_now, declared_last;
    int32_t aspect_count;  // elements declared with an aspect ratio this layout
    lay_line_t* lines;
    int32_t line_count;
    int32_t line_capacity;
    ov_lay_render_command_t* commands;
    int32_t command_count;
    int32_t command_capacity;
    int32_t last_element;
    lay_text_item_t* text_items;
    int32_t* text_buckets;
    int32_t text_item_count;
    lay_word_t* words;
    int32_t word_count;
    int32_t word_capacity;
};

// Settings shared by all contexts. max_elements and culling_default are copied when a context is
// initialised, whereas the measure function is read from here at each measurement.
static struct {
    ov_lay_context_t* current;
    int32_t max_elements;
    ov_lay_measure_fn measure;
    void* measure_user;
    uint8_t culling_default;
} s_lay = {nullptr, LAY_DEFAULT_MAX_ELEMENTS, nullptr, nullptr, 1};

// ---------------------------------------------------------------------------
// Errors, hashing, memory

static void lay_error(ov_lay_context_t* ctx, int32_t type, const char* text) {
    // Without a context or a handler the message is dropped, so callers may pass s_lay.current
    // unchecked.
    if (!ctx || !ctx->errors.fn) return;
    ov_lay_error_t e;
    e.type = type;
    e.text.chars = text;
    e.text.length = text ? (int32_t)strlen(text) : 0;
    e.user_data = ctx->errors.user_data;
    ctx->errors.fn(e);
}

void ov_lay_report_error(ov_lay_context_t* ctx, int32_t type, const char* text) { lay_error(ctx, type, text); }

// Spreads each input bit over the whole word. Every step can be undone, so different inputs give
// different outputs, and 0 comes out as 0 and from no other input. That is why the id functions
// replace a final 0 by 1.
static uint32_t lay_mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// Hashes the bytes one by one, starting from the seed, then mixes. With offset 0 the id equals
// base_id; any other offset is mixed in to give sibling ids that share one base_id. Neither result
// is ever 0, since 0 means "no id". The returned string_id keeps the caller's pointer, so the
// characters are not copied.
ov_lay_element_id_t ov_lay_hash_string(ov_lay_string_t key, uint32_t offset, uint32_t seed) {
    uint32_t h = 0x811C9DC5u ^ seed;
    for (int32_t i = 0; i < key.length; ++i) {
        h ^= (uint8_t)key.chars[i];
        h *= 0x01000193u;
    }
    uint32_t base = lay_mix(h);
    uint32_t id = offset ? lay_mix(h ^ (offset * 0x9E3779B1u)) : base;
    if (base == 0) base = 1;
    if (id == 0) id = 1;
    ov_lay_element_id_t out;
    out.id = id;
    out.offset = offset;
    out.base_id = base;
    out.string_id = key;
    return out;
}

ov_lay_element_id_t ov_lay_get_element_id(ov_lay_string_t id) { return ov_lay_hash_string(id, 0, 0); }

// Derived from the parent's id and the child's ordinal, so an unnamed element keeps its id across
// frames while it stays, say, the third one opened under the same parent. Opening another sibling
// before it shifts its id and those of the unnamed siblings after it.
static uint32_t lay_auto_id(uint32_t parent_id, int32_t child_index) {
    uint32_t id = lay_mix(parent_id * 0x9E3779B1u + (uint32_t)child_index * 0x85EBCA77u + 0x27D4EB2Fu);
    return id ? id : 1;
}

// Rounds up to a multiple of 64: 1 gives 64, 64 stays 64, 65 gives 128.
static size_t lay_align(size_t v) { return (v + 63u) & ~(size_t)63u; }

// One bit for each of the 2n id-table items, rounded up to whole words: 8192 elements need 16384
// bits, which is 256 words.
static size_t lay_declared_words(int32_t n) { return ((size_t)n * 2 + 63) / 64; }

// Must list the same arrays, with the same sizes, as the lay_take calls in ov_lay_initialize.
// lay_take does not check the capacity, so an array added there and not here would run past the
// end of the arena.
static size_t lay_memory_for(int32_t n) {
    size_t total = lay_align(sizeof(ov_lay_context_t));
    total += lay_align(sizeof(lay_element_t) * (size_t)n);
    total += lay_align(sizeof(ov_lay_element_decl_t) * (size_t)n);
    total += lay_align(sizeof(ov_lay_text_config_t) * (size_t)n);
    total += lay_align(sizeof(int32_t) * (size_t)n) * 2;  // open and band stacks
    total += lay_align(sizeof(ov_lay_tree_root_t) * (size_t)n);
    total += lay_align(sizeof(int32_t) * (size_t)n);  // root order
    total += lay_align(sizeof(lay_item_t) * (size_t)n * 2);
    total += lay_align(sizeof(lay_bucket_t) * (size_t)n * 2);
    total += lay_align(sizeof(uint64_t) * lay_declared_words(n));
    total += lay_align(sizeof(lay_line_t) * (size_t)n * LAY_LINES_PER_ELEMENT);
    total += lay_align(sizeof(ov_lay_render_command_t) * lay_command_capacity(n));
    total += lay_align(sizeof(lay_text_item_t) * (size_t)n);
    total += lay_align(sizeof(int32_t) * (size_t)n);
    total += lay_align(sizeof(lay_word_t) * (size_t)n * LAY_WORDS_PER_ELEMENT);
    // Blocks are padded to 64 bytes, so only the first can lose room to alignment, at most 63
    // bytes when the caller's memory starts off a boundary.
    return total + 64;  // start alignment
}

// Depends on the maximum element count at the time of the call. Set that count first, then ask for
// the size, then initialise; raising it in between makes ov_lay_initialize refuse the arena.
uint32_t ov_lay_min_memory_size(void) { return (uint32_t)lay_memory_for(s_lay.max_elements); }

ov_lay_arena_t ov_lay_create_arena(size_t capacity, void* memory) {
    ov_lay_arena_t a;
    a.next = 0;
    a.capacity = capacity;
    a.memory = (uint8_t*)memory;
    return a;
}

// Aligns the address itself, not the offset, because the caller's memory may start anywhere. If it
// starts 16 past a boundary, the first block lies at offset 48; after a 100-byte request the next
// offset is 48 + 128 = 176, again on a boundary.
static void* lay_take(ov_lay_arena_t* a, size_t bytes) {
    uintptr_t base = (uintptr_t)a->memory;
    uintptr_t at = (base + a->next + 63u) & ~(uintptr_t)63u;
    a->next = at - base + lay_align(bytes);
    return (void*)at;
}

// Builds a context inside the arena without making it current; the caller does that with
// ov_lay_set_current_context. The caller's memory must outlive the context. An arena that is null
// or too small is reported through the given handler, and null is returned.
ov_lay_context_t* ov_lay_initialize(ov_lay_arena_t arena, ov_lay_dimensions_t layout, ov_lay_error_handler_t errors) {
    int32_t n = s_lay.max_elements;
    if (!arena.memory || arena.capacity < lay_memory_for(n)) {
        // Exists only to carry the error handler into lay_error, as there is no room for a real
        // context.
        ov_lay_context_t tmp;
        memset(&tmp, 0, sizeof(tmp));
        tmp.errors = errors;
        lay_error(&tmp, OV_LAY_ERROR_ARENA_CAPACITY, "Layout arena is smaller than the minimum memory size.");
        return nullptr;
    }
    ov_lay_context_t* ctx = (ov_lay_context_t*)lay_take(&arena, sizeof(ov_lay_context_t));
    // Clears the context record alone. The arrays behind it are set up one by one below, and some,
    // such as the declarations, stay unset until an element writes its entry.
    memset(ctx, 0, sizeof(*ctx));
    ctx->max_elements = n;
    ctx->errors = errors;
    ctx->layout = layout;
    ctx->culling = s_lay.culling_default;
    ctx->elements = (lay_element_t*)lay_take(&arena, sizeof(lay_element_t) * (size_t)n);
    for (int32_t i = 0; i < n; ++i) ctx->elements[i].slot = -1;  // no hints for the first frame
    ctx->decls = (ov_lay_element_decl_t*)lay_take(&arena, sizeof(ov_lay_element_decl_t) * (size_t)n);
    ctx->text_configs = (ov_lay_text_config_t*)lay_take(&arena, sizeof(ov_lay_text_config_t) * (size_t)n);
    ctx->open_stack = (int32_t*)lay_take(&arena, sizeof(int32_t) * (size_t)n);
    ctx->band_stack = (int32_t*)lay_take(&arena, sizeof(int32_t) * (size_t)n);
    ctx->roots = (ov_lay_tree_root_t*)lay_take(&arena, sizeof(ov_lay_tree_root_t) * (size_t)n);
    ctx->root_order = (int32_t*)lay_take(&arena, sizeof(int32_t) * (size_t)n);
    ctx->item_capacity = n * 2;
    ctx->items = (lay_item_t*)lay_take(&arena, sizeof(lay_item_t) * (size_t)n * 2);
    ctx->buckets = (lay_bucket_t*)lay_take(&arena, sizeof(lay_bucket_t) * (size_t)n * 2);
    ctx->declared = (uint64_t*)lay_take(&arena, sizeof(uint64_t) * lay_declared_words(n));
    memset(ctx->declared, 0, sizeof(uint64_t) * lay_declared_words(n));
    ctx->line_capacity = n * LAY_LINES_PER_ELEMENT;
    ctx->lines = (lay_line_t*)lay_take(&arena, sizeof(lay_line_t) * (size_t)ctx->line_capacity);
    ctx->command_capacity = (int32_t)lay_command_capacity(n);
    ctx->commands =
        (ov_lay_render_command_t*)lay_take(&arena, sizeof(ov_lay_render_command_t) * (size_t)ctx->command_capacity);
    ctx->text_items = (lay_text_item_t*)lay_take(&arena, sizeof(lay_text_item_t) * (size_t)n);
    ctx->text_buckets = (int32_t*)lay_take(&arena, sizeof(int32_t) * (size_t)n);
    ctx->word_capacity = n * LAY_WORDS_PER_ELEMENT;
    ctx->words = (lay_word_t*)lay_take(&arena, sizeof(lay_word_t) * (size_t)ctx->word_capacity);
    for (int32_t i = 0; i < n; ++i) ctx->text_buckets[i] = -1;
    memset(ctx->items, 0, sizeof(lay_item_t) * (size_t)n * 2);
    // Empties the buckets and strings all items into the free list in index order, the last one
    // ending it with -1.
    for (int32_t i = 0; i < ctx->item_capacity; ++i) {
        ctx->buckets[i] = {-1, 0};
        ctx->items[i].next = i + 1 < ctx->item_capacity ? i + 1 : -1;
    }
    ctx->free_item = 0;
    ctx->last_element = -1;
    return ctx;
}

ov_lay_context_t* ov_lay_get_current_context(void) { return s_lay.current; }
void ov_lay_set_current_context(ov_lay_context_t* ctx) { s_lay.current = ctx; }
int32_t ov_lay_get_max_element_count(void) { return s_lay.max_elements; }
// Affects contexts initialised afterwards; an existing one keeps the count its arrays were sized
// for. Counts below 1 become 1.
void ov_lay_set_max_element_count(int32_t count) { s_lay.max_elements = count > 0 ? count : 1; }

void ov_lay_set_measure_text(ov_lay_measure_fn fn, void* user) {
    s_lay.measure = fn;
    s_lay.measure_user = user;
}

// With a current context the switch applies to that context alone. Without one it becomes the
// default for contexts initialised later.
void ov_lay_set_culling(uint8_t enabled) {
    if (s_lay.current)
        s_lay.current->culling = enabled ? 1 : 0;
    else
        s_lay.culling_default = enabled ? 1 : 0;
}

void ov_lay_set_debug_mode(uint8_t enabled) {
    if (enabled) lay_error(s_lay.current, OV_LAY_ERROR_INTERNAL, k_no_debug_view);
}

uint8_t ov_lay_is_debug_mode(void) { return 0; }

// ---------------------------------------------------------------------------
// Element-id table: chained buckets over 2 x max_elements items. An item keeps
// its index for as long as its id is declared every frame, so the UI layer can
// index per-item arrays with it across frames.

// Bucket of an id: a multiplicative hash scaled to the table, no division.
static uint32_t lay_bucket(const ov_lay_context_t* ctx, uint32_t id) {
    // Taking the top half of the 64-bit product maps the hash evenly onto 0 to item_capacity - 1.
    // A hash of 0x80000000 with 16384 buckets lands in bucket 8192, half way along.
    return (uint32_t)(((uint64_t)(id * 0x9E3779B1u) * (uint32_t)ctx->item_capacity) >> 32);
}

// Accepts a null context and id 0, answering -1, so the queries below can pass the current context
// straight in. A hit may be an item left from the previous layout; compare its generation with the
// context's when that matters.
static int32_t lay_find_item(const ov_lay_context_t* ctx, uint32_t id) {
    if (!ctx || id == 0) return -1;
    const lay_bucket_t* b = &ctx->buckets[lay_bucket(ctx, id)];
    if (b->head < 0) return -1;
    if (b->head_id == id) return b->head;
    int32_t at = ctx->items[b->head].next;
    while (at >= 0) {
        if (ctx->items[at].id == id) return at;
        at = ctx->items[at].next;
    }
    return -1;
}

static bool lay_is_declared(const ov_lay_context_t* ctx, int32_t item) {
    // Item 70, for example, is bit 6 of word 1.
    return (ctx->declared[item >> 6] >> (item & 63)) & 1u;
}

static void lay_set_declared(ov_lay_context_t* ctx, int32_t item, bool on) {
    uint64_t bit = 1ull << (item & 63);
    if (on)
        ctx->declared[item >> 6] |= bit;
    else
        ctx->declared[item >> 6] &= ~bit;
}

// To be called after a bucket's first item has been unlinked: a stale head_id would make
// lay_find_item return the wrong item without looking at it.
static void lay_refresh_head(ov_lay_context_t* ctx, lay_bucket_t* b) {
    b->head_id = b->head >= 0 ? ctx->items[b->head].id : 0;
}

// Frees the items not declared in the previous layout.
static void lay_purge_items(ov_lay_context_t* ctx) {
    for (int32_t b = 0; b < ctx->item_capacity; ++b) {
        // Runs after the generation has been raised. In generation 10 an item last declared in 9
        // stays and one from 8 is freed.
        if (ctx->buckets[b].head < 0) continue;
        // Points at whichever field names the current item, the bucket's head or the previous
        // item's next, so both are unlinked the same way. After a removal it stays put, because
        // that field already names the following item.
        int32_t* link = &ctx->buckets[b].head;
        while (*link >= 0) {
            lay_item_t* it = &ctx->items[*link];
            if (it->generation + 1 < ctx->generation) {
                ctx->live_items--;
                int32_t freed = *link;
                *link = it->next;
                it->used = 0;
                it->id = 0;
                it->next = ctx->free_item;
                ctx->free_item = freed;
            } else {
                link = &it->next;
            }
        }
        lay_refresh_head(ctx, &ctx->buckets[b]);
    }
}

// Gives the element its id-table item, reusing the one its id had before. On failure the element
// is still laid out and drawn, but has slot -1 and its box is not stored.
static bool lay_register(ov_lay_context_t* ctx, int32_t element) {
    lay_element_t* e = &ctx->elements[element];
    // The item is written below anyway, so checking the hint costs no extra miss.
    int32_t h = e->slot_hint;
    // The hint is believed only if that item still carries this id. A freed item has id 0, which
    // no registered element has, so it cannot match by accident.
    int32_t at = h >= 0 && h < ctx->item_capacity && ctx->items[h].id == e->id ? h : lay_find_item(ctx, e->id);
    if (at >= 0) {
        // The first element with the id keeps the item; the later one goes without.
        if (lay_is_declared(ctx, at)) {
            lay_error(ctx, OV_LAY_ERROR_DUPLICATE_ID,
                      "An element with this ID was already declared during this frame.");
            e->slot = -1;
            return false;
        }
        // The stored box and clip data are left alone, so a query between this declaration and the
        // end of the layout still reads the previous placement.
        lay_item_t* it = &ctx->items[at];
        it->generation = ctx->generation;
        it->element_index = element;
        lay_set_declared(ctx, at, true);
        e->slot = at;
        ctx->declared_now++;
        return true;
    }
    if (ctx->free_item < 0) {
        lay_error(ctx, OV_LAY_ERROR_ELEMENTS_CAPACITY, "The element id table is full.");
        e->slot = -1;
        return false;
    }
    at = ctx->free_item;
    lay_item_t* it = &ctx->items[at];
    // The free list has to advance before the item's link is reused for its bucket chain below.
    ctx->free_item = it->next;
    it->id = e->id;
    it->element_index = element;
    it->generation = ctx->generation;
    // A new id has no earlier placement, so queries find it with an empty box until the position
    // pass has run.
    it->box = {0, 0, 0, 0};
    it->has_clip = 0;
    it->used = 1;
    ctx->live_items++;
    ctx->declared_now++;
    lay_bucket_t* b = &ctx->buckets[lay_bucket(ctx, e->id)];
    it->next = b->head;
    b->head = at;
    b->head_id = e->id;
    lay_set_declared(ctx, at, true);
    e->slot = at;
    return true;
}

// ---------------------------------------------------------------------------
// Declaration

void ov_lay_set_layout_dimensions(ov_lay_dimensions_t dims) {
    // Call it before ov_lay_begin_layout, which copies the size into the root element. Culling
    // reads the stored size later, at the end of the layout.
    if (s_lay.current) s_lay.current->layout = dims;
}

// Each call advances the press state by one step, so it belongs once in a frame. With down given
// as 1, 1, 0, 0 from a released pointer, the states are pressed this frame, pressed, released this
// frame, released.
void ov_lay_set_pointer_state(ov_lay_vector2_t position, uint8_t down) {
    ov_lay_context_t* ctx = s_lay.current;
    if (!ctx) return;
    ctx->pointer = position;
    uint8_t was_down =
        ctx->pointer_state == OV_LAY_POINTER_PRESSED_THIS_FRAME || ctx->pointer_state == OV_LAY_POINTER_PRESSED;
    if (down)
        ctx->pointer_state = was_down ? OV_LAY_POINTER_PRESSED : OV_LAY_POINTER_PRESSED_THIS_FRAME;
    else
        ctx->pointer_state = was_down ? OV_LAY_POINTER_RELEASED_THIS_FRAME : OV_LAY_POINTER_RELEASED;
}

void ov_lay_update_scroll_containers(uint8_t drag_scrolling, ov_lay_vector2_t delta, float dt) {
    // Scrolling is driven by the UI layer's own scroll containers; the engine
    // only applies the child offsets they declare.
    (void)drag_scrolling;
    (void)delta;
    (void)dt;
}

// Takes the next array entry and resets it. The parent is read from the top of the open stack, so
// this has to run before the new index is pushed. Returns null when the array is full.
static lay_element_t* lay_new_element(ov_lay_context_t* ctx, int32_t* out_index) {
    if (ctx->element_count >= ctx->max_elements) {
        if (!ctx->overflowed)
            lay_error(ctx, OV_LAY_ERROR_ELEMENTS_CAPACITY,
                      "The layout ran out of elements; raise the maximum element count.");
        ctx->overflowed = 1;
        return nullptr;
    }
    // Copied from a blank rather than cleared: a plain copy of this size is a
    // few vector moves, where a clear became a slow string instruction.
    static const lay_element_t k_blank = [] {
        lay_element_t b;
        memset(&b, 0, sizeof(b));
        b.slot = -1;
        b.first_child = b.last_child = b.next_sibling = -1;
        b.attach_parent = -1;
        b.line_start = -1;
        b.text_item = -1;
        return b;
    }();
    int32_t i = ctx->element_count++;
    lay_element_t* e = &ctx->elements[i];
    // The entry still holds what last frame's element at this index left behind. Its slot must be
    // read before the blank is copied over it.
    int32_t hint = e->slot;
    *e = k_blank;
    e->slot_hint = hint;
    e->parent = ctx->open_count > 0 ? ctx->open_stack[ctx->open_count - 1] : -1;
    *out_index = i;
    ctx->last_element = i;
    return e;
}

// Withdraws an automatic id that was registered before the declaration supplied a name. Clearing
// `registered` lets lay_ensure_id register the element again under its new id.
static void lay_unregister(ov_lay_context_t* ctx, int32_t index) {
    lay_element_t* e = &ctx->elements[index];
    if (e->slot < 0) return;
    lay_bucket_t* b = &ctx->buckets[lay_bucket(ctx, e->id)];
    int32_t* link = &b->head;
    while (*link >= 0 && *link != e->slot) link = &ctx->items[*link].next;
    if (*link == e->slot) {
        lay_item_t* it = &ctx->items[e->slot];
        *link = it->next;
        lay_refresh_head(ctx, b);
        // Both counters go down with the item; ov_lay_begin_layout compares them to decide whether
        // a purge is needed. The declared bit is tested before it is cleared, as the counter
        // depends on it.
        ctx->live_items--;
        if (lay_is_declared(ctx, e->slot)) ctx->declared_now--;
        lay_set_declared(ctx, e->slot, false);
        it->used = 0;
        it->id = 0;
        it->next = ctx->free_item;
        ctx->free_item = e->slot;
    }
    e->slot = -1;
    e->registered = 0;
}

// Settles the element's id at the first moment someone needs it: when a child opens, when its
// declaration arrives, or when a query asks. Later calls return at once.
static void lay_ensure_id(ov_lay_context_t* ctx, int32_t index) {
    lay_element_t* e = &ctx->elements[index];
    if (e->registered) return;
    if (e->id == 0) {
        uint32_t parent_id = e->parent >= 0 ? ctx->elements[e->parent].id : 0;
        // The parent's count already includes this element, so the first child gets ordinal 1.
        int32_t ordinal = e->parent >= 0 ? ctx->elements[e->parent].opened_children : 0;
        e->id = lay_auto_id(parent_id, ordinal);
    }
    e->registered = 1;
    lay_register(ctx, index);
}

// Appends at the end, so children are sized and drawn in the order declared. It is called at
// configuration and not at opening, because until then it is unknown whether the element floats
// and stays out of the list.
static void lay_link_child(ov_lay_context_t* ctx, int32_t parent, int32_t child) {
    if (parent < 0) return;
    lay_element_t* p = &ctx->elements[parent];
    if (p->last_child >= 0)
        ctx->elements[p->last_child].next_sibling = child;
    else
        p->first_child = child;
    p->last_child = child;
    p->child_count++;
}

// Opens an element under the innermost open one and returns its index, or -1 when there is no
// room. The parent's id is settled first, since the child's automatic id is computed from it.
static int32_t lay_open(ov_lay_context_t* ctx) {
    if (ctx->open_count > 0) {
        int32_t parent = ctx->open_stack[ctx->open_count - 1];
        lay_ensure_id(ctx, parent);
    }
    int32_t index = -1;
    lay_element_t* e = lay_new_element(ctx, &index);
    if (!e) return -1;
    if (e->parent >= 0) {
        lay_element_t* p = &ctx->elements[e->parent];
        p->opened_children++;
        // Provisional auto id; replaced when the declaration names one.
        e->id = 0;
        // Inherits the clip of its surroundings for now; lay_configure replaces it for a floating
        // element.
        e->clip_id = p->child_clip_id;
    }
    e->child_clip_id = e->clip_id;
    ctx->open_stack[ctx->open_count++] = index;
    return index;
}

// A refused open is counted so that its close can be matched. If one element fits and two nested
// in it do not, skip_depth rises to 2, the next two closes bring it back to 0, and the third
// closes the element that did fit.
void ov_lay_open_element(void) {
    ov_lay_context_t* ctx = s_lay.current;
    if (!ctx) return;
    if (ctx->overflowed || ctx->open_count >= ctx->max_elements) {
        ctx->skip_depth++;
        return;
    }
    if (lay_open(ctx) < 0) ctx->skip_depth++;
}

// Bounds every sizing but percent is clamped to; a maximum of 0 or less is none.
static void lay_set_limits(lay_element_t* e, const ov_lay_sizing_t& sizing) {
    // A minimum of 50 with a maximum of 0 becomes the range from 50 up to k_unbounded. Percent
    // sizes get the widest range, so a clamp leaves a non-negative one unchanged.
    for (int a = 0; a < 2; ++a) {
        const ov_lay_sizing_axis_t& s = a == 0 ? sizing.width : sizing.height;
        if (s.type == OV_LAY_SIZING_PERCENT) {
            e->lim_min[a] = 0.0f;
            e->lim_max[a] = k_unbounded;
        } else {
            e->lim_min[a] = s.min;
            e->lim_max[a] = s.max > 0.0f ? s.max : k_unbounded;
        }
    }
}

// Has to follow the percentage corrections in lay_configure: the passes read these copies, and
// later changes to the stored declaration do not reach them.
static void lay_take_params(lay_element_t* e, const ov_lay_element_decl_t* d) {
    const ov_lay_layout_t& l = d->layout;
    lay_params_t* p = &e->p;
    p->sizing[0] = l.sizing.width.type;
    p->sizing[1] = l.sizing.height.type;
    p->percent[0] = l.sizing.width.percent;
    p->percent[1] = l.sizing.height.percent;
    p->aspect = d->aspect_ratio;
    p->pad[0] = l.padding.left;
    p->pad[1] = l.padding.right;
    p->pad[2] = l.padding.top;
    p->pad[3] = l.padding.bottom;
    p->child_gap = l.child_gap;
    e->direction = l.direction;
    e->align_x = l.align_x;
    e->align_y = l.align_y;
    e->clip[0] = d->clip.horizontal;
    e->clip[1] = d->clip.vertical;
    lay_set_limits(e, l.sizing);
}

// Stores a declaration and everything derived from it: the id, the config bits, and the element's
// place in the tree or among the roots. The order matters, because the attachment, the root entry
// and the children's clip all use the settled id. A null declaration counts as an all-zero one.
static void lay_configure(ov_lay_context_t* ctx, int32_t index, const ov_lay_element_decl_t* decl) {
    lay_element_t* e = &ctx->elements[index];
    // The first declaration stands. A second pass through here would link the element or add its
    // root twice.
    if (e->configured) {
        lay_error(ctx, OV_LAY_ERROR_INTERNAL, "An element was configured twice.");
        return;
    }
    e->configured = 1;
    // The corrections below are made on this stored copy; the caller's declaration is not touched.
    ov_lay_element_decl_t* d = &ctx->decls[index];
    if (decl)
        *d = *decl;
    else
        memset(d, 0, sizeof(*d));
    for (int a = 0; a < 2; ++a) {
        ov_lay_sizing_axis_t* s = a == 0 ? &d->layout.sizing.width : &d->layout.sizing.height;
        if (s->type == OV_LAY_SIZING_PERCENT && s->percent > 1.0f) {
            lay_error(ctx, OV_LAY_ERROR_PERCENT_OVER_ONE, "A percentage size was above 1.");
            s->percent = 1.0f;
        }
        // Written as "not at least 0" so that NaN is caught along with negative values; 1.5 became
        // 1 with an error above, while -0.2 becomes 0 silently.
        if (s->type == OV_LAY_SIZING_PERCENT && !(s->percent >= 0.0f)) s->percent = 0.0f;
    }
    lay_take_params(e, d);
    // A named id replaces an automatic one. Children opened before this point keep automatic ids
    // derived from the old value.
    if (d->id.id != 0) {
        // An auto id handed out before the declaration arrived gives way to the named one.
        if (e->registered && e->id != d->id.id) lay_unregister(ctx, index);
        e->id = d->id.id;
    }
    lay_ensure_id(ctx, index);

    // Summarises which features the element uses, so the emit functions can pass over plain
    // elements without reading their declarations. User data alone is enough to set the shared
    // bit, even with no colour.
    uint8_t bits = 0;
    if (d->background_color.a > 0 || d->user_data || d->corner_radius.top_left > 0 || d->corner_radius.top_right > 0 ||
        d->corner_radius.bottom_left > 0 || d->corner_radius.bottom_right > 0)
        bits |= OV_LAY_CONFIG_SHARED;
    if (d->aspect_ratio > 0) {
        bits |= OV_LAY_CONFIG_ASPECT;
        ctx->aspect_count++;
    }
    if (d->image_data) bits |= OV_LAY_CONFIG_IMAGE;
    if (d->floating.attach_to != OV_LAY_ATTACH_TO_NONE) bits |= OV_LAY_CONFIG_FLOATING;
    if (d->clip.horizontal || d->clip.vertical) bits |= OV_LAY_CONFIG_CLIP;
    const ov_lay_border_width_t& bw = d->border.width;
    if (bw.left || bw.right || bw.top || bw.bottom || bw.between_children) bits |= OV_LAY_CONFIG_BORDER;
    if (d->custom_data) bits |= OV_LAY_CONFIG_CUSTOM;
    e->config_bits = bits;

    if (bits & OV_LAY_CONFIG_FLOATING) {
        // Attach first, then the band, then the root.
        int32_t attach = -1;
        uint32_t parent_id = 0;
        if (d->floating.attach_to == OV_LAY_ATTACH_TO_PARENT) {
            attach = e->parent >= 0 ? e->parent : 0;
        } else if (d->floating.attach_to == OV_LAY_ATTACH_TO_ELEMENT_WITH_ID) {
            // The target must belong to this layout and come earlier in the array. Both the size
            // and position passes read its final values when they reach this element. An id
            // remembered from the last frame, or the element's own id, is refused and the layout
            // root used instead.
            int32_t it = lay_find_item(ctx, d->floating.parent_id);
            if (it < 0 || ctx->items[it].generation != ctx->generation ||
                ctx->items[it].element_index >= index) {
                lay_error(ctx, OV_LAY_ERROR_FLOATING_PARENT_NOT_FOUND, k_parent_missing);
                attach = 0;
            } else {
                attach = ctx->items[it].element_index;
            }
        } else {
            attach = 0;
        }
        parent_id = ctx->elements[attach].id;
        e->attach_parent = attach;
        int32_t band = ctx->band_count > 0 ? ctx->band_stack[ctx->band_count - 1] : 0;
        // Adds to the enclosing floating element: 5 inside a band of 100 gives 105. A sum such as
        // 32000 + 1000 passes the 16-bit range, so it is held at 32767 and reported.
        int32_t z = band + (int32_t)d->floating.z_index;
        int32_t sat = z < -32768 ? -32768 : (z > 32767 ? 32767 : z);
        if (sat != z) lay_error(ctx, OV_LAY_ERROR_INTERNAL, k_band_saturated);
        if (ctx->band_count >= ctx->max_elements) {
            lay_error(ctx, OV_LAY_ERROR_INTERNAL, "The floating band stack is full.");
        } else {
            // Pushed in saturated form, so nested elements continue from the value really used.
            // ov_lay_close_element takes it off again.
            ctx->band_stack[ctx->band_count++] = sat;
        }
        // A floating element drops the clip inherited when it was opened: it takes the one its
        // target gives to children, or none.
        e->clip_id = d->floating.clip_to == OV_LAY_CLIP_TO_ATTACHED_PARENT ? ctx->elements[attach].child_clip_id : 0;
        e->is_root = 1;
        // Needs no capacity check: an element adds at most one root, and there are as many root
        // entries as elements.
        ov_lay_tree_root_t* r = &ctx->roots[ctx->root_count++];
        r->element_index = index;
        r->parent_id = parent_id;
        r->clip_element_id = e->clip_id;
        r->z_index = (int16_t)sat;
        // Written back so that anyone inspecting the declaration sees the resolved z and not the
        // relative one.
        d->floating.z_index = (int16_t)sat;
    } else {
        lay_link_child(ctx, e->parent, index);
    }
    // Comes last because it needs both the settled id and the clip chosen for floating elements.
    e->child_clip_id = (bits & OV_LAY_CONFIG_CLIP) ? e->id : e->clip_id;
}

void ov_lay_configure_open_element(const ov_lay_element_decl_t* decl) {
    ov_lay_context_t* ctx = s_lay.current;
    if (!ctx || ctx->skip_depth > 0) return;
    // The bottom entry is the layout root, which ov_lay_begin_layout configures itself; callers
    // may neither configure nor close it.
    if (ctx->open_count <= 1) {
        lay_error(ctx, OV_LAY_ERROR_INTERNAL, "No element is open to configure.");
        return;
    }
    lay_configure(ctx, ctx->open_stack[ctx->open_count - 1], decl);
}

void ov_lay_close_element(void) {
    ov_lay_context_t* ctx = s_lay.current;
    if (!ctx) return;
    if (ctx->skip_depth > 0) {
        ctx->skip_depth--;
        return;
    }
    if (ctx->open_count <= 1) {
        lay_error(ctx, OV_LAY_ERROR_INTERNAL, "An element was closed that was never opened.");
        return;
    }
    int32_t index = ctx->open_stack[ctx->open_count - 1];
    lay_element_t* e = &ctx->elements[index];
    // An element closed without a declaration is configured as empty here, which also links it to
    // its parent.
    if (!e->configured) lay_configure(ctx, index, nullptr);
    ctx->open_count--;
    // Undoes the push in lay_configure, so later siblings go back to the enclosing band.
    if ((e->config_bits & OV_LAY_CONFIG_FLOATING) && ctx->band_count > 0) ctx->band_count--;
}

// Copies the configuration and returns a pointer good until the next ov_lay_begin_layout, when the
// entries are reused. When the array is full the last entry is returned as it stands, so that text
// takes the style already stored there.
const ov_lay_text_config_t* ov_lay_store_text_config(ov_lay_text_config_t config) {
    ov_lay_context_t* ctx = s_lay.current;
    if (!ctx) return nullptr;
    if (ctx->text_config_count >= ctx->max_elements) {
        lay_error(ctx, OV_LAY_ERROR_ELEMENTS_CAPACITY, "The layout ran out of text configurations.");
        return &ctx->text_configs[ctx->max_elements - 1];
    }
    ctx->text_configs[ctx->text_config_count] = config;
    return &ctx->text_configs[ctx->text_config_count++];
}

static ov_lay_dimensions_t lay_measure(ov_lay_string_t s, const ov_lay_text_config_t* cfg) {
    // Calls the function without testing it; ov_lay_open_text_element refuses texts while none is
    // set.
    return s_lay.measure(s, cfg, s_lay.measure_user);
}

// Splits a text into words ending at spaces and newlines and measures them. A
// word followed by a space carries the space (the space measured once, on
// demand); a newline is a word of length 0. `word` gets (start, length, width,
// measured size of the word without its space).
template <class F>
static void lay_scan_words(ov_lay_string_t t, const ov_lay_text_config_t* cfg, float* space_w, F&& word) {
    // For "ab cd\n" the callback gets (0, 3) for "ab" with its space, (3, 2) for "cd", and (6, 0)
    // for the newline. Nothing follows at the end, because an empty last word is left out.
    int32_t start = 0;
    for (int32_t i = 0; i <= t.length; ++i) {
        bool end = i == t.length;
        char c = end ? '\0' : t.chars[i];
        if (!end && c != ' ' && c != '\n') continue;
        int32_t len = i - start;
        ov_lay_dimensions_t d = {0.0f, 0.0f};
        if (len > 0) d = lay_measure({len, t.chars + start}, cfg);
        if (end) {
            if (len > 0) word(start, len, d.width, d);
            break;
        }
        if (c == ' ') {
            // A negative width means "not measured yet". A text without spaces keeps it negative,
            // which is harmless because the width is used only where a line ends in a space.
            if (*space_w < 0.0f) *space_w = lay_measure({1, " "}, cfg).width;
            word(start, len + 1, d.width + *space_w, d);
        } else {
            if (len > 0) word(start, len, d.width, d);
            // The start given for a newline is the position after it, which is where the next line
            // begins.
            word(i + 1, 0, 0.0f, ov_lay_dimensions_t{0.0f, 0.0f});
        }
        start = i + 1;
    }
}

static uint64_t lay_text_key(ov_lay_string_t t, const ov_lay_text_config_t* cfg) {
    // Eight bytes a step: labels are hashed every frame they are laid out.
    uint64_t h = 0xCBF29CE484222325ull;
    int32_t i = 0;
    for (; i + 8 <= t.length; i += 8) {
        uint64_t w;
        // Copied out because the text may start at any address.
        memcpy(&w, t.chars + i, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    if (i < t.length) {
        // The last 1 to 7 bytes are padded with zeros. The length mixed in below tells such a text
        // from one that really ends in zero bytes.
        uint64_t w = 0;
        memcpy(&w, t.chars + i, (size_t)(t.length - i));
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    uint64_t style = (uint64_t)cfg->font_id | (uint64_t)cfg->font_size << 16 | (uint64_t)cfg->letter_spacing << 32;
    h ^= style + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= (uint64_t)(uint32_t)t.length * 0xFF51AFD7ED558CCDull;
    return h;
}

static int32_t lay_text_bucket(const ov_lay_context_t* ctx, uint64_t key) {
    return (int32_t)(((key ^ (key >> 32)) & 0xFFFFFFFFu) * (uint64_t)(uint32_t)ctx->max_elements >> 32);
}

// An item counts as a match when both key and length agree; the characters are not compared.
static int32_t lay_find_text(ov_lay_context_t* ctx, uint64_t key, int32_t length) {
    for (int32_t at = ctx->text_buckets[lay_text_bucket(ctx, key)]; at >= 0; at = ctx->text_items[at].next)
        if (ctx->text_items[at].key == key && ctx->text_items[at].length == length) return at;
    return -1;
}

// Drops the measurements no layout asked for since generation `since`; items
// and their words are stored in the same order, so both compact in place.
static void lay_compact_text_cache(ov_lay_context_t* ctx, uint32_t since) {
    // If items own words 0-2, 3-4 and 5-7 and the middle one is dropped, the last moves to 3-5.
    // Source and target can overlap, hence memmove. Items change index here, so the caller must
    // either have no text elements yet or look their items up again.
    int32_t kept = 0, word_top = 0;
    for (int32_t i = 0; i < ctx->text_item_count; ++i) {
        lay_text_item_t it = ctx->text_items[i];
        if (it.used < since) continue;
        if (it.word_start != word_top && it.word_count > 0)
            memmove(&ctx->words[word_top], &ctx->words[it.word_start], sizeof(lay_word_t) * (size_t)it.word_count);
        it.word_start = word_top;
        word_top += it.word_count;
        ctx->text_items[kept++] = it;
    }
    ctx->text_item_count = kept;
    ctx->word_count = word_top;
    // The old chains name old indices, so they are rebuilt from nothing.
    for (int32_t b = 0; b < ctx->max_elements; ++b) ctx->text_buckets[b] = -1;
    for (int32_t i = 0; i < kept; ++i) {
        int32_t b = lay_text_bucket(ctx, ctx->text_items[i].key);
        ctx->text_items[i].next = ctx->text_buckets[b];
        ctx->text_buckets[b] = i;
    }
}

// Whether a new text's words (at most one per space or newline, and one more) fit.
static bool lay_text_fits(const ov_lay_context_t* ctx, ov_lay_string_t t) {
    // Items and words are limited separately, and a text needs room in both.
    if (ctx->text_item_count >= ctx->max_elements) return false;
    int32_t words = 1;
    for (int32_t i = 0; i < t.length; ++i) words += (t.chars[i] == ' ' || t.chars[i] == '\n') ? 1 : 0;
    return ctx->word_count + words <= ctx->word_capacity;
}

// Empties the cache so that texts are measured anew, as is needed when the same font, size and
// spacing start to give other widths. Call it between layouts: elements of a layout in progress
// hold indices into the cache.
void ov_lay_reset_text_cache(ov_lay_context_t* ctx) {
    if (!ctx) return;
    ctx->text_item_count = 0;
    ctx->word_count = 0;
    for (int32_t b = 0; b < ctx->max_elements; ++b) ctx->text_buckets[b] = -1;
}

// Measures a text (or finds it measured) and fills the text element's sizes:
// its unwrapped width is the widest line less one letter spacing, its minimum
// width the widest word, its height one line.
static void lay_measure_text(ov_lay_context_t* ctx, lay_element_t* e) {
    const ov_lay_text_config_t* cfg = e->text_config;
    const ov_lay_string_t& t = e->text;
    uint64_t key = lay_text_key(t, cfg);
    // A hit skips the measure function altogether. A miss goes on to make room once per frame if
    // needed, measures, and stores the result.
    int32_t at = lay_find_text(ctx, key, t.length);
    if (at < 0 && !ctx->text_cache_squeezed && !lay_text_fits(ctx, t)) {
        // Full: keep only this frame's texts, whose elements then find them anew.
        ctx->text_cache_squeezed = 1;
        lay_compact_text_cache(ctx, ctx->generation);
        // Compaction renumbered the items, so the texts already declared in this frame have to
        // look theirs up again. The present element has none yet and is left out.
        for (int32_t i = 0; i < ctx->element_count; ++i) {
            lay_element_t* o = &ctx->elements[i];
            if (o != e && (o->config_bits & OV_LAY_CONFIG_TEXT) && o->text_item >= 0)
                o->text_item = lay_find_text(ctx, lay_text_key(o->text, o->text_config), o->text.length);
        }
    }
    if (at < 0) {
        lay_text_item_t it;
        memset(&it, 0, sizeof(it));
        it.key = key;
        it.length = t.length;
        it.word_start = ctx->word_count;
        it.space_width = -1.0f;
        bool stored = ctx->text_item_count < ctx->max_elements;
        float line_w = 0.0f;
        lay_scan_words(t, cfg, &it.space_width,
                       [&](int32_t start, int32_t length, float width, ov_lay_dimensions_t word) {
                           // At 10 per letter and space with no letter spacing, "ab cd\nef" gives
                           // a widest line of 50 and a widest word of 20. The minimum leaves out
                           // the space a word carries, while the line width includes it.
                           if (word.width > it.min_width) it.min_width = word.width;
                           if (word.height > it.height) it.height = word.height;
                           if (length == 0) {
                               if (line_w > it.unwrapped) it.unwrapped = line_w;
                               line_w = 0.0f;
                               it.newlines = 1;
                           } else {
                               line_w += width;
                           }
                           if (!stored) return;
                           // Running out part way gives back the words stored so far and stops
                           // storing. The scan goes on, because the element still needs its widths
                           // and height.
                           if (ctx->word_count >= ctx->word_capacity) {
                               stored = false;
                               ctx->word_count = it.word_start;
                               return;
                           }
                           ctx->words[ctx->word_count++] = {start, length, width};
                       });
        if (line_w > it.unwrapped) it.unwrapped = line_w;
        // The measure adds a spacing after every letter, the last one included.
        it.unwrapped -= (float)cfg->letter_spacing;
        // Without this an empty text with letter spacing would get a negative width.
        if (it.unwrapped < 0.0f) it.unwrapped = 0.0f;
        it.word_count = ctx->word_count - it.word_start;
        if (stored) {
            // The item goes to the end of the array just as its words went to the end of theirs.
            // lay_compact_text_cache depends on the two being in the same order.
            at = ctx->text_item_count++;
            int32_t b = lay_text_bucket(ctx, key);
            it.next = ctx->text_buckets[b];
            ctx->text_buckets[b] = at;
            ctx->text_items[at] = it;
        } else {
            // No room: this text is measured again when it wraps.
            e->text_item = -1;
            e->text_unwrapped = it.unwrapped;
            e->text_space_width = it.space_width;
            e->text_newlines = it.newlines;
            e->text_natural_height = it.height;
            e->text_line_height = cfg->line_height > 0 ? (float)cfg->line_height : it.height;
            e->size[0] = it.unwrapped;
            e->min_size[0] = it.min_width;
            e->size[1] = e->min_size[1] = e->text_line_height;
            return;
        }
    }
    lay_text_item_t* it = &ctx->text_items[at];
    // Marks the item as wanted by this layout, which protects it from compaction now and at the
    // start of the next layout.
    it->used = ctx->generation;
    e->text_item = at;
    e->text_unwrapped = it->unwrapped;
    e->text_space_width = it->space_width;
    e->text_newlines = it->newlines;
    e->text_natural_height = it->height;
    // Line height is applied per element and not cached, since the key does not cover it. A
    // configured value above 0 replaces the measured height.
    e->text_line_height = cfg->line_height > 0 ? (float)cfg->line_height : it->height;
    e->size[0] = it->unwrapped;
    e->min_size[0] = it->min_width;
    // One line for the moment; lay_wrap_text sets the real height once the width is final.
    e->size[1] = e->min_size[1] = e->text_line_height;
}

// Opens, configures and closes a text in one call, so a text has no children and needs no matching
// close. Neither the characters nor the configuration are copied: both must stay alive while the
// render commands, which point into the text, are in use.
void ov_lay_open_text_element(ov_lay_string_t text, const ov_lay_text_config_t* config) {
    ov_lay_context_t* ctx = s_lay.current;
    if (!ctx || ctx->skip_depth > 0) return;
    if (!s_lay.measure) {
        lay_error(ctx, OV_LAY_ERROR_TEXT_MEASURE_MISSING, "No text measurement function is set.");
        return;
    }
    if (!config) {
        lay_error(ctx, OV_LAY_ERROR_INTERNAL, "A text element was opened without a text configuration.");
        return;
    }
    if (ctx->open_count <= 0) return;
    int32_t index = lay_open(ctx);
    if (index < 0) {
        // A text has no close call of its own, so the skip is raised and lowered at once and the
        // depth ends as it began.
        ctx->skip_depth++;
        ov_lay_close_element();
        return;
    }
    lay_element_t* e = &ctx->elements[index];
    // Set without writing the declaration entry, which may hold an older frame's data. Code that
    // reads declarations must therefore leave text elements out.
    e->configured = 1;
    e->text = text.length > 0 ? text : ov_lay_string_t{0, text.chars};
    e->text_config = config;
    e->config_bits = OV_LAY_CONFIG_TEXT;
    // Sized to fit on both axes: the cleared parameters say so.
    lay_set_limits(e, ov_lay_sizing_t{ov_lay_fit(0, 0), ov_lay_fit(0, 0)});
    lay_ensure_id(ctx, index);
    lay_link_child(ctx, e->parent, index);
    ctx->open_count--;
    lay_measure_text(ctx, e);
}


// ---------------------------------------------------------------------------
// Layout passes

void ov_lay_begin_layout(void) {
    ov_lay_context_t* ctx = s_lay.current;
    if (!ctx) return;
    // Raised before the purge and the compaction, both of which measure age against the new
    // number.
    ctx->generation++;
    ctx->declared_last = ctx->declared_now;
    ctx->declared_now = 0;
    memset(ctx->declared, 0, sizeof(uint64_t) * lay_declared_words(ctx->max_elements));
    if (ctx->live_items != ctx->declared_last) lay_purge_items(ctx);
    // Waits until either store is over half full, then drops what the previous layout did not use.
    // With 8192 elements that means more than 4096 texts or more than 8192 words.
    if (ctx->text_item_count * 2 > ctx->max_elements || ctx->word_count * 2 > ctx->word_capacity)
        lay_compact_text_cache(ctx, ctx->generation - 1);
    ctx->element_count = 0;
    ctx->aspect_count = 0;
    ctx->text_config_count = 0;
    ctx->open_count = 0;
    ctx->band_count = 0;
    ctx->root_count = 0;
    ctx->line_count = 0;
    ctx->command_count = 0;
    ctx->overflowed = 0;
    ctx->text_cache_squeezed = 0;
    ctx->skip_depth = 0;
    ctx->last_element = -1;
    ctx->in_layout = 1;
    // The first open always yields index 0. It is set up by hand instead of through lay_configure,
    // because it has no parent to be linked to and is a root without floating.
    int32_t index = lay_open(ctx);
    if (index < 0) return;
    ov_lay_element_decl_t root;
    memset(&root, 0, sizeof(root));
    root.id = ov_lay_get_element_id({(int32_t)sizeof(k_root_name) - 1, k_root_name});
    root.layout.sizing.width = ov_lay_fixed(ctx->layout.width);
    root.layout.sizing.height = ov_lay_fixed(ctx->layout.height);
    lay_element_t* e = &ctx->elements[index];
    e->configured = 1;
    ctx->decls[index] = root;
    lay_take_params(e, &root);
    // Has to be set before lay_ensure_id, which would otherwise hand out an automatic id.
    e->id = root.id.id;
    e->is_root = 1;
    lay_ensure_id(ctx, index);
    ov_lay_tree_root_t* r = &ctx->roots[ctx->root_count++];
    r->element_index = index;
    r->parent_id = 0;
    r->clip_element_id = 0;
    r->z_index = 0;
}

static uint8_t lay_sizing(const lay_element_t* e, int a) { return e->p.sizing[a]; }

// Both sides together: left plus right for axis 0, top plus bottom for axis 1.
static float lay_pad(const lay_element_t* e, int a) {
    return (float)e->p.pad[a * 2] + (float)e->p.pad[a * 2 + 1];
}

static float lay_pad_start(const lay_element_t* e, int a) { return (float)e->p.pad[a * 2]; }

// The axis on which children follow one another: 1 for a column, 0 for a row.
static int lay_along(const lay_element_t* e) { return e->direction == OV_LAY_TOP_TO_BOTTOM ? 1 : 0; }

static bool lay_clips(const lay_element_t* e, int a) {
    if (!(e->config_bits & OV_LAY_CONFIG_CLIP)) return false;
    return e->clip[a] != 0;
}

// Lower bound first, so a maximum below the minimum wins.
static float lay_clamp(float v, float lo, float hi) {
    // With a value of 5, a minimum of 10 and a maximum of 8 the result is 8.
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

// Gaps lie between children, so three children with a gap of 8 take 16, and a single child none.
static float lay_gaps(const lay_element_t* e) {
    return e->child_count > 1 ? (float)e->p.child_gap * (float)(e->child_count - 1) : 0.0f;
}

static bool lay_has_aspect(const lay_element_t* e) {
    return (e->config_bits & OV_LAY_CONFIG_ASPECT) && e->p.aspect > 0.0f;
}

// Sizes of every element from its children, as when it closes: children come
// after their parent, so walking backwards sees them first.
static void lay_close_pass(ov_lay_context_t* ctx) {
    for (int32_t i = ctx->element_count - 1; i >= 0; --i) {
        lay_element_t* e = &ctx->elements[i];
        if (e->config_bits & OV_LAY_CONFIG_TEXT) continue;
        int along = lay_along(e), across = 1 - along;
        float size[2], min[2];
        // Along the axis, padding, children and gaps add up; across it, the largest child plus
        // padding counts. A row with padding 10 on each side, a gap of 5 and children 30 and 40
        // wide becomes 95 wide.
        size[along] = min[along] = lay_pad(e, along);
        size[across] = min[across] = 0.0f;
        for (int32_t c = e->first_child; c >= 0; c = ctx->elements[c].next_sibling) {
            const lay_element_t* ch = &ctx->elements[c];
            size[along] += ch->size[along];
            // On a clipped axis the children do not count towards the minimum, so a scrolling
            // container can be made smaller than its content.
            if (!lay_clips(e, along)) min[along] += ch->min_size[along];
            float cross = ch->size[across] + lay_pad(e, across);
            if (cross > size[across]) size[across] = cross;
            float cross_min = ch->min_size[across] + lay_pad(e, across);
            if (!lay_clips(e, across) && cross_min > min[across]) min[across] = cross_min;
        }
        size[along] += lay_gaps(e);
        if (!lay_clips(e, along)) min[along] += lay_gaps(e);
        for (int a = 0; a < 2; ++a) {
            if (lay_sizing(e, a) == OV_LAY_SIZING_PERCENT) {
                // Sized by its parent later; its content still bounds it from below.
                e->size[a] = 0.0f;
                e->min_size[a] = min[a];
            } else {
                e->size[a] = lay_clamp(size[a], e->lim_min[a], e->lim_max[a]);
                e->min_size[a] = lay_clamp(min[a], e->lim_min[a], e->lim_max[a]);
            }
        }
        if (lay_has_aspect(e)) {
            // Fills in the one side that is still 0: a height of 90 with a ratio of 2 gives a
            // width of 180. If both sides are set they are left alone here, and ov_lay_end_layout
            // later derives the height from the final width.
            if (e->size[0] == 0.0f && e->size[1] != 0.0f)
                e->size[0] = e->size[1] * e->p.aspect;
            else if (e->size[0] != 0.0f && e->size[1] == 0.0f)
                e->size[1] = e->size[0] / e->p.aspect;
        }
    }
}

// Fit and grow sizes (and texts that wrap by words): across its parent such an
// element ends within the parent's inner size and at least at its minimum.
static bool lay_fits_parent(const lay_element_t* e, int a) {
    uint8_t type = lay_sizing(e, a);
    if (type == OV_LAY_SIZING_FIXED || type == OV_LAY_SIZING_PERCENT) return false;
    if (e->config_bits & OV_LAY_CONFIG_TEXT) return e->text_config && e->text_config->wrap_mode == OV_LAY_WRAP_WORDS;
    return true;
}

// Whether the parent may shrink (or grow, for grow sizing) an element along its
// axis. An aspect element's height may shrink in a column too short for it (its
// width then follows); it never grows past the height its width gave it.
static bool lay_resizable(const lay_element_t* e, int a) { return lay_fits_parent(e, a); }

static bool lay_grows(const lay_element_t* e, int a) {
    return lay_sizing(e, a) == OV_LAY_SIZING_GROW && lay_resizable(e, a);
}

static const float k_eps = 0.01f;

// Hands out `remaining` (> 0) to the growing children, smallest first, evening
// them out and stopping each at its maximum.
static void lay_grow_children(ov_lay_context_t* ctx, lay_element_t* e, int a, float remaining) {
    // Each round raises the smallest children to the next size up. Sizes 10, 20 and 50 with 40 to
    // give: the first gains 10 and equals the second, then both gain 15, ending at 35, 35 and 50.
    // A child at its maximum drops out. The round limit and the progress test at the end make sure
    // the loop stops.
    for (int32_t round = 0; remaining > k_eps && round < 2 * e->child_count + 8; ++round) {
        float smallest = k_unbounded, second = k_unbounded;
        int32_t count = 0;
        for (int32_t c = e->first_child; c >= 0; c = ctx->elements[c].next_sibling) {
            const lay_element_t* ch = &ctx->elements[c];
            if (!lay_grows(ch, a) || ch->size[a] >= ch->lim_max[a] - k_eps) continue;
            if (ch->size[a] < smallest - k_eps) {
                second = smallest;
                smallest = ch->size[a];
                count = 1;
            } else if (ch->size[a] <= smallest + k_eps) {
                ++count;
            } else if (ch->size[a] < second) {
                second = ch->size[a];
            }
        }
        if (count == 0) break;
        float add = remaining / (float)count;
        // Stops at the next larger size, so that those children join in the following round.
        if (second - smallest < add) add = second - smallest;
        float before = remaining;
        for (int32_t c = e->first_child; c >= 0; c = ctx->elements[c].next_sibling) {
            lay_element_t* ch = &ctx->elements[c];
            if (!lay_grows(ch, a) || ch->size[a] >= ch->lim_max[a] - k_eps || ch->size[a] > smallest + k_eps)
                continue;
            float next = ch->size[a] + add;
            if (next > ch->lim_max[a]) next = ch->lim_max[a];
            // Counts what was really handed out, which is less than `add` for a child that reached
            // its maximum; the next round shares out the rest.
            remaining -= next - ch->size[a];
            ch->size[a] = next;
        }
        if (before - remaining <= 1e-4f) break;
    }
}

// Takes `-overflow` (overflow < 0) from the resizable children, largest first,
// none below its minimum. Gives up when nothing moves, whatever the sizes.
static void lay_shrink_children(ov_lay_context_t* ctx, lay_element_t* e, int a, float overflow) {
    // Mirrors the growing. Sizes 100, 60 and 60, all free to shrink, with an overflow of -50: the
    // first drops by 40 to 60, then all three give up 3.33 each. When minimums stop it early, the
    // children stay larger than the parent.
    for (int32_t round = 0; overflow < -k_eps && round < 2 * e->child_count + 8; ++round) {
        float largest = -k_unbounded, second = -k_unbounded;
        int32_t count = 0;
        for (int32_t c = e->first_child; c >= 0; c = ctx->elements[c].next_sibling) {
            const lay_element_t* ch = &ctx->elements[c];
            if (!lay_resizable(ch, a) || ch->size[a] <= ch->min_size[a] + k_eps) continue;
            if (ch->size[a] > largest + k_eps) {
                second = largest;
                largest = ch->size[a];
                count = 1;
            } else if (ch->size[a] >= largest - k_eps) {
                ++count;
            } else if (ch->size[a] > second) {
                second = ch->size[a];
            }
        }
        if (count == 0) break;
        float sub = -overflow / (float)count;
        // The test on `second` covers the case where all movable children are equally large and
        // there is no next level to stop at.
        if (second > -k_unbounded && largest - second < sub) sub = largest - second;
        float before = overflow;
        for (int32_t c = e->first_child; c >= 0; c = ctx->elements[c].next_sibling) {
            lay_element_t* ch = &ctx->elements[c];
            if (!lay_resizable(ch, a) || ch->size[a] <= ch->min_size[a] + k_eps || ch->size[a] < largest - k_eps)
                continue;
            float next = ch->size[a] - sub;
            if (next < ch->min_size[a]) next = ch->min_size[a];
            overflow += ch->size[a] - next;
            ch->size[a] = next;
        }
        if (overflow - before <= 1e-4f) break;
    }
}

// Sizes the children of e along axis a from e's final size.
static void lay_size_children(ov_lay_context_t* ctx, lay_element_t* e, int a) {
    if (e->first_child < 0) return;
    // Negative when the padding is larger than the element; the percent cases below guard against
    // that.
    float inner = e->size[a] - lay_pad(e, a);
    if (lay_along(e) == a) {
        float gaps = lay_gaps(e);
        float used = gaps;
        bool any_grow = false;
        for (int32_t c = e->first_child; c >= 0; c = ctx->elements[c].next_sibling) {
            lay_element_t* ch = &ctx->elements[c];
            if (lay_sizing(ch, a) == OV_LAY_SIZING_PERCENT) {
                // Gaps come off before the share is taken, so two halves and a gap of 20 fill 1000
                // exactly: 490 + 20 + 490.
                float avail = inner - gaps;  // never below 0: a percent size is never negative
                ch->size[a] = (avail > 0.0f ? avail : 0.0f) * ch->p.percent[a];
            }
            if (lay_grows(ch, a)) any_grow = true;
            used += ch->size[a];
        }
        float remaining = inner - used;
        // A container that clips this axis lets its children run over, which is what makes them
        // scroll, instead of shrinking them.
        if (remaining < 0.0f && !lay_clips(e, a))
            lay_shrink_children(ctx, e, a, remaining);
        else if (remaining > 0.0f && any_grow)
            lay_grow_children(ctx, e, a, remaining);
        return;
    }
    // Across: a scrolling container lets its children be as large as its largest one.
    float limit = inner;
    if (lay_clips(e, a))
        for (int32_t c = e->first_child; c >= 0; c = ctx->elements[c].next_sibling)
            if (ctx->elements[c].size[a] > limit) limit = ctx->elements[c].size[a];
    for (int32_t c = e->first_child; c >= 0; c = ctx->elements[c].next_sibling) {
        lay_element_t* ch = &ctx->elements[c];
        uint8_t type = lay_sizing(ch, a);
        if (type == OV_LAY_SIZING_PERCENT) {
            ch->size[a] = (inner > 0.0f ? inner : 0.0f) * ch->p.percent[a];
            continue;
        }
        if (!lay_fits_parent(ch, a)) continue;
        if (type == OV_LAY_SIZING_GROW) ch->size[a] = limit < ch->lim_max[a] ? limit : ch->lim_max[a];
        // With 200 available, a child that wants 260 gets 200, but 230 if that is its minimum.
        float v = ch->size[a] < limit ? ch->size[a] : limit;
        ch->size[a] = v > ch->min_size[a] ? v : ch->min_size[a];
    }
}

static void lay_wrap_text(ov_lay_context_t* ctx, lay_element_t* e);

// Top-down pass in element order: roots take their size from what they are
// attached to, then every element sizes its children (and, across, texts wrap).
static void lay_size_pass(ov_lay_context_t* ctx, int a) {
    for (int32_t i = 0; i < ctx->element_count; ++i) {
        lay_element_t* e = &ctx->elements[i];
        // The layout root is left out, as its size was fixed at the start. The target has a lower
        // index, so its size is already final when it is read.
        if (e->is_root && i > 0 && e->attach_parent >= 0) {
            const lay_element_t* p = &ctx->elements[e->attach_parent];
            uint8_t type = lay_sizing(e, a);
            // A growing root then passes through the clamp in the else branch below. A percentage
            // is taken of the target's full size, without deducting padding.
            if (type == OV_LAY_SIZING_GROW) e->size[a] = p->size[a];
            if (type == OV_LAY_SIZING_PERCENT)
                e->size[a] = p->size[a] * e->p.percent[a];
            else
                e->size[a] = lay_clamp(e->size[a], e->lim_min[a], e->lim_max[a]);
        }
        if (e->config_bits & OV_LAY_CONFIG_TEXT) {
            // Its parent came first, so its width is final: wrap it now.
            if (a == 0) lay_wrap_text(ctx, e);
            continue;
        }
        lay_size_children(ctx, e, a);
    }
}

// Heights after wrapping: a row takes its tallest child, a column the sum. A
// percent height is its parent's to set in the height pass, so wrapped content
// does not carry up through it (its minimum still does).
static void lay_propagate_heights(ov_lay_context_t* ctx) {
    // Goes backwards so that children have their new heights before the parent adds them up.
    for (int32_t i = ctx->element_count - 1; i >= 0; --i) {
        lay_element_t* e = &ctx->elements[i];
        if ((e->config_bits & OV_LAY_CONFIG_TEXT) || e->first_child < 0) continue;
        if (lay_sizing(e, 1) == OV_LAY_SIZING_PERCENT) {
            e->size[1] = 0.0f;
            continue;
        }
        float pad = lay_pad(e, 1);
        float h;
        if (lay_along(e) == 0) {
            // A row starts from the height it has, so wrapped text can raise it but not lower it.
            // A column is summed anew.
            h = e->size[1];
            for (int32_t c = e->first_child; c >= 0; c = ctx->elements[c].next_sibling)
                if (ctx->elements[c].size[1] + pad > h) h = ctx->elements[c].size[1] + pad;
        } else {
            h = pad + lay_gaps(e);
            for (int32_t c = e->first_child; c >= 0; c = ctx->elements[c].next_sibling) h += ctx->elements[c].size[1];
        }
        // For elements with an aspect ratio the maximum was lowered just before this pass, so
        // wrapped content cannot push them past the height their width allows.
        e->size[1] = lay_clamp(h, e->lim_min[1], e->lim_max[1]);
    }
}

static void lay_add_line(ov_lay_context_t* ctx, lay_element_t* e, int32_t start, int32_t length, float w) {
    // Once lines run out, further ones are dropped and the text keeps those it has. Its height,
    // computed from the line count, shrinks with them.
    if (ctx->line_count >= ctx->line_capacity) {
        if (!ctx->overflowed)
            lay_error(ctx, OV_LAY_ERROR_TEXT_CAPACITY, "The layout ran out of wrapped text lines.");
        ctx->overflowed = 1;
        return;
    }
    if (e->line_start < 0) e->line_start = ctx->line_count;
    lay_line_t* l = &ctx->lines[ctx->line_count++];
    l->start = start;
    l->length = length;
    l->width = w > 0.0f ? w : 0.0f;
    e->line_count++;
}

// Breaks a text into lines at its element's width: a word that would pass the
// width starts a new line (by words only when wrapping by words) and a word too
// wide for an empty line has a line of its own. Newlines always break. A line
// broken before the next word (or at a newline) leaves off the space that ended
// it; a word standing alone and the last line keep theirs.
struct lay_wrap_t {
    ov_lay_context_t* ctx;
    lay_element_t* e;
    float width;
    // The line being collected, as a range of the text. A length of 0 means that it holds no word
    // yet.
    int32_t start, length;
    float line_w;
    bool by_words;

    // Ends the current line, even an empty one, so "a\n\nb" takes three lines. The trailing letter
    // spacing is removed because the measured widths include one after the last letter.
    void flush(bool drop_space) {
        int32_t len = length;
        float w = line_w;
        if (drop_space && len > 0 && e->text.chars[start + len - 1] == ' ') {
            --len;
            w -= e->text_space_width;
        }
        if (len > 0) w -= (float)e->text_config->letter_spacing;
        lay_add_line(ctx, e, start, len, w);
        length = 0;
        line_w = 0.0f;
    }
    // At width 100, words of 40, 40 and 30 go as follows: the first two make 80, the third would
    // make 110, so the line is closed without its last space and the third word starts a new one.
    // The widths compared include the space a word carries.
    void word(int32_t at, int32_t len, float w) {
        if (len == 0) {
            flush(true);
            start = at;
            return;
        }
        if (by_words && line_w + w > width) {
            if (length > 0) flush(true);
            // The current line is empty at this point, so the word gets a line to itself and
            // collecting resumes after it.
            if (w > width) {
                // Measured as a whole, space and letter spacing included.
                lay_add_line(ctx, e, at, len, w);
                start = at + len;
                return;
            }
        }
        if (length == 0) start = at;
        length = at + len - start;
        line_w += w;
    }
};

static void lay_wrap_text(ov_lay_context_t* ctx, lay_element_t* e) {
    const ov_lay_text_config_t* cfg = e->text_config;
    e->line_start = -1;
    e->line_count = 0;
    // The usual case for labels: one line, whose width is the element's own. An empty text comes
    // through here too and is given one line, which takes up height but draws nothing.
    if (!e->text_newlines && e->text_unwrapped <= e->size[0]) {
        lay_add_line(ctx, e, 0, e->text.length, e->size[0]);
    } else {
        lay_wrap_t wrap = {ctx, e, e->size[0], 0, 0, 0.0f, cfg->wrap_mode == OV_LAY_WRAP_WORDS};
        // The index still holds, because the cache is compacted during declaration or at the start
        // of a layout and not during the passes.
        if (e->text_item >= 0) {
            const lay_text_item_t* it = &ctx->text_items[e->text_item];
            for (int32_t w = 0; w < it->word_count; ++w) {
                const lay_word_t* word = &ctx->words[it->word_start + w];
                wrap.word(word->start, word->length, word->width);
            }
        } else {
            lay_scan_words(e->text, cfg, &e->text_space_width,
                           [&](int32_t start, int32_t length, float width, ov_lay_dimensions_t) {
                               wrap.word(start, length, width);
                           });
        }
        // A text ending in a newline has nothing collected here, so no further empty line is
        // added.
        if (wrap.length > 0) wrap.flush(false);
    }
    e->size[1] = e->text_line_height * (float)e->line_count;
}


// An element's box into the id table once it is placed (its parent comes
// first, so by its own turn in the position pass); floating expansion grows
// the box only.
static void lay_store_item(ov_lay_context_t* ctx, int32_t i, const float content[2]) {
    const lay_element_t* e = &ctx->elements[i];
    if (e->slot >= 0) {
        ov_lay_box_t b = {e->pos[0], e->pos[1], e->size[0], e->size[1]};
        // A box at (50, 50), 100 by 20, with expansion 10 and 5 is stored as (40, 45), 120 by 30.
        // The element's own position and size stay as they were, so children and attached elements
        // are placed from the plain box.
        if (e->is_root && i > 0) {
            const ov_lay_dimensions_t& x = ctx->decls[i].floating.expand;
            b.x -= x.width;
            b.y -= x.height;
            b.width += 2 * x.width;
            b.height += 2 * x.height;
        }
        lay_item_t* item = &ctx->items[e->slot];
        item->box = b;
        item->has_clip = (e->config_bits & OV_LAY_CONFIG_CLIP) ? 1 : 0;
        item->container = {e->size[0], e->size[1]};
        item->content = {content[0], content[1]};
        // Only a clipping element's clip data is ever read back.
        if (item->has_clip)
            item->clip = ctx->decls[i].clip;
        else
            memset(&item->clip, 0, sizeof(item->clip));
    }
}

// Codes 0 to 8 name points on a 3 by 3 grid, column by column: code / 3 gives the horizontal place
// and code % 3 the vertical one. Code 4 is the centre and code 5 the middle of the bottom edge.
static void lay_attach_point(int32_t code, float* fx, float* fy) {
    *fx = (float)(code / 3) * 0.5f;
    *fy = (float)(code % 3) * 0.5f;
}

// Places parents before children. By its own turn an element has been placed by its parent, except
// for a root, which works out its position here from its target.
static void lay_position_pass(ov_lay_context_t* ctx) {
    for (int32_t i = 0; i < ctx->element_count; ++i) {
        lay_element_t* e = &ctx->elements[i];
        if (e->is_root) {
            if (i == 0) {
                e->pos[0] = e->pos[1] = 0;
            } else {
                const lay_element_t* p = &ctx->elements[e->attach_parent >= 0 ? e->attach_parent : 0];
                const ov_lay_floating_t& f = ctx->decls[i].floating;
                float px, py, ex, ey;
                // Codes outside the grid are read as 0, the top left corner.
                uint8_t ap = f.attach_parent <= 8 ? f.attach_parent : 0;
                uint8_t ep = f.attach_element <= 8 ? f.attach_element : 0;
                lay_attach_point(ap, &px, &py);
                lay_attach_point(ep, &ex, &ey);
                // Puts the element's chosen point on the target's chosen point, then adds the
                // offset. A target at 100 with width 200, joined at its right edge to the right
                // edge of an element 50 wide with offset 4, gives 100 + 200 - 50 + 4 = 254.
                e->pos[0] = p->pos[0] + p->size[0] * px - e->size[0] * ex + f.offset.x;
                e->pos[1] = p->pos[1] + p->size[1] * py - e->size[1] * ey + f.offset.y;
            }
        }
        // An element without children reports its own size as its content size, so it has nothing
        // to scroll.
        if ((e->config_bits & OV_LAY_CONFIG_TEXT) || e->first_child < 0) {
            lay_store_item(ctx, i, e->size);
            continue;
        }
        int along = lay_along(e);
        int across = 1 - along;
        float scroll[2] = {0, 0};
        if (e->config_bits & OV_LAY_CONFIG_CLIP) {
            scroll[0] = ctx->decls[i].clip.child_offset.x;
            scroll[1] = ctx->decls[i].clip.child_offset.y;
        }
        float total = 0, widest = 0;
        int32_t n = 0;
        for (int32_t c = e->first_child; c >= 0; c = ctx->elements[c].next_sibling) {
            total += ctx->elements[c].size[along];
            if (ctx->elements[c].size[across] > widest) widest = ctx->elements[c].size[across];
            ++n;
        }
        float gap = (float)e->p.child_gap;
        if (n > 1) total += gap * (float)(n - 1);
        float extra = e->size[along] - lay_pad(e, along) - total;
        // Children that overflow along the axis start at the padding whatever the alignment, so
        // the first one remains reachable.
        if (extra < 0) extra = 0;
        uint8_t align_along = along == 0 ? e->align_x : e->align_y;
        uint8_t align_across = along == 0 ? e->align_y : e->align_x;
        // Both alignment enums put "end" at 1 and "centre" at 2.
        float cursor = lay_pad_start(e, along) + (align_along == 1 ? extra : (align_along == 2 ? extra * 0.5f : 0));
        float inner_across = e->size[across] - lay_pad(e, across);
        for (int32_t c = e->first_child; c >= 0; c = ctx->elements[c].next_sibling) {
            lay_element_t* ch = &ctx->elements[c];
            ch->pos[along] = e->pos[along] + cursor + scroll[along];
            cursor += ch->size[along] + gap;
            // Across, a larger child centred or at the end may start before the padding.
            float free_across = inner_across - ch->size[across];
            float off = align_across == 1 ? free_across : (align_across == 2 ? free_across * 0.5f : 0);
            ch->pos[across] = e->pos[across] + lay_pad_start(e, across) + off + scroll[across];
        }
        float content[2];
        // The size children and padding take up together, regardless of the element's own size.
        // Scroll queries return it beside the container size.
        content[along] = total + lay_pad(e, along);
        content[across] = widest + lay_pad(e, across);
        lay_store_item(ctx, i, content);
    }
}

// The element's box as stored in the id table: its own, grown by the floating
// expansion for floating roots.
static ov_lay_box_t lay_box(const ov_lay_context_t* ctx, int32_t i) {
    const lay_element_t* e = &ctx->elements[i];
    if (e->slot >= 0 && e->is_root && i > 0) return ctx->items[e->slot].box;
    return {e->pos[0], e->pos[1], e->size[0], e->size[1]};
}

// Appends a command filled with what all kinds share: box, id, z and user data. Returns null when
// the array is full, so each caller has to check before adding its own fields.
static ov_lay_render_command_t* lay_command(ov_lay_context_t* ctx, int32_t element, int16_t z, uint32_t type) {
    if (ctx->command_count >= ctx->command_capacity) {
        if (!ctx->overflowed)
            lay_error(ctx, OV_LAY_ERROR_ELEMENTS_CAPACITY, "The layout ran out of render commands.");
        ctx->overflowed = 1;
        return nullptr;
    }
    static const ov_lay_render_command_t k_blank = [] {
        ov_lay_render_command_t b;
        memset(&b, 0, sizeof(b));
        return b;
    }();
    ov_lay_render_command_t* c = &ctx->commands[ctx->command_count++];
    *c = k_blank;  // a copy, not a clear (see lay_new_element)
    const lay_element_t* e = &ctx->elements[element];
    c->box = lay_box(ctx, element);
    // The text configuration is tried first because a text element's declaration entry is never
    // written.
    c->user_data = e->text_config ? e->text_config->user_data : ctx->decls[element].user_data;
    c->id = e->id;
    c->z_index = z;
    c->element_index = element;
    c->type = type;
    return c;
}

static bool lay_offscreen(const ov_lay_context_t* ctx, const ov_lay_box_t& b) {
    if (!ctx->culling) return false;
    // The comparisons are strict, so a box that just touches an edge of the layout is kept.
    return b.x > ctx->layout.width || b.y > ctx->layout.height || b.x + b.width < 0 || b.y + b.height < 0;
}

static void lay_emit_enter(ov_lay_context_t* ctx, int32_t i, int16_t z) {
    const lay_element_t* e = &ctx->elements[i];
    // Shared config covers every background colour: without any of these there is nothing to draw.
    if (!(e->config_bits & (OV_LAY_CONFIG_TEXT | OV_LAY_CONFIG_IMAGE | OV_LAY_CONFIG_CUSTOM | OV_LAY_CONFIG_CLIP |
                            OV_LAY_CONFIG_SHARED)))
        return;
    ov_lay_box_t box = lay_box(ctx, i);
    // Hides only this element; the walk in lay_emit_root still visits its children. lay_emit_exit
    // makes the same test on the same box, so a culled clipping element leaves out both of its
    // scissor commands and they stay paired.
    if (lay_offscreen(ctx, box)) return;
    if (e->config_bits & OV_LAY_CONFIG_TEXT) {
        const ov_lay_text_config_t* cfg = e->text_config;
        float lh = e->text_line_height;
        // The font sits centred in each line: lower in taller lines, higher in shorter ones.
        float drop = (lh - e->text_natural_height) * 0.5f;
        for (int32_t l = 0; l < e->line_count; ++l) {
            const lay_line_t* line = &ctx->lines[e->line_start + l];
            float y = box.y + lh * (float)l + drop;
            // Lines run downwards, so once one starts below the layout the rest do too.
            if (ctx->culling && y > ctx->layout.height) break;
            // Blank lines keep their place through the line number in the position above, but
            // produce no command.
            if (line->length <= 0) continue;
            ov_lay_render_command_t* c = lay_command(ctx, i, z, OV_LAY_CMD_TEXT);
            if (!c) return;
            float off = 0;
            // A line of 60 in a box of 100 moves right by 20 when centred and by 40 when aligned
            // right. The command's box is then the line's, not the element's.
            if (cfg->text_alignment == OV_LAY_TEXT_ALIGN_CENTER) off = (box.width - line->width) * 0.5f;
            if (cfg->text_alignment == OV_LAY_TEXT_ALIGN_RIGHT) off = box.width - line->width;
            c->box = {box.x + off, y, line->width, lh};
            c->data.text = {line->length, e->text.chars + line->start};
            c->data.color = cfg->text_color;
            c->data.font_id = cfg->font_id;
            c->data.font_size = cfg->font_size;
            c->data.letter_spacing = cfg->letter_spacing;
            c->data.line_height = cfg->line_height;
        }
        return;
    }
    const ov_lay_element_decl_t& d = ctx->decls[i];
    // The clip starts before anything of the element's own. Image and custom
    // content each draw (the image first) and replace the background; all of
    // them lie inside the clip.
    if (e->config_bits & OV_LAY_CONFIG_CLIP) {
        ov_lay_render_command_t* c = lay_command(ctx, i, z, OV_LAY_CMD_SCISSOR_START);
        if (!c) return;
        c->data.clip_horizontal = d.clip.horizontal;
        c->data.clip_vertical = d.clip.vertical;
    }
    auto own = [&](uint32_t type, void* data) {
        ov_lay_render_command_t* c = lay_command(ctx, i, z, type);
        if (!c) return;
        c->data.color = d.background_color;
        c->data.corner_radius = d.corner_radius;
        c->data.data = data;
    };
    const uint8_t content = e->config_bits & (OV_LAY_CONFIG_IMAGE | OV_LAY_CONFIG_CUSTOM);
    // With an image or custom content no rectangle is drawn; the background colour travels in that
    // content's command instead.
    if (!content && d.background_color.a > 0) own(OV_LAY_CMD_RECTANGLE, nullptr);
    if (content & OV_LAY_CONFIG_IMAGE) own(OV_LAY_CMD_IMAGE, d.image_data);
    if (content & OV_LAY_CONFIG_CUSTOM) own(OV_LAY_CMD_CUSTOM, d.custom_data);
}

static void lay_emit_exit(ov_lay_context_t* ctx, int32_t i, int16_t z) {
    const lay_element_t* e = &ctx->elements[i];
    if (!(e->config_bits & (OV_LAY_CONFIG_BORDER | OV_LAY_CONFIG_CLIP))) return;
    ov_lay_box_t box = lay_box(ctx, i);
    if (lay_offscreen(ctx, box)) return;
    const ov_lay_element_decl_t& d = ctx->decls[i];
    // Runs after the children have been emitted, so borders lie on top of them. The scissor end
    // comes last, which keeps the border inside the element's own clip.
    if (e->config_bits & OV_LAY_CONFIG_BORDER) {
        const ov_lay_border_width_t& w = d.border.width;
        if (w.left || w.right || w.top || w.bottom) {
            ov_lay_render_command_t* c = lay_command(ctx, i, z, OV_LAY_CMD_BORDER);
            if (!c) return;
            c->data.color = d.border.color;
            c->data.corner_radius = d.corner_radius;
            c->data.border_width = w;
        }
        if (w.between_children && e->first_child >= 0) {
            int along = lay_along(e);
            float gap = (float)d.layout.child_gap;
            // Stops at the child before the last, giving one bar for each gap.
            for (int32_t ch = e->first_child; ch >= 0 && ctx->elements[ch].next_sibling >= 0;
                 ch = ctx->elements[ch].next_sibling) {
                const lay_element_t* k = &ctx->elements[ch];
                ov_lay_render_command_t* c = lay_command(ctx, i, z, OV_LAY_CMD_RECTANGLE);
                if (!c) return;
                // Centres the bar in the gap: after a child ending at 100, with a gap of 10 and a
                // bar of 2, it starts at 104. Across the axis it spans the whole box, padding
                // included.
                float mid = k->pos[along] + k->size[along] + (gap - (float)w.between_children) * 0.5f;
                if (along == 0) {
                    c->box = {mid, box.y, (float)w.between_children, box.height};
                } else {
                    c->box = {box.x, mid, box.width, (float)w.between_children};
                }
                c->data.color = d.border.color;
            }
        }
    }
    if (e->config_bits & OV_LAY_CONFIG_CLIP) lay_command(ctx, i, z, OV_LAY_CMD_SCISSOR_END);
}

static void lay_emit_root(ov_lay_context_t* ctx, const ov_lay_tree_root_t* r) {
    int16_t z = r->z_index;
    // A floating tree is drawn apart from the elements around it, so the clip it is subject to has
    // to be opened again here and closed after the walk. A clip id that is not in the table means
    // no scissor.
    int32_t clip_item = r->clip_element_id ? lay_find_item(ctx, r->clip_element_id) : -1;
    if (clip_item >= 0) {
        ov_lay_render_command_t* c = lay_command(ctx, r->element_index, z, OV_LAY_CMD_SCISSOR_START);
        if (c) {
            c->box = ctx->items[clip_item].box;
            c->id = r->clip_element_id;
            c->user_data = nullptr;
            c->data.clip_horizontal = c->data.clip_vertical = 1;
        }
    }
    // Depth first without a stack: down the first children, then on to the next
    // sibling or back up through the parents, each left as its children are done.
    const int32_t top = r->element_index;
    int32_t at = top;
    bool walking = true;
    while (walking) {
        lay_emit_enter(ctx, at, z);
        const lay_element_t* e = &ctx->elements[at];
        int32_t child = (e->config_bits & OV_LAY_CONFIG_TEXT) ? -1 : e->first_child;
        if (child >= 0) {
            at = child;
            continue;
        }
        for (;;) {
            lay_emit_exit(ctx, at, z);
            // Tested before the sibling link is followed, so the walk cannot leave this root's
            // tree.
            if (at == top) {
                walking = false;
                break;
            }
            int32_t next = ctx->elements[at].next_sibling;
            if (next >= 0) {
                at = next;
                break;
            }
            // Only linked children are reached, so this field is the layout parent, already
            // entered and now due its exit.
            at = ctx->elements[at].parent;
        }
    }
    if (clip_item >= 0) {
        ov_lay_render_command_t* c = lay_command(ctx, r->element_index, z, OV_LAY_CMD_SCISSOR_END);
        if (c) {
            c->id = r->clip_element_id;
            c->user_data = nullptr;
        }
    }
}

// Roots draw in z order; equal z keeps declaration order. A stable merge sort
// (the open stack, empty once declaration ends, is its buffer), so many
// floating elements at many z levels stay cheap.
static void lay_sort_roots(ov_lay_context_t* ctx) {
    const int32_t n = ctx->root_count;
    const ov_lay_tree_root_t* roots = ctx->roots;
    int32_t* order = ctx->root_order;
    bool sorted = true;
    // Starts from declaration order and notes whether the z values already rise, as they do when
    // there are no floating elements.
    for (int32_t i = 0; i < n; ++i) {
        order[i] = i;
        if (i > 0 && roots[i - 1].z_index > roots[i].z_index) sorted = false;
    }
    if (sorted) return;
    int32_t* from = order;
    int32_t* to = ctx->open_stack;
    for (int32_t width = 1; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width) {
            int32_t mid = lo + width < n ? lo + width : n;
            int32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            // The right-hand run wins only when its z is strictly lower, which keeps equal ones in
            // order: z values 0, 5, 2, 5 give the order 0, 2, 1, 3.
            int32_t a = lo, b = mid, k = lo;
            while (a < mid && b < hi) to[k++] = roots[from[b]].z_index < roots[from[a]].z_index ? from[b++] : from[a++];
            while (a < mid) to[k++] = from[a++];
            while (b < hi) to[k++] = from[b++];
        }
        int32_t* t = from;
        from = to;
        to = t;
    }
    // After an odd number of passes the result lies in the borrowed stack; with 2 roots it is
    // copied back, with 4 it is already in place.
    if (from != order) memcpy(order, from, sizeof(int32_t) * (size_t)n);
}

// Runs the passes in an order each depends on: natural sizes, final widths with wrapping, heights
// from the wrapped lines, final heights, positions, then drawing. The returned array belongs to
// the context and is overwritten by the next layout.
ov_lay_render_command_array_t ov_lay_end_layout(void) {
    ov_lay_render_command_array_t out = {0, 0, nullptr};
    ov_lay_context_t* ctx = s_lay.current;
    if (!ctx) return out;
    // Besides the root, nothing should be open here. What is still open is reported and the layout
    // finishes with what it has.
    if (ctx->skip_depth > 0 || ctx->open_count != 1) {
        // Elements left open and never configured take part as empty declarations.
        for (int32_t o = 1; o < ctx->open_count; ++o) {
            lay_element_t* e = &ctx->elements[ctx->open_stack[o]];
            if (!e->configured) memset(&ctx->decls[ctx->open_stack[o]], 0, sizeof(ov_lay_element_decl_t));
        }
        lay_error(ctx, OV_LAY_ERROR_INTERNAL, "An element was left open at the end of the layout.");
        ctx->skip_depth = 0;
        ctx->open_count = 1;
    }
    // Frees the stack for lay_sort_roots, and makes text, configure and close calls after this
    // point come to nothing.
    ctx->open_count = 0;
    ctx->in_layout = 0;
    if (ctx->element_count > 0) {
        lay_close_pass(ctx);
        lay_size_pass(ctx, 0);
        // The height follows the final width and may not grow past it.
        for (int32_t i = 0; ctx->aspect_count > 0 && i < ctx->element_count; ++i) {
            lay_element_t* e = &ctx->elements[i];
            if (!lay_has_aspect(e)) continue;
            // A width of 300 with a ratio of 1.5 gives a height of 200, which also becomes the
            // maximum.
            e->size[1] = e->size[0] / e->p.aspect;
            e->lim_max[1] = e->size[1];
        }
        lay_propagate_heights(ctx);
        lay_size_pass(ctx, 1);
        for (int32_t i = 0; ctx->aspect_count > 0 && i < ctx->element_count; ++i) {
            lay_element_t* e = &ctx->elements[i];
            // A column may have shrunk the height in the second pass. If that 200 became 150, the
            // width follows to 225 and the ratio holds.
            if (lay_has_aspect(e)) e->size[0] = e->size[1] * e->p.aspect;
        }
        lay_position_pass(ctx);
        lay_sort_roots(ctx);
        for (int32_t i = 0; i < ctx->root_count; ++i) lay_emit_root(ctx, &ctx->roots[ctx->root_order[i]]);
    }
    out.capacity = ctx->command_capacity;
    out.length = ctx->command_count;
    out.items = ctx->commands;
    return out;
}

// ---------------------------------------------------------------------------
// Queries

ov_lay_element_data_t ov_lay_get_element_data(uint32_t id) {
    // Answers for any id in the table. During declaration that is the placement from the previous
    // layout, or an empty box for an id just seen for the first time.
    ov_lay_element_data_t d = {{0, 0, 0, 0}, 0};
    int32_t it = lay_find_item(s_lay.current, id);
    if (it < 0) return d;
    d.box = s_lay.current->items[it].box;
    d.found = 1;
    return d;
}

ov_lay_scroll_data_t ov_lay_get_scroll_data(uint32_t id) {
    ov_lay_scroll_data_t d;
    memset(&d, 0, sizeof(d));
    ov_lay_context_t* ctx = s_lay.current;
    int32_t it = lay_find_item(ctx, id);
    if (it < 0) return d;
    lay_item_t* item = &ctx->items[it];
    // Elements that do not clip have no scroll data and are reported as not found.
    if (!item->has_clip) return d;
    // Points into the id-table item. The next position pass that places the element overwrites it
    // with the declared offset, so a value written here lasts no longer than that.
    d.scroll_position = &item->clip.child_offset;
    d.container = item->container;
    d.content = item->content;
    d.config = item->clip;
    d.found = 1;
    return d;
}

// Id of the element around the innermost open one, or 0 when fewer than two are open.
uint32_t ov_lay_parent_element_id(void) {
    ov_lay_context_t* ctx = s_lay.current;
    if (!ctx || ctx->open_count < 2) return 0;
    int32_t parent = ctx->open_stack[ctx->open_count - 2];
    lay_ensure_id(ctx, parent);
    return ctx->elements[parent].id;
}

uint8_t ov_lay_pointer_over(uint32_t id) {
    ov_lay_context_t* ctx = s_lay.current;
    int32_t it = lay_find_item(ctx, id);
    if (it < 0) return 0;
    // Tests the stored box alone, edges included. Clipping, and whatever lies on top, are not
    // considered.
    const ov_lay_box_t& b = ctx->items[it].box;
    return ctx->pointer.x >= b.x && ctx->pointer.x <= b.x + b.width && ctx->pointer.y >= b.y &&
           ctx->pointer.y <= b.y + b.height;
}

int32_t ov_lay_element_count(ov_lay_context_t* ctx) { return ctx ? ctx->element_count : 0; }

// An element's declaration; an element still waiting for its configuration
// (its slot holds an older frame's) reads as an empty one.
static const ov_lay_element_decl_t* lay_decl_of(const ov_lay_context_t* ctx, int32_t index) {
    static const ov_lay_element_decl_t k_empty = {};
    return ctx->elements[index].configured ? &ctx->decls[index] : &k_empty;
}

uint8_t ov_lay_element_view(ov_lay_context_t* ctx, int32_t index, ov_lay_element_view_t* out) {
    // The output is cleared before the index is checked, so a failed call leaves zeros.
    // ov_lay_element_brief leaves its output untouched in that case.
    memset(out, 0, sizeof(*out));
    if (!ctx || index < 0 || index >= ctx->element_count) return 0;
    lay_element_t* e = &ctx->elements[index];
    out->id = e->id;
    const ov_lay_element_decl_t* d = lay_decl_of(ctx, index);
    // A text element has no declaration and so no id string; its declaration pointer is null below
    // for the same reason.
    out->id_string = (e->config_bits & OV_LAY_CONFIG_TEXT) ? ov_lay_string_t{0, nullptr} : d->id.string_id;
    out->box = {e->pos[0], e->pos[1], e->size[0], e->size[1]};
    out->decl = (e->config_bits & OV_LAY_CONFIG_TEXT) ? nullptr : d;
    out->text_config = e->text_config;
    out->text = e->text;
    out->clip_element_id = e->clip_id;
    out->first_child = (e->config_bits & OV_LAY_CONFIG_TEXT) ? -1 : e->first_child;
    out->next_sibling = e->next_sibling;
    out->config_bits = e->config_bits;
    return 1;
}

uint8_t ov_lay_element_brief(ov_lay_context_t* ctx, int32_t index, ov_lay_element_brief_t* out) {
    if (!ctx || index < 0 || index >= ctx->element_count) return 0;
    const lay_element_t* e = &ctx->elements[index];
    bool text = (e->config_bits & OV_LAY_CONFIG_TEXT) != 0;
    out->id = e->id;
    out->slot = e->slot;
    out->parent = e->parent;
    // -1 when there is no parent, and also when the parent has no id-table item.
    out->parent_slot = e->parent >= 0 ? ctx->elements[e->parent].slot : -1;
    out->clip_element_id = e->clip_id;
    out->user_data = text ? nullptr : lay_decl_of(ctx, index)->user_data;
    out->text_user_data = e->text_config ? e->text_config->user_data : nullptr;
    return 1;
}

int32_t ov_lay_element_slot(ov_lay_context_t* ctx, int32_t index) {
    if (!ctx || index < 0 || index >= ctx->element_count) return -1;
    return ctx->elements[index].slot;
}

int32_t ov_lay_tree_root_count(ov_lay_context_t* ctx) { return ctx ? ctx->root_count : 0; }

ov_lay_tree_root_t ov_lay_tree_root(ov_lay_context_t* ctx, int32_t index) {
    if (!ctx || index < 0 || index >= ctx->root_count) return {-1, 0, 0, 0};
    return ctx->roots[index];
}

int32_t ov_lay_id_slot(ov_lay_context_t* ctx, uint32_t id) { return lay_find_item(ctx, id); }

// For an id not declared in the current layout, the index is the one it had in the layout that
// last declared it.
int32_t ov_lay_id_element_index(ov_lay_context_t* ctx, uint32_t id) {
    int32_t it = lay_find_item(ctx, id);
    return it < 0 ? -1 : ctx->items[it].element_index;
}

uint8_t ov_lay_id_bounds(ov_lay_context_t* ctx, uint32_t id, ov_lay_box_t* out) {
    int32_t it = lay_find_item(ctx, id);
    if (it < 0) return 0;
    *out = ctx->items[it].box;
    return 1;
}

uint8_t ov_lay_slot_bounds(ov_lay_context_t* ctx, int32_t slot, ov_lay_box_t* out) {
    // Free items carry id 0, so a slot whose id has been purged is refused.
    if (!ctx || slot < 0 || slot >= ctx->item_capacity || ctx->items[slot].id == 0) return 0;
    *out = ctx->items[slot].box;
    return 1;
}

// The range of slot values, twice the maximum element count; arrays indexed by slot need this many
// entries.
int32_t ov_lay_id_table_capacity(ov_lay_context_t* ctx) { return ctx ? ctx->item_capacity : 0; }
ov_lay_dimensions_t ov_lay_layout_dimensions(ov_lay_context_t* ctx) {
    return ctx ? ctx->layout : ov_lay_dimensions_t{0, 0};
}
uint8_t ov_lay_culling_enabled(ov_lay_context_t* ctx) { return ctx ? ctx->culling : 0; }
ov_lay_vector2_t ov_lay_pointer_position(ov_lay_context_t* ctx) { return ctx ? ctx->pointer : ov_lay_vector2_t{0, 0}; }
uint8_t ov_lay_pointer_state(ov_lay_context_t* ctx) { return ctx ? ctx->pointer_state : (uint8_t)OV_LAY_POINTER_RELEASED; }
int32_t ov_lay_current_band(ov_lay_context_t* ctx) {
    // The resolved z of the innermost open floating element, 0 outside of any.
    return ctx && ctx->band_count > 0 ? ctx->band_stack[ctx->band_count - 1] : 0;
}

uint32_t ov_lay_open_element_id(ov_lay_context_t* ctx) {
    if (!ctx || ctx->open_count <= 0) return 0;
    int32_t i = ctx->open_stack[ctx->open_count - 1];
    // Asking before the element is configured hands out an automatic id. If the declaration then
    // names one, the id returned here no longer applies.
    lay_ensure_id(ctx, i);
    return ctx->elements[i].id;
}

// The last element created in this layout, text elements included, whether or not it is still
// open. Returns 0 when there is none.
uint32_t ov_lay_last_element_id(ov_lay_context_t* ctx) {
    if (!ctx || ctx->last_element < 0 || ctx->last_element >= ctx->element_count) return 0;
    lay_ensure_id(ctx, ctx->last_element);
    return ctx->elements[ctx->last_element].id;
}
