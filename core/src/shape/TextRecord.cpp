/*
 * Converts text-layer records between JSON text and TextRecord, repairing what it reads, and
 * derives a layer name from the content. parseTextRecord rejects only non-objects. Its numbers
 * pass through number(), which also counts a missing key as a repair, and overlong content is cut
 * on a UTF-8 character boundary. textRecordToJson writes the keys back in a fixed order.
 */
#include "shape/TextRecord.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace pm::shape {

namespace {

using Json = nlohmann::ordered_json;

// Back to the start of the UTF-8 sequence holding `at`, so a cut never splits a character.
size_t characterBoundary(std::string const& s, size_t at) {
    // Continuation bytes have the form 10xxxxxx. A cut landing on the second byte of "é" (C3 A9)
    // moves back to the C3, so the whole character is dropped.
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// Applies the same ±1e7 clamp as shape coordinates, but here a missing key is also flagged as a
// repair.
double number(Json const& j, char const* key, double fallback, bool& repaired) {
    auto it = j.find(key);
    if (it == j.end()) {
        repaired = true;
        return fallback;
    }
    if (!it->is_number() || !std::isfinite(it->get<double>())) {
        repaired = true;
        return fallback;
    }
    double v = it->get<double>();
    if (std::abs(v) > 1e7) {
        repaired = true;
        return std::clamp(v, -1e7, 1e7);
    }
    return v;
}

} // namespace

std::optional<TextRecord> parseTextRecord(std::string_view text, bool* repairedOut) {
    Json j = Json::parse(text, nullptr, false);
    if (!j.is_object())
        return std::nullopt;
    bool repaired = false;
    TextRecord t;
    if (auto c = j.find("content"); c != j.end() && c->is_string()) {
        t.content = c->get<std::string>();
        if (t.content.size() > MaxTextContentBytes) {
            t.content.resize(characterBoundary(t.content, MaxTextContentBytes));
            repaired = true;
        }
    } else {
        repaired = true;
    }
    t.x = number(j, "x", 0, repaired);
    t.y = number(j, "y", 0, repaired);
    t.fontSize = number(j, "fontSize", 32, repaired);
    // A size of 0.5 becomes 1 and 5000 becomes 2000, both flagged.
    if (t.fontSize < 1 || t.fontSize > 2000) {
        t.fontSize = std::clamp(t.fontSize, 1.0, 2000.0);
        repaired = true;
    }
    if (auto c = j.find("color"); c != j.end() && c->is_string())
        t.color = c->get<std::string>().substr(0, 64);
    if (auto b = j.find("bold"); b != j.end() && b->is_boolean())
        t.bold = b->get<bool>();
    if (auto i = j.find("italic"); i != j.end() && i->is_boolean())
        t.italic = i->get<bool>();
    // An empty id is treated as none and leaves userFontId unset.
    if (auto f = j.find("userFontId");
        f != j.end() && f->is_string() && !f->get_ref<std::string const&>().empty())
        t.userFontId = f->get<std::string>().substr(0, 128);
    if (repairedOut)
        *repairedOut = repaired;
    return t;
}

std::string textRecordToJson(TextRecord const& t) {
    Json j{{"content", t.content}, {"x", t.x},       {"y", t.y},          {"fontSize", t.fontSize},
           {"color", t.color},     {"bold", t.bold}, {"italic", t.italic}};
    if (t.userFontId)
        j["userFontId"] = *t.userFontId;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Counts characters by their lead bytes. When the 25th character begins, the first 24 plus "…" are
// returned. So 30 ASCII letters give 24 letters and an ellipsis, while exactly 24 come back whole.
std::string textLayerName(std::string const& content) {
    size_t chars = 0, i = 0;
    for (; i < content.size(); ++i) {
        if ((static_cast<unsigned char>(content[i]) & 0xC0) != 0x80) {
            if (chars == 24)
                return content.substr(0, i) + "…";
            ++chars;
        }
    }
    return content;
}

} // namespace pm::shape
