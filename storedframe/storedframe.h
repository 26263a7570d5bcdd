#pragma once
// A window program's frame kept in the user profile (shared/windowstate): the window opens where
// it was closed last, at its own default place the first time.

#include "platform/windowposition.h"
#include "shared/profile/profile.h"

#include <string>
#include <string_view>

class QWidget;

namespace qv::ui {

// Places window at the frame stored under app, or at fallback when none is stored, then shows
// and activates it. False, with the reason in *error, when the stored frame could not be read;
// the window then stands at fallback.
[[nodiscard]] bool showAtStoredFrame(QWidget& window, Profile& profile, std::string_view app,
                                     const WindowPositionRecord& fallback,
                                     std::string* error = nullptr);

// Stores the frame of window in its normal state under app. False, with the reason in *error,
// when it could not be written; a window on no screen has nothing to store.
[[nodiscard]] bool storeFrame(const QWidget& window, Profile& profile, std::string_view app,
                              std::string* error = nullptr);

} // namespace qv::ui
