// The folder of an output that a program running as root writes into while
// others may write there too (the sites' owners of a shared host). A link
// planted where the program expects a folder must not lead it elsewhere.
#pragma once

#include <string>

// Opens Folder (O_PATH, close-on-exec), making the folders that are missing
// with 0777 less the umask, as mkdir -p does. The folders on the way are
// opened one by one without following links; a symbolic link among them is
// followed only when it belongs to root or to the running user, that is
// when the administrator made it, and its target is walked by the same
// rule. Returns the descriptor, or -1 with Reason set ("Not a directory.",
// "The folder NAME is a symbolic link owned by another user.").
int OpenOutputFolder(const std::string& Folder, std::string& Reason);
