// The asset index with fake loaders, driven from the test thread and from client threads.
#include <gtest/gtest.h>

#include "asset_system/index.hpp"
#include "asset_system/mirror_server.hpp"
#include "asset_test_support.hpp"
#include "log.hpp"
#include "platform/channel.hpp"

using namespace qv::test::assets;
using qv::async::busy_await;
using qv::platform::get_channel;
namespace aindex = qv::asset_system::index;
namespace mirror_client = qv::asset_system::mirror_client;
namespace asset_system = qv::asset_system;

namespace {

using Log = Shared<std::vector<std::string>>;

// Appends inside the shared log's with, because loaders and client threads record into the same
// vector that the test thread reads.
void note(const std::shared_ptr<Log>& log, const std::string& s) {
    log->with([&](auto& v) { v.push_back(s); });
}

// Sends one operation to the index and waits for its answer. An empty answer becomes nil, so
// callers that ignore the result and callers that need one can share this helper. Expected
// failures go through rejection instead.
Value call(const std::string& op, qv::threadify::Values args) {
    auto r = busy_await(asset_system::index_proxy().call(op, std::move(args)));
    return r.empty() ? Value() : r[0];
}

// The flag picks the direction of the walk: true follows what the asset depends on, false what
// depends on it. With a requesting b, false on b gives the edge from b to a, and true on b gives
// no edge.
std::string graph(const std::string& id, bool dependencies) {
    return call("get_dependency_graph", {Value(id), Value(dependencies)}).as_string();
}

// The index gives this bare header both for an asset with no edges in the asked direction and for
// an id it doesn't know, so a match alone doesn't tell the two apart.
const std::string empty_graph = "digraph {\ngraph [overlap=false]\nnode [shape=box]\n}\n";

}  // namespace

TEST(AssetIdTest, IdsFromLoaderNameAndArguments) {
    aindex::register_loader("id_two", 2, [](const std::vector<Value>&) { return Value(); });
    aindex::register_loader("id_any", aindex::any_number_of_arguments, [](const std::vector<Value>&) { return Value(); });
    // The keys are set as b, then a, but the expected id has a first: the order of insertion must
    // not give equal tables different ids.
    Value t = Value::table();
    t.set(Value("b"), Value(2));
    t.set(Value("a"), Value("x\"y"));
    Value list = Value::table();
    list.as_table().push_back(Value(1.5));
    list.as_table().push_back(Value(true));
    // The id decides whether two requests mean the same asset. For id_two, (1,2,3) and (1,2) both
    // become id_two(1,2), while id_any keeps the third argument and so tells them apart.
    struct Case {
        std::string loader;
        std::vector<Value> args;
        std::string id;
    } cases[] = {
        {"id_two", {Value("assets/font/imagine.ttf"), Value(40)}, "id_two(assets/font/imagine.ttf,40)"},
        {"id_two", {}, "id_two()"},
        {"id_two", {Value(21), Value(), Value()}, "id_two(21)"},           // missing arguments at the end
        {"id_two", {Value(), Value(1.5)}, "id_two(nil,1.5)"},             // a missing one before a given one
        {"id_two", {Value(1), Value(2), Value(3)}, "id_two(1,2)"},         // beyond the parameter count
        {"id_two", {Value(0.1), Value(1e20)}, "id_two(0.1,1e+20)"},
        {"id_two", {Value(true), Value(false)}, "id_two(true,false)"},
        {"id_two", {t, list}, "id_two({\"a\":\"x\\\"y\",\"b\":2},[1.5,true])"},
        {"id_any", {Value(1), Value(2), Value(3)}, "id_any(1,2,3)"},
    };
    for (const auto& c : cases) EXPECT_EQ(aindex::generate_asset_id(c.loader, c.args), c.id);
    try {
        aindex::generate_asset_id("no.such.loader", {});
        // Reached only when no exception came, and it ends the test; otherwise the handler
        // compares the whole message.
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Could not find loader 'no.such.loader'");
    }
}

// Seconds are written with six decimals whatever their size, and only the word for the calls
// changes with the count.
TEST(AssetIdTest, StatisticsLineSingularAndPlural) {
    EXPECT_EQ(aindex::stats_text("Reloaded 'k'", 0.5, 1), "Reloaded 'k' in 0.500000s with 1 loader call.");
    EXPECT_EQ(aindex::stats_text("Processed resource changes", 1.25, 2),
              "Processed resource changes in 1.250000s with 2 loader calls.");
}

