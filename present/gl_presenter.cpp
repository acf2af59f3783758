/*
 * Shows the game's frames in an SDL window through OpenGL 3.3 core. setup makes the context, loads
 * the entry points, builds the three programs and creates the lasting textures and vertex arrays;
 * it must succeed before anything is presented, and a step that fails leaves its reason in
 * failure_. For each frame present uploads the finished picture and draws it as a quad, lays the
 * 3D scene over it when one is wanted, takes a screenshot if asked, draws the menu and swaps. The
 * drawing methods share the context's state: texture unit 0 is the active one between them, and
 * blending, depth and scissor tests are switched off again after use.
 */
#include "present/gl_presenter.h"

#include "present/gl_shaders.h"
#include "present/overlay.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <type_traits>

namespace qln {

// Every entry point the presenter uses, in the order it loads them; the GL
// 1.1 ones typed by their declarations, the later ones by their pointer types.
#define QLN_GL_FUNCTIONS(X)                                                                                        \
    X(glGetString, decltype(&::glGetString)) X(glGetError, decltype(&::glGetError))                               \
    X(glViewport, decltype(&::glViewport)) X(glScissor, decltype(&::glScissor))                                   \
    X(glClearColor, decltype(&::glClearColor)) X(glClearDepth, decltype(&::glClearDepth))                         \
    X(glClear, decltype(&::glClear)) X(glEnable, decltype(&::glEnable)) X(glDisable, decltype(&::glDisable))      \
    X(glDepthFunc, decltype(&::glDepthFunc)) X(glDepthMask, decltype(&::glDepthMask))                             \
    X(glBlendFunc, decltype(&::glBlendFunc)) X(glGenTextures, decltype(&::glGenTextures))                         \
    X(glDeleteTextures, decltype(&::glDeleteTextures)) X(glBindTexture, decltype(&::glBindTexture))               \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC) X(glTexImage2D, decltype(&::glTexImage2D))                         \
    X(glTexSubImage2D, decltype(&::glTexSubImage2D)) X(glTexParameteri, decltype(&::glTexParameteri))             \
    X(glPixelStorei, decltype(&::glPixelStorei)) X(glCreateShader, PFNGLCREATESHADERPROC)                         \
    X(glShaderSource, PFNGLSHADERSOURCEPROC) X(glCompileShader, PFNGLCOMPILESHADERPROC)                           \
    X(glGetShaderiv, PFNGLGETSHADERIVPROC) X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                       \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC) X(glAttachShader, PFNGLATTACHSHADERPROC)                           \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC) X(glGetProgramiv, PFNGLGETPROGRAMIVPROC)                               \
    X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC) X(glUseProgram, PFNGLUSEPROGRAMPROC)                       \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC) X(glUniform1i, PFNGLUNIFORM1IPROC)                       \
    X(glUniform2f, PFNGLUNIFORM2FPROC) X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)                             \
    X(glUniform3fv, PFNGLUNIFORM3FVPROC) X(glGetIntegerv, decltype(&::glGetIntegerv))                             \
    X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC) X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)                 \
    X(glGenBuffers, PFNGLGENBUFFERSPROC) X(glBindBuffer, PFNGLBINDBUFFERPROC) X(glBufferData, PFNGLBUFFERDATAPROC) \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC) X(glVertexAttribIPointer, PFNGLVERTEXATTRIBIPOINTERPROC) \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC) X(glDrawArrays, decltype(&::glDrawArrays))    \
    X(glReadPixels, decltype(&::glReadPixels)) X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                     \
    X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC) X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)           \
    X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC) X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC)       \
    X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC) X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC)       \
    X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC)                                                \
    X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC) X(glDrawElements, decltype(&::glDrawElements))

// One pointer per entry of the list, under the function's own name, so a call reads
// gl.glClear(...). They are null until load_functions has filled them, which needs a current
// context.
struct GlFunctions {
#define QLN_GL_MEMBER(name, type) type name = nullptr;
    QLN_GL_FUNCTIONS(QLN_GL_MEMBER)
#undef QLN_GL_MEMBER
};
#define QLN_GL_COUNT(name, type) +1
// Expands to 0 +1 +1 and so on, one for each entry; a function added to the list or taken from it
// has to change this number too.
static_assert(0 QLN_GL_FUNCTIONS(QLN_GL_COUNT) == 57);
#undef QLN_GL_COUNT

