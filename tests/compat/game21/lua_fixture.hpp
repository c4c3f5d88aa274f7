// A fresh thread context with its own script state, the runtime's log lines and error sounds
// captured, and a pack folder on disk mounted in the virtual file system.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compat/game21/lua_runtime.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"
#include "support/test_support.hpp"

namespace qv::platform {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Value.
// The type comes before the text, which tells the number 1 from the string "1" in a failure
// message.
inline void PrintTo(const Value& v, std::ostream* os) {
    *os << type_name(v.type()) << ":" << (v.is_table() || v.is_handle() ? std::string("...") : log::to_text(v));
}
}  // namespace qv::platform

namespace qv::test {

namespace rt = qv::compat::game21::lua_runtime;

// A pack held in memory, which tests set up by assigning its fields. `deps` holds plain pointers,
// so whoever adds a dependency must keep it alive while the runtime may look it up.
class TestPack : public rt::RunningPack {
public:
    std::string pack_id, virtual_folder, native_folder;
    std::map<std::string, const rt::RunningPack*> deps;
    std::map<std::string, std::shared_ptr<rt::shaders::ScriptShader>> shader_files;

    std::string id() const override { return pack_id; }
    std::string folder() const override { return virtual_folder; }
    std::string real_folder() const override { return native_folder; }
    // An unknown id gives null; the map is searched with find, so a lookup adds no entry.
    const rt::RunningPack* dependency(const std::string& dep) const override {
        auto it = deps.find(dep);
        return it == deps.end() ? nullptr : it->second;
    }
    std::shared_ptr<rt::shaders::ScriptShader> shader(const std::string& file) const override {
        auto it = shader_files.find(file);
        return it == shader_files.end() ? nullptr : it->second;
    }
};

struct LogLine {
    std::string module, text;
};

// Base for script tests. The context is declared before its scope, so the scope ends first on
// destruction. The listeners set in SetUp fill `lines` and `sounds`, which tests read to see what
// was reported.
class LuaFixture : public ::testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    std::vector<LogLine> lines;
    int sounds = 0;
    std::shared_ptr<TestPack> pack = std::make_shared<TestPack>();

    void SetUp() override {
        // Shared by the tests of the process, so each set-up mounts its pack under a new name,
        // such as luapack0 and then luapack1.
        static std::atomic<int> counter{0};
        std::string mount = "luapack" + std::to_string(counter++);
        pack->native_folder = make_temp_dir();
        pack->virtual_folder = mount + "/";
        pack->pack_id = "test_pack";
        write_pack_file("pack.json", "{}");
        platform::fs::mount(pack->native_folder, mount);
        rt::set_running_pack(pack);
        // The text is copied into strings because a view need not stay valid after the call.
        rt::set_log_listener([this](std::string_view m, std::string_view t) { lines.push_back({std::string(m), std::string(t)}); });
        rt::set_error_sound([this](const std::string& s) {
            EXPECT_EQ(s, "error.ogg");
            ++sounds;
        });
    }
    void TearDown() override {
        // The runtime goes down while the pack is still mounted, in reverse of the set-up.
        rt::shutdown();
        platform::fs::unmount(pack->native_folder);
    }

    // Writes through the native folder, while scripts are loaded through the mount. Missing parent
    // folders are created and an existing file is replaced; binary mode keeps line endings as
    // given.
    void write_pack_file(const std::string& rel, const std::string& text) {
        std::filesystem::path p = std::filesystem::path(pack->native_folder) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    std::string pack_path(const std::string& rel) const { return pack->virtual_folder + rel; }

    // Runs `code` as a script file of the pack in the current environment.
    void run(const std::string& code) {
        // Each call gets a new file name, so a chunk cached under an earlier path cannot run in
        // place of the new code.
        static std::atomic<int> n{0};
        std::string rel = "Scripts/run" + std::to_string(n++) + ".lua";
        write_pack_file(rel, code);
        rt::run_lua_file(pack_path(rel));
    }
    // Evaluates an expression in the current environment.
    platform::Value eval(const std::string& expr) {
        // Running a file returns nothing, so the value travels through a global. If the expression
        // fails, the assignment does not happen and the value of an earlier eval in that
        // environment is still there.
        run("__result = " + expr);
        lua_State* L = rt::state();
        rt::push_env(L);
        lua_getfield(L, -1, "__result");
        platform::Value v = rt::to_value(L, -1);
        // Takes off the value and the environment, leaving the stack as it was; some tests check
        // that it is empty.
        lua_pop(L, 2);
        return v;
    }
    // Leaves out the line that marks a new environment, so tests can count the lines their own
    // scripts cause.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& l : lines) {
            if (l.text != "initialized environment") out.push_back(l.text);
        }
        return out;
    }
    static bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
};

}  // namespace qv::test
