/*
 * Builds text and line end in one buffer, then loops until all bytes are written.
 */
#include "platform/journalline.h"

#include <string>
#include <unistd.h>

namespace qv {

void writeJournalLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        // On failure the rest is dropped and the caller is not told.
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

} // namespace qv
