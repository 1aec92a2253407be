#pragma once
#include <QString>

namespace platform::data {

// What a script run reports to whatever shows it. The run checks stopRequested() right
// after each progress report.
class ScriptProgress {
public:
    // At the start of a run.
    virtual void runStarted() = 0;
    // Location (item name and the line on which the running statement begins; a line below 1
    // stands for the item alone), the run's failed statements so far, and whether a run
    // counts as in progress.
    virtual void progress(const QString& item, int line, int totalErrors, bool inProgress) = 0;
    // A line of the run's output.
    virtual void lineWritten(const QString& line) = 0;
    // At the end of a run.
    virtual void runEnded() = 0;
    virtual bool stopRequested() const = 0;

protected:
    ~ScriptProgress() = default;
};

} // namespace platform::data
