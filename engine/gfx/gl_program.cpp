// OpenGL shaders, programs with their reflection, capabilities and context restore.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/core/trap.h"
#include "engine/gfx/gl_backend.h"
#include "engine/gfx/gl_internal.h"

// The position is the binding point, 0 to 2, and also the index into block_sizes. Reordering the
// names changes both for every program.
static const char* const k_reserved_blocks[3] = {"Globals", "Material", "Draw"};

// Common entry check for calls on an existing program: the slot must be in range and hold a GL
// program. ov_gl_create_program does its own check, because it needs the opposite, an empty slot.
static gl_program_rec_t* gl_program(const char* call, uint32_t slot) {
    gl_check_slot(call, slot, g_gl.desc.max_programs);
    gl_program_rec_t* p = &g_gl.programs[slot];
    OV_CHECK(p->program, "%s: program slot %u has no GL program", call, slot);
    return p;
}

// Only submits the source; the compile status is not read here. A shader that does not compile
// shows up when a program using it fails to link, and its log is printed then.
uint32_t ov_gl_compile_shader(const ov_gfx_shader_desc_t* desc) {
    // Stage 0 is the vertex shader; any other value is taken as fragment.
    const uint8_t vertex = desc->stage == 0;
    GLuint s = g_ov_gl.CreateShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    if (!s) gl_creation_failed(vertex ? "glCreateShader vertex" : "glCreateShader fragment", desc->name);
    // GLSL wants the version line before anything else, so it goes in as a string of its own and
    // desc->source must not carry another. With null lengths, both strings are read up to their
    // terminator.
    const GLchar* parts[2] = {"#version 330 core\n", desc->source};
    g_ov_gl.ShaderSource(s, 2, parts, nullptr);
    g_ov_gl.CompileShader(s);
    return s;
}

// True while a program other than except_slot records the shader in either stage. Slots start at
// 1, so passing 0 excludes none.
static uint8_t gl_shader_held(GLuint shader, uint32_t except_slot) {
    for (uint32_t i = 1; i <= g_gl.desc.max_programs; i++) {
        if (i == except_slot) continue;
        if (g_gl.programs[i].vs == shader || g_gl.programs[i].fs == shader) return 1;
    }
    return 0;
}

// Marks each holder rather than just one, so whichever releases last finds its bit set. If slots 2
// and 5 share a vertex shader, both get bit 0: the release of slot 2 sees that 5 still holds it
// and keeps it, and the release of slot 5 deletes it.
void ov_gl_delete_shader(uint32_t shader) {
    if (!shader) return;
    uint8_t held = 0;
    for (uint32_t i = 1; i <= g_gl.desc.max_programs; i++) {
        gl_program_rec_t* p = &g_gl.programs[i];
        if (p->vs == shader) {
            p->deferred |= 1;
            held = 1;
        }
        if (p->fs == shader) {
            p->deferred |= 2;
            held = 1;
        }
    }
    if (!held) g_ov_gl.DeleteShader(shader);
}

// The program no longer needs its shaders; delete those whose owners already let go.
static void gl_release_shaders(uint32_t slot) {
    gl_program_rec_t* p = &g_gl.programs[slot];
    GLuint vs = p->vs, fs = p->fs;
    uint8_t flags = p->deferred;
    // Clear the record before asking gl_shader_held, or this program would count as a holder and
    // the shader would never be deleted. The names and marks were copied above for that reason.
    p->vs = 0;
    p->fs = 0;
    p->deferred = 0;
    if ((flags & 1) && vs && !gl_shader_held(vs, 0)) g_ov_gl.DeleteShader(vs);
    // When both stages name the same object, the line above may already have deleted it, hence the
    // test against vs.
    if ((flags & 2) && fs && fs != vs && !gl_shader_held(fs, 0)) g_ov_gl.DeleteShader(fs);
}

