// The pack browser: the packs the ranking server offers that are not installed, loaded in chunks
// of 50 as the list is scrolled, filtered by a search field; each entry opens the pack's details
// or downloads it (with the listed dependencies it has), a bar below it showing the progress. An
// installed pack is handed to the level select and leaves the browser. On the Web platform it
// only says that the feature is not available.
//
// Module state (per thread): the overlay and its entries, kept for the whole run.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "async.hpp"
#include "platform/value.hpp"
#include "ui/elements/progress.hpp"
#include "ui/elements/quad.hpp"
#include "ui/layout/collapse.hpp"
#include "ui/layout/flex.hpp"
#include "ui/layout/scroll.hpp"
#include "ui/overlay.hpp"

namespace qv::ui::overlay::packs {

inline constexpr int chunk_size = 50;

// Where the download client finds the server. By default from the settings `server_url`,
// `server_http_api_port` and `server_https_api_port`, with the system's certificates or those of
// the file the environment variable QVANE_CA_FILE names.
struct Server {
    std::string host;
    int http_port = 8003;
    int https_port = 8001;
    std::string ca_file;  // certificates to trust instead (tests)
};
// Replaces the server for the browser made next (before its first `get`).
void set_server(std::optional<Server> server);

// What the level select does with a pack that was installed and found in the reloaded register
// (its register record): make its entry and select it. Set by the level select.
void set_install_handler(std::function<void(const platform::Value& record)> handler);

// The name of the operating system (tests inject "Web").
void set_os_name(std::function<std::string()> os_name);

// One listed pack.
class pack_entry : public elements::quad::quad {
public:
    using quad::quad;
    platform::Value record;
    elements::progress::ProgressPtr progress;
    layout::collapse::CollapsePtr collapse;
    std::optional<async::promise> download_promise;
    elements::quad::QuadPtr details_button;
    elements::quad::QuadPtr download_button;
};
using PackEntryPtr = std::shared_ptr<pack_entry>;

// The overlay, built at first use (this also tells the download client its server).
OverlayPtr get();
// What the level select's download button does.
void open();

// For the level select and tests.
layout::flex::FlexPtr pack_list();
layout::scroll::ScrollPtr pack_scroll();
// Loads the next chunk: false when a load runs already.
async::promise load_chunk();
// What a change of the search field does: filters the entries, then fills the view.
async::promise filter(const std::string& text);
// Starts the download of an entry, as its button does.
async::promise start_download(const PackEntryPtr& entry);
bool all_loaded();
bool loading();
int chunk_number();

}  // namespace qv::ui::overlay::packs
