// The bound on how many domains of an every-domain or live run get outputs
// of their own. Host names can come from the client's request, so a
// stranger could make files without end; past the bound the records of
// further domains go to "_unknown", and the first of them is reported once.
#pragma once

#include "OutputTemplate.h"

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>

class TDomainLimit {
public:
    using TNotice = std::function<void(const std::string&)>;

    static constexpr std::size_t DefaultMax = 10000;

    explicit TDomainLimit(std::size_t Max = DefaultMax, TNotice OnOverflow = {})
        : FMax(Max), FOnOverflow(std::move(OnOverflow)) {}

    // Lets Key's domain have outputs of its own, or turns Key into its
    // "_unknown" twin (same date) past the bound. False for such a turned
    // key: its name must not be remembered, so made-up names cannot fill
    // the memory either. With a server (syslog input, {server} in the
    // template) each domain and server together count as one: the header's
    // host can be made up as well.
    bool Admit(TRecordKey& Key)
    {
        const bool Servers = !Key.Server.empty();
        if (Key.Domain == UnknownDomain && (!Servers || Key.Server == UnknownDomain))
            return true;
        std::string Name = Key.Domain;
        if (Servers)
            Name.append("/").append(Key.Server);
        if (FDomains.contains(Name))
            return true;
        if (FDomains.size() < FMax) {
            FDomains.insert(std::move(Name));
            return true;
        }
        if (!FReported) {
            FReported = true;
            if (FOnOverflow)
                FOnOverflow("More than " + std::to_string(FMax) +
                            (Servers ? " domains and servers: the records of further ones go to "
                                     : " domains: the records of further domains go to ") +
                            std::string(UnknownDomain));
        }
        Key.Domain = UnknownDomain;
        if (Servers)
            Key.Server = UnknownDomain;
        return false;
    }

private:
    std::size_t FMax;
    TNotice FOnOverflow;
    std::unordered_set<std::string> FDomains;
    bool FReported = false;
};
