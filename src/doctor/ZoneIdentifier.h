// The download mark: the content of a file's Zone.Identifier stream, an INI
// text with ZoneId in its [ZoneTransfer] section.
#pragma once

#include <string>

// The zone, or -1 when the content names none. 3 is the Internet, 4 the
// restricted sites.
int ZoneOfIdentifier(const std::string& content);
