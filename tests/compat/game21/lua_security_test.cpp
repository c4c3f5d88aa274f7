/*
 * Runs small Lua scripts against the script runtime and checks what they can compile, name, open
 * and use up. Each test starts from a newly built environment. Scripts go in through run and eval,
 * and outcomes come back as eval values or as error texts read from the end of texts(). Results a
 * later eval needs are left in Lua globals, since a local ends with its chunk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "compat/game21/lua_fixture.hpp"

namespace qv::test {
namespace {

using platform::Value;

class SecurityTest : public LuaFixture {
protected:
    void SetUp() override {
        LuaFixture::SetUp();
        rt::init_env();
    }
    // Bytecode of a small chunk, made by the interpreter itself.
    static std::string bytecode() {
        lua_State* L = luaL_newstate();
        luaL_loadstring(L, "pwned = true");
        std::string out;
        // lua_dump delivers the chunk in pieces, so the writer appends. A lambda with captures
        // would not convert to the C callback type, hence the string travels through ud. Returning
        // 0 lets the dump go on.
        lua_dump(L, [](lua_State*, const void* p, size_t n, void* ud) {
            static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
            return 0;
        }, &out);
        lua_close(L);
        return out;
    }
};

TEST_F(SecurityTest, BytecodeIsRefusedOnEveryCompilePath) {
    std::string bc = bytecode();
    // Escape opens Lua's binary chunk signature. Without this check a failed dump could let the
    // refusals below pass for the wrong reason.
    ASSERT_EQ(bc[0], '\x1b');
    write_pack_file("Scripts/bc.lua", bc);
    rt::run_lua_file(pack_path("Scripts/bc.lua"));
    EXPECT_TRUE(starts_with(texts().back(), "Error: Failed to load '" + pack_path("Scripts/bc.lua") + "'"));
    EXPECT_EQ(eval("load(string.dump(function() pwned = true end))"), Value());
    // Here load pulls its input from a reader function: the first call returns the dump, the
    // second returns nil, which ends the input.
    run("local sent = false f = load(function() if sent then return nil end sent = true return string.dump(function() end) end)");
    EXPECT_TRUE(eval("f").is_nil());

    lua_State* L = rt::state();
    EXPECT_FALSE(rt::compile(L, bc, "=bc"));
    ASSERT_TRUE(rt::compile(L, "return 1", "=text"));
    lua_pop(L, 1);
    EXPECT_TRUE(eval("pwned").is_nil());
}

TEST_F(SecurityTest, NoRouteToTheHostsLibraries) {
    // io and string do exist for scripts, so their entries name single fields. The last entry is a
    // call: string.dump is present, but print is no Lua function with bytecode to dump.
    for (const char* expr : {"os", "debug", "package", "ffi", "jit", "loadstring", "loadfile", "dofile", "select",
                             "rawget", "rawset", "rawequal", "setfenv", "getfenv", "collectgarbage", "module",
                             "newproxy", "io.popen", "io.lines", "io.write", "string.dump(print)"}) {
        SCOPED_TRACE(expr);
        lines.clear();
        EXPECT_TRUE(eval(expr).is_nil());
    }
    for (const char* mod : {"os", "io", "debug", "package", "ffi", "jit", "string", "table.new"}) {
        SCOPED_TRACE(mod);
        EXPECT_TRUE(eval(std::string("require('") + mod + "')").is_nil());
    }
    EXPECT_EQ(eval("getmetatable('').__index == string"), Value(true));
    EXPECT_EQ(eval("getmetatable('').__index.dump ~= nil and getmetatable(string) == nil and getmetatable(math) == nil"),
              Value(true));
    // A script that tampers with the shared string metatable affects only its own attempt.
    run("getmetatable('').__index = { upper = function() return 'hijacked' end } getmetatable('').__add = print");
    // The replaced __index stays in force until init_env rebuilds the environment; the checks
    // after that show both __index and __add undone.
    EXPECT_EQ(eval("('a'):upper()"), Value("hijacked"));
    rt::init_env();
    EXPECT_EQ(eval("('a'):upper()"), Value("A"));
    EXPECT_EQ(eval("getmetatable('').__add"), Value());
    write_pack_file("f.txt", "x");
    run("fh = io.open('" + pack->native_folder + "/f.txt')");
    EXPECT_EQ(eval("getmetatable(fh)"), Value(false));
}

TEST_F(SecurityTest, OpenIsConfinedToThePacksRealFolder) {
    namespace fsys = std::filesystem;
    std::string root = pack->native_folder;
    write_pack_file("data/level.txt", "inside\nsecond");
    std::string outside = make_temp_dir();
    std::ofstream(outside + "/secret.txt") << "secret";
    fsys::create_symlink(outside + "/secret.txt", root + "/link.txt");
    fsys::create_directory_symlink(outside, root + "/linkdir");
    // This link ends inside the pack and must open: what counts is where a path leads, not whether
    // it passes through a link.
    fsys::create_symlink(root + "/data/level.txt", root + "/inner_link.txt");

    struct Case {
        std::string name;
        bool opens;
    };
    std::vector<Case> cases{
        {root + "/data/level.txt", true},
        {root + "/data/../data/./level.txt", true},
        {root + "/inner_link.txt", true},
        {root + "/../" + fsys::path(outside).filename().string() + "/secret.txt", false},
        {outside + "/secret.txt", false},
        {root + "/link.txt", false},
        {root + "/linkdir/secret.txt", false},
        {root + "/data", false},
        {root, false},
        {root + "/absent.txt", false},
        {"/etc/passwd", false},
        {"pack.json", false},  // relative to the working directory, which is not the pack
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both globals are assigned anew in each round, so a handle from the previous case cannot
        // be taken for this one.
        run("fh, msg = io.open('" + c.name + "', 'r')");
        if (c.opens) {
            EXPECT_EQ(eval("fh:read('*l')"), Value("inside"));
            EXPECT_EQ(eval("fh:close()"), Value(true));
        } else {
            EXPECT_EQ(eval("fh"), Value());
            EXPECT_EQ(eval("type(msg)"), Value("string"));
        }
    }
    // Any mode opens for reading only.
    run("fh = io.open('" + root + "/data/level.txt', 'w') w = fh:write('gone') fh:close()");
    EXPECT_EQ(eval("w"), Value());
    run("fh = io.open('" + root + "/data/level.txt', 'rb') all = fh:read('*a') fh:close()");
    // Had 'w' truncated the file, this would read an empty string.
    EXPECT_EQ(eval("all"), Value("inside\nsecond"));

    rt::set_running_pack(nullptr);
    run("fh = io.open('" + root + "/data/level.txt')");
    EXPECT_EQ(eval("fh"), Value());
}

TEST_F(SecurityTest, RunawayScriptsEndAsScriptErrors) {
    rt::Limits lim;
    lim.instruction_budget = 2'000'000;
    lim.hook_interval = 1000;
    rt::set_limits(lim);
    struct Case {
        const char* what;
        const char* code;
    };
    // pcall catches ordinary errors, so a budget error raised just once would be swallowed and the
    // outer loop would carry on. In the metamethod case t is empty, so t[1] calls __index.
    const Case cases[] = {
        {"plain loop", "while true do end"},
        {"pcall in a loop", "while true do pcall(function() while true do end end) end"},
        {"recursive pcall", "local function f() return pcall(f) end while true do f() end"},
        {"looping handler", "while true do xpcall(function() while true do end end, function(e) while true do end end) end"},
        {"coroutine", "local co = coroutine.wrap(function() while true do pcall(coroutine.yield) end end) while true do pcall(co) end"},
        {"metamethod", "local t = setmetatable({}, {__index = function() return pcall(function() while true do end end) end}) while true do local _ = t[1] end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous round left script_aborted() true; rebuilding the environment clears it.
        rt::init_env();
        EXPECT_FALSE(rt::script_aborted());
        lines.clear();
        // onUpdate is defined first because the same code at top level does not return by itself.
        run(std::string("function onUpdate() ") + c.code + " end\n" + c.code);
        ASSERT_FALSE(texts().empty());
        EXPECT_NE(texts().back().find("Script exceeded its instruction budget"), std::string::npos) << texts().back();
        EXPECT_TRUE(rt::script_aborted());
        rt::run_fn_if_exists("onUpdate", {0.25});
        EXPECT_TRUE(starts_with(texts().back(), "Error: ")) << texts().back();
        // The next call starts with a fresh budget.
        EXPECT_EQ(eval("1 + 1"), Value(2.0));
    }
}

TEST_F(SecurityTest, ScriptMemoryIsCapped) {
    rt::Limits lim;
    lim.memory_cap = std::size_t{64} << 20;
    rt::set_limits(lim);
    // Appending i makes every string distinct, so Lua cannot share one interned copy, and t keeps
    // them reachable, so collection cannot free them.
    run("function onInit() local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 64) .. i end end");
    rt::run_fn_if_exists("onInit");
    EXPECT_EQ(texts().back(), "Error: not enough memory");
    EXPECT_TRUE(rt::script_aborted());
    run("s = string.rep('x', 1e9)");
    EXPECT_NE(texts().back().find("not enough memory"), std::string::npos);
    // Small allocations work again without a new init_env: t was local to onInit, so its strings
    // can be collected.
    EXPECT_EQ(eval("#string.rep('y', 1000)"), Value(1000.0));
}

}  // namespace
}  // namespace qv::test
