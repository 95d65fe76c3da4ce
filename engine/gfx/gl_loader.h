/*
 * Keeps the list of GL functions the backend calls in two X-macros, from which both the table type
 * and the loading code are generated, so the two cannot drift apart. ov_gl_load_api must succeed
 * with a context current before anything is called through g_ov_gl, and must run again for a new
 * context, because the pointers and flags describe the one that was current. After that, core
 * entries can be called without a test, while optional entries need a null check first.
 */
#pragma once
// Our own table of OpenGL 3.3 core entry points, filled through GLFW's procedure lookup.
// Callers use g_ov_gl.Name(...). Optional entry points stay null when the driver lacks them.
#include <GL/glcorearb.h>

#include <cstdint>

// Each entry gives the name twice because the preprocessor cannot change case. The upper-case form
// is pasted into the pointer type from glcorearb.h; the mixed-case form becomes the member name
// and, with gl in front, the lookup string. X(BINDBUFFER, BindBuffer) yields a member BindBuffer
// of type PFNGLBINDBUFFERPROC, looked up as "glBindBuffer". Adding an entry is enough to declare
// and load a function, but also makes it mandatory: if its lookup returns null, ov_gl_load_api
// returns 0.
#define OV_GL_CORE_FUNCS(X)                                                                                   \
    X(GETERROR, GetError)                                                                                     \
    X(GETSTRING, GetString)                                                                                   \
    X(GETSTRINGI, GetStringi)                                                                                 \
    X(GETINTEGERV, GetIntegerv)                                                                               \
    X(ENABLE, Enable)                                                                                         \
    X(DISABLE, Disable)                                                                                       \
    X(DEPTHFUNC, DepthFunc)                                                                                   \
    X(DEPTHMASK, DepthMask)                                                                                   \
    X(CULLFACE, CullFace)                                                                                     \
    X(BLENDFUNCSEPARATE, BlendFuncSeparate)                                                                   \
    X(BLENDEQUATIONSEPARATE, BlendEquationSeparate)                                                           \
    X(BLENDCOLOR, BlendColor)                                                                                 \
    X(POLYGONOFFSET, PolygonOffset)                                                                           \
    X(SCISSOR, Scissor)                                                                                       \
    X(VIEWPORT, Viewport)                                                                                     \
    X(CLEARCOLOR, ClearColor)                                                                                 \
    X(CLEARDEPTH, ClearDepth)                                                                                 \
    X(CLEAR, Clear)                                                                                           \
    X(FLUSH, Flush)                                                                                           \
    X(FINISH, Finish)                                                                                         \
    X(ACTIVETEXTURE, ActiveTexture)                                                                           \
    X(BINDTEXTURE, BindTexture)                                                                               \
    X(GENTEXTURES, GenTextures)                                                                               \
    X(DELETETEXTURES, DeleteTextures)                                                                         \
    X(TEXIMAGE2D, TexImage2D)                                                                                 \
    X(COMPRESSEDTEXIMAGE2D, CompressedTexImage2D)                                                             \
    X(TEXSUBIMAGE2D, TexSubImage2D)                                                                           \
    X(TEXPARAMETERI, TexParameteri)                                                                           \
    X(GENERATEMIPMAP, GenerateMipmap)                                                                         \
    X(PIXELSTOREI, PixelStorei)                                                                               \
    X(READPIXELS, ReadPixels)                                                                                 \
    X(GENBUFFERS, GenBuffers)                                                                                 \
    X(DELETEBUFFERS, DeleteBuffers)                                                                           \
    X(BINDBUFFER, BindBuffer)                                                                                 \
    X(BUFFERDATA, BufferData)                                                                                 \
    X(BUFFERSUBDATA, BufferSubData)                                                                           \
    X(BINDBUFFERRANGE, BindBufferRange)                                                                       \
    X(MAPBUFFERRANGE, MapBufferRange)                                                                         \
    X(UNMAPBUFFER, UnmapBuffer)                                                                               \
    X(GENVERTEXARRAYS, GenVertexArrays)                                                                       \
    X(DELETEVERTEXARRAYS, DeleteVertexArrays)                                                                 \
    X(BINDVERTEXARRAY, BindVertexArray)                                                                       \
    X(ENABLEVERTEXATTRIBARRAY, EnableVertexAttribArray)                                                       \
    X(DISABLEVERTEXATTRIBARRAY, DisableVertexAttribArray)                                                     \
    X(VERTEXATTRIBPOINTER, VertexAttribPointer)                                                               \
    X(VERTEXATTRIBDIVISOR, VertexAttribDivisor)                                                               \
    X(DRAWARRAYS, DrawArrays)                                                                                 \
    X(DRAWARRAYSINSTANCED, DrawArraysInstanced)                                                               \
    X(DRAWELEMENTS, DrawElements)                                                                             \
    X(DRAWELEMENTSINSTANCED, DrawElementsInstanced)                                                           \
    X(GENFRAMEBUFFERS, GenFramebuffers)                                                                       \
    X(DELETEFRAMEBUFFERS, DeleteFramebuffers)                                                                 \
    X(BINDFRAMEBUFFER, BindFramebuffer)                                                                       \
    X(FRAMEBUFFERTEXTURE2D, FramebufferTexture2D)                                                             \
    X(CHECKFRAMEBUFFERSTATUS, CheckFramebufferStatus)                                                         \
    X(DRAWBUFFERS, DrawBuffers)                                                                               \
    X(READBUFFER, ReadBuffer)                                                                                 \
    X(GENSAMPLERS, GenSamplers)                                                                               \
    X(DELETESAMPLERS, DeleteSamplers)                                                                         \
    X(BINDSAMPLER, BindSampler)                                                                               \
    X(SAMPLERPARAMETERI, SamplerParameteri)                                                                   \
    X(CREATESHADER, CreateShader)                                                                             \
    X(DELETESHADER, DeleteShader)                                                                             \
    X(SHADERSOURCE, ShaderSource)                                                                             \
    X(COMPILESHADER, CompileShader)                                                                           \
    X(GETSHADERIV, GetShaderiv)                                                                               \
    X(GETSHADERINFOLOG, GetShaderInfoLog)                                                                     \
    X(CREATEPROGRAM, CreateProgram)                                                                           \
    X(DELETEPROGRAM, DeleteProgram)                                                                           \
    X(ATTACHSHADER, AttachShader)                                                                             \
    X(LINKPROGRAM, LinkProgram)                                                                               \
    X(GETPROGRAMIV, GetProgramiv)                                                                             \
    X(GETPROGRAMINFOLOG, GetProgramInfoLog)                                                                   \
    X(USEPROGRAM, UseProgram)                                                                                 \
    X(GETACTIVEUNIFORMBLOCKIV, GetActiveUniformBlockiv)                                                       \
    X(GETACTIVEUNIFORMBLOCKNAME, GetActiveUniformBlockName)                                                   \
    X(UNIFORMBLOCKBINDING, UniformBlockBinding)                                                               \
    X(GETACTIVEUNIFORM, GetActiveUniform)                                                                     \
    X(GETACTIVEUNIFORMSIV, GetActiveUniformsiv)                                                               \
    X(GETUNIFORMLOCATION, GetUniformLocation)                                                                 \
    X(UNIFORM1I, Uniform1i)                                                                                   \
    X(FENCESYNC, FenceSync)                                                                                   \
    X(DELETESYNC, DeleteSync)                                                                                 \
    X(CLIENTWAITSYNC, ClientWaitSync)

