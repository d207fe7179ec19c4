// What a user gives as a log format: a preset's name, a format string, or a
// whole line pasted from the server's configuration. Read before the record
// layout is built, so that a near miss gets a hint instead of a complaint
// about host items.
#pragma once

#include <string>

// The preset's name or the format string that TRecordLayout::ForFormat
// takes. Apache's `LogFormat "FORMAT" nickname` and nginx's
// `log_format name 'PART' 'PART';` give their format string: Apache's
// unquoted as its configuration reads it (mod_log_config's \t and \n stay),
// nginx's parts joined with their escapes as written; the layout reads the
// escapes that remain as the server does. A word that is no format and nearly a preset's name
// fails with Exception "unknown preset; did you mean NAME?"; another word,
// or a configuration line that cannot be read, fails with a hint as well.
std::string ReadLogFormatArgument(const std::string& Argument);