// Gives these tests a suite name of their own and adds nothing to the fixture.
struct IndexTest : AssetTest {};

TEST_F(IndexTest, DependantReloadsAfterItsDependencyAcrossThreeThreads) {
    auto log = std::make_shared<Log>();
    // Atomic because the loaders read it on the index's side while the test thread stores the next
    // version.
    auto version = std::make_shared<std::atomic<int>>(1);
    std::string dep = unique("dep"), top = unique("top"), key = unique("key");
    aindex::register_loader(dep, 0, [=](const std::vector<Value>&) {
        note(log, "dep");
        // This table reaches the client only through top: v is copied into b, while top reads the
        // version again for inner.n. One version change therefore alters both the outer and the
        // nested table of the mirrored value.
        return table_of({{"v", Value(version->load())}});
    });
    aindex::register_loader(top, 0, [=](const std::vector<Value>&) {
        note(log, "top");
        // Requesting from inside a running loader is what records top as a dependant of dep. The
        // note comes before the request, so a first load logs top and then dep.
        Value d = aindex::local_request(dep, {});
        return table_of({{"b", d.get(Value("v"))}, {"inner", table_of({{"n", Value(version->load())}})}});
    });

    busy_await(asset_system::request(Value(key), top));
    EXPECT_EQ(asset_system::mirror().get(Value(key)).get(Value("b")), Value(1));
    EXPECT_EQ(log->get(), (std::vector<std::string>{"top", "dep"}));

    auto main_calls = std::make_shared<int>(0);
    // Registered after the first request has finished, so the initial value isn't counted: the
    // count stays 0 while other threads join and becomes 1 with the reload.
    mirror_client::listen(Value(key), mirror_client::make_callback([main_calls](const Value&) { ++*main_calls; }));

    // Thread 2 asks for what thread 1 holds: no loader runs, and thread 1 receives nothing.
    ClientThread t2("t2"), t3("t3");
    auto events2 = std::make_shared<Log>();
    t2.run([&] {
        busy_await(asset_system::request(Value(key), top));
        // Taken before the reload and kept by the second callback, so that the object held by a
        // client can later be compared with the one in the mirror.
        Value inner = asset_system::mirror().get(Value(key)).get(Value("inner"));
        // This listener is bound to the nested table itself rather than to a key, which works
        // because a reload patches that table instead of replacing it.
        mirror_client::listen(inner, mirror_client::make_callback([events2](const Value& t) {
            note(events2, "inner n=" + qv::log::to_text(t.get(Value("n"))));
        }));
        mirror_client::listen(Value(key), mirror_client::make_callback([events2, inner](const Value& v) {
            // The inner table is patched in place: the object held before has the new field.
            bool same = v.get(Value("inner")).as_table().get(Value("n")) == inner.get(Value("n")) &&
                        &v.get(Value("inner")).as_table() == &inner.as_table();
            note(events2, std::string("key b=") + qv::log::to_text(v.get(Value("b"))) + (same ? " same" : " replaced"));
        }));
    });
    // An error raised in the block on thread 2 would show up here, before the checks that depend
    // on its listeners.
    EXPECT_EQ(t2.last_error(), "");
    EXPECT_EQ(*main_calls, 0);
    EXPECT_EQ(log->get().size(), 2u);

    // Shared because thread 3 writes it and the test thread reads it.
    auto t3_b = std::make_shared<Shared<double>>();
    t3.run([&] {
        busy_await(asset_system::request(Value(key), top));
        mirror_client::listen(Value(key), mirror_client::make_callback([t3_b](const Value& v) { t3_b->set(v.get(Value("b")).as_number()); }));
    });

    version->store(2);
    // The dependency was never requested under a key, so it is named by its id, the loader's name
    // followed by empty brackets.
    call("reload", {Value(dep + "()")});
    // The first two entries are the initial load. The reload runs the other way round, dep before
    // top, so that top reads the new v. dep appears only once more, because top's own request for
    // it finds the fresh value.
    EXPECT_EQ(log->get(), (std::vector<std::string>{"top", "dep", "dep", "top"}));
    // These checks follow the call without pumping or waiting, so they rely on the reload being
    // answered only after all three threads have taken the change.
    EXPECT_EQ(*main_calls, 1);
    EXPECT_EQ(asset_system::mirror().get(Value(key)).get(Value("b")), Value(2));
    EXPECT_EQ(t3_b->get(), 2);
    // Thread 2: the listener of the inner table first, then the key's, on the same objects.
    EXPECT_EQ(events2->get(), (std::vector<std::string>{"inner n=2", "key b=2 same"}));
}

