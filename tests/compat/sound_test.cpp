/*
 * Checks which sound data starts to play when a game sound or a pack sound is asked for by file
 * name. Pack names go through three steps: the game's sounds first, then the pack's own files,
 * then a request for another pack's sounds. FakeAssets only records those requests, so a test
 * decides when the answer arrives by calling the stored callback. The results are read from the
 * queue mixer as data pointers, which tell one sound from another.
 */
#include "compat/sound.hpp"

#include <gtest/gtest.h>

#include "audio/audio.hpp"
#include "audio/queue.hpp"
#include "context.hpp"

namespace qv::compat::sound {
namespace {

using platform::Value;

// Each call makes a new object, so two tones with equal contents still differ by address.
audio::SoundDataPtr tone() { return std::make_shared<audio::SoundData>(100, 48000, 1); }

struct FakeAssets : Assets {
    // While this is false, game_sounds() returns null, which stands for game sounds that are not
    // loaded yet.
    bool mirrored = false;
    SoundMap sounds;
    std::vector<RegisteredPack> packs;
    struct Request {
        std::string key, loader;
        std::vector<Value> args;
        std::function<void(const SoundMap*)> ready;
    };
    std::vector<Request> requests;
    int game_sound_requests = 0;

    void request_game_sounds(std::function<void()> done) override {
        ++game_sound_requests;
        mirrored = true;
        // The callback runs before this call returns, so a test can check the result of init
        // straight after it.
        done();
    }
    const SoundMap* game_sounds() override { return mirrored ? &sounds : nullptr; }
    std::vector<RegisteredPack> registered_packs() override { return packs; }
    void request(const std::string& key, const std::string& loader, std::vector<Value> args,
                 std::function<void(const SoundMap*)> ready) override {
        // Nothing is loaded or answered here. The callback is kept so that the test can call it
        // later, more than once, with a map or with null.
        requests.push_back({key, loader, std::move(args), std::move(ready)});
    }
};

struct FakePack : Pack {
    std::string pack_id;
    int game_version;
    SoundMap sounds;
    FakePack(std::string id, int v) : pack_id(std::move(id)), game_version(v) {}
    const std::string& id() const override { return pack_id; }
    int version() const override { return game_version; }
    audio::SoundDataPtr sound(const std::string& f) const override {
        auto it = sounds.find(f);
        // A null result tells the caller that the pack has no such file.
        return it == sounds.end() ? nullptr : it->second;
    }
};

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        audio::load(audio::Mode::queue, false);
        assets = std::make_shared<FakeAssets>();
        assets->sounds = {{"beep.ogg", beep}, {"death.ogg", tone()}};
        set_assets(assets);
    }
    // The sound data of each object now playing.
    std::vector<const audio::SoundData*> playing() {
        // The raw pointers own nothing. They stay valid while the mixer or the test holds the
        // sound data.
        std::vector<const audio::SoundData*> out;
        for (const auto& o : dynamic_cast<audio::queue::Mixer&>(audio::backend()).objects())
            if (o->playing()) out.push_back(o->data());
        return out;
    }

    Context ctx;
    Context::Scope scope{ctx};
    std::shared_ptr<FakeAssets> assets;
    audio::SoundDataPtr beep = tone();
};

TEST_F(SoundTest, GameSoundsPlayOnceInitialised) {
    // The game sounds are not there before init, so this call is dropped and is not played later
    // either.
    play_game("beep.ogg");
    EXPECT_TRUE(playing().empty());
    bool done = false;
    init([&] { done = true; });
    EXPECT_TRUE(done);
    play_game("beep.ogg");
    EXPECT_EQ(playing(), std::vector<const audio::SoundData*>{beep.get()});
    play_game("nothing.ogg");
    EXPECT_EQ(playing().size(), 1u);
}

