#pragma once
// The headless agent's desktop notices: the freedesktop notification service on the session bus,
// reached through sd-bus. The connection is made at the first notice, not before.

#include "agent/notices/notices.h"

#include <memory>

namespace qv::timekeep {

// A sender for notices::NoticeQueue: Notify calls with the notice's action, and the answers
// (ActionInvoked) of the notices it sent, whose "Show output" opens the run's output file.
std::unique_ptr<notices::NoticeSender> makeSessionBusNoticeSender();

} // namespace qv::timekeep
