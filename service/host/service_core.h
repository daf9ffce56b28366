// The process-wide state of the protection service, created by its worker thread and freed
// when that thread ends: the protection lists, the decision's state (the want-answers flag
// and the global filter lock) and the pipe server for the tray agents.
#pragma once

#include <memory>
#include <string>

#include "common/lists/protection_lists.h"

namespace nv {

class MFilterDecisionC;

class MServiceCore {
public:
    // programFolder: a drive path with a trailing backslash.
    explicit MServiceCore(const std::string& programFolder);
    // Stops the pipe server before the lists and the decision's state go.
    ~MServiceCore();
    MServiceCore(const MServiceCore&) = delete;
    MServiceCore& operator=(const MServiceCore&) = delete;

    TProtectionLists& Lists();
    // ScanFileName and its state, for the filter port's threads.
    MFilterDecisionC& Decision();
    // The want-answers flag: protection mode above 0.
    void SetWantAnswers(bool want);
    bool WantAnswers() const;

    // Starts the pipe server on that pipe; true once it listens. consoleReports: log-ins and
    // departures are reported on standard output instead of the debug log.
    bool StartPipeServer(const std::string& pipeName, bool consoleReports);
    bool PipeServerListening() const;
    void StopPipeServer();
    // Frees the lists (lookups that hold a snapshot finish on it).
    void FreeLists();

    // The global filter lock, taken without time limit: a reload waits while a question is
    // open.
    class FilterLock {
    public:
        explicit FilterLock(MServiceCore& core);
        ~FilterLock();
        FilterLock(const FilterLock&) = delete;
        FilterLock& operator=(const FilterLock&) = delete;

    private:
        MServiceCore& core_;
    };

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace nv