TEST_F(SoundTest, PackSoundsByName) {
    assets->mirrored = true;
    FakePack pack("alice_pack", 21);
    auto hit = tone(), own_beep = tone();
    pack.sounds = {{"hit.ogg", hit}, {"beep.ogg", own_beep}, {"x_y.ogg", tone()}};

    play_pack(pack, "beep.ogg");  // the game sound wins over the pack's own file
    EXPECT_EQ(playing(), std::vector<const audio::SoundData*>{beep.get()});
    // The split at the last underscore gives the pack "alice_pack" and the file "hit.ogg". That is
    // the calling pack's own id, so its own map is used and nothing is requested.
    play_pack(pack, "alice_pack_hit.ogg");
    EXPECT_EQ(playing().size(), 2u);
    EXPECT_EQ(playing()[1], hit.get());
    play_pack(pack, "alice_pack_missing.ogg");  // "Sound not found:"
    play_pack(pack, "nounderscore.ogg");
    play_pack(pack, "alice_pack_x_y.ogg");  // split at the last "_": pack "alice_pack_x", file "y.ogg"
    // None of the three calls above adds a sound, and only the last one names another pack and
    // leads to a request.
    EXPECT_EQ(playing().size(), 2u);
    ASSERT_EQ(assets->requests.size(), 1u);
    EXPECT_EQ(assets->requests[0].key, "sound_datas_21_alice_pack_x");
}

TEST_F(SoundTest, SoundOfAnotherPackComesThroughItsAsset) {
    assets->mirrored = true;
    // An entry holds version, id and folder. For "bob" at version 21 the first and third entries
    // match, and the third wins.
    assets->packs = {{21, "bob", "bob_old"}, {192, "bob", "bob192"}, {21, "bob", "bob_new"}};
    FakePack pack("alice", 21);
    play_pack(pack, "bob_boom.ogg");
    ASSERT_EQ(assets->requests.size(), 1u);
    // This reference points into the requests vector, which may reallocate when a later play_pack
    // adds an entry, so it must not be used after that.
    const auto& r = assets->requests[0];
    EXPECT_EQ(r.key, "sound_datas_21_bob_new");  // the last matching pack of the register
    EXPECT_EQ(r.loader, "pack.compat.load_file_list");
    std::vector<Value> expected = {"Sounds", ".ogg", "pack.compat.sound_data", "filename", 21, "bob_new"};
    EXPECT_EQ(r.args, expected);
    EXPECT_TRUE(playing().empty());  // only once the asset arrives

    auto boom = tone();
    SoundMap bob = {{"boom.ogg", boom}};
    r.ready(&bob);
    EXPECT_EQ(playing(), std::vector<const audio::SoundData*>{boom.get()});
    SoundMap empty;
    // Answers without the wanted file, or with no map at all, must leave the playing sounds as
    // they are.
    assets->requests[0].ready(&empty);
    assets->requests[0].ready(nullptr);
    EXPECT_EQ(playing().size(), 1u);

    FakePack old("legacy", 20);
    play_pack(old, "other_a.ogg");
    EXPECT_EQ(assets->requests.back().key, "sound_datas_20_other");  // the id is the folder
    // For version 21 an id that is not in the register is also used as the folder name.
    play_pack(pack, "nobody_a.ogg");
    EXPECT_EQ(assets->requests.back().key, "sound_datas_21_nobody");
}

TEST_F(SoundTest, PackIdsThatLeaveThePacksFolderAreNotRequested) {
    assets->mirrored = true;
    FakePack pack("alice", 192);
    // Split at the last underscore, these give the ids "../../etc", an empty one, "..", "a/b" and
    // "a\b". The id can become a folder name, so each is refused before a request is made.
    for (const char* name : {"../../etc_a.ogg", "_a.ogg", ".._a.ogg", "a/b_c.ogg", "a\\b_c.ogg"}) play_pack(pack, name);
    EXPECT_TRUE(assets->requests.empty());
}

TEST_F(SoundTest, HeadlessPlaysNothing) {
    audio::load(audio::Mode::immediate, true);
    assets->mirrored = true;
    FakePack pack("alice", 21);
    play_game("beep.ogg");
    play_pack(pack, "bob_boom.ogg");
    // The game sounds are present and the second name points to another pack, so only headless
    // mode keeps the request from being made.
    EXPECT_TRUE(assets->requests.empty());
}

}  // namespace
}  // namespace qv::compat::sound
