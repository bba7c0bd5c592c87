// The two runners of an extraction. The serial one carries out each planned
// item through one session, in the list's order, and tells of it at once;
// the parallel one makes every folder first and then has several sessions
// write the files, and tells of each item afterwards, in the list's order.
// Both give the same files and the same messages.
#pragma once

#include "tools/wcxtool/destination.h"
#include "tools/wcxtool/extraction_plan.h"
#include "tools/wcxtool/progress.h"
#include "wcx/host_driver.h"

#include <cstdint>
#include <string>

namespace gcf::tool {

class Console;

// Serial, with the plan made item by item as Archive reads the list: one
// session does it all, as in a file manager. ListResult is how the list ended.
ExtractTally ExtractAsListed(wcx::ArchiveSession& Archive, Planner& Plan, Destination& Dest,
                             Progress& Bar, const Console& Out, int& ListResult);

// Serial, with a plan made before, followed through Archive, opened anew.
ExtractTally ExtractInOrder(wcx::ArchiveSession& Archive, const ExtractionPlan& Plan,
                            Destination& Dest, Progress& Bar, const Console& Out);

// Parallel: the files of Plan written by Jobs threads, each through the
// archive at Path opened once more, the Nth file by thread N modulo Jobs.
// Only for a plan whose order does not matter (OrderMatters).
ExtractTally ExtractInJobs(const WcxExports& Plugin, const std::string& Path, uint32_t Jobs,
                           const ExtractionPlan& Plan, Destination& Dest, Progress& Bar,
                           const Console& Out);

} // namespace gcf::tool
