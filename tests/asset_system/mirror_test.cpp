// Table differences, the mirror client's rules, and the mirror server's guarantees across
// threads.
#include <gtest/gtest.h>

#include "asset_system/mirror_server.hpp"
#include "asset_system/table_diff.hpp"
#include "asset_test_support.hpp"
#include "platform/channel.hpp"

using namespace qv::test::assets;
using qv::async::busy_await;
using qv::platform::get_channel;
namespace aindex = qv::asset_system::index;
namespace mirror_client = qv::asset_system::mirror_client;
namespace mirror_server = qv::asset_system::mirror_server;
namespace table_diff = qv::asset_system::table_diff;
namespace asset_system = qv::asset_system;

namespace {

// Checks three layers: the difference between two tables, the mirror client on one thread, and the
// mirror server with requests and reloads across threads. The table tests call diff and patch
// directly. The client tests push a key and a payload onto the thread's own update channel, and
// the mirror and its listeners change once mirror_client::update has taken them off. The server
// tests register a loader whose result hangs on shared atomics, request a key, change the atomics
// and call reload. They then read the mirror at once, so an awaited call must have brought this
// thread's mirror up to date.
Value list_of(std::initializer_list<Value> items) {
    Value t = Value::table();
    for (const auto& v : items) t.as_table().push_back(v);
    return t;
}

}  // namespace

TEST(TableDiffTest, PatchMakesTheOldTableEqualTheNewOne) {
    struct Case {
        const char* what;
        Value before, after;
    } cases[] = {
        {"field changed", table_of({{"a", Value(1)}, {"b", Value("x")}}), table_of({{"a", Value(2)}, {"b", Value("x")}})},
        {"field added and removed", table_of({{"a", Value(1)}}), table_of({{"b", Value(true)}})},
        {"array grows", list_of({Value(1), Value(2)}), list_of({Value(1), Value(2), Value(3), Value(4)})},
        {"array shrinks", list_of({Value(1), Value(2), Value(3)}), list_of({Value(1)})},
        {"array becomes keys", list_of({Value(1), Value(2)}), table_of({{"k", Value(1)}})},
        {"nested change", table_of({{"t", table_of({{"x", Value(1)}, {"y", list_of({Value("a")})}})}}),
         table_of({{"t", table_of({{"x", Value(1)}, {"y", list_of({Value("a"), Value("b")})}})}})},
        {"table becomes text", table_of({{"t", table_of({{"x", Value(1)}})}}), table_of({{"t", Value("flat")}})},
        {"text becomes table", table_of({{"t", Value("flat")}}), table_of({{"t", table_of({{"x", Value(1)}})}})},
        {"nothing changes", table_of({{"a", Value(1)}}), table_of({{"a", Value(1)}})},
    };
    for (const auto& c : cases) {
        Value d = table_diff::diff(c.before, c.after);
        // patch writes into its argument, so it gets a deep copy; c.before must stay as it was for
        // the comparison two lines below.
        Value copy = c.before.deep_copy();
        // Where push accepts the difference, the popped one is patched, so the difference must
        // also survive the trip between threads. Each accepted push is matched by one pop, which
        // leaves nothing in the channel for the next case.
        table_diff::patch(copy, get_channel("diff_test").push(d) ? *get_channel("diff_test").pop() : d);
        EXPECT_EQ(copy, c.after) << c.what;
        // The difference must be empty exactly when both tables are equal, so it is empty for
        // "nothing changes" and for no other case here.
        EXPECT_EQ(table_diff::is_empty(d), c.before == c.after) << c.what;
    }
}

// Patching must keep the identity of nested tables, because listeners are attached to table
// objects. The callback must name the changed tables and the tables around them, and no others.
TEST(TableDiffTest, PatchChangesNestedTablesInPlaceAndReportsThem) {
    Value inner = table_of({{"x", Value(1)}});
    Value untouched = table_of({{"z", Value(1)}});
    Value held = table_of({{"inner", inner}, {"other", untouched}});
    // Both nested tables are new objects here, but only "inner" differs in content. "other" must
    // therefore yield no change, which shows that contents and not addresses are compared.
    Value after = table_of({{"inner", table_of({{"x", Value(2)}})}, {"other", table_of({{"z", Value(1)}})}});
    std::vector<const qv::platform::Table*> reported;
    table_diff::patch(held, table_diff::diff(held, after), [&](const Value& t) { reported.push_back(&t.as_table()); });
    EXPECT_EQ(inner.get(Value("x")), Value(2));  // the same object
    EXPECT_EQ(&held.get(Value("inner")).as_table(), &inner.as_table());
    // The order counts: the nested table comes first, then the one that holds it. held is reported
    // although only something inside it changed; untouched must not appear.
    EXPECT_EQ(reported, (std::vector<const qv::platform::Table*>{&inner.as_table(), &held.as_table()}));
}

