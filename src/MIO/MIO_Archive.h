// The password of the device's zip archives (the log export and the project archives),
// one setting chosen when the program is built. It reaches zip only through the child's
// environment, never an argument vector, a shell line or a log line.
#pragma once

#include <string>

const char *MIO_ArchivePassword();
// The environment entry that makes zip encrypt under the password.
std::string MIO_ArchivePasswordEnv();