// Leaves the outcome to ov_gl_link_program, because reading the link status here would make the
// caller wait for the driver.
uint8_t ov_gl_create_program(uint32_t vs, uint32_t fs, uint32_t program_slot, const char* name) {
    gl_check_slot("ov_gl_create_program", program_slot, g_gl.desc.max_programs);
    gl_program_rec_t* p = &g_gl.programs[program_slot];
    OV_CHECK(p->program == 0, "ov_gl_create_program: slot %u already holds a program", program_slot);
    GLuint prog = g_ov_gl.CreateProgram();
    if (!prog) gl_creation_failed("glCreateProgram", name);
    g_ov_gl.AttachShader(prog, vs);
    g_ov_gl.AttachShader(prog, fs);
    g_ov_gl.LinkProgram(prog);
    // Nothing of an earlier program in this slot may remain. Recording vs and fs afterwards is
    // what tells ov_gl_delete_shader that they are still needed.
    memset(p, 0, sizeof(*p));
    p->program = prog;
    p->vs = vs;
    p->fs = fs;
    snprintf(p->name, sizeof(p->name), "%s", name ? name : "");
    return 1;
}

static const char* gl_program_name(const gl_program_rec_t* p) { return p->name[0] ? p->name : "<unnamed>"; }

// Common end of link and reflection errors: logs the slot, the GL name and one key with its value
// in hexadecimal, then traps. Callers carry on as if the bad case were gone, so this must never
// return.
[[noreturn]] static void gl_reflect_fail(uint32_t slot, const char* section, const char* message, const char* key,
                                         uint32_t value) {
    const gl_program_rec_t* p = &g_gl.programs[slot];
    ov_log_printf(OV_LOG_ERROR, "gfx", "program %u/GL %u %s: %s: %s=0x%X \"%s\"", slot, p->program, section, message,
                  key, value, gl_program_name(p));
    ov_trap("program %u \"%s\": %s: %s", slot, gl_program_name(p), section, message);
}

// For queries that left their output at its start value or gave a result no valid program can
// have, such as an empty name. The pending GL error goes into the message as a clue.
[[noreturn]] static void gl_no_data(uint32_t slot, const char* section) {
    GLenum err = g_ov_gl.GetError();
    gl_reflect_fail(slot, section, "no data", "gl_error", err);
}

// Logs an info log one line at a time so each line reads on its own.
static void gl_log_lines(const char* text) {
    const char* s = text;
    while (*s) {
        const char* nl = strchr(s, '\n');
        if (!nl) {
            ov_log_printf(OV_LOG_ERROR, "gfx", "%s", s);
            break;
        }
        // Empty lines are skipped, so "a\n\nb" logs a and b. The precision limits the output to
        // the text before the newline, since the line itself has no terminator.
        if (nl > s) ov_log_printf(OV_LOG_ERROR, "gfx", "%.*s", (int)(nl - s), s);
        s = nl + 1;
    }
}

// Collects the program's log, both shader logs and both compile results before it traps, since a
// failed compile is first noticed here.
[[noreturn]] static void gl_link_failed(uint32_t slot) {
    gl_program_rec_t* p = &g_gl.programs[slot];
    // Read the error before the queries below, which could raise one of their own.
    GLenum err = g_ov_gl.GetError();
    GLint vs_ok = 0, fs_ok = 0, len = 0;
    if (p->vs) g_ov_gl.GetShaderiv(p->vs, GL_COMPILE_STATUS, &vs_ok);
    if (p->fs) g_ov_gl.GetShaderiv(p->fs, GL_COMPILE_STATUS, &fs_ok);
    g_ov_gl.GetProgramiv(p->program, GL_INFO_LOG_LENGTH, &len);
    // The length counts the terminator, so 1 means an empty log. The zeroed extra byte keeps the
    // text terminated whatever the driver writes.
    if (len > 1) {
        char* log = (char*)calloc((size_t)len + 1, 1);
        if (log) {
            g_ov_gl.GetProgramInfoLog(p->program, len, nullptr, log);
            ov_log_printf(OV_LOG_ERROR, "gfx", "program link:");
            gl_log_lines(log);
            free(log);
        }
    }
    const GLuint shaders[2] = {p->vs, p->fs};
    const char* stage_names[2] = {"vertex", "fragment"};
    for (int k = 0; k < 2; k++) {
        // A failed allocation or an empty log only drops that part of the report; the trap at the
        // end still happens.
        if (!shaders[k]) continue;
        len = 0;
        g_ov_gl.GetShaderiv(shaders[k], GL_INFO_LOG_LENGTH, &len);
        if (len <= 1) continue;
        char* log = (char*)calloc((size_t)len + 1, 1);
        if (!log) continue;
        g_ov_gl.GetShaderInfoLog(shaders[k], len, nullptr, log);
        ov_log_printf(OV_LOG_ERROR, "gfx", "%s shader:", stage_names[k]);
        gl_log_lines(log);
        free(log);
    }
    ov_log_printf(OV_LOG_ERROR, "gfx", "program link stages: vs_compile=%d fs_compile=%d", vs_ok, fs_ok);
    gl_reflect_fail(slot, "link", "link failed", "gl_error", err);
}

