/*
 * Keeps one symbolic link per distinct name from the link template, each shared by the outputs
 * whose keys expand to that name. AddOutput registers each output and works out the target its
 * link would hold; Follow, defined in the header, chooses the output a link wants. Update (live)
 * or CheckAll then PlaceAll (batch) put the links in place through PlaceLink. A link's Placed
 * field records what it last pointed at, so no link is placed twice for the same output.
 */
#include "OutputLinks.h"

#include "Exceptions.h"
#include "SymbolicLink.h"

#include <climits>
#include <unistd.h>
#include <unordered_set>

namespace {

std::string FolderOf(const std::string& Name)
{
    // The folder includes its trailing slash, e.g. "logs/a.log" gives "logs/", and a bare name
    // gives "", so two bare names count as the same folder.
    const std::size_t Slash = Name.rfind('/');
    return Slash == std::string::npos ? std::string() : Name.substr(0, Slash + 1);
}

std::string LinkFailure(const std::string& Name, const std::string& Reason)
{
    return "Cannot create link \"" + Name + "\". " + Reason;
}

const std::string NotALink = "Not a symbolic link.";

// Checks the template while it initialises FTemplate, before the constructor body runs.
const std::string& HoldingDomain(const std::string& Template)
{
    if (Template.find("{domain}") == std::string::npos)
        throw Exception("The link template must hold {domain}.");
    return Template;
}

} // namespace

TOutputLinks::TOutputLinks(const std::string& Template, const TOutputTemplate& Outputs)
    : FTemplate(HoldingDomain(Template))
{
    if (!FTemplate.ItemsWithin(Outputs))
        throw Exception("The link template may hold only items of the output template.");
    if (Template == Outputs.Text())
        throw Exception("The link template must differ from the output template.");
    // When getcwd fails, FFolder stays empty and relative outputs elsewhere are linked by their
    // name as given.
    char Folder[PATH_MAX];
    if (::getcwd(Folder, sizeof Folder))
        FFolder = Folder;
}

std::uint32_t TOutputLinks::DayOf(const TRecordKey& Key)
{
    if (!Key.DateKnown)
        return 0;
    std::uint32_t Day = 0;
    // Folds the eight digits into one YYYYMMDD number, so a later day is always larger and 0 (date
    // unknown) is below every day.
    for (const char C : {Key.Year[0], Key.Year[1], Key.Year[2], Key.Year[3], Key.Month[0], Key.Month[1], Key.Day[0],
                         Key.Day[1]})
        Day = Day * 10 + static_cast<std::uint32_t>(C - '0');
    return Day;
}

void TOutputLinks::AddOutput(std::size_t Index, const std::string& Name, const TRecordKey& Key)
{
    if (Index < FLinkOf.size())
        return; // known: another key's name
    const std::string LinkName = FTemplate.Expand(Key);
    const auto [Found, New] = FByName.try_emplace(LinkName, FLinks.size());
    if (New) {
        FLinks.emplace_back();
        FLinks.back().Name = LinkName;
    }
    // Outputs arrive in index order, so this growth by one sets only the new output's slot.
    FLinkOf.resize(Index + 1, Found->second);
    // Relative beside the file; elsewhere the file's whole name.
    std::string Target;
    const std::string Folder = FolderOf(Name);
    // E.g. output "logs/a.log" with link "logs/cur" gives the target "a.log".
    if (Folder == FolderOf(LinkName))
        Target = Name.substr(Folder.size());
    else if (Name.starts_with('/') || FFolder.empty())
        Target = Name;
    else
        Target = FFolder + "/" + Name;
    FTargetOf.resize(Index + 1);
    FTargetOf[Index] = std::move(Target);
    FNameOf.resize(Index + 1);
    FNameOf[Index] = Name;
}

bool TOutputLinks::Place(TLink& Link, std::string& Reason)
{
    if (!PlaceLink(Link.Name, FTargetOf[Link.Wanted], Reason))
        return false;
    Link.Placed = Link.Wanted;
    return true;
}

void TOutputLinks::Update(std::size_t Index, TClock::time_point Now)
{
    TLink& L = FLinks[FLinkOf[Index]];
    // Only the output the link wants places it, and never again once it points there.
    if (L.Wanted != Index || L.Placed == Index || Now < L.NextTry)
        return;
    std::string Reason;
    if (Place(L, Reason))
        return;
    L.NextTry = Now + RetryInterval;
    if (Now >= L.NextReport) {
        L.NextReport = Now + ReportInterval;
        if (OnReport)
            OnReport(LinkFailure(L.Name, Reason));
    }
}

void TOutputLinks::CheckAll() const
{
    // An output of this run where a link belongs (a domain or server named
    // so that the two templates meet) is not there yet, but will be.
    const std::unordered_set<std::string> Outputs(FNameOf.begin(), FNameOf.end());
    for (const TLink& L : FLinks) {
        if (L.Wanted == NoOutput)
            continue;
        std::string Reason;
        // The output file will later take this place, so no link could stand there.
        if (Outputs.count(L.Name) != 0)
            throw Exception(LinkFailure(L.Name, NotALink));
        if (!CanPlaceLink(L.Name, FTargetOf[L.Wanted], Reason))
            throw Exception(LinkFailure(L.Name, Reason));
    }
}

void TOutputLinks::PlaceAll()
{
    for (TLink& L : FLinks) {
        std::string Reason;
        if (L.Wanted != NoOutput && L.Placed != L.Wanted && !Place(L, Reason))
            throw Exception(LinkFailure(L.Name, Reason));
    }
}
