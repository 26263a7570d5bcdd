/*
 * Loads and stores an application's window position and font through a Profile supplied by the
 * caller. Positions pass through an encoder and decoder as fixed-size binary records, while fonts
 * are written as strings and read back as raw bytes. Readers return state, value and error text
 * together; writers return only the profile's success flag.
 */
#include "shared/windowstate/windowstate.h"

#include "shared/profile/profile.h"

#include <algorithm>

namespace qv {

namespace {

// A font text longer than this is no presentation parameter the old windows could have stored.
constexpr std::size_t kFontBuffer = 256;

} // namespace

Stored<WindowPositionRecord> readWindowPosition(Profile& profile, std::string_view app) {
    Stored<WindowPositionRecord> result;
    WindowPositionBytes bytes{};
    std::size_t length = bytes.size();
    const Lookup found = profile.queryData(app, kWindowPositionKey, bytes.data(), length);
    if (found == Lookup::Failed) {
        result.state = Lookup::Failed;
        result.error = profile.lastError();
    }
    if (found != Lookup::Found)
        return result;
    // Bytes that do not decode leave the result's initial state and value, with no error text,
    // just as a lookup that is neither Found nor Failed does.
    if (const auto record = decodeWindowPosition(bytes.data(), length)) {
        result.state = Lookup::Found;
        result.value = *record;
    }
    return result;
}

bool writeWindowPosition(Profile& profile, std::string_view app,
                         const WindowPositionRecord& record) {
    const WindowPositionBytes bytes = encodeWindowPosition(record);
    return profile.writeData(app, kWindowPositionKey, bytes.data(), bytes.size());
}

Stored<std::string> readWindowFont(Profile& profile, std::string_view app) {
    Stored<std::string> result;
    char buffer[kFontBuffer] = {};
    // Offers 255 of the 256 zeroed bytes, keeping the last one as a terminator.
    std::size_t length = sizeof buffer - 1;
    result.state = profile.queryData(app, kWindowFontKey, buffer, length);
    if (result.state == Lookup::Failed)
        result.error = profile.lastError();
    if (result.state != Lookup::Found)
        return result;
    // Cuts at the first NUL within length, or takes all of it if there is none: "8.Helv" plus a
    // NUL, length 7, yields six characters.
    result.value.assign(buffer, std::find(buffer, buffer + length, '\0'));
    return result;
}

bool writeWindowFont(Profile& profile, std::string_view app, std::string_view font) {
    return profile.writeString(app, kWindowFontKey, font);
}

} // namespace qv
