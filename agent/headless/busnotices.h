#pragma once
// The headless agent's desktop notices: the freedesktop notification service on the session bus,
// reached through sd-bus in the module notices-bus.so. The module is loaded and the connection
// made at the first notice, not before.

#include "agent/notices/notices.h"

#include <memory>

namespace qv::timekeep {

// A sender for notices::NoticeQueue: Notify calls with the notice's action, and the answers
// (ActionInvoked) of the notices it sent, whose "Show output" opens the run's output file. When
// the module cannot be loaded, send says "cannot load FILE: REASON".
std::unique_ptr<notices::NoticeSender> makeSessionBusNoticeSender();

} // namespace qv::timekeep
