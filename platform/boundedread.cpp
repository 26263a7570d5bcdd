#include "platform/boundedread.h"

#include "platform/uniquefd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qv {

BoundedRead readBoundedFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // Not blocking: a FIFO without a writer must not hold the program before it is refused.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0)
        return {{}, std::strerror(errno)};
    if (!S_ISREG(status.st_mode))
        return {{}, "not a regular file"};
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return {{}, {}, true};
    return readBoundedDescriptor(file.get(), maxBytes);
}

BoundedRead readBoundedDescriptor(int fd, std::size_t maxBytes) {
    BoundedRead read;
    // One byte more than allowed tells an input that is (or grew) past the bound.
    read.text.resize(maxBytes + 1);
    std::size_t size = 0;
    while (size < read.text.size()) {
        const ssize_t got = ::read(fd, read.text.data() + size, read.text.size() - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {{}, std::strerror(errno)};
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    if (size > maxBytes)
        return {{}, {}, true};
    read.text.resize(size);
    return read;
}

} // namespace qv
