#include "OutputSet.h"

#include "Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

std::string ExistingFileText(const std::string& Name)
{
    return "File " + Name + " already exists. Use --append to add to it or --force to replace it.";
}

std::string TableIsOutputText(const std::string& Name)
{
    return "The table and an output are the same file: " + Name;
}

bool IsGZipName(const std::string& FileName)
{
    return CompressionByName(FileName) == TCompression::GZip;
}

bool IsZstdName(const std::string& FileName)
{
    return CompressionByName(FileName) == TCompression::Zstd;
}

namespace {

// Descriptors kept free for inputs, standard streams and the library.
constexpr std::size_t ReservedHandles = 24;
// An open gzip or zstd output holds the member it is filling; the members
// on their way to the compressing threads are few (TMemberQueue::MaxInFlight).
constexpr std::size_t MaxOpenCompressed = 64;
// The members being filled share a budget (TOutputSetOptions::MemberBudget).
// Outputs that get many records fill whole members long before; when a
// great many get some, the one with the most pending ends its member early,
// a little smaller. On the bench's log of 39 domains a budget of 8 MiB makes
// the outputs 1% larger than one of 16 MiB, and the run's peak memory
// 13 MiB smaller.
// A plain output holds nothing but its descriptor and what it gathers, so
// as many stay open as the descriptors allow, up to a log of some thousand
// domains: a log with more domains in each chunk than outputs may stay open
// opens and closes a file for nearly every write (2,000 domains with 64
// open: 30 times slower).
constexpr std::size_t MaxOpenPlain = 4096;
// Plain outputs gather their pieces (the records of one domain in a chunk,
// some kilobytes) and write them in pieces of this size: each write costs
// the system a fixed amount besides the copy, and a 1 GiB log written in
// pieces of 24 KiB costs it half as much again as in pieces of 256 KiB.
// The pieces copied (TOutputSet::Write) stay within PendingBudget together,
// smaller when more than PendingShares outputs are open; a piece as large as
// the limit is written as it comes.
constexpr std::size_t PendingPiece = 256 * 1024;
constexpr std::size_t PendingBudget = 16 * 1024 * 1024;
constexpr std::size_t PendingShares = PendingBudget / PendingPiece;

// Creates the folders of Name that are missing, like mkdir -p.
void CreateFolders(const std::string& Name)
{
    for (std::size_t Slash = Name.find('/', 1); Slash != std::string::npos; Slash = Name.find('/', Slash + 1)) {
        const std::string Folder = Name.substr(0, Slash);
        if (::mkdir(Folder.c_str(), 0777) != 0 && errno != EEXIST)
            throw EFCreateError(Name, SystemErrorText(errno));
    }
}

} // namespace

std::size_t TOutputSet::DefaultMaxOpen(bool Compress)
{
    rlimit Limit{};
    std::size_t Handles = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY)
        Handles = static_cast<std::size_t>(Limit.rlim_cur);
    // An open output may hold two descriptors: its own and the lock on the
    // file it replaces.
    const std::size_t ByHandles = Handles > ReservedHandles + 2 ? (Handles - ReservedHandles) / 2 : 1;
    return std::min(ByHandles, Compress ? MaxOpenCompressed : MaxOpenPlain);
}

TOutputSet::TOutputSet(TOutputSetOptions Options) : FOptions(std::move(Options))
{
    if (FOptions.MaxOpen == 0)
        FOptions.MaxOpen = DefaultMaxOpen(true);
}

// What an open plain output gathers of copied pieces before it writes them.
std::size_t TOutputSet::PendingLimit() const
{
    return PendingBudget / std::max(FOpen.size(), PendingShares);
}

TOutputSet::~TOutputSet()
{
    for (auto& Output : FOutputs) {
        Output->Members.reset();
        Output->File.reset(); // undoes it unless committed
    }
}

