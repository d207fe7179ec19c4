// A symbolic link among the outputs (a "current" link), put in place with
// the care of the outputs themselves: its folders are walked as
// OpenOutputFolder walks them, and whatever someone else put at its place
// is neither followed nor destroyed.
#pragma once

#include <string>

// Makes Name a symbolic link to Target: a new link under a temporary name
// beside it, then renamed over Name, so that a reader sees the old link or
// the new one, never none. Only a link is replaced; anything else at Name
// (a file, a FIFO, a folder) stays as it is, even when it comes in the
// moment between the look and the rename. Missing folders are made.
// False with Reason set ("Not a symbolic link.", the folder's reason or
// the system's).
bool PlaceLink(const std::string& Name, const std::string& Target, std::string& Reason);

// Whether PlaceLink(Name, Target) can succeed now, for a run that must
// fail before it changes anything: the folders are made and walked, Name
// holds a link or nothing, and a link can be made beside it (the folder
// may be written, the file system takes it); that trial link is removed
// again. False with Reason set as PlaceLink sets it.
bool CanPlaceLink(const std::string& Name, const std::string& Target, std::string& Reason);
