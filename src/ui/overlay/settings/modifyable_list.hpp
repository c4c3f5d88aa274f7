// An editable list of names: a column of rows (a name button and a delete button each) and a
// name field with an add button under them. The list knows nothing of what the names stand for:
// its owner gives three callbacks.
//
// Names become file names, so the add button refuses, with an alert naming the reason, a name
// the `name_check` of the owner rejects, before any callback runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/elements/entry.hpp"
#include "ui/elements/quad.hpp"
#include "ui/layout/flex.hpp"

namespace qv::ui::overlay::settings::modifyable_list {

struct callbacks {
    std::function<void(const std::string&)> addition;
    std::function<void(const std::string&)> selection;
    std::function<void(const std::string&)> deletion;
    // Why a typed name cannot be used; empty when it can.
    std::function<std::string(const std::string&)> name_check;
};

class modifyable_list : public std::enable_shared_from_this<modifyable_list> {
public:
    explicit modifyable_list(callbacks cb);

    void refresh();
    void clear();
    // Refills the list and selects `default_selection` (the first name when none).
    void set(const std::vector<std::string>& names, const std::optional<std::string>& default_selection = std::nullopt);
    void add(const std::string& name);
    void remove(const std::string& name);
    void select(const std::string& name);

    // The add button's handler, with the name field's text.
    void add_from_entry();
    // The delete button's handler.
    void ask_delete(const std::string& name);

    struct row {
        node::NodePtr layout;
        elements::quad::QuadPtr name_button, delete_button;
    };

    callbacks cb;
    std::vector<std::string> items;
    std::vector<row> rows;
    layout::flex::FlexPtr flex_list;
    elements::entry::EntryPtr new_entry;
    elements::quad::QuadPtr add_button;
    layout::flex::FlexPtr layout;
    bool do_refresh = true;

private:
    row make_row(const std::string& name);
    void init();
    friend std::shared_ptr<modifyable_list> create(callbacks cb);
};

using ListPtr = std::shared_ptr<modifyable_list>;
// `new`.
ListPtr create(callbacks cb);

}  // namespace qv::ui::overlay::settings::modifyable_list