namespace {

// Each texture's unit, for the item program's samplers.
constexpr int atlas_unit = 0, shade_unit = 1, palette_unit = 2, hidden_unit = 3, pack_unit = 4;

} // namespace

// Makes only the empty table; no OpenGL call is possible before setup.
GlPresenter::GlPresenter() : gl_(std::make_unique<GlFunctions>()) {}

// To be called before the window is created, because SDL chooses the window's pixel format by the
// depth and multisample settings.
void GlPresenter::set_context_attributes()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // The depth buffer serves draw_scene; the four samples are what read_back has to resolve.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 4);
}

GlPresenter::~GlPresenter() { destroy(); }

// Textures, buffers and programs are not deleted one by one, as they end with the context. Setting
// context_ to null lets the destructor run after an explicit call without destroying it twice, and
// makes set_overlay_image do nothing from then on.
void GlPresenter::destroy()
{
    images_.clear(); // the context's objects go with it
    if (context_)
        SDL_GL_DestroyContext(context_);
    context_ = nullptr;
}

bool GlPresenter::load_functions()
{
    // A test build can be told to take one entry point as missing; the shipped program never looks.
#ifdef QLN_TEST_HOOKS
    const char* missing = std::getenv("QLN_TEST_GL_MISSING");
#else
    const char* missing = nullptr;
#endif
    // Stops at the first name not found and records it, so the slots after that one stay null and
    // setup fails.
    const auto load = [&](const char* name, auto& slot) {
        const SDL_FunctionPointer found = SDL_GL_GetProcAddress(name);
        if (!found || (missing && SDL_strcmp(missing, name) == 0)) {
            failure_ = std::string("OpenGL function missing: ") + name;
            return false;
        }
        // SDL hands out a generic function pointer; the type to cast to is taken from the slot
        // itself, so the list stays the one place where types are given.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
        return true;
    };
// The return leaves load_functions itself, not just the lambda.
#define QLN_GL_LOAD(name, type)     \
    if (!load(#name, gl_->name)) \
        return false;
    QLN_GL_FUNCTIONS(QLN_GL_LOAD)
#undef QLN_GL_LOAD
    return true;
}

// Writes program only once both shaders have compiled. On failure the driver's log goes into
// failure_, and the objects made so far are left to go with the context.
bool GlPresenter::build_program(const char* vertex, const char* fragment, uint32_t& program)
{
    GlFunctions& gl = *gl_;
    GLuint shaders[2] = {};
    const char* sources[2] = {vertex, fragment};
    const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    for (int i = 0; i < 2; ++i) {
        shaders[i] = gl.glCreateShader(types[i]);
        gl.glShaderSource(shaders[i], 1, &sources[i], nullptr);
        gl.glCompileShader(shaders[i]);
        GLint compiled = 0;
        gl.glGetShaderiv(shaders[i], GL_COMPILE_STATUS, &compiled);
        if (!compiled) {
            // Zeroed and of fixed size: a longer log is cut, and an empty one still ends in a
            // zero.
            char log[1024] = {};
            gl.glGetShaderInfoLog(shaders[i], sizeof log, nullptr, log);
            failure_ = std::string("shader: ") + log;
            return false;
        }
    }
    program = gl.glCreateProgram();
    gl.glAttachShader(program, shaders[0]);
    gl.glAttachShader(program, shaders[1]);
    gl.glLinkProgram(program);
    GLint linked = 0;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[1024] = {};
        gl.glGetProgramInfoLog(program, sizeof log, nullptr, log);
        failure_ = std::string("shader link: ") + log;
        return false;
    }
    return true;
}

// Reserves the storage without filling it, so the contents are undefined until an upload. The
// texture is left bound on the active unit, and callers go on to set or upload it there.
uint32_t GlPresenter::make_texture(int internal_format, int width, int height, uint32_t format, uint32_t type)
{
    GlFunctions& gl = *gl_;
    GLuint texture = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter wants mipmaps, and with none made the texture would be
    // incomplete. Integer textures also allow no filter but nearest; callers with colour textures
    // switch to linear afterwards.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, type, nullptr);
    return texture;
}

bool GlPresenter::setup(SDL_Window* window)
{
    window_ = window;
    context_ = SDL_GL_CreateContext(window);
    if (!context_) {
        failure_ = std::string("no OpenGL 3.3: ") + SDL_GetError();
        return false;
    }
    // The entry points are looked up for the current context, so this has to precede
    // load_functions.
    SDL_GL_MakeCurrent(window, context_);
    // Evaluated left to right and stopped at the first failure, whose message is then the one in
    // failure_.
    if (!load_functions() || !build_program(gl_shaders::screen_vertex, gl_shaders::screen_fragment, screen_program_) ||
        !build_program(gl_shaders::item_vertex, gl_shaders::item_fragment, item_program_) ||
        !build_program(gl_shaders::menu_vertex, gl_shaders::menu_fragment, menu_program_))
        return false;
    GlFunctions& gl = *gl_;
    // glUniform acts on the program in use, so each program is selected before its uniforms are
    // set. A sampler holds a unit's number, not a texture's name; these never change and are set
    // this once.
    gl.glUseProgram(item_program_);
    gl.glUniform1i(gl.glGetUniformLocation(item_program_, "atlas"), atlas_unit);
    gl.glUniform1i(gl.glGetUniformLocation(item_program_, "shade"), shade_unit);
    gl.glUniform1i(gl.glGetUniformLocation(item_program_, "palette"), palette_unit);
    gl.glUniform1i(gl.glGetUniformLocation(item_program_, "hidden"), hidden_unit);
    gl.glUniform1i(gl.glGetUniformLocation(item_program_, "pack"), pack_unit);
    // Looked up once and kept, since the values are set again while drawing.
    linear_uniform_ = gl.glGetUniformLocation(item_program_, "linear");
    light_uniform_ = gl.glGetUniformLocation(item_program_, "light");
    gl.glUseProgram(screen_program_);
    gl.glUniform1i(gl.glGetUniformLocation(screen_program_, "screen"), 0);
    texels_uniform_ = gl.glGetUniformLocation(screen_program_, "texels");
    prescale_uniform_ = gl.glGetUniformLocation(screen_program_, "prescale");
    gl.glUseProgram(menu_program_);
    gl.glUniform1i(gl.glGetUniformLocation(menu_program_, "image"), 0);
    menu_display_uniform_ = gl.glGetUniformLocation(menu_program_, "display");
    // Rows of the one-byte textures follow each other without padding. With the default of 4, a
    // texture 5 wide would be read in steps of 8 bytes.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    // An integer format, so that the shader gets the byte itself as an index and not a fraction
    // between 0 and 1.
    atlas_ = make_texture(GL_R8UI, atlas_places_.size(), atlas_places_.size(), GL_RED_INTEGER, GL_UNSIGNED_BYTE);
    // OpenGL 3.3 promises textures of 1024 a side only; the pack's atlas
    // takes what the driver allows, up to 4096.
    GLint largest = 0;
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // A driver that allows 16384 gets 4096, one that allows 2048 gets 2048. Only the packer is
    // made here; the texture of the same size waits for the first replacement.
    pack_places_ = AtlasPacker(std::clamp(static_cast<int>(largest), 1024, 4096));
    shade_ = make_texture(GL_R8UI, 256, 33, GL_RED_INTEGER, GL_UNSIGNED_BYTE);
    palette_ = make_texture(GL_RGBA8, 256, 1, GL_BGRA, GL_UNSIGNED_BYTE);
    hidden_ = make_texture(GL_R8UI, 640, 480, GL_RED_INTEGER, GL_UNSIGNED_BYTE);

    // Two triangles covering the unit square, two floats or 8 bytes to a corner.
    static const float quad[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    gl.glGenVertexArrays(1, &quad_vao_);
    gl.glBindVertexArray(quad_vao_);
    gl.glGenBuffers(1, &quad_vbo_);
    gl.glBindBuffer(GL_ARRAY_BUFFER, quad_vbo_);
    gl.glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    gl.glEnableVertexAttribArray(0);

    gl.glGenVertexArrays(1, &item_vao_);
    gl.glBindVertexArray(item_vao_);
    gl.glGenBuffers(1, &item_vbo_);
    // glVertexAttribPointer records the buffer bound at the time of the call, so this comes before
    // the attributes are described.
    gl.glBindBuffer(GL_ARRAY_BUFFER, item_vbo_);
    struct Attribute {
        GLint size;
        size_t offset;
    };
    // The position in this list is the attribute's location, 0 to 5, and must agree with the
    // inputs of the item program's vertex shader.
    const Attribute floats[] = {{2, offsetof(GlVertex, x)}, {1, offsetof(GlVertex, depth)}, {1, offsetof(GlVertex, light)},
                                {2, offsetof(GlVertex, u)}, {4, offsetof(GlVertex, rect)},  {1, offsetof(GlVertex, alpha)}};
    for (GLuint i = 0; i < 6; ++i) {
        gl.glVertexAttribPointer(i, floats[i].size, GL_FLOAT, GL_FALSE, sizeof(GlVertex),
                                 reinterpret_cast<const void*>(floats[i].offset));
        gl.glEnableVertexAttribArray(i);
    }
    gl.glVertexAttribIPointer(6, 2, GL_INT, sizeof(GlVertex), reinterpret_cast<const void*>(offsetof(GlVertex, kind)));
    gl.glEnableVertexAttribArray(6);
    gl.glVertexAttribPointer(7, 4, GL_FLOAT, GL_FALSE, sizeof(GlVertex),
                             reinterpret_cast<const void*>(offsetof(GlVertex, pack)));
    gl.glEnableVertexAttribArray(7);

    gl.glGenVertexArrays(1, &menu_vao_);
    gl.glBindVertexArray(menu_vao_);
    gl.glGenBuffers(1, &menu_vbo_);
    gl.glGenBuffers(1, &menu_ebo_);
    gl.glBindBuffer(GL_ARRAY_BUFFER, menu_vbo_);
    // The index buffer's binding is part of the vertex array's state, so binding it here is
    // enough; draw_menu binds only the vertex buffer again.
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, menu_ebo_);
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                             reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
    gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                             reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
    // Normalised: the colour's four bytes reach the shader as 0 to 1.
    gl.glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                             reinterpret_cast<const void*>(offsetof(ImDrawVert, col)));
    for (GLuint i = 0; i < 3; ++i)
        gl.glEnableVertexAttribArray(i);
    gl.glBindVertexArray(0);

    // OpenGL keeps an error until it is asked for, so this one question covers all the calls
    // above.
    if (gl.glGetError() != GL_NO_ERROR) {
        failure_ = "OpenGL setup failed";
        return false;
    }
    return true;
}

