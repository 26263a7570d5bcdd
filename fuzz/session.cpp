// The old command-line splitting of a program object's parameters: any text. The arguments it
// gives, quoted again with quoteParameter, must split into the same arguments.
#include "platform/session.h"
#include "fuzz/fuzzinput.h"

using qv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> arguments = qv::splitParameters(text);
    std::string again;
    for (const std::string& argument : arguments) {
        if (!again.empty())
            again += ' ';
        again += qv::quoteParameter(argument);
    }
    check(qv::splitParameters(again) == arguments, "arguments quoted again split the same");
    if (text.find_first_not_of(" \t") == std::string_view::npos)
        check(arguments.empty(), "blanks alone give no argument");
    return 0;
}