// Maps a block name to its binding point, or -1 when it is unknown. Game blocks follow the three
// reserved ones, so game_blocks[1] gets 4. Their list ends at the first null entry or at
// OV_GFX_MAX_GAME_BLOCKS. Reserved names are compared first and win over an equal game name.
static int gl_block_slot(const char* name) {
    for (int i = 0; i < 3; i++)
        if (!strcmp(name, k_reserved_blocks[i])) return i;
    for (int i = 0; i < OV_GFX_MAX_GAME_BLOCKS && g_gl.desc.game_blocks[i]; i++)
        if (!strcmp(name, g_gl.desc.game_blocks[i])) return 3 + i;
    return -1;
}

// Serves only to pick the message: types listed here are rejected as unsupported samplers, others
// go on to the checks for built-in and plain uniforms. The three accepted types and
// GL_INT_SAMPLER_2D are missing because gl_reflect tests them before it calls this.
static uint8_t gl_is_other_sampler(GLenum type) {
    switch (type) {
        case GL_SAMPLER_1D:
        case GL_SAMPLER_3D:
        case GL_SAMPLER_CUBE:
        case GL_SAMPLER_1D_SHADOW:
        case GL_SAMPLER_1D_ARRAY:
        case GL_SAMPLER_2D_ARRAY:
        case GL_SAMPLER_1D_ARRAY_SHADOW:
        case GL_SAMPLER_2D_ARRAY_SHADOW:
        case GL_SAMPLER_2D_MULTISAMPLE:
        case GL_SAMPLER_2D_MULTISAMPLE_ARRAY:
        case GL_SAMPLER_CUBE_SHADOW:
        case GL_SAMPLER_BUFFER:
        case GL_SAMPLER_2D_RECT:
        case GL_SAMPLER_2D_RECT_SHADOW:
        case GL_SAMPLER_CUBE_MAP_ARRAY:
        case GL_SAMPLER_CUBE_MAP_ARRAY_SHADOW:
        case GL_INT_SAMPLER_1D:
        case GL_INT_SAMPLER_3D:
        case GL_INT_SAMPLER_CUBE:
        case GL_INT_SAMPLER_1D_ARRAY:
        case GL_INT_SAMPLER_2D_ARRAY:
        case GL_INT_SAMPLER_2D_MULTISAMPLE:
        case GL_INT_SAMPLER_2D_MULTISAMPLE_ARRAY:
        case GL_INT_SAMPLER_BUFFER:
        case GL_INT_SAMPLER_2D_RECT:
        case GL_INT_SAMPLER_CUBE_MAP_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_1D:
        case GL_UNSIGNED_INT_SAMPLER_3D:
        case GL_UNSIGNED_INT_SAMPLER_CUBE:
        case GL_UNSIGNED_INT_SAMPLER_1D_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE:
        case GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_BUFFER:
        case GL_UNSIGNED_INT_SAMPLER_2D_RECT:
        case GL_UNSIGNED_INT_SAMPLER_CUBE_MAP_ARRAY: return 1;
        default: return 0;
    }
}