#define OV_GL_OPTIONAL_FUNCS(X)                                                                               \
    X(INVALIDATEFRAMEBUFFER, InvalidateFramebuffer)                                                           \
    X(BUFFERSTORAGE, BufferStorage)                                                                           \
    X(TEXSTORAGE2D, TexStorage2D)

// Holds one function pointer per list entry, typed so that the platform's calling convention is
// part of the call. The lists alone decide the members, so a function is added there and not here.
struct ov_gl_api_t {
// Carries its own semicolon, because the lists put nothing between their entries.
#define OV_GL_MEMBER(upper, name) PFNGL##upper##PROC name;
    OV_GL_CORE_FUNCS(OV_GL_MEMBER)
    OV_GL_OPTIONAL_FUNCS(OV_GL_MEMBER)
#undef OV_GL_MEMBER
};

// What the current context offers. The byte fields are 0 or 1. All fields stay 0 when loading
// stops at a missing core function or at a version below 3.3, so zeros do not prove that the
// driver lacks a feature.
struct ov_gl_extensions_t {
    // Code that compares versions folds the two numbers as major * 10 + minor, so 4.3 counts as
    // 43.
    int32_t major;
    int32_t minor;
    // Comes from the extension list alone, and ov_gl_query_caps passes it on unchanged.
    uint8_t astc_ldr;
    // Set only from the extension list, so it can be 0 on a 4.2 context even though the format is
    // core there. Use the capability from ov_gl_query_caps, which adds the version test.
    uint8_t bptc;
    // Also set only from the list. The extension brings the ETC2 formats, which are core from 4.3;
    // ov_gl_query_caps again adds the version test.
    uint8_t es3_compat;
    // Set by either the KHR or the ARB form, since both share the completion query with which
    // ov_gl_link_program polls without blocking.
    uint8_t parallel_compile;
    // Set by the extension or by version 4.4 and up. While it is 0, the loader has set
    // BufferStorage to null.
    uint8_t buffer_storage;
    // Set by the extension or by version 4.2 and up, and tied to TexStorage2D in the same way.
    uint8_t texture_storage;
};

// A single table serves the whole process. On some platforms a pointer fetched for one context is
// not valid for another, so all GL calls through it belong to the context it was loaded for.
extern ov_gl_api_t g_ov_gl;
// Read it only after a successful load. ov_gl_query_caps turns these fields into the capabilities
// the layer sees.
extern ov_gl_extensions_t g_ov_gl_ext;

// Fills g_ov_gl and g_ov_gl_ext from the current context; 0 when a core entry point is missing.
uint8_t ov_gl_load_api(void);