std::size_t TOutputSet::Get(const std::string& Name)
{
    const auto Found = FByName.find(Name);
    if (Found != FByName.end())
        return Found->second;

    TFileIdentity Identity;
    if (GetFileIdentity(Name, Identity)) {
        if (std::find(FOptions.Inputs.begin(), FOptions.Inputs.end(), Identity) != FOptions.Inputs.end())
            throw Exception("Input and output are the same file.");
    }
    if (!FOptions.Table.empty() && SamePlace(Name, FOptions.Table))
        throw Exception(TableIsOutputText(Name));
    // An existing output refused fails the run only at its end, so that the
    // user learns how many there are; nothing is written from then on.
    const bool Refused = FOptions.RefuseExisting && IsRegularFile(Name);
    if (Refused && FExisting++ == 0)
        FFirstExisting = Name;
    auto Output = std::make_unique<TOutput>();
    Output->Name = Name;
    if (FOptions.Compress)
        Output->Format = FOptions.Zstd ? TCompression::Zstd : TCompression::GZip;
    else if (IsGZipName(Name) || IsZstdName(Name))
        Output->Format = CompressionByName(Name);
    const std::size_t Index = FOutputs.size();
    FOutputs.push_back(std::move(Output));
    FByName.emplace(Name, Index);
    return Index;
}

void TOutputSet::Open(TOutput& Output, std::size_t Index)
{
    if (FOpen.size() >= FOptions.MaxOpen)
        Close(*FOutputs[FOpen.back()]);
    if (!Output.File) {
        CreateFolders(Output.Name);
        Output.File = std::make_unique<TStagedFileStream>(Output.Name, FOptions.Mode);
    } else
        Output.File->Resume();
    // Each time a compressed output is taken up again it gets a member of
    // its own; readers join the members into one text.
    if (Output.Format != TCompression::None)
        Output.Members = std::make_unique<TMemberWriter>(
            *Output.File, Output.Format,
            Output.Format == TCompression::Zstd ? FOptions.ZstdLevel : FOptions.Level, &FMembers);
    FOpen.push_front(Index);
    Output.InOpen = FOpen.begin();
    Output.IsOpen = true;
}

void TOutputSet::Flush(TOutput& Output)
{
    FlushHeld(Output);
    if (Output.PendingSize == 0)
        return;
    const std::size_t Size = Output.PendingSize;
    Output.PendingSize = 0;
    Output.File->WriteBuffer(Output.Pending.Data(), Size);
}

void TOutputSet::FlushHeld(TOutput& Output)
{
    if (Output.Held.empty())
        return;
    Output.File->WritePieces(Output.Held.data(), Output.Held.size());
    Output.Held.clear();
    Output.HeldSize = 0;
}

void TOutputSet::Close(TOutput& Output)
{
    if (!Output.IsOpen)
        return;
    Flush(Output);
    Output.Pending.Release();
    if (Output.Members) {
        FMembersHeld -= Output.Members->Held();
        Output.Members->Close();
        Output.Members.reset();
    }
    Output.File->Suspend();
    FOpen.erase(Output.InOpen);
    Output.IsOpen = false;
}

void TOutputSet::Write(std::size_t Index, const char* Data, std::size_t Size)
{
    if (FExisting > 0)
        return;
    TOutput& Output = *FOutputs[Index];
    if (!Output.IsOpen)
        Open(Output, Index);
    else if (Output.InOpen != FOpen.begin())
        FOpen.splice(FOpen.begin(), FOpen, Output.InOpen);
    if (Output.Members) {
        WriteMembers(Output, Data, Size);
        return;
    }
    FlushHeld(Output); // what came before goes first
    const std::size_t Limit = PendingLimit();
    if (Size >= Limit) {
        Flush(Output);
        Output.File->WriteBuffer(Data, Size);
        return;
    }
    if (Output.PendingSize + Size > Limit)
        Flush(Output);
    Output.Pending.Grow(Limit);
    std::memcpy(Output.Pending.Data() + Output.PendingSize, Data, Size);
    Output.PendingSize += Size;
}

