#include "plugin/trace.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace gcf {

namespace {

// __DATE__ pads a one-digit day with a space ("Sep  3 2004"); the attach text
// carries the day as a plain number, so the pad is dropped at compile time.
constexpr std::string_view kPrefix = "Process attach (dll version ";
constexpr size_t kPrefixLength = kPrefix.size();
constexpr size_t kTextCapacity = kPrefixLength + sizeof(__DATE__) + sizeof(__TIME__) + 4;

constexpr std::array<char, kTextCapacity> MakeAttachText() {
    std::array<char, kTextCapacity> Text{};
    size_t Out = 0;
    for (const char Character : kPrefix) {
        Text[Out++] = Character;
    }
    const std::string_view Date = __DATE__;
    for (size_t I = 0; I < Date.size(); ++I) {
        if (I == 4 && Date[I] == ' ') {
            continue;
        }
        Text[Out++] = Date[I];
    }
    Text[Out++] = ' ';
    for (const char Character : std::string_view(__TIME__)) {
        Text[Out++] = Character;
    }
    Text[Out++] = ')';
    Text[Out++] = '\n';
    Text[Out] = '\0';
    return Text;
}

constexpr std::array<char, kTextCapacity> kAttachText = MakeAttachText();

} // namespace

const char* ProcessAttachText() {
    return kAttachText.data();
}

} // namespace gcf
