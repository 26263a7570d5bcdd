/*
 * Restores a window's frame from the profile and writes it back, converting between the 36-byte
 * position record and Qt geometry on the way.
 */
#include "storedframe/storedframe.h"

#include "platform/ui/windowposition.h"
#include "shared/windowstate/windowstate.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace qv::ui {

bool showAtStoredFrame(QWidget& window, Profile& profile, std::string_view app,
                       const WindowPositionRecord& fallback, std::string* error) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
    const Stored<WindowPositionRecord> stored = readWindowPosition(profile, app);
    placeFrame(window, geometryFromPosition(stored.state == Lookup::Found ? stored.value : fallback,
                                            desktop));
    window.show();
    window.raise();
    window.activateWindow();
    // An absent record is a normal first start and counts as success; only a failed read is
    // reported, and by then the window is already showing at fallback.
    if (stored.state != Lookup::Failed)
        return true;
    if (error)
        *error = stored.error;
    return false;
}

bool storeFrame(const QWidget& window, Profile& profile, std::string_view app, std::string* error) {
    const QScreen* screen = window.screen();
    // With no screen the test stops before the write, so the record stored earlier stays as it
    // was.
    if (screen == nullptr ||
        writeWindowPosition(profile, app, framePosition(window, screen->geometry())))
        return true;
    if (error)
        *error = profile.lastError();
    return false;
}

} // namespace qv::ui
