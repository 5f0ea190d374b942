// The standard libraries a game's scripts get: a sandbox in which a script from a bundle can
// compute, format and call the game services, but cannot reach files, processes, the loader of
// native code or the interpreter's internals.
//
// OpenSandbox opens base (without dofile and loadfile; load takes text chunks only), string
// (without dump), table, math, utf8 and coroutine, and a require that answers only modules
// already opened in the state (such as "quillmere" through luaL_requiref) and never searches
// files. Widen is the one way to give scripts more: it opens exactly the named libraries, as Lua
// ships them, and logs one line naming them. LoadScript loads a script's text and refuses
// precompiled bytecode. Main thread only, like the state itself.
#pragma once

#include <initializer_list>
#include <string_view>

struct lua_State;

namespace qm::lua {

// A standard library the sandbox leaves out.
enum class Library { Os, Io, Package, Debug };

// Opens the sandbox's libraries in a fresh state (instead of luaL_openlibs).
void OpenSandbox(lua_State* L);

// Opens the named libraries beside the sandbox. Package brings Lua's own require back, with its
// searchers of Lua and native files; load stays limited to text in every case.
void Widen(lua_State* L, std::initializer_list<Library> adds);

// Loads `text` as a chunk named `chunkName` and leaves the function on the stack; a binary
// chunk or a syntax error leaves the error message instead. Answers Lua's status code.
int LoadScript(lua_State* L, std::string_view text, const char* chunkName);

}  // namespace qm::lua