TEST_F(IndexTest, ReloadPlanPutsAnAssetAfterEverythingItDependsOn) {
    // d <- b <- a and d <- a: a is reached along two paths and reloads once, last.
    auto log = std::make_shared<Log>();
    std::string d = unique("d"), b = unique("b"), a = unique("a");
    aindex::register_loader(d, 0, [=](const std::vector<Value>&) { note(log, "d"); return Value(1); });
    // The results of the inner requests are dropped here and in the next loader; only the edges
    // they record matter.
    aindex::register_loader(b, 0, [=](const std::vector<Value>&) { note(log, "b"); aindex::local_request(d, {}); return Value(2); });
    // d is requested before b on purpose: a plan made in the order in which dependants are first
    // reached from d could run a before b, with b still stale.
    aindex::register_loader(a, 0, [=](const std::vector<Value>&) {
        note(log, "a");
        aindex::local_request(d, {});
        aindex::local_request(b, {});
        return Value(3);
    });
    std::string key = unique("k");
    busy_await(asset_system::request(Value(key), a));
    // The first load logs a, d, b, since each loader notes itself before it requests. Clearing
    // that leaves just the reload's order to compare.
    log->set({});
    call("reload", {Value(d + "()")});
    EXPECT_EQ(log->get(), (std::vector<std::string>{"d", "b", "a"}));
}

TEST_F(IndexTest, DependencyGraphInDotForm) {
    std::string a = unique("A"), b = unique("B"), c = unique("C");
    aindex::register_loader(b, 0, [](const std::vector<Value>&) { return Value(1); });
    aindex::register_loader(c, 0, [](const std::vector<Value>&) { return Value(2); });
    // The order of these two requests fixes the order of the edges in the graph, and with it the
    // node numbers.
    aindex::register_loader(a, 0, [=](const std::vector<Value>&) {
        aindex::local_request(b, {});
        aindex::local_request(c, {});
        return Value(3);
    });
    busy_await(asset_system::request(Value(unique("k")), a));
    // A node gets its number when an edge first names it: b is 1, a is 2, and c becomes 3 with the
    // second edge. Arrows run from the dependency to its dependant.
    EXPECT_EQ(graph(a + "()", true), "digraph {\ngraph [overlap=false]\nnode [shape=box]\n"
                                     "1 [label=<" + b + "()>]\n2 [label=<" + a + "()>]\n1 -> 2\n"
                                     "3 [label=<" + c + "()>]\n3 -> 2\n}\n");
    // The arrow keeps its direction when the walk starts at the dependency, and c is absent
    // because it doesn't depend on b.
    EXPECT_EQ(graph(b + "()", false), "digraph {\ngraph [overlap=false]\nnode [shape=box]\n"
                                      "1 [label=<" + b + "()>]\n2 [label=<" + a + "()>]\n1 -> 2\n}\n");
    EXPECT_EQ(graph(b + "()", true), empty_graph);
    // An unknown id is answered with the empty graph, unlike reload and unload, which reject it.
    EXPECT_EQ(graph("unknown()", true), empty_graph);
}

TEST_F(IndexTest, RepeatedDependencyIsListedTwiceButDependsOnce) {
    std::string a = unique("A"), b = unique("B");
    aindex::register_loader(b, 0, [](const std::vector<Value>&) { return Value(1); });
    aindex::register_loader(a, 0, [=](const std::vector<Value>&) {
        aindex::local_request(b, {});
        aindex::local_request(b, {});
        return Value(3);
    });
    busy_await(asset_system::request(Value(unique("k")), a));
    std::string head = "digraph {\ngraph [overlap=false]\nnode [shape=box]\n";
    // The list of dependencies keeps one entry for each request, so the edge is drawn twice, but
    // between the same two nodes.
    EXPECT_EQ(graph(a + "()", true), head + "1 [label=<" + b + "()>]\n2 [label=<" + a + "()>]\n1 -> 2\n1 -> 2\n}\n");
    // Seen from b, the dependant is held once, so a single edge remains.
    EXPECT_EQ(graph(b + "()", false), head + "1 [label=<" + b + "()>]\n2 [label=<" + a + "()>]\n1 -> 2\n}\n");
}