void GlPresenter::present(const std::vector<uint32_t>& pixels, int width, int height,
                          const std::vector<uint8_t>& indices, const uint32_t* palette, int hires3d,
                          const dos::Scene3D& scene)
{
    draw(pixels, width, height, indices, palette, hires3d, scene);
    // After the frame and before the menu, so that the menu is not in the picture, and before the
    // swap, after which the back buffer's contents are undefined.
    if (screenshot.wanted) {
        read_back(screenshot.pixels, screenshot.width, screenshot.height);
        screenshot.wanted = false;
        screenshot.taken = true;
    }
    if (overlay)
        draw_menu(*overlay);
    SDL_GL_SwapWindow(window_);
}

void GlPresenter::set_overlay_image(int image, const uint32_t* argb, int width, int height)
{
    if (!context_)
        return;
    GlFunctions& gl = *gl_;
    // A number not seen before gets an entry here with no texture, which the next test then makes.
    Image& made = images_[image];
    // A texture of the right size is kept and only its pixels are replaced; a change of size
    // deletes it and makes another.
    if (!made.texture || made.width != width || made.height != height) {
        if (made.texture)
            gl.glDeleteTextures(1, &made.texture);
        made = {make_texture(GL_RGBA8, width, height, GL_BGRA, GL_UNSIGNED_BYTE), width, height};
        // make_texture left the new texture bound, with nearest filtering.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    gl.glBindTexture(GL_TEXTURE_2D, made.texture);
    // Blue first in bytes is 0xAARRGGBB in a little-endian 32-bit word, the order the argb values
    // have.
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, argb);
}

