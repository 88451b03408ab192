// The archive password, from the build setting QUELMAR_ARCHIVE_PASSWORD.
#include "MIO_Archive.h"

#ifndef QUELMAR_ARCHIVE_PASSWORD
#error "the build sets QUELMAR_ARCHIVE_PASSWORD"
#endif

const char *MIO_ArchivePassword() { return QUELMAR_ARCHIVE_PASSWORD; }

std::string MIO_ArchivePasswordEnv() { return std::string("ZIPOPT=-P ") + MIO_ArchivePassword(); }
