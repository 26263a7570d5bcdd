// The old command-line splitting of a program object's parameters: any text. The arguments it
// gives, quoted again, must split into the same arguments.
#include "platform/session.h"
#include "fuzz/fuzzinput.h"

namespace {

using qv::fuzz::check;

// One argument as the old rules read it back: in double quotes, a quote inside as \", and
// backslashes at its end after the closing quote (where no quote follows them).
std::string requoted(std::string_view argument) {
    const std::size_t keep = argument.find_last_not_of('\\') + 1;
    std::string text = "\"";
    for (const char c : argument.substr(0, keep)) {
        if (c == '"')
            text += '\\';
        text += c;
    }
    text += '"';
    text += argument.substr(keep);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> arguments = qv::splitParameters(text);
    std::string again;
    for (const std::string& argument : arguments) {
        if (!again.empty())
            again += ' ';
        again += requoted(argument);
    }
    check(qv::splitParameters(again) == arguments, "arguments quoted again split the same");
    if (text.find_first_not_of(" \t") == std::string_view::npos)
        check(arguments.empty(), "blanks alone give no argument");
    return 0;
}