// The client alone: notifications pushed onto the thread's own channel as the server would.
struct MirrorClientTest : AssetTest {
    // The message is an array of two: the key, then a whole value, a difference or nil. The
    // channel is chosen by the calling thread's id, so notify must run on the same thread as the
    // update that is to receive it.
    void notify(const std::string& key, const Value& payload) {
        Value n = Value::table();
        n.as_table().array.push_back(Value(key));
        n.as_table().array.push_back(payload);
        get_channel(mirror_server::update_channel(qv::threadify::thread_id())).push(n);
    }
    Value& mirror() { return asset_system::mirror(); }
};

TEST_F(MirrorClientTest, PatchRunsTableListenersThenKeyListeners) {
    Value v1 = table_of({{"style", table_of({{"r", Value(1)}})}, {"name", Value("a")}});
    // The mirror has no "pack" yet, so this table is taken as the whole value. The second
    // notification for the key carries only a difference.
    notify("pack", v1);
    mirror_client::update();
    // This has to be read after the update, when the table exists in the mirror. The later patch
    // changes this same object, so the listener stays attached and style itself reads 2
    // afterwards.
    Value style = mirror().get(Value("pack")).get(Value("style"));
    std::vector<std::string> calls;
    mirror_client::listen(style, mirror_client::make_callback([&](const Value& t) {
        calls.push_back("style r=" + std::to_string(static_cast<int>(t.get(Value("r")).as_number())));
    }));
    mirror_client::listen(Value("pack"), mirror_client::make_callback([&](const Value&) { calls.push_back("key"); }));
    Value v2 = table_of({{"style", table_of({{"r", Value(2)}})}, {"name", Value("a")}});
    notify("pack", table_diff::diff(v1, v2));
    mirror_client::update();
    EXPECT_EQ(style.get(Value("r")), Value(2));
    EXPECT_EQ(calls, (std::vector<std::string>{"style r=2", "key"}));
}

// After nil the key starts afresh: the table {b: 2} is stored as it is and not applied as a
// difference to the old {a: 1}. The listener stays registered through the removal and is called
// both times, first with nil.
TEST_F(MirrorClientTest, NoneRemovesTheKeyAndATableAfterItIsTheWholeValue) {
    notify("k", table_of({{"a", Value(1)}}));
    mirror_client::update();
    std::vector<Value> seen;
    mirror_client::listen(Value("k"), mirror_client::make_callback([&](const Value& v) { seen.push_back(v); }));
    notify("k", Value());
    mirror_client::update();
    // Looks into the hash itself, because get on the mirror would not tell a removed key from one
    // that holds nil.
    EXPECT_FALSE(mirror().as_table().hash.count(Value("k")));
    notify("k", table_of({{"b", Value(2)}}));
    mirror_client::update();
    EXPECT_EQ(mirror().get(Value("k")), table_of({{"b", Value(2)}}));
    // Stops the test on a wrong count, since seen[0] is read next.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].is_nil());
}

// Two values arrive for "k". The plain one-time callback sees only the first, so once ends at 1;
// the other registers itself again from inside its own call, sees both, and again ends at 2.
TEST_F(MirrorClientTest, ListenOnceCallsOnceUnlessItListensAgain) {
    int once = 0, again = 0;
    auto cb = mirror_client::make_callback([&](const Value&) { ++once; });
    mirror_client::listen_once(Value("k"), cb);
    // Declared before the lambda is made, because the lambda captures it by reference and passes
    // it on to register itself again.
    mirror_client::Callback self;
    self = mirror_client::make_callback([&](const Value&) {
        ++again;
        mirror_client::listen_once(Value("k"), self);
    });
    mirror_client::listen_once(Value("k"), self);
    auto disabled = mirror_client::make_callback([&](const Value&) { ADD_FAILURE() << "disabled listener ran"; });
    mirror_client::listen(Value("k"), disabled);
    mirror_client::disable_listener(Value("k"), disabled);
    notify("k", Value(1));
    notify("k", Value(2));
    mirror_client::update();
    mirror_client::update();
    EXPECT_EQ(once, 1);
    EXPECT_EQ(again, 2);
    // The second run registered self yet again, and its lambda refers to locals of this test, so
    // the listener is taken off before they go out of scope.
    mirror_client::disable_listener(Value("k"), self);  // the callback refers to itself
    self.reset();
}

// Assigning b replaces a as the target, so a change in a gives no call and the next change in b
// gives one. Assigning nil detaches the callback, and the last change in b leaves the count at 1.
TEST_F(MirrorClientTest, AssignedListenerFollowsOneTargetAtATime) {
    Value v1 = table_of({{"a", table_of({{"x", Value(1)}})}, {"b", table_of({{"x", Value(1)}})}});
    notify("k", v1);
    mirror_client::update();
    Value a = mirror().get(Value("k")).get(Value("a"));
    Value b = mirror().get(Value("k")).get(Value("b"));
    int calls = 0;
    auto cb = mirror_client::make_callback([&](const Value&) { ++calls; });
    mirror_client::assign_asset_to_listener(cb, a);
    mirror_client::assign_asset_to_listener(cb, b);
    Value v2 = table_of({{"a", table_of({{"x", Value(2)}})}, {"b", table_of({{"x", Value(1)}})}});
    notify("k", table_diff::diff(v1, v2));
    mirror_client::update();
    EXPECT_EQ(calls, 0);
    Value v3 = table_of({{"a", table_of({{"x", Value(2)}})}, {"b", table_of({{"x", Value(3)}})}});
    // Each difference starts from the version the mirror holds at that moment, here v2; one made
    // from an older version would not fit.
    notify("k", table_diff::diff(v2, v3));
    mirror_client::update();
    EXPECT_EQ(calls, 1);
    mirror_client::assign_asset_to_listener(cb, Value());
    Value v4 = table_of({{"a", table_of({{"x", Value(2)}})}, {"b", table_of({{"x", Value(4)}})}});
    notify("k", table_diff::diff(v3, v4));
    mirror_client::update();
    EXPECT_EQ(calls, 1);
}

