#include "LiveRun.h"

#include "Exceptions.h"
#include "FileSystem.h"
#include "LiveSplit.h"
#include "PidFile.h"
#include "PreprocessLog.h"
#include "RunAs.h"
#include "RunReport.h"
#include "SignalFile.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

int RunLive(TPreprocessLog& Job, const TLiveRunOptions& Options)
{
    std::string Message;
    int Input = -1;
    try {
        // Before any thread: every thread inherits the blocked signals.
        TSignalFile Signals({SIGHUP, SIGTERM, SIGINT});
        // A file past its size limit is a failed write, reported and held,
        // not the end of the process; so is a reader that went away.
        std::signal(SIGXFSZ, SIG_IGN);
        std::signal(SIGPIPE, SIG_IGN);

        if (Options.Input == "-") {
            Input = STDIN_FILENO;
        } else {
            // Not waiting in open for a FIFO's writer, where no signal
            // could end the wait: poll waits for it instead.
            Input = ::open(Options.Input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (Input < 0)
                throw EFOpenError(Options.Input, SystemErrorText(errno));
        }
        const bool ToStdout = Options.Output == "-";
        if (!Options.EachDomain && !ToStdout && IsRegularFile(Options.Output)) {
            TFileIdentity In, Out;
            const std::string InName = Options.Input == "-" ? "/dev/stdin" : Options.Input;
            if (GetFileIdentity(InName, In) && GetFileIdentity(Options.Output, Out) && In == Out)
                throw Exception("Input and output are the same file.");
        }
        // Written with the rights the run was started with: the folder of
        // pid files (/run) is root's. A run that gave up root's rights
        // cannot remove it at its end, and leaves it unlocked, which tells
        // that no run holds it.
        const TPidFile PidFile(Options.PidFile);
        // The input is open; no record is read and no file made before this.
        if (Options.RunAs)
            DropPrivileges(*Options.RunAs);

        TLiveSplitOptions Live;
        Live.EachDomain = Options.EachDomain;
        Live.MaxFiles = Options.MaxFiles;
        Live.Signals = &Signals;
        if (ToStdout)
            Live.OutputHandle = STDOUT_FILENO;
        Live.Outputs.OnReport = ReportMessage;
        // For tests: a smaller bound of the records held for failing outputs.
        if (const char* Hold = std::getenv("VARNBROOK_LIVE_HOLD_BYTES"))
            Live.Outputs.HoldLimit = std::strtoull(Hold, nullptr, 10);
        TLiveSplit Split(Job, Live);
        try {
            Split.Run(Input, Options.Input == "-" ? "standard input" : Options.Input,
                      ToStdout ? "/dev/stdout" : Options.Output, Options.Domains);
        } catch (const EInputCutShort& E) {
            // What was read is in the files; only the rest of the input is missing.
            if (!Options.Quiet)
                ReportCounters(Split, Options.EachDomain, ToStdout,
                               "Dropped Records: " + std::to_string(Split.FDroppedRecords) + "\n");
            ReportCutShort(E);
            if (Input != STDIN_FILENO)
                ::close(Input);
            return 3;
        }
        if (Input != STDIN_FILENO)
            ::close(Input);
        Input = -1;
        if (!Options.Quiet)
            ReportCounters(Split, Options.EachDomain, ToStdout,
                           (Options.Syslog ? "Not Syslog Records: " + std::to_string(Split.FNotSyslogRecords) + "\n"
                                           : std::string()) +
                               "Dropped Records: " + std::to_string(Split.FDroppedRecords) + "\n");
        return 0;
    } catch (const std::bad_alloc&) {
        Message = "Out of memory";
    } catch (const std::exception& E) {
        Message = E.what();
    }
    if (Input > STDIN_FILENO)
        ::close(Input);
    ReportMessage(Message);
    return 1;
}
