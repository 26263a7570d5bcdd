/*
 * Finds a program's separate window binary, replaces the running process with it, and words the
 * message for when that fails.
 */
#include "platform/windowpart.h"

#include "platform/root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace qv {

std::filesystem::path windowPartPath(std::string_view program) {
    return libraryFilePath(std::string(program) + "-window");
}

// argv must end with a null pointer, as execv requires. A successful execv does not return, so the
// lines after it handle failure alone.
std::string execWindowPart(std::string_view program, char* const* argv) {
    const std::filesystem::path part = windowPartPath(program);
    // What was written so far must not be lost with this process image.
    std::fflush(nullptr);
    ::execv(part.c_str(), argv);
    if (errno == ENOENT)
        return part.string() + " is missing";
    return part.string() + " cannot be run: " + std::strerror(errno);
}

std::string windowPartFailureText(std::string_view failure, std::string_view runsWithout) {
    return std::string(failure) + " (the installation is incomplete; " + std::string(runsWithout) +
           " runs without it)";
}

} // namespace qv