// Appends in the order of discovery, and that order fixes the texture unit.
static void gl_add_sampler(uint32_t slot, const char* name, uint8_t kind) {
    gl_program_rec_t* p = &g_gl.programs[slot];
    GLint loc = g_ov_gl.GetUniformLocation(p->program, name);
    // An element the linker removed has no location. Skipping it before the count goes up means it
    // takes no unit.
    if (loc < 0) return;
    if (p->sampler_count >= OV_GFX_MAX_TEXTURE_SLOTS)
        gl_reflect_fail(slot, "uniforms", "more samplers than OV_GFX_MAX_TEXTURE_SLOTS", name, p->sampler_count + 1u);
    gl_sampler_rec_t* s = &p->samplers[p->sampler_count++];
    s->hash = ov_hash32(name);
    s->location = loc;
    s->kind = kind;
}

// Reads a linked program's blocks and samplers into its record and enforces the shader rules on
// the way: known block names, a few member types, three sampler types and no plain uniforms
// outside blocks. Any violation traps, so a return means the record is complete.
static void gl_reflect(uint32_t slot) {
    gl_program_rec_t* p = &g_gl.programs[slot];
    const GLuint prog = p->program;
    char name[256];
    memset(p->block_sizes, 0, sizeof(p->block_sizes));
    p->sampler_count = 0;

    // The start value tells a query that wrote nothing from a program without blocks, which gives
    // 0.
    GLint blocks = -1;
    g_ov_gl.GetProgramiv(prog, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    if (blocks < 0) gl_no_data(slot, "blocks");
    if (blocks > 0) {
        GLint max_len = 0;
        g_ov_gl.GetProgramiv(prog, GL_ACTIVE_UNIFORM_BLOCK_MAX_NAME_LENGTH, &max_len);
        // The reported length includes the terminator, so 256 just fits the buffer.
        if (max_len > 256) gl_reflect_fail(slot, "blocks", "block name too long", "max_len", (uint32_t)max_len);
    }
    for (GLint b = 0; b < blocks; b++) {
        GLsizei len = 0;
        GLint size = 0;
        name[0] = 0;
        g_ov_gl.GetActiveUniformBlockName(prog, (GLuint)b, sizeof(name), &len, name);
        g_ov_gl.GetActiveUniformBlockiv(prog, (GLuint)b, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        if (len <= 0 || size <= 0) gl_no_data(slot, "blocks");
        int bs = gl_block_slot(name);
        if (bs < 0) gl_reflect_fail(slot, "blocks", "block neither reserved nor in game_blocks", name, (uint32_t)size);
        // The linker numbers blocks per program. Binding them by name gives a block the same point
        // in every program, so one bound range can serve them all.
        g_ov_gl.UniformBlockBinding(prog, (GLuint)b, (GLuint)bs);
        p->block_sizes[bs] = (uint32_t)size;
    }

    GLint uniforms = -1;
    g_ov_gl.GetProgramiv(prog, GL_ACTIVE_UNIFORMS, &uniforms);
    if (uniforms < 0) gl_no_data(slot, "uniforms");
    if (uniforms > 0) {
        GLint max_len = 0;
        g_ov_gl.GetProgramiv(prog, GL_ACTIVE_UNIFORM_MAX_LENGTH, &max_len);
        if (max_len <= 0) gl_no_data(slot, "uniforms");
        if (max_len > 246) gl_reflect_fail(slot, "uniforms", "uniform name too long", "max_len", (uint32_t)max_len);
    }
    for (GLint u = 0; u < uniforms; u++) {
        GLsizei len = 0;
        GLint size = 0;
        GLenum type = 0;
        name[0] = 0;
        g_ov_gl.GetActiveUniform(prog, (GLuint)u, sizeof(name), &len, &size, &type, name);
        if (len < 1 || size < 1) gl_no_data(slot, "uniforms");
        GLuint index = (GLuint)u;
        // No real answer is -2: GL gives -1 for a uniform outside any block and an index from 0 up
        // for a block member.
        GLint block = -2;
        g_ov_gl.GetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_BLOCK_INDEX, &block);
        if (block == -2) gl_no_data(slot, "uniforms");
        if (block >= 0) {
            // Each accepted type fills whole 16-byte units, so under std140 such members, arrays
            // included, follow one another without padding.
            if (type != GL_FLOAT_VEC4 && type != GL_INT_VEC4 && type != GL_UNSIGNED_INT_VEC4 && type != GL_FLOAT_MAT4)
                gl_reflect_fail(slot, "uniforms", "block member not vec4/ivec4/uvec4/mat4", name, type);
            if (type == GL_FLOAT_MAT4) {
                GLint row_major = -1;
                g_ov_gl.GetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_IS_ROW_MAJOR, &row_major);
                if (row_major == -1) gl_no_data(slot, "uniforms");
                // A row_major matrix would read the same bytes transposed, so only column-major
                // data is accepted.
                if (row_major) gl_reflect_fail(slot, "uniforms", "row_major block matrix", name, type);
            }
            continue;
        }
        uint8_t kind;
        // The numbers are those of ov_gl_sampler_slot_t. Names starting with gl_ are built-ins
        // such as gl_DepthRange, which GL may list as active; they need no binding and are passed
        // over.
        if (type == GL_SAMPLER_2D) kind = 0;
        else if (type == GL_SAMPLER_2D_SHADOW) kind = 1;
        else if (type == GL_UNSIGNED_INT_SAMPLER_2D) kind = 2;
        else if (type == GL_INT_SAMPLER_2D) gl_reflect_fail(slot, "uniforms", "signed integer sampler", name, type);
        else if (gl_is_other_sampler(type)) gl_reflect_fail(slot, "uniforms", "unsupported sampler type", name, type);
        else if (!strncmp(name, "gl_", 3)) continue;
        else gl_reflect_fail(slot, "uniforms", "standalone non-sampler uniform", name, type);

        // GL lists an array once, under its first element. For "maps[0]" with size 3, the suffix
        // is cut and maps[0], maps[1] and maps[2] are added, each with its own location and unit.
        if (size > 1) {
            size_t n = strlen(name);
            if (n < 3 || strcmp(name + n - 3, "[0]") != 0)
                gl_reflect_fail(slot, "uniforms", "sampler array without [0]", name, (uint32_t)size);
            name[n - 3] = 0;
            for (GLint e = 0; e < size; e++) {
                // At most 242 characters remain once the suffix is cut, so the brackets, a
                // ten-digit index and the terminator still fit.
                char element[272];
                snprintf(element, sizeof(element), "%s[%d]", name, (int)e);
                gl_add_sampler(slot, element, kind);
            }
        } else {
            gl_add_sampler(slot, name, kind);
        }
    }

    // Sampler uniforms can only be set on the program in use, so it is bound briefly and sampler i
    // is pointed at unit i. The direct glUseProgram leaves the cache untouched, which is why the
    // cached program can be bound again afterwards.
    if (p->sampler_count) {
        g_ov_gl.UseProgram(prog);
        for (uint32_t i = 0; i < p->sampler_count; i++) g_ov_gl.Uniform1i(p->samplers[i].location, (GLint)i);
        g_ov_gl.UseProgram(g_gl.cache.program);
    }
}

