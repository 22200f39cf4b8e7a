/*
 * Turns errno values into French sentences for the user. Both public forms end in one table,
 * `common_error_text`, and a value it does not know is shown by its number.
 */
#include "platform/french_system_error.hpp"

#include <cerrno>

namespace velmiran::platform {

namespace {

// The texts are literals, so the pointer stays valid; null means there is no wording and lets the
// caller fall back to the number.
const char* common_error_text(int error) {
  switch (error) {
    case ENOSPC:
      return "Plus d'espace libre sur le disque";
    case EDQUOT:
      return "Quota de disque dépassé";
    case EACCES:
    case EPERM:
      return "Permission refusée";
    case ENOENT:
      return "Fichier ou dossier introuvable";
    case EROFS:
      return "Support en lecture seule";
    case EEXIST:
      return "Le fichier existe déjà";
    case EISDIR:
      return "C'est un dossier, pas un fichier";
    case ENOTDIR:
      return "Un élément du chemin n'est pas un dossier";
    case ENOTEMPTY:
      return "Le dossier n'est pas vide";
    case ENAMETOOLONG:
      return "Nom de fichier trop long";
    case ELOOP:
      return "Trop de liens symboliques dans le chemin";
    case EFBIG:
      return "Fichier trop volumineux";
    case EIO:
      return "Erreur de lecture ou d'écriture sur le disque";
    case EBUSY:
    // ETXTBSY is a program file that cannot be written while it runs, which to the user is simply
    // a busy file.
    case ETXTBSY:
      return "Fichier ou dossier occupé";
    case EXDEV:
      return "Déplacement impossible d'un disque à un autre";
    case EMFILE:
    // EMFILE is the limit of this process and ENFILE that of the whole system; the user reads the
    // same text for both.
    case ENFILE:
      return "Trop de fichiers ouverts";
    case ENOMEM:
      return "Mémoire insuffisante";
    case EINVAL:
      return "Argument invalide";
    case ECONNREFUSED:
      return "Connexion refusée";
    case ECONNRESET:
      return "Connexion interrompue par l'autre bout";
    case ETIMEDOUT:
      return "Délai d'attente dépassé";
    case EHOSTUNREACH:
    case ENETUNREACH:
      return "Réseau inaccessible";
    case EPIPE:
      return "Connexion fermée";
    default:
      return nullptr;
  }
}

}  // namespace

std::string french_system_error(int error) {
  if (const char* text = common_error_text(error)) return text;
  // EBADF, for example, has no case above and gives "Erreur système n° 9" on Linux.
  return "Erreur système n° " + std::to_string(error);
}

std::string french_system_error(std::error_code error) {
  // On Linux both categories carry errno values. Another category numbers its errors its own way,
  // so looking its value up in the table would give an unrelated text.
  if (error.category() == std::generic_category() || error.category() == std::system_category())
    return french_system_error(error.value());
  return error.message();
}

}  // namespace velmiran::platform
