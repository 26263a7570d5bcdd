// The job options of qvbatch new and set: any command line, its arguments separated by NUL bytes
// in the input. What is accepted must have the form the option names and read back the same.
#include "batchclass/joboptions.h"
#include "fuzz/fuzzinput.h"
#include "platform/ascii.h"
#include "platform/localtime.h"
#include "platform/timetext.h"
#include "shared/jobrecord/jobrecord.h"
#include "testsupport/testenv.h"

#include <algorithm>
#include <map>

namespace {

using qv::fuzz::check;

// A time of day alone is resolved against it: 2030-01-01 00:00 UTC.
constexpr qv::TimeValue kNow = 1893456000;

// The value each option was given, taken apart as the command line writes them: "--opt=value"
// or "--opt value". Only for a command line the parser accepted.
std::map<std::string, std::string> valuesOf(const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--hold")
            continue;
        if (const std::size_t equals = argument.find('='); equals != std::string::npos)
            values[argument.substr(0, equals)] = argument.substr(equals + 1);
        else if (i + 1 < arguments.size())
            values[argument] = arguments[++i];
    }
    return values;
}

// Whether text matches form, where '9' stands for a digit and any other character for itself.
bool hasForm(std::string_view text, std::string_view form) {
    return text.size() == form.size() &&
           std::equal(text.begin(), text.end(), form.begin(),
                      [](char c, char f) { return f == '9' ? (c >= '0' && c <= '9') : c == f; });
}

bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

void checkForms(const std::map<std::string, std::string>& values) {
    for (const auto& [option, value] : values) {
        if (option == "--every" || option == "--age" ||
            (option == "--after" && !qv::equalsIgnoringAsciiCase(value, "none")))
            check(isDigits(value), "a number is digits alone, without a sign");
        if (option == "--window")
            check(hasForm(value, "99:99-99:99"), "a window is HH:MM-HH:MM");
        if (option == "--at") {
            // A zone's abbreviation may follow the date and time after a blank.
            const std::string_view moment = std::string_view(value).substr(0, value.find(' ', 11));
            check(hasForm(moment, "9999-99-99 99:99") || hasForm(moment, "9999-99-99 99:99:99") ||
                      hasForm(value, "99:99") || hasForm(value, "99:99:99"),
                  "a moment is [YYYY-MM-DD ]HH:MM[:SS] [ZONE]");
        }
    }
}

void checkValues(const qv::JobOptions& options) {
    if (options.at) {
        check(qv::isRepresentable(*options.at) && *options.at != 0, "a moment can be stored");
        check(options.timeOfDay.has_value(), "a moment gives the job its time of day");
        std::string error;
        check(qv::parseDateTime(qv::localTimeText(*options.at), "--at", error) == options.at,
              "a moment written is read back");
    }
    if (options.window) {
        const auto [start, end] = *options.window;
        check(start >= 0 && start < 1440 && end >= 0 && end <= 1440, "a window lies in the day");
        std::string error;
        const std::vector<std::string> again{"--window", qv::windowText(start, end)};
        const std::optional<qv::JobOptions> reread = qv::parseJobOptions(again, kNow, error);
        check(reread && reread->window == options.window, "a window written is read back");
    }
    if (options.name)
        check(
            std::none_of(options.name->begin(), options.name->end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
            "a name holds no control character");
    check(options.trigger.has_value() == options.triggerPath.has_value(),
          "a trigger comes with its path");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qv::test::ScopedTimeZone zone("Europe/Berlin");
    const std::vector<std::string> arguments =
        qv::fuzz::commandLineOf(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string error;
    const std::optional<qv::JobOptions> options = qv::parseJobOptions(arguments, kNow, error);
    if (!options) {
        check(!error.empty(), "a refused command line has a message");
        return 0;
    }
    checkForms(valuesOf(arguments));
    checkValues(*options);

    qv::JobRecord record;
    qv::initJobRecord(record);
    qv::applyJobOptions(*options, record);
    qv::checkJobRecord(record, *options, 1);
    check(qv::repeatName(record.repeatType()) != "unknown", "an accepted rule has a name");
    return 0;
}