TEST_F(IndexTest, DroppedDependencyIsUnloadedAtTheEndOfTheSecondFurtherRequest) {
    auto uses_dep = std::make_shared<std::atomic<bool>>(true);
    auto released = std::make_shared<std::atomic<int>>(0);
    auto dep_loads = std::make_shared<std::atomic<int>>(0);
    std::string dep = unique("dep"), top = unique("top"), other = unique("other");
    std::string res = unique("res");
    aindex::register_loader(dep, 0, [=](const std::vector<Value>&) {
        ++*dep_loads;
        // No callback is given for the start of the watch, only for its end. As dep alone watches
        // this resource, released rises exactly when dep is unloaded.
        aindex::watch(res + "_dep", {}, [released](const std::string&) { ++*released; });
        return Value(1);
    });
    aindex::register_loader(top, 0, [=](const std::vector<Value>&) {
        // The watch comes before the optional request, so top stays reachable by a change of res
        // after it has stopped using dep.
        aindex::watch(res);
        if (uses_dep->load()) aindex::local_request(dep, {});
        return Value(2);
    });
    aindex::register_loader(other, 1, [](const std::vector<Value>&) { return Value(3); });
    busy_await(asset_system::request(Value(unique("k")), top));
    ASSERT_EQ(dep_loads->load(), 1);

    // The change drops the dependency; its own retention round counts as the first.
    uses_dep->store(false);
    // Reloads top without its dependency. dep now has no dependant, but it must outlive this round
    // and the next: released reads 0 after this call, 0 after the unrelated request and 1 after
    // the third operation.
    call("changed", {Value(res)});
    EXPECT_EQ(released->load(), 0);
    // A request for an unrelated asset also moves the rounds on, although it never touches dep.
    busy_await(asset_system::request(Value(unique("k")), other, {Value(1)}));
    EXPECT_EQ(released->load(), 0);
    // A change that reaches nothing reloads nothing but still advances the rounds.
    call("changed", {Value(unique("nothing watches this"))});
    EXPECT_EQ(released->load(), 1);
    EXPECT_EQ(graph(dep + "()", false), empty_graph);
}

TEST_F(IndexTest, AssetUsedAgainBeforeItsRoundsRunOutIsKept) {
    auto uses_dep = std::make_shared<std::atomic<bool>>(true);
    auto dep_loads = std::make_shared<std::atomic<int>>(0);
    std::string dep = unique("dep"), top = unique("top"), other = unique("other");
    // Each load returns its own number, so the value tells which load it came from.
    aindex::register_loader(dep, 0, [=](const std::vector<Value>&) { return Value(++*dep_loads); });
    aindex::register_loader(top, 0, [=](const std::vector<Value>&) {
        if (uses_dep->load()) aindex::local_request(dep, {});
        return Value(2);
    });
    aindex::register_loader(other, 0, [=](const std::vector<Value>&) { return aindex::local_request(dep, {}); });
    busy_await(asset_system::request(Value(unique("k")), top));
    uses_dep->store(false);
    // Drops the last use of dep and starts its rounds. The request below comes next, while dep is
    // still held, and makes it a dependency again.
    call("reload", {Value(top + "()")});
    std::string key = unique("k");
    busy_await(asset_system::request(Value(key), other));
    EXPECT_EQ(dep_loads->load(), 1);  // not loaded twice
    // A dep that had been unloaded and loaded again would give 2 here.
    EXPECT_EQ(asset_system::mirror().get(Value(key)), Value(1));
}

// A false result is treated as no value: the key mirrors nil, and nothing is kept that could
// answer the second request, so the loader runs again and the count reaches 2.
TEST_F(IndexTest, LoaderThatGivesFalseIsNotLoaded) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::string l = unique("falsy"), key = unique("k");
    aindex::register_loader(l, 0, [=](const std::vector<Value>&) {
        ++*calls;
        return Value(false);
    });
    busy_await(asset_system::request(Value(key), l));
    EXPECT_TRUE(asset_system::mirror().get(Value(key)).is_nil());
    busy_await(asset_system::request(Value(key), l));
    EXPECT_EQ(calls->load(), 2);
}

