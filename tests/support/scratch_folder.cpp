/*
 * Makes a randomly named folder on construction and removes it on destruction, passing a failed
 * removal to a reporter shared by all instances.
 */
#include "tests/support/scratch_folder.h"

#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace gcf::testing {

namespace {

RemovalFailureReport RemovalReport = nullptr;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

} // namespace

void ReportScratchRemovalFailuresTo(RemovalFailureReport Report) {
    RemovalReport = Report;
}

ScratchFolder::ScratchFolder(const std::string& Tag) {
    std::random_device Seed;
    std::mt19937_64 Random(Seed());
    const std::filesystem::path Base = std::filesystem::temp_directory_path();
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        const std::filesystem::path Candidate =
            Base / ("gcf-" + Tag + "-" + std::to_string(Random()));
        std::error_code Error;
        // False both when the name is already a folder and on an error, so an existing folder is
        // not adopted; either way another random name is tried, up to 100 in all.
        if (std::filesystem::create_directory(Candidate, Error)) {
            Folder = Candidate.string();
            return;
        }
    }
    throw std::runtime_error("no scratch folder could be made under " + Base.string());
}

ScratchFolder::~ScratchFolder() {
    std::error_code Error;
    // The error_code overload reports a failed removal through Error instead of throwing out of
    // the destructor.
    std::filesystem::remove_all(Folder, Error);
    if (Error && RemovalReport != nullptr) {
        RemovalReport("cannot remove " + Folder + ": " + Error.message());
    }
}

std::string ScratchFolder::Join(const std::string& Name) const {
    return Folder + kSeparator + Name;
}

} // namespace gcf::testing
