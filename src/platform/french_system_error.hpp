#pragma once

#include <string>
#include <system_error>

namespace velmiran::platform {

// The user's French text for a system error: the common ones in words ("Plus d'espace libre
// sur le disque", "Permission refusée"…), any other as "Erreur système n° N". Texts shown to
// the user quote it after their own prefix; the system's English stays for the log.
std::string french_system_error(int error);

// The same for an error code of the system's categories; a code of another category keeps its
// own message.
std::string french_system_error(std::error_code error);

}  // namespace velmiran::platform