// Over the whole window, in its pixels, blended by alpha, each command clipped to its rectangle.
void GlPresenter::draw_menu(const ImDrawData& data)
{
    GlFunctions& gl = *gl_;
    int pw = 0, ph = 0;
    // In pixels, which on a high-density display are more than the window's own units; viewport
    // and scissor both count pixels.
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glViewport(0, 0, pw, ph);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glUseProgram(menu_program_);
    gl.glUniform2f(menu_display_uniform_, static_cast<float>(pw), static_cast<float>(ph));
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindVertexArray(menu_vao_);
    gl.glBindBuffer(GL_ARRAY_BUFFER, menu_vbo_);
    for (const ImDrawList* list : data.CmdLists) {
        // Each list has its own vertices and indices, which replace those of the list before,
        // already drawn.
        gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->VtxBuffer.Size) * sizeof(ImDrawVert),
                        list->VtxBuffer.Data, GL_STREAM_DRAW);
        gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->IdxBuffer.Size) * sizeof(ImDrawIdx),
                        list->IdxBuffer.Data, GL_STREAM_DRAW);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // Commands that carry a callback are passed over, not called.
            if (cmd.UserCallback || cmd.ElemCount == 0)
                continue;
            // Images come from set_overlay_image; a command whose image was not given there is
            // skipped.
            const auto found = images_.find(overlay_image(cmd.GetTexID()));
            if (found == images_.end())
                continue;
            // The rectangle holds two corners, left and top in x and y, right and bottom in z and
            // w. An empty one is skipped below: glScissor refuses negative sizes.
            const int x = static_cast<int>(cmd.ClipRect.x), y = static_cast<int>(cmd.ClipRect.y);
            const int w = static_cast<int>(cmd.ClipRect.z) - x, h = static_cast<int>(cmd.ClipRect.w) - y;
            if (w <= 0 || h <= 0)
                continue;
            // In a window 480 high, a clip from row 10 to row 30 has h = 20 and starts at 480 - 30
            // = 450 from the bottom.
            gl.glScissor(x, ph - (y + h), w, h); // OpenGL counts rows from the bottom
            gl.glBindTexture(GL_TEXTURE_2D, found->second.texture);
            // The vertex offset by hand: OpenGL 3.3 has no base-vertex draw in the functions loaded.
            gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                                     reinterpret_cast<const void*>(cmd.VtxOffset * sizeof(ImDrawVert) +
                                                                   offsetof(ImDrawVert, pos)));
            gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                                     reinterpret_cast<const void*>(cmd.VtxOffset * sizeof(ImDrawVert) +
                                                                   offsetof(ImDrawVert, uv)));
            gl.glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                                     reinterpret_cast<const void*>(cmd.VtxOffset * sizeof(ImDrawVert) +
                                                                   offsetof(ImDrawVert, col)));
            // IdxOffset counts indices and becomes bytes: 300 two-byte indices are an offset of
            // 600. The indices themselves count from VtxOffset, which the three pointers above
            // have already added in.
            gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount),
                              sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                              reinterpret_cast<const void*>(cmd.IdxOffset * sizeof(ImDrawIdx)));
        }
    }
    // Left on, the scissor would also confine the clearing and drawing that come later.
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_BLEND);
    gl.glBindVertexArray(0);
}