TEST_F(MirrorClientTest, UpdateAllWithNoTimeoutDrainsTheChannel) {
    for (int i = 1; i <= 3; ++i) notify("k", Value(i));
    double start = qv::platform::timer::now();
    // With a timeout of 0 the call must take all three waiting notifications and then return
    // without waiting for more, hence the last value 3 and the bound on the time.
    mirror_client::update(true, 0);
    EXPECT_EQ(mirror().get(Value("k")), Value(3));
    EXPECT_LT(qv::platform::timer::now() - start, 0.5);
}

struct MirrorServerTest : AssetTest {};

// Thread 1 has nothing after its failed request while thread 2 holds version 1. At the reload a
// difference would carry only "v", and thread 1 would lack "same"; it must get the full table.
TEST_F(MirrorServerTest, ThreadThatHeldNoneGetsTheWholeValueNotADifference) {
    // The loader's lambda copies these shared pointers, so the flag and the number live as long as
    // the lambda does, and atomics let the test change them whichever thread loads.
    auto fail = std::make_shared<std::atomic<bool>>(true);
    auto version = std::make_shared<std::atomic<int>>(1);
    std::string l = unique("flaky"), key = unique("k");
    aindex::register_loader(l, 0, [=](const std::vector<Value>&) -> Value {
        if (fail->load()) throw std::runtime_error("not yet");
        return table_of({{"v", Value(version->load())}, {"same", Value("s")}});
    });
    // Thread 1 (this one) holds none after its failed request.
    EXPECT_NE(rejection(asset_system::request(Value(key), l)).find("not yet"), std::string::npos);
    fail->store(false);
    ClientThread t2("t2");
    auto t2_value = std::make_shared<Shared<int>>();
    t2.run([&] {
        busy_await(asset_system::request(Value(key), l));
        mirror_client::listen(Value(key), mirror_client::make_callback([t2_value](const Value& v) {
            t2_value->set(static_cast<int>(v.get(Value("v")).as_number()));
        }));
    });
    // Thread 2's successful load must not fill this thread's mirror, or the reload below would no
    // longer start from the case under test.
    EXPECT_TRUE(asset_system::mirror().get(Value(key)).is_nil());

    version->store(2);
    busy_await(asset_system::index_proxy().call("reload", {Value(key)}));
    EXPECT_EQ(asset_system::mirror().get(Value(key)), table_of({{"v", Value(2)}, {"same", Value("s")}}));
    EXPECT_EQ(t2_value->get(), 2);

    // And from then on it follows by differences like the others.
    version->store(3);
    busy_await(asset_system::index_proxy().call("reload", {Value(key)}));
    EXPECT_EQ(asset_system::mirror().get(Value(key)).get(Value("v")), Value(3));
}

// This thread's first request fails. Its second must put 9 into its own mirror, even when thread 2
// has already had the key loaded.
TEST_F(MirrorServerTest, RequestAgainAfterAFailedFirstLoadFillsTheMirror) {
    auto fail = std::make_shared<std::atomic<bool>>(true);
    std::string l = unique("flaky"), key = unique("k");
    aindex::register_loader(l, 0, [=](const std::vector<Value>&) -> Value {
        if (fail->load()) throw std::runtime_error("not yet");
        return Value(9);
    });
    rejection(asset_system::request(Value(key), l));
    fail->store(false);
    ClientThread t2("t2");
    t2.run([&] { busy_await(asset_system::request(Value(key), l)); });
    busy_await(asset_system::request(Value(key), l));
    EXPECT_EQ(asset_system::mirror().get(Value(key)), Value(9));
}

TEST_F(MirrorServerTest, ThreadThatEndedIsNoLongerWaitedFor) {
    auto version = std::make_shared<std::atomic<int>>(1);
    std::string l = unique("v"), key = unique("k");
    aindex::register_loader(l, 0, [=](const std::vector<Value>&) { return Value(version->load()); });
    busy_await(asset_system::request(Value(key), l));
    {
        // The inner block destroys t2 before the reload, after thread 2 has become a holder of the
        // key.
        ClientThread t2("t2");
        t2.run([&] { busy_await(asset_system::request(Value(key), l)); });
    }
    version->store(2);
    // Would wait for ever for thread 2 if it were still a target.
    busy_await(asset_system::index_proxy().call("reload", {Value(key)}));
    EXPECT_EQ(asset_system::mirror().get(Value(key)), Value(2));
}