TEST_F(IndexTest, FailingLoaderRejectsTheRequestAndLeavesNothingBehind) {
    auto fail = std::make_shared<std::atomic<bool>>(true);
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::string l = unique("fragile"), dep = unique("dep"), user = unique("user"), key = unique("k");
    aindex::register_loader(dep, 0, [](const std::vector<Value>&) { return Value(7); });
    aindex::register_loader(l, 0, [=](const std::vector<Value>&) -> Value {
        ++*calls;
        // The dependency is requested before the throw, so the failed load has already recorded
        // something that must be undone.
        aindex::local_request(dep, {});
        if (fail->load()) throw std::runtime_error("broken file");
        return Value(5);
    });
    aindex::register_loader(user, 0, [=](const std::vector<Value>&) { return aindex::local_request(dep, {}); });

    auto heard = std::make_shared<int>(0);
    // Registered before the request, so it catches what the mirror gets when the load fails: nil,
    // delivered once.
    mirror_client::listen_once(Value(key), mirror_client::make_callback([heard](const Value& v) {
        EXPECT_TRUE(v.is_nil());
        ++*heard;
    }));
    // The text is searched rather than compared whole, because a rejection can carry more than the
    // thrown message.
    EXPECT_NE(rejection(asset_system::request(Value(key), l)).find("broken file"), std::string::npos);
    EXPECT_EQ(*heard, 1);  // the requester's mirror received none first
    EXPECT_TRUE(asset_system::mirror().get(Value(key)).is_nil());

    // A later request records its dependency on the right asset.
    busy_await(asset_system::request(Value(unique("k")), user));
    std::string head = "digraph {\ngraph [overlap=false]\nnode [shape=box]\n";
    // Only user may appear as the dependant. If the failed loader still counted as the one
    // running, this edge could be recorded on the wrong asset.
    EXPECT_EQ(graph(user + "()", true), head + "1 [label=<" + dep + "()>]\n2 [label=<" + user + "()>]\n1 -> 2\n}\n");

    fail->store(false);
    busy_await(asset_system::request(Value(key), l));
    // One failed call and one good one: the failure was not kept as a result, so the same request
    // simply runs the loader again.
    EXPECT_EQ(calls->load(), 2);
    EXPECT_EQ(asset_system::mirror().get(Value(key)), Value(5));
}

TEST_F(IndexTest, ErrorsAreAnswersToTheCallerAndTheIndexGoesOn) {
    std::string a = unique("cyc_a"), b = unique("cyc_b"), ok = unique("ok"), key = unique("k");
    // Each loader needs the other, so the chain a, b, a closes at the third step. The message
    // shows that path with the first asset repeated at its end.
    aindex::register_loader(a, 0, [=](const std::vector<Value>&) { return aindex::local_request(b, {}); });
    aindex::register_loader(b, 0, [=](const std::vector<Value>&) { return aindex::local_request(a, {}); });
    aindex::register_loader(ok, 1, [](const std::vector<Value>& args) { return args.at(0); });

    EXPECT_NE(rejection(asset_system::request(Value(unique("k")), a)).find("dependency cycle between assets: " + a + "() -> " + b + "() -> " + a + "()"),
              std::string::npos);
    EXPECT_NE(rejection(asset_system::index_proxy().call("reload", {Value("nothing(1)")})).find("no asset with the id or key 'nothing(1)'"),
              std::string::npos);
    EXPECT_NE(rejection(asset_system::index_proxy().call("unload", {Value("nothing")})).find("no asset with the id or key 'nothing'"),
              std::string::npos);
    // The failed request uses the same key as the good one below, which shows that the failure
    // doesn't tie the key to anything.
    EXPECT_NE(rejection(asset_system::request(Value(key), "no_such_loader")).find("Could not find loader 'no_such_loader'"), std::string::npos);

    // The index thread is still there and answers.
    busy_await(asset_system::request(Value(key), ok, {Value(1)}));
    EXPECT_EQ(asset_system::mirror().get(Value(key)), Value(1));
}

TEST_F(IndexTest, SameAssetUnderAnotherKeyFails) {
    std::string ok = unique("ok"), key = unique("k");
    // Loader and argument give both requests the same id, and an asset has just one key, so the
    // second key is refused rather than added as an alias.
    aindex::register_loader(ok, 1, [](const std::vector<Value>& args) { return args.at(0); });
    busy_await(asset_system::request(Value(key), ok, {Value(1)}));
    std::string text = rejection(asset_system::request(Value(unique("other")), ok, {Value(1)}));
    // Only the first line is compared, since the text may go on after it.
    EXPECT_EQ(text.substr(0, text.find('\n')), "requested the same asset with a different key");
    // The index still answers, and the asset kept its key.
    busy_await(asset_system::request(Value(key), ok, {Value(1)}));
    EXPECT_EQ(asset_system::mirror().get(Value(key)), Value(1));
}