// Poll this until it returns OV_GL_LINK_DONE, and then stop: each finished call runs the
// reflection again.
uint32_t ov_gl_link_program(uint32_t program_slot, uint8_t parallel_compile) {
    gl_program_rec_t* p = gl_program("ov_gl_link_program", program_slot);
    if (parallel_compile) {
        // Starting at 1 lets a query that writes nothing fall through to the blocking status check
        // instead of reporting pending forever.
        GLint done = 1;
        g_ov_gl.GetProgramiv(p->program, GL_COMPLETION_STATUS_KHR, &done);
        if (!done) return OV_GL_LINK_PENDING;
    }
    GLint ok = 0;
    g_ov_gl.GetProgramiv(p->program, GL_LINK_STATUS, &ok);
    if (!ok) gl_link_failed(program_slot);
    gl_reflect(program_slot);
    // Only now can the shaders go, since a link failure would have needed them for its report.
    gl_release_shaders(program_slot);
    return OV_GL_LINK_DONE;
}

void ov_gl_destroy_program(uint32_t program_slot) {
    gl_program_rec_t* p = gl_program("ov_gl_destroy_program", program_slot);
    // GL keeps a program that is in use alive after its deletion, and a name left in the cache
    // could be mistaken for a later program that gets the same number.
    if (g_gl.cache.program == p->program) gl_use_program(0);
    g_ov_gl.DeleteProgram(p->program);
    // Has to come before the memset, because it reads the shader names and marks from the record.
    // After a finished link they are already 0 and it does nothing.
    gl_release_shaders(program_slot);
    memset(p, 0, sizeof(*p));
}

