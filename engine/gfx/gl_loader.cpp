/*
 * Resolves the GL function pointers for the current context into one global table and records the
 * context's version and extensions. The core pointers come first because the version and extension
 * queries go through them. Optional pointers are then cleared unless the version or an extension
 * backs them, so callers can rely on a null test.
 */
#include "engine/gfx/gl_loader.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstring>

ov_gl_api_t g_ov_gl;
ov_gl_extensions_t g_ov_gl_ext;

uint8_t ov_gl_load_api(void) {
    // Start from zero so that a reload after a context loss keeps no pointer or flag of the old
    // context.
    memset(&g_ov_gl, 0, sizeof(g_ov_gl));
    memset(&g_ov_gl_ext, 0, sizeof(g_ov_gl_ext));
    // GLFW looks procedures up for the context current on the calling thread.
    if (!glfwGetCurrentContext()) return 0;
    uint8_t ok = 1;
#define OV_GL_LOAD_CORE(upper, name)                                              \
    g_ov_gl.name = (PFNGL##upper##PROC)glfwGetProcAddress("gl" #name);           \
    if (!g_ov_gl.name) ok = 0;
// A miss here leaves ok alone, so the load can still succeed.
#define OV_GL_LOAD_OPT(upper, name) g_ov_gl.name = (PFNGL##upper##PROC)glfwGetProcAddress("gl" #name);
    OV_GL_CORE_FUNCS(OV_GL_LOAD_CORE)
    OV_GL_OPTIONAL_FUNCS(OV_GL_LOAD_OPT)
#undef OV_GL_LOAD_CORE
#undef OV_GL_LOAD_OPT
    if (!ok) return 0;

    GLint major = 0, minor = 0, count = 0;
    g_ov_gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    g_ov_gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    // The version folds into one number: 3.3 gives 33 and passes, 3.2 gives 32 and is refused.
    if (major * 10 + minor < 33) return 0;
    g_ov_gl_ext.major = major;
    g_ov_gl_ext.minor = minor;
    g_ov_gl.GetIntegerv(GL_NUM_EXTENSIONS, &count);
    // The core profile has no single extension string, so the names are fetched by index.
    for (GLint i = 0; i < count; i++) {
        const char* e = (const char*)g_ov_gl.GetStringi(GL_EXTENSIONS, (GLuint)i);
        if (!e) continue;
        if (!strcmp(e, "GL_KHR_texture_compression_astc_ldr")) g_ov_gl_ext.astc_ldr = 1;
        else if (!strcmp(e, "GL_ARB_texture_compression_bptc")) g_ov_gl_ext.bptc = 1;
        else if (!strcmp(e, "GL_ARB_ES3_compatibility")) g_ov_gl_ext.es3_compat = 1;
        else if (!strcmp(e, "GL_KHR_parallel_shader_compile") || !strcmp(e, "GL_ARB_parallel_shader_compile"))
            g_ov_gl_ext.parallel_compile = 1;
        else if (!strcmp(e, "GL_ARB_buffer_storage")) g_ov_gl_ext.buffer_storage = 1;
        else if (!strcmp(e, "GL_ARB_texture_storage")) g_ov_gl_ext.texture_storage = 1;
    }
    // A driver need not list an extension whose feature is already core, so the version sets the
    // flag too.
    if (major * 10 + minor >= 44) g_ov_gl_ext.buffer_storage = 1;
    if (major * 10 + minor >= 42) g_ov_gl_ext.texture_storage = 1;
    // An entry point without its extension or version is not usable.
    if (!g_ov_gl_ext.buffer_storage) g_ov_gl.BufferStorage = nullptr;
    if (!g_ov_gl_ext.texture_storage) g_ov_gl.TexStorage2D = nullptr;
    // Framebuffer invalidation is core from 4.3; below that only its extension keeps the pointer.
    if (major * 10 + minor < 43) {
        GLint has_invalidate = 0;
        for (GLint i = 0; i < count; i++) {
            const char* e = (const char*)g_ov_gl.GetStringi(GL_EXTENSIONS, (GLuint)i);
            if (e && !strcmp(e, "GL_ARB_invalidate_subdata")) has_invalidate = 1;
        }
        if (!has_invalidate) g_ov_gl.InvalidateFramebuffer = nullptr;
    }
    return 1;
}