void GlPresenter::read_back(std::vector<uint32_t>& argb, int& width, int& height)
{
    GlFunctions& gl = *gl_;
    SDL_GetWindowSizeInPixels(window_, &width, &height);
    // Filled bottom row first, as OpenGL delivers it, and turned over into argb at the end.
    std::vector<uint32_t> rows(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Resolved by a blit into a plain buffer, as the display's buffer swap resolves the samples.
    GLuint framebuffer = 0, colour = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glGenRenderbuffers(1, &colour);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, colour);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    gl.glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Source and target rectangles are the same size, as a blit that resolves samples requires;
    // the window's framebuffer is the source and the plain one the target.
    gl.glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Until here the window was the read side; the pixels are to come from the resolved copy.
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    // Pixels are four bytes, so rows aligned to 4 have no gaps and fill the vector exactly.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    // Back to the window for drawing and reading both, before the temporary objects are deleted.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteRenderbuffers(1, &colour);
    gl.glDeleteFramebuffers(1, &framebuffer);
    // OpenGL's first row is the bottom one.
    argb.resize(rows.size());
    // With 480 rows, row 0 of the result is row 479 as read, and row 479 is row 0.
    for (int y = 0; y < height; ++y)
        std::copy_n(&rows[static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width)], width,
                    &argb[static_cast<size_t>(y) * static_cast<size_t>(width)]);
}

