// Giving up root's rights. A program that root starts (a web server's
// piped logger, a service) opens what only root may open, then goes on as
// a user of less privilege, so that names chosen by strangers (host names
// from requests) never make files with root's rights.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct TRunAs {
    std::string User;           // as given, for messages
    uid_t Uid = 0;
    gid_t Gid = 0;              // the group given, or the user's own
    bool GroupGiven = false;
    std::vector<gid_t> Groups;  // the user's supplementary groups
};

// Looks up "USER[:GROUP]", each a name or a number. Fails with Exception
// ("no such user: NAME", "no such group: NAME", "no user named in ...").
TRunAs LookUpRunAs(const std::string& UserAndGroup);

// Sets the supplementary groups, the group and the user, in that order,
// each real, effective and saved, then checks that root's rights cannot be
// had back (a user id, and no capabilities left). Fails with Exception
// naming the step and the reason; the process must then stop.
void DropPrivileges(const TRunAs& To);
