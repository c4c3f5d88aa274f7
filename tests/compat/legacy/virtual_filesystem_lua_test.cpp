/*
 * Drives the Lua face of the virtual file store: chunks run in a real Lua state whose io table has
 * been replaced, and the C++ side then inspects what the store holds. Script failures come back
 * from run as text, so a test can expect either an empty string or part of a message. The store
 * outlives single chunks, and so do Lua globals, which lets one test keep a handle while C++ code
 * empties the store.
 */
#include "compat/legacy/virtual_filesystem_lua.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <string>

#include "context.hpp"

namespace vfs = qv::compat::legacy::virtual_filesystem;
namespace vfs_lua = qv::compat::legacy::virtual_filesystem_lua;

namespace {

// A real LuaJIT state whose global `io` is the store's.
class LuaStore : public ::testing::Test {
protected:
    // The standard libraries must be opened first: luaL_openlibs installs its own io table and
    // would overwrite the replacement.
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        vfs_lua::push_io(L);
        lua_setglobal(L, "io");
        vfs::set_pack("vfs-lua/Packs/P/", "P");
    }
    // Closing the state here, before the fixture's members are destroyed, lets handle finalizers
    // run while the context still exists.
    void TearDown() override { lua_close(L); }

    // Runs a chunk; gives "" on success, else the error message.
    std::string run(const std::string& code) {
        // A compile error and a runtime error both leave one message on the stack, so a single
        // branch serves both. The call is skipped if loading fails.
        if (luaL_loadbuffer(L, code.data(), code.size(), "=test") || lua_pcall(L, 0, 0, 0)) {
            // lua_tostring gives null for an error value that is neither string nor number, hence
            // the "?". The text is copied before the pop because Lua may free it afterwards.
            std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_pop(L, 1);
            return message;
        }
        return "";
    }

    qv::Context context;
    // Declared after context so that it is destroyed first; the scope refers to the context.
    qv::Context::Scope scope{context};
    lua_State* L = nullptr;
};