void GlPresenter::draw(const std::vector<uint32_t>& pixels, int width, int height, const std::vector<uint8_t>& indices,
                       const uint32_t* palette, int hires3d, const dos::Scene3D& scene)
{
    GlFunctions& gl = *gl_;
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    const GlViewport view = gl_viewport(pw, ph, scaling_);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glViewport(0, 0, pw, ph);
    // The scissor test and the depth mask both limit glClear, so they are set before it. The whole
    // window is cleared, which leaves black wherever the view does not reach.
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glClearColor(0, 0, 0, 1);
    // Zero is the farthest depth here, to go with the GL_GREATER test in draw_scene.
    gl.glClearDepth(0.0);
    gl.glDepthMask(GL_TRUE);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.glViewport(view.x, view.y, view.w, view.h);
    gl.glActiveTexture(GL_TEXTURE0);

    // Made anew only when the game's picture changes size; otherwise the upload below overwrites
    // the last frame.
    if (!frame_texture_ || width != frame_width_ || height != frame_height_) {
        if (frame_texture_)
            gl.glDeleteTextures(1, &frame_texture_);
        frame_texture_ = make_texture(GL_RGBA8, width, height, GL_BGRA, GL_UNSIGNED_BYTE);
        frame_width_ = width;
        frame_height_ = height;
    }
    gl.glBindTexture(GL_TEXTURE_2D, frame_texture_);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    // Sharp scaling uses linear filtering too and differs by its prescale. The filter is set for
    // each frame, so a change of scaling_ takes effect on the next one.
    const bool linear = scaling_ == Scaling::sharp || scaling_ == Scaling::smooth;
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_BLEND);
    gl.glUseProgram(screen_program_);
    gl.glUniform2f(texels_uniform_, static_cast<float>(width), static_cast<float>(height));
    // How many times the picture is enlarged along each axis: a view 1920 wide for a picture of
    // 640 gives 3. A view smaller than the picture is held at 1.
    if (scaling_ == Scaling::sharp)
        gl.glUniform2f(prescale_uniform_, std::max(1.0f, static_cast<float>(view.w) / static_cast<float>(width)),
                       std::max(1.0f, static_cast<float>(view.h) / static_cast<float>(height)));
    else
        gl.glUniform2f(prescale_uniform_, 1.0f, 1.0f);
    gl.glBindVertexArray(quad_vao_);
    gl.glDrawArrays(GL_TRIANGLES, 0, 6);

    // In this order because build_draw_list fills draw_list_, whose size is tested next:
    // draw_scene uploads 640 × 480 bytes from hidden, and a shorter list would be read past its
    // end. If a test fails, the flat picture stands alone.
    if (scene_wanted(width, height, indices, hires3d, scene) &&
        scene.build_draw_list(scene.shown(), indices.data(), draw_list_) &&
        draw_list_.hidden.size() == dos::Scene3D::screen_size)
        draw_scene(draw_list_, palette);
    gl.glBindVertexArray(0);
}

void GlPresenter::draw_scene(const dos::Scene3D::DrawList& scene, const uint32_t* palette)
{
    GlFunctions& gl = *gl_;
    // Bound ahead of the packer's call, as the uploads in its callback go to whatever texture is
    // bound on the active unit.
    gl.glBindTexture(GL_TEXTURE_2D, atlas_);
    const std::vector<AtlasPacker::Place> places =
        atlas_places_.place(scene.textures, [&](const dos::Scene3D::Texture& t, int x, int y) {
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, t.width, t.height, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                               t.pixels.data());
        });
    // Has to come before build_vertices, which takes the pack_rects_ it fills.
    place_replacements(scene);
    build_vertices(scene, places, pack_rects_, vertices_);

    gl.glActiveTexture(GL_TEXTURE0 + shade_unit);
    gl.glBindTexture(GL_TEXTURE_2D, shade_);
    // Shade table, palette and hidden map are uploaded for each scene drawn, each on its own unit
    // so that the item program can read them together with the atlas.
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 33, GL_RED_INTEGER, GL_UNSIGNED_BYTE, scene.shade.data());
    gl.glActiveTexture(GL_TEXTURE0 + palette_unit);
    gl.glBindTexture(GL_TEXTURE_2D, palette_);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 1, GL_BGRA, GL_UNSIGNED_BYTE, palette);
    gl.glActiveTexture(GL_TEXTURE0 + hidden_unit);
    gl.glBindTexture(GL_TEXTURE_2D, hidden_);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 640, 480, GL_RED_INTEGER, GL_UNSIGNED_BYTE, scene.hidden.data());
    gl.glActiveTexture(GL_TEXTURE0 + atlas_unit);
    gl.glBindTexture(GL_TEXTURE_2D, atlas_);

    gl.glUseProgram(item_program_);
    gl.glUniform1i(linear_uniform_, texture_look.linear ? 1 : 0);
    // The light table is worked out only when a replacement picture is in the scene; pack_rects_
    // is empty otherwise.
    if (!pack_rects_.empty()) {
        const dos::Scene3D::ShadeLight light = dos::Scene3D::shade_light(scene.shade.data(), palette);
        gl.glUniform3fv(light_uniform_, static_cast<GLsizei>(light.size()), light[0].data());
    }
    gl.glBindVertexArray(item_vao_);
    gl.glBindBuffer(GL_ARRAY_BUFFER, item_vbo_);
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(GlVertex)), vertices_.data(),
                    GL_STREAM_DRAW);
    // The depth buffer was cleared to 0: a larger depth is nearer, as in the
    // game. Depths beyond 1 (the game's z above 2^20) are near geometry,
    // clamped rather than clipped, as the software path keeps them.
    gl.glEnable(GL_DEPTH_CLAMP);
    gl.glEnable(GL_DEPTH_TEST);
    // Strictly greater: where two items have the same depth, the one drawn first stays.
    gl.glDepthFunc(GL_GREATER);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices_.size()));
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_DEPTH_CLAMP);
}

