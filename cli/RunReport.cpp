#include "RunReport.h"

#include <iostream>

void ReportMessage(const std::string& Message)
{
    std::size_t From = 0;
    for (std::size_t To; (To = Message.find('\n', From)) != std::string::npos; From = To + 1)
        std::cerr << ProgramName << ": " << Message.substr(From, To - From) << '\n';
    std::cerr << ProgramName << ": " << Message.substr(From) << std::endl;
}
