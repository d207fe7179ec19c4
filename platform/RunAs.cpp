/*
 * Turns "USER[:GROUP]" into ids and gives root's rights up for them. LookUpRunAs resolves each
 * part as a name or number in the user and group databases and gathers the supplementary groups
 * from the user's own group. DropPrivileges then sets groups, group ids and user ids in that
 * order, reads the ids back, and tries to regain root as proof that it cannot.
 */
#include "RunAs.h"

#include "Exceptions.h"
#include "FileSystem.h"

#include <cerrno>
#include <charconv>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Name as a number, when it is all digits.
template <typename TId>
bool ReadId(const std::string& Name, TId& Id)
{
    // A sign, a value out of the id's range or any byte after the digits makes this false, so
    // "1000x" is not read as 1000.
    const auto [End, Error] = std::from_chars(Name.data(), Name.data() + Name.size(), Id);
    return !Name.empty() && Error == std::errc() && End == Name.data() + Name.size();
}

// The entry of a user or group by its name, or else by its number.
template <typename TEntry, typename TId>
const TEntry* LookUp(const std::string& Name, TEntry* (*ByName)(const char*), TEntry* (*ById)(TId))
{
    // The name is tried first, so a user whose name is all digits wins over the user with that
    // number.
    const TEntry* Entry = ByName(Name.c_str());
    TId Id = 0;
    if (!Entry && ReadId(Name, Id))
        Entry = ById(Id);
    return Entry;
}

// The supplementary groups of User, whose own group is Gid.
std::vector<gid_t> GroupsOf(const char* User, gid_t Gid)
{
    std::vector<gid_t> Groups(16);
    for (;;) {
        int Count = static_cast<int>(Groups.size());
        // When the array is too small the call fails and may report in Count how many are needed;
        // the array grows to that, or doubles when Count is no larger, and the call is tried
        // again.
        if (::getgrouplist(User, Gid, Groups.data(), &Count) >= 0) {
            Groups.resize(static_cast<std::size_t>(Count));
            return Groups;
        }
        Groups.resize(static_cast<std::size_t>(Count) > Groups.size() ? static_cast<std::size_t>(Count)
                                                                      : 2 * Groups.size());
    }
}

// Whether any capability is left to the process.
bool HoldsCapabilities()
{
    // Version 3 keeps each set in _LINUX_CAPABILITY_U32S_3 words; pid 0 asks about the calling
    // thread.
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &Header, Data) != 0)
        return true; // cannot tell: no assurance either
    for (const auto& Set : Data)
        if (Set.effective != 0 || Set.permitted != 0)
            return true;
    return false;
}

} // namespace

TRunAs LookUpRunAs(const std::string& UserAndGroup)
{
    TRunAs To;
    To.User = UserAndGroup;
    const std::size_t Colon = UserAndGroup.find(':');
    const std::string User = UserAndGroup.substr(0, Colon);
    // "" and ":staff" name no user, "www:" names no group.
    if (User.empty() || (Colon != std::string::npos && Colon + 1 == UserAndGroup.size()))
        throw Exception("no " + std::string(User.empty() ? "user" : "group") + " named in \"" + UserAndGroup + "\"");
    const passwd* Pw = LookUp(User, ::getpwnam, ::getpwuid);
    if (!Pw)
        throw Exception("no such user: " + User);
    To.User = Pw->pw_name;
    To.Uid = Pw->pw_uid;
    To.Gid = Pw->pw_gid;
    // Taken from the user's own group even when a group is given; the given group replaces only
    // the primary one.
    To.Groups = GroupsOf(Pw->pw_name, Pw->pw_gid);
    if (Colon != std::string::npos) {
        const std::string Group = UserAndGroup.substr(Colon + 1);
        const group* Gr = LookUp(Group, ::getgrnam, ::getgrgid);
        if (!Gr)
            throw Exception("no such group: " + Group);
        To.Gid = Gr->gr_gid;
        To.GroupGiven = true;
    }
    return To;
}

void DropPrivileges(const TRunAs& To)
{
    const auto Fail = [&](const std::string& Step, int Error) {
        throw Exception("Cannot run as user " + To.User + ": " + Step + ": " + SystemErrorText(Error));
    };
    // Set first, while still root: after setresuid the process may no longer change its groups.
    if (::setgroups(To.Groups.size(), To.Groups.data()) != 0)
        Fail("setgroups", errno);
    if (::setresgid(To.Gid, To.Gid, To.Gid) != 0)
        Fail("setgid", errno);
    if (::setresuid(To.Uid, To.Uid, To.Uid) != 0)
        Fail("setuid", errno);

    // Nothing of root may be left: no user id of 0, no way back to one, and
    // no capability (a parent that set SECBIT_KEEP_CAPS would keep them).
    uid_t Real = 0, Effective = 0, Saved = 0;
    gid_t RealGroup = 0, EffectiveGroup = 0, SavedGroup = 0;
    // All three of each pair are read back, since a saved id of 0 alone would let root be had
    // back.
    const bool Changed = ::getresuid(&Real, &Effective, &Saved) == 0 && Real == To.Uid && Effective == To.Uid &&
                         Saved == To.Uid && ::getresgid(&RealGroup, &EffectiveGroup, &SavedGroup) == 0 &&
                         RealGroup == To.Gid && EffectiveGroup == To.Gid && SavedGroup == To.Gid;
    if (!Changed)
        throw Exception("Cannot run as user " + To.User + ": the ids did not change");
    // Group 0 is tried only when the target group is not 0, where a call that succeeds would
    // merely keep the chosen group.
    if (::setuid(0) == 0 || ::seteuid(0) == 0 || (To.Gid != 0 && (::setgid(0) == 0 || ::setegid(0) == 0)) ||
        HoldsCapabilities())
        throw Exception("Cannot run as user " + To.User + ": root's rights can still be had back");
}
