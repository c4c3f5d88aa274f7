// The editable name list on its own, with recording callbacks.
#include "ui/overlay/settings/modifyable_list.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ui/overlay/dialog.hpp"
#include "ui/overlay/overlay_support.hpp"

namespace {

using namespace qv::test::ui;
namespace ml = qv::ui::overlay::settings::modifyable_list;
namespace dialog = qv::ui::overlay::dialog;

// The callbacks write their name and argument into `calls`, so one comparison checks which ran,
// with what and in which order.
class NameList : public OverlayTest {
protected:
    std::vector<std::string> calls;
    // Makes the addition callback throw before it records anything.
    bool fail = false;
    // The callbacks capture the fixture, so a list must not be used after it. `name_check` is left
    // for the test that needs it.
    ml::ListPtr make() {
        ml::callbacks cb;
        cb.addition = [this](const std::string& n) {
            if (fail) throw std::runtime_error("disk full");
            calls.push_back("add " + n);
        };
        cb.selection = [this](const std::string& n) { calls.push_back("select " + n); };
        cb.deletion = [this](const std::string& n) { calls.push_back("delete " + n); };
        return ml::create(cb);
    }
    static std::string alert_text() {
        auto& m = dialog::message_dialog();
        // A closed dialog counts as no alert, whatever text it still holds.
        return m.overlay->is_open ? m.text->text_value() : "";
    }
};

TEST_F(NameList, SetAddsEachNameAndSelectsTheDefault) {
    auto l = make();
    l->set({"a", "b", "c"}, "b");
    EXPECT_EQ(calls, (std::vector<std::string>{"add a", "add b", "add c", "select b"}));
    EXPECT_EQ(l->flex_list->elements->size(), 3u);
    calls.clear();
    // Without a default the first name is selected. The old names go without any deletion
    // callback.
    l->set({"x", "y"});
    EXPECT_EQ(calls, (std::vector<std::string>{"add x", "add y", "select x"}));
    EXPECT_EQ(l->items, (std::vector<std::string>{"x", "y"}));
    calls.clear();
    // An unknown name is ignored and reaches no callback.
    l->select("nope");
    EXPECT_TRUE(calls.empty());
}

TEST_F(NameList, RemovalSelectsTheEntryBeforeElseTheOneAfter) {
    auto l = make();
    l->set({"a", "b", "c"});
    calls.clear();
    l->remove("b");
    EXPECT_EQ(calls, (std::vector<std::string>{"delete b", "select a"}));
    calls.clear();
    // "a" is first and has no entry before it, so the selection falls to "c", the one after.
    l->remove("a");
    EXPECT_EQ(calls, (std::vector<std::string>{"delete a", "select c"}));
    EXPECT_EQ(l->items, std::vector<std::string>{"c"});
    EXPECT_EQ(l->flex_list->elements->size(), 1u);
}

TEST_F(NameList, TheAddButtonsAlertsComeBeforeAnyCallback) {
    auto l = make();
    // A non-empty result refuses the name and becomes the alert text; an empty one accepts it.
    l->cb.name_check = [](const std::string& n) { return n == "bad" ? std::string("Not that one.") : std::string(); };
    l->set({"a"});
    calls.clear();
    for (const auto& [text, alert] : std::vector<std::pair<std::string, std::string>>{
             {"", "Entry name cannot be empty."}, {"a", "Entry with name 'a' already exists."}, {"bad", "Not that one."}}) {
        l->new_entry->text = text;
        l->add_from_entry();
        EXPECT_EQ(alert_text(), alert);
        // Closed each time, so the next round cannot read this alert as its own.
        dialog::message_dialog().overlay->close();
    }
    EXPECT_TRUE(calls.empty());
    l->new_entry->text = "b";
    l->add_from_entry();
    EXPECT_EQ(calls, (std::vector<std::string>{"add b", "select b"}));
    EXPECT_EQ(l->new_entry->text, "");
}

TEST_F(NameList, AFailingCallbackIsShownAndChangesNothing) {
    auto l = make();
    l->set({"a"});
    calls.clear();
    // Set only after the list is filled, because set() runs the addition callback too.
    fail = true;
    l->new_entry->text = "b";
    l->add_from_entry();
    EXPECT_EQ(alert_text(), "disk full");
    // The callback threw, so the name must not have entered the list.
    EXPECT_EQ(l->items, std::vector<std::string>{"a"});
    EXPECT_EQ(l->new_entry->text, "b");  // kept for another try
    EXPECT_TRUE(calls.empty());
}

}  // namespace