void GlPresenter::place_replacements(const dos::Scene3D::DrawList& scene)
{
    // Cleared before any early return, since empty means no replacements to draw_scene. When
    // filled, it has one entry for each texture of the scene, in the scene's order.
    pack_rects_.clear();
    if (!texture_look.replacement)
        return;
    // The scene's textures that have a replacement, under the replacement's
    // size, each with its picture and its texture's place in the scene.
    std::vector<dos::Scene3D::Texture> wanted;
    std::vector<const dos::Scene3D::Replacement*> pictures;
    std::vector<size_t> owner;
    for (size_t i = 0; i < scene.textures.size(); ++i) {
        const dos::Scene3D::Replacement* picture = texture_look.replacement(scene.textures[i].hash);
        if (!picture || !picture->drawable())
            continue;
        // Carries the original texture's hash with the picture's size. The pixels stay empty; the
        // upload takes them from pictures, which runs in step with wanted and owner.
        wanted.push_back({scene.textures[i].hash, picture->width, picture->height, {}});
        pictures.push_back(picture);
        owner.push_back(i);
    }
    if (wanted.empty())
        return;
    GlFunctions& gl = *gl_;
    gl.glActiveTexture(GL_TEXTURE0 + pack_unit);
    if (pack_ == 0) // made with the first replacement: a pack is seldom used
        pack_ = make_texture(GL_RGBA8, pack_places_.size(), pack_places_.size(), GL_BGRA, GL_UNSIGNED_BYTE);
    gl.glBindTexture(GL_TEXTURE_2D, pack_);
    const std::vector<AtlasPacker::Place> places =
        pack_places_.place(wanted, [&](const dos::Scene3D::Texture& t, int x, int y) {
            // The difference of pointers is the entry's index, which also finds its picture. It
            // holds as long as wanted does not grow after the loop above.
            const auto k = static_cast<size_t>(&t - wanted.data()); // the packer hands out the list's own entries
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, t.width, t.height, GL_BGRA, GL_UNSIGNED_BYTE,
                               pictures[k]->pixels.data());
        });
    // Textures without a replacement keep a rectangle of zeros, as does one whose place came back
    // negative. If only the third of five is replaced, owner is {2} and entry 2 alone is filled.
    pack_rects_.assign(scene.textures.size(), PackRect{0, 0, 0, 0});
    for (size_t k = 0; k < wanted.size(); ++k)
        if (places[k].first >= 0)
            pack_rects_[owner[k]] = {static_cast<float>(places[k].first), static_cast<float>(places[k].second),
                                     static_cast<float>(wanted[k].width), static_cast<float>(wanted[k].height)};
    // The pack's unit was made active above; the atlas's is active again, as on entry.
    gl.glActiveTexture(GL_TEXTURE0 + atlas_unit);
}

void GlPresenter::map_mouse(float x, float y, float& game_x, float& game_y)
{
    int w = 0, h = 0;
    // The window's own units, not the pixels draw uses, because SDL reports the mouse in them.
    // scaling_ is the same one the picture was placed by, so the pointer matches what is shown.
    SDL_GetWindowSize(window_, &w, &h);
    map_to_game(x, y, w, h, scaling_, game_x, game_y);
}

} // namespace qln