// The writes make 8 + 6 + 3 + 3 = 20 bytes, which is where the seek results 20 and 17 come from. A
// failed "*n" stops the read and leaves "x" for the next one. close only rewinds, so the handle
// stays usable, and the last line counts although no newline ends it.
TEST_F(LuaStore, FileHandlesReadWriteSeekAndLines) {
    EXPECT_EQ(run(R"(
        local f = io.open("data.txt", "w")
        assert(io.type(f) == "file" and io.type(5) == nil and io.type(io) == nil)
        assert(f:write("1 2.5 x\n", "line2\n", 42, "\n", 0.1) == true)
        assert(f:seek("set") == 0)
        local a, b, c = f:read("*n", "*n", "*n")
        assert(a == 1 and b == 2.5 and c == nil, tostring(c))
        assert(f:read("*l") == "x")
        assert(f:read() == "line2")
        assert(f:read("*l") == "42")
        assert(f:read(0) == "")
        assert(f:read(2) == "0.")
        assert(f:read("*a") == "1")
        assert(f:read("*a") == "" and f:read(0) == nil and f:read(1) == nil and f:read("*l") == nil)
        local x, y = f:read("*a", "*l")
        assert(x == "" and y == nil)
        assert(f:seek("end") == 20 and f:seek("cur", -3) == 17 and f:seek() == 17)
        local bad = {f:seek("set", -5)}
        assert(bad[1] == nil and type(bad[2]) == "string")
        assert(f:close() == true and f:read("*l") == "1 2.5 x")
        local lines = {}
        for l in f:lines() do lines[#lines + 1] = l end
        assert(#lines == 3 and lines[1] == "line2" and lines[3] == "0.1", #lines)
        lines = {}
        for l in io.lines("data.txt") do lines[#lines + 1] = l end
        assert(#lines == 4 and lines[1] == "1 2.5 x")
        assert(io.lines() == nil)
        assert(io.seek(f, "set", 0) == 0 and io.read(f, 3) == "1 2" and io.close(f) == true)
        assert(io.write(f, "Z") == true and io.flush(f) == true and f:setvbuf("no") == true)
        assert(tostring(f):match("^file %("))
        assert(getmetatable(f) == "file")
    )"), "");
    // The io.close before the last write had rewound the file, so "Z" replaced the leading "1"
    // instead of being appended.
    EXPECT_EQ(vfs::dump_files().at("data.txt"), "Z 2.5 x\nline2\n42\n0.1");
}

// Opening for reading hands out the stored object itself, so f1 and f2 advance one position. Mode
// "w" puts a new object in the store, and f1 goes on with what it had left of "abc".
TEST_F(LuaStore, SameFileGivesSameHandle) {
    vfs::load_files({{"a", "abc"}});
    EXPECT_EQ(run(R"(
        local f1, f2 = io.open("a"), io.open("a", "rb")
        assert(rawequal(f1, f2))
        assert(f1:read(1) == "a" and f2:read(1) == "b")
        local w = io.open("a", "w")
        assert(not rawequal(w, f1))
        assert(f1:read("*a") == "c")
        assert(io.open("missing") == nil)
    )"), "");
}

// Each snippet must fail with a message containing the given part. Functions that are absent from
// this io, even made-up names, raise an error when called, while io.stdout is simply nil and fails
// on indexing.
TEST_F(LuaStore, Errors) {
    vfs::load_files({{"f", "x"}});
    struct ErrorCase {
        const char* code;
        const char* message_part;
    };
    const ErrorCase cases[] = {
        {"io.open('f', 'q')", "Unsupported file mode: q"},
        {"io.open('f', '')", "Unsupported file mode: "},
        {"io.lines('nothing.txt')", "cannot open 'nothing.txt' no such file or directory"},
        {"io.open('f'):read('*x')", "bad argument #1 to 'read' (invalid format)"},
        {"io.open('f'):seek('top')", "invalid option 'top'"},
        {"io.open('f'):write({})", "string expected"},
        {"io.read()", "io.read is not available"},
        {"io.read('*l')", "io.read is not available"},
        {"io.close()", "io.close is not available"},
        {"io.flush()", "io.flush is not available"},
        {"io.popen('ls')", "io.popen is not available"},
        {"io.input('f')", "io.input is not available"},
        {"io.output()", "io.output is not available"},
        {"io.tmpfile()", "io.tmpfile is not available"},
        {"io.stdout:write('x')", "attempt to index"},
        {"io.nonsense(io.open('f'))", "io.nonsense is not available"},
    };
    for (const auto& c : cases) {
        std::string message = run(c.code);
        EXPECT_NE(message.find(c.message_part), std::string::npos) << c.code << " -> " << message;
    }
    // The bad modes and refused writes have neither created a file nor changed "f".
    EXPECT_EQ(vfs::dump_files(), (vfs::PersistentData{{"f", "x"}}));
}

TEST_F(LuaStore, RunawayWritesBecomeAScriptErrorAndFilesDroppedByTheStoreFail) {
    // 65536 bytes hold 65 chunks of 1000; the 66th write raises the error that ends the endless
    // loop.
    vfs::set_size_limit(64 * 1024);
    std::string message = run(R"(
        local f = io.open("big", "w")
        local chunk = string.rep("x", 1000)
        while true do f:write(chunk) end
    )");
    EXPECT_NE(message.find("virtual file store is full"), std::string::npos) << message;
    EXPECT_LE(vfs::size_used(), 64u * 1024);

    // held is a global so that the handle survives into the chunks run after the store is cleared.
    EXPECT_EQ(run("held = io.open('big')"), "");
    vfs::clear();
    message = run("held:read('*a')");
    EXPECT_NE(message.find("attempt to use a closed file"), std::string::npos) << message;
    // tostring still works on a dropped file, unlike reading from it.
    EXPECT_EQ(run("assert(tostring(held) == 'file (closed)')"), "");
}

}  // namespace