// Unloading has to go from dependant to dependency: kd is refused while top exists and succeeds
// once kt is gone.
TEST_F(IndexTest, UnloadRemovesTheKeyFromMirrorsAndRefusesWhileDependedOn) {
    std::string dep = unique("dep"), top = unique("top"), kd = unique("kd"), kt = unique("kt");
    aindex::register_loader(dep, 0, [](const std::vector<Value>&) { return Value(1); });
    aindex::register_loader(top, 0, [=](const std::vector<Value>&) { return aindex::local_request(dep, {}); });
    busy_await(asset_system::request(Value(kd), dep));
    busy_await(asset_system::request(Value(kt), top));
    std::string text = rejection(asset_system::index_proxy().call("unload", {Value(kd)}));
    // The message names the asset by its key but the dependant by its id, even though top has the
    // key kt.
    EXPECT_EQ(text.substr(0, text.find('\n')), "can't unload asset " + kd + ", it is still depended on by " + top + "()");
    // A refused unload must leave the mirrored value as it was.
    EXPECT_EQ(asset_system::mirror().get(Value(kd)), Value(1));

    call("unload", {Value(kt)});
    EXPECT_TRUE(asset_system::mirror().get(Value(kt)).is_nil());
    call("unload", {Value(kd)});
    EXPECT_TRUE(asset_system::mirror().get(Value(kd)).is_nil());
}

TEST_F(IndexTest, PrefixChangedReachesEveryResourceThatBeginsWithIt) {
    auto log = std::make_shared<Log>();
    std::string p = unique("packs21");
    struct W {
        // The match is on plain text, not on folders: the sibling continues the prefix with 0 and
        // still counts, while the last entry contains the prefix but doesn't begin with it.
        std::string name, resource;
    } watchers[] = {{unique("folder"), p}, {unique("file"), p + "/a/level.json"}, {unique("sibling"), p + "0/x"},
                    {unique("elsewhere"), "x" + p}};
    for (const auto& w : watchers) {
        // The watcher is captured by value because the registered loader outlives the loop
        // variable.
        aindex::register_loader(w.name, 0, [log, w](const std::vector<Value>&) {
            note(log, w.name);
            aindex::watch(w.resource);
            return Value(1);
        });
        busy_await(asset_system::request(Value(unique("k")), w.name));
    }
    log->set({});
    call("prefix_changed", {Value(p)});
    auto reloaded = log->get();
    // The three assets don't depend on each other, so their reload order is not part of the check,
    // and both lists are sorted.
    std::sort(reloaded.begin(), reloaded.end());
    std::vector<std::string> expected{watchers[0].name, watchers[1].name, watchers[2].name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reloaded, expected);
}

// A watch belongs to the asset being loaded. On the test thread no loader is running, so there is
// nothing to attach it to and the call throws.
TEST_F(IndexTest, WatchOutsideALoaderFails) {
    try {
        aindex::watch("x");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "cannot register resource watcher outside of asset loader");
    }
}

TEST_F(IndexTest, WatchAddsOnceAndRemovesWithTheLastWatcher) {
    auto adds = std::make_shared<std::atomic<int>>(0), removes = std::make_shared<std::atomic<int>>(0);
    auto watching = std::make_shared<std::atomic<int>>(3);  // bit 1: asset a watches, bit 2: asset b
    std::string a = unique("wa"), b = unique("wb"), res = unique("res");
    auto add = [adds](const std::string&) { ++*adds; };
    auto remove = [removes](const std::string&) { ++*removes; };
    aindex::register_loader(a, 0, [=](const std::vector<Value>&) {
        // A reload replaces the asset's earlier watches with those made in this run, so skipping
        // the call is how an asset stops watching.
        if (*watching & 1) aindex::watch(res, add, remove);
        return Value(1);
    });
    aindex::register_loader(b, 0, [=](const std::vector<Value>&) {
        if (*watching & 2) aindex::watch(res, add, remove);
        return Value(1);
    });
    busy_await(asset_system::request(Value(unique("k")), a));
    busy_await(asset_system::request(Value(unique("k")), b));
    // Two assets watch the resource, but the add callback runs only for the first of them.
    EXPECT_EQ(adds->load(), 1);
    // With the value 2 only b watches. Reloading a takes away one of two watchers, so remove must
    // not run yet; with 0, reloading b takes away the last one and remove runs once.
    watching->store(2);
    call("reload", {Value(a + "()")});
    EXPECT_EQ(removes->load(), 0);
    watching->store(0);
    call("reload", {Value(b + "()")});
    EXPECT_EQ(removes->load(), 1);
}