void TOutputSet::WriteHeld(std::size_t Index, const char* Data, std::size_t Size, std::uint64_t Generation)
{
    if (FExisting > 0)
        return;
    TOutput& Output = *FOutputs[Index];
    if (Output.Format != TCompression::None) {
        Write(Index, Data, Size); // compressed from a copy in its member anyway
        return;
    }
    if (!Output.IsOpen)
        Open(Output, Index);
    else if (Output.InOpen != FOpen.begin())
        FOpen.splice(FOpen.begin(), FOpen, Output.InOpen);
    if (Output.PendingSize > 0)
        Flush(Output); // what came before goes first
    if (Output.Held.empty())
        Output.HeldFrom = Generation;
    if (!Output.Holding) {
        Output.Holding = true;
        FHolding.push_back(Index);
    }
    Output.Held.push_back({const_cast<char*>(Data), Size});
    Output.HeldSize += Size;
    if (Output.HeldSize >= PendingPiece) // held pieces cost no copy and no budget
        FlushHeld(Output);
}

void TOutputSet::ReleaseHeld(std::uint64_t Generation)
{
    std::size_t Kept = 0;
    for (const std::size_t Index : FHolding) {
        TOutput& Output = *FOutputs[Index];
        if (!Output.Held.empty() && Output.HeldFrom <= Generation)
            FlushHeld(Output);
        if (Output.Held.empty())
            Output.Holding = false; // written now or on the way
        else
            FHolding[Kept++] = Index;
    }
    FHolding.resize(Kept);
}

void TOutputSet::DropHeld() noexcept
{
    for (const std::size_t Index : FHolding) {
        FOutputs[Index]->Held.clear();
        FOutputs[Index]->HeldSize = 0;
        FOutputs[Index]->Holding = false;
    }
    FHolding.clear();
}

void TOutputSet::WriteMembers(TOutput& Output, const char* Data, std::size_t Size)
{
    const std::size_t Before = Output.Members->Held();
    Output.Members->WriteBuffer(Data, Size);
    FMembersHeld = FMembersHeld - Before + Output.Members->Held();
    while (FMembersHeld > FOptions.MemberBudget) {
        TOutput* Largest = nullptr;
        for (const std::size_t Index : FOpen) {
            TOutput& Open = *FOutputs[Index];
            if (Open.Members && Open.Members->Pending() > 0 &&
                (!Largest || Open.Members->Pending() > Largest->Members->Pending()))
                Largest = &Open;
        }
        if (!Largest)
            break;
        FMembersHeld -= Largest->Members->Held();
        Largest->Members->EndMember();
        FMembersHeld += Largest->Members->Held();
    }
}

std::size_t TOutputSet::WrittenCount() const
{
    return static_cast<std::size_t>(
        std::count_if(FOutputs.begin(), FOutputs.end(), [](const auto& Output) { return Output->File != nullptr; }));
}

void TOutputSet::CommitAll()
{
    if (FExisting == 1)
        throw Exception(ExistingFileText(FFirstExisting));
    if (FExisting > 1)
        throw Exception("File " + FFirstExisting + " already exists, and " + std::to_string(FExisting - 1) +
                        " more of the " + std::to_string(FOutputs.size()) +
                        " outputs. Use --append to add to them or --force to replace them.");
    // Everything that can still fail happens before the first output is
    // put in place.
    for (auto& Output : FOutputs) {
        if (Output->IsOpen)
            Flush(*Output);
        if (Output->Members) {
            Output->Members->Close();
            Output->Members.reset();
        }
        if (Output->File)
            Output->File->Finish();
    }
    FOpen.clear();
    FMembersHeld = 0;
    const auto Hold = TPendingFiles::Hold();
    for (auto& Output : FOutputs)
        if (Output->File)
            Output->File->Commit();
}
