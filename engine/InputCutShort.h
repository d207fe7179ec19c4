// The one outcome of a run that is neither success nor failure: every input
// was read as far as it goes and the outputs are in place, but an input
// ended early (its compressed data stops inside a stream), so records are
// missing. Front ends tell it apart from a failure, which changes nothing.
#pragma once

#include "Exceptions.h"

#include <cstdint>
#include <string>
#include <vector>

// An input whose data stopped early.
struct TCutShortInput {
    std::string Name;          // as the run names it ("standard input" for "-")
    std::int64_t Records = 0;  // records read from it, the last one cut or not
    std::string Reason;        // "unexpected end of gzip stream"
};

// Raised at the end of a run whose outputs are complete, when inputs were
// cut short. Its message is one line per input, "REASON" alone when the run
// had only one input, else "NAME: REASON".
class EInputCutShort : public Exception {
public:
    EInputCutShort(std::vector<TCutShortInput> Inputs, bool NameInputs)
        : Exception(Text(Inputs, NameInputs)), FInputs(std::move(Inputs))
    {
    }
    const std::vector<TCutShortInput>& Inputs() const noexcept { return FInputs; }

private:
    static std::string Text(const std::vector<TCutShortInput>& Inputs, bool NameInputs)
    {
        std::string Message;
        for (const TCutShortInput& Input : Inputs) {
            if (!Message.empty())
                Message += '\n';
            if (NameInputs)
                Message += Input.Name + ": ";
            Message += Input.Reason;
        }
        return Message;
    }

    std::vector<TCutShortInput> FInputs;
};
