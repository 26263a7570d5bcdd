#include "shared/batchobject/batchobject.h"

#include <charconv>

namespace qv {

namespace {

constexpr std::string_view kIdPrefix = "<";
constexpr std::string_view kIdSuffix = "BATCHZZ>";

} // namespace

std::string batchObjectId(int number) {
    return std::string(kIdPrefix).append(std::to_string(number)).append(kIdSuffix);
}

std::optional<int> recordNumberOfObjectId(std::string_view id) {
    if (!id.starts_with(kIdPrefix) || !id.ends_with(kIdSuffix))
        return std::nullopt;
    const std::string_view digits =
        id.substr(kIdPrefix.size(), id.size() - kIdPrefix.size() - kIdSuffix.size());
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || digits[0] == '0' || error != std::errc() ||
        end != digits.data() + digits.size() || number <= 0)
        return std::nullopt;
    return number;
}

} // namespace qv