// Compares hashes only, in unit order, and takes the first match. When none matches, out is left
// as it was.
uint8_t ov_gl_program_find_sampler(uint32_t program_slot, uint32_t hash, ov_gl_sampler_slot_t* out) {
    const gl_program_rec_t* p = gl_program("ov_gl_program_find_sampler", program_slot);
    for (uint8_t i = 0; i < p->sampler_count; i++) {
        if (p->samplers[i].hash != hash) continue;
        out->slot = i;
        out->kind = p->samplers[i].kind;
        return 1;
    }
    return 0;
}

// One bit per unit in use, from bit 0 up: three samplers give (1 << 3) - 1 = 7, and none gives 0.
uint32_t ov_gl_program_sampler_mask(uint32_t program_slot) {
    const gl_program_rec_t* p = gl_program("ov_gl_program_sampler_mask", program_slot);
    return (1u << p->sampler_count) - 1u;
}

const uint32_t* ov_gl_program_block_sizes(uint32_t program_slot) {
    return gl_program("ov_gl_program_block_sizes", program_slot)->block_sizes;
}

// A failed query or a negative answer becomes 0, so it cannot turn into a huge unsigned limit.
static uint32_t gl_get_u32(GLenum e) {
    GLint v = 0;
    g_ov_gl.GetIntegerv(e, &v);
    return v > 0 ? (uint32_t)v : 0;
}

void ov_gl_query_caps(ov_gfx_caps_t* caps) {
    memset(caps, 0, sizeof(*caps));
    caps->astc = g_ov_gl_ext.astc_ldr;
    caps->bc7 = g_ov_gl_ext.bptc;
    caps->etc2 = g_ov_gl_ext.es3_compat;
    caps->parallel_compile = g_ov_gl_ext.parallel_compile;
    const int32_t version = g_ov_gl_ext.major * 10 + g_ov_gl_ext.minor;
    // BC7 is core from 4.2 and ETC2 from 4.3, so a context may support them without listing the
    // extension.
    if (version >= 42) caps->bc7 = 1;
    if (version >= 43) caps->etc2 = 1;
    if (version >= 30) {
        caps->float_rt = 1;
        caps->float_linear = 1;
    }
    caps->max_texture_size = gl_get_u32(GL_MAX_TEXTURE_SIZE);
    caps->ubo_align = gl_get_u32(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT);
    caps->vary = gl_get_u32(GL_MAX_VARYING_COMPONENTS);
    caps->vs_uni = gl_get_u32(GL_MAX_VERTEX_UNIFORM_COMPONENTS);
    caps->fs_uni = gl_get_u32(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS);
    caps->vs_ubo = gl_get_u32(GL_MAX_VERTEX_UNIFORM_BLOCKS);
    caps->fs_ubo = gl_get_u32(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
    caps->ubo_size = gl_get_u32(GL_MAX_UNIFORM_BLOCK_SIZE);
}

// The order matters: entry points are reloaded before anything calls GL, and the tables are
// cleared before the upload vertex array is created for the new context.
uint8_t ov_gl_restore_context(void) {
    if (!ov_gl_load(&g_gl.desc)) return 0;
    // Per-instance layouts are descriptions, not GL objects: they survive.
    gl_zero_tables();
    ov_gl_reset_state();
    gl_drain_errors();
    gl_create_upload_vao();
    return 1;
}
