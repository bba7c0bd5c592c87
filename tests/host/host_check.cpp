/*
 * Runs scenarios one by one and turns their outcomes into printed verdicts and an exit code.
 * Failed checks do not return a status to the runner: they set a shared flag, which is cleared
 * before each scenario and read after it. Exceptions serve only to leave a scenario early, and the
 * runner catches them so that the next one still starts. Live case contexts form a stack whose
 * texts are put into every failure report.
 */
#include "tests/host/host_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace gcf::hosttest {

namespace {

struct ScenarioSkip {
    std::string Reason;
};

// The scenario that is running; checks report into it. Scenarios run one
// after another on one thread.
bool CurrentFailed = false;
std::vector<std::string> Contexts;

} // namespace

CaseContext::CaseContext(std::string Text) {
    Contexts.push_back(std::move(Text));
}

CaseContext::~CaseContext() {
    // Removes the newest text, so contexts must end in the reverse order of their creation, as
    // scoped locals do.
    Contexts.pop_back();
}

void ReportFailure(const char* File, int Line, const std::string& What) {
    CurrentFailed = true;
    std::string Where;
    for (const std::string& Context : Contexts) {
        Where += " [" + Context + "]";
    }
    std::printf("  %s:%d:%s check failed: %s\n", File, Line, Where.c_str(), What.c_str());
    std::fflush(stdout);
}

void SkipScenario(const std::string& Reason) {
    throw ScenarioSkip{Reason};
}

bool CheckSameBytes(const void* Actual, size_t ActualLength, const void* Expected,
                    size_t ExpectedLength, const std::string& What, const char* File, int Line) {
    const auto* A = static_cast<const unsigned char*>(Actual);
    const auto* E = static_cast<const unsigned char*>(Expected);
    const size_t Common = ActualLength < ExpectedLength ? ActualLength : ExpectedLength;
    size_t First = 0;
    // Stops at the shorter length, so neither run is read past its end. With lengths 2 and 3 and
    // equal first bytes, First ends at 2 and only the lengths differ.
    while (First < Common && A[First] == E[First]) {
        ++First;
    }
    if (First == Common && ActualLength == ExpectedLength) {
        return true;
    }
    std::string Text = What + ": ";
    if (First < Common) {
        Text += "first difference at byte " + Describe(First) + ": actual " + Describe(A[First]) +
                ", expected " + Describe(E[First]);
    } else {
        Text += "equal up to the shorter length";
    }
    Text += "; lengths " + Describe(ActualLength) + " and " + Describe(ExpectedLength);
    ReportFailure(File, Line, Text);
    return false;
}

int RunScenarios(const Scenario* List, size_t Count, const char* Filter) {
    std::vector<std::string> Failed;
    bool AnyRan = false;
    // An exact name wins over a partial match: with scenarios "Cut" and "CutTwice", the filter
    // "Cut" runs just the first.
    const bool Whole =
        Filter != nullptr && std::any_of(List, List + Count, [Filter](const Scenario& Case) {
            return std::strcmp(Case.Name, Filter) == 0;
        });
    for (size_t I = 0; I < Count; ++I) {
        const Scenario& Case = List[I];
        if (Filter != nullptr && *Filter != '\0' &&
            (Whole ? std::strcmp(Case.Name, Filter) != 0
                   : std::strstr(Case.Name, Filter) == nullptr)) {
            continue;
        }
        AnyRan = true;
        std::printf("[ RUN  ] %s\n", Case.Name);
        // Flushed before the run, so that a crash still leaves the scenario's name in the output.
        std::fflush(stdout);
        CurrentFailed = false;
        const char* Verdict = "  OK  ";
        try {
            Case.Run();
        } catch (const ScenarioAbort&) {
            // Already reported by the check that ended it.
        } catch (const ScenarioSkip& Skip) {
            std::printf("  skipped: %s\n", Skip.Reason.c_str());
            Verdict = " SKIP ";
        } catch (const std::exception& Error) {
            // Unwinding has already destroyed the scenario's local contexts, so this report lacks
            // their texts.
            ReportFailure(__FILE__, __LINE__, std::string("exception: ") + Error.what());
        } catch (...) {
            ReportFailure(__FILE__, __LINE__, "unknown exception");
        }
        // Tested after the handlers, so a check that failed before a skip still makes the verdict
        // FAIL.
        if (CurrentFailed) {
            Verdict = " FAIL ";
            Failed.push_back(Case.Name);
        }
        std::printf("[%s] %s\n", Verdict, Case.Name);
        std::fflush(stdout);
    }
    // A skipped scenario counts as run, so skips alone give exit code 0, while a filter that
    // matches nothing gives 1.
    if (!AnyRan) {
        std::printf("no scenario matches \"%s\"\n", Filter != nullptr ? Filter : "");
        return 1;
    }
    for (const std::string& Name : Failed) {
        std::printf("FAILED: %s\n", Name.c_str());
    }
    std::printf(Failed.empty() ? "all scenarios passed\n" : "some scenarios failed\n");
    return Failed.empty() ? 0 : 1;
}

} // namespace gcf::hosttest
