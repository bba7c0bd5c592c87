#include "plugin/trace.h"

#include <array>
#include <cstddef>

namespace gcf {

namespace {

// __DATE__ pads a one-digit day with a space ("Sep  3 2004"); the attach text
// carries the day as a plain number, so the pad is dropped at compile time.
constexpr size_t kPrefixLength = sizeof("Process attach (dll version ") - 1;
constexpr size_t kTextCapacity = kPrefixLength + sizeof(__DATE__) + sizeof(__TIME__) + 4;

constexpr std::array<char, kTextCapacity> MakeAttachText() {
    std::array<char, kTextCapacity> Text{};
    size_t Out = 0;
    const char* Prefix = "Process attach (dll version ";
    for (size_t I = 0; Prefix[I] != '\0'; ++I) {
        Text[Out++] = Prefix[I];
    }
    const char* Date = __DATE__;
    for (size_t I = 0; Date[I] != '\0'; ++I) {
        if (I == 4 && Date[I] == ' ') {
            continue;
        }
        Text[Out++] = Date[I];
    }
    Text[Out++] = ' ';
    const char* Time = __TIME__;
    for (size_t I = 0; Time[I] != '\0'; ++I) {
        Text[Out++] = Time[I];
    }
    Text[Out++] = ')';
    Text[Out++] = '\n';
    Text[Out] = '\0';
    return Text;
}

constexpr std::array<char, kTextCapacity> kAttachText = MakeAttachText();

} // namespace

const char* ProcessAttachText() { return kAttachText.data(); }

} // namespace gcf
