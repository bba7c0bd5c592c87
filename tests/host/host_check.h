// A small check-and-report harness for the host tests. They run as Windows
// programs too, where no test framework is at hand, so this is all they use:
// named scenarios, checks that record a failure and go on, and checks that
// end the scenario when nothing after them could mean anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

namespace gcf::hosttest {

struct Scenario {
    const char* Name;
    void (*Run)();
};

// Records a failed check in the running scenario, which goes on.
void ReportFailure(const char* File, int Line, const std::string& What);

// Names the case of a table that the checks inside its scope belong to;
// every failure reported meanwhile is printed with it.
class CaseContext {
public:
    explicit CaseContext(std::string Text);
    ~CaseContext();
    CaseContext(const CaseContext&) = delete;
    CaseContext& operator=(const CaseContext&) = delete;
};

// Ends the running scenario; thrown by the REQUIRE checks after their report.
struct ScenarioAbort {};

// Ends the running scenario as skipped, with the reason printed.
[[noreturn]] void SkipScenario(const std::string& Reason);

// Runs the scenario named Filter or, when none has that name, every scenario
// whose name contains Filter (all when Filter is null or empty), in order;
// prints one line per scenario. Returns the process's
// exit code: 0 when every scenario that ran passed and at least one ran.
int RunScenarios(const Scenario* List, size_t Count, const char* Filter);

// Text for a checked value: integers in decimal and hex, texts quoted.
template <typename T> std::string Describe(const T& Value) {
    std::ostringstream Out;
    if constexpr (std::is_same_v<T, bool>) {
        Out << (Value ? "true" : "false");
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        const auto Wide = static_cast<long long>(Value);
        Out << Wide << " (0x" << std::hex << static_cast<unsigned long long>(Wide) << ")";
    } else if constexpr (std::is_convertible_v<T, const char*>) {
        const char* Text = Value;
        if (Text == nullptr) {
            Out << "null";
        } else {
            Out << '"' << Text << '"';
        }
    } else if constexpr (std::is_pointer_v<T>) {
        Out << static_cast<const void*>(Value);
    } else if constexpr (std::is_convertible_v<T, std::string>) {
        Out << '"' << std::string(Value) << '"';
    } else {
        Out << Value;
    }
    return Out.str();
}

template <typename A, typename B>
bool CheckEqual(const A& Actual, const B& Expected, const char* ActualText,
                const char* ExpectedText, const char* File, int Line) {
    if (Actual == Expected) {
        return true;
    }
    ReportFailure(File, Line,
                  std::string(ActualText) + " == " + ExpectedText + "\n      actual:   " +
                      Describe(Actual) + "\n      expected: " + Describe(Expected));
    return false;
}

// Compares two runs of bytes; reports the first difference and the lengths.
bool CheckSameBytes(const void* Actual, size_t ActualLength, const void* Expected,
                    size_t ExpectedLength, const std::string& What, const char* File, int Line);

} // namespace gcf::hosttest

#define HOST_CHECK(Condition)                                                                      \
    ((Condition) ? true : (::gcf::hosttest::ReportFailure(__FILE__, __LINE__, #Condition), false))

#define HOST_CHECK_EQ(Actual, Expected)                                                            \
    ::gcf::hosttest::CheckEqual((Actual), (Expected), #Actual, #Expected, __FILE__, __LINE__)

#define HOST_REQUIRE(Condition)                                                                    \
    do {                                                                                           \
        if (!HOST_CHECK(Condition)) {                                                              \
            throw ::gcf::hosttest::ScenarioAbort{};                                                \
        }                                                                                          \
    } while (false)

#define HOST_REQUIRE_EQ(Actual, Expected)                                                          \
    do {                                                                                           \
        if (!HOST_CHECK_EQ(Actual, Expected)) {                                                    \
            throw ::gcf::hosttest::ScenarioAbort{};                                                \
        }                                                                                          \
    } while (false)
