#pragma once

// Every bound class answers a core call with the same effects record, so the
// facade has one reader for all of them.
#include "document/Effects.h"

#include <nlohmann/json.hpp>

#include <string>

namespace pm::wasm {

inline nlohmann::ordered_json effectsJson(Effects const& fx) {
    using Json = nlohmann::ordered_json;
    Json events = Json::array();
    for (auto const& e : fx.events) {
        Json ev{{"name", e.name}, {"payload", Json::parse(e.payload, nullptr, false)}};
        if (!e.pixelsLayerId.empty())
            ev["pixelsLayerId"] = e.pixelsLayerId;
        events.push_back(std::move(ev));
    }
    return Json{{"layersChanged", fx.layersChanged},
                {"historyChanged", fx.historyChanged},
                {"selectionChanged", fx.selectionChanged},
                {"dirty", fx.dirty},
                {"render", fx.render},
                {"uploads", fx.uploads},
                {"thumbnails", fx.thumbnails},
                {"rasterize", fx.rasterize},
                {"events", events}};
}

// Text that a peer's stray bytes cannot make unprintable.
inline std::string effectsText(Effects const& fx) {
    return effectsJson(fx).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace pm::wasm
