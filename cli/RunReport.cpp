/*
 * Writes the program's messages to standard error, one prefixed line per line of text, and reports
 * each cut-short input twice: its reason, then its record count.
 */
#include "RunReport.h"

#include <iostream>

void ReportMessage(const std::string& Message)
{
    std::size_t From = 0;
    // For "a\nb" this gives two prefixed lines; a trailing line break leaves a last line holding
    // only the prefix.
    for (std::size_t To; (To = Message.find('\n', From)) != std::string::npos; From = To + 1)
        std::cerr << ProgramName << ": " << Message.substr(From, To - From) << '\n';
    std::cerr << ProgramName << ": " << Message.substr(From) << std::endl;
}

void ReportCutShort(const EInputCutShort& E)
{
    for (const TCutShortInput& Input : E.Inputs()) {
        ReportMessage(Input.Name + ": " + Input.Reason);
        ReportMessage("completed, but " + Input.Name + " was cut short after " + std::to_string(Input.Records) +
                      " records");
    }
}
