/* The version note of the executable this file is compiled into. It is an
   interface source of gravix_posix, so it is compiled into every target
   that links the library; the executable's own copy is the one that counts
   (copies inside static libraries are never referenced, so never linked). */
#include "platform/posix/versionmarker.h"

struct GravixVersionNote {
  unsigned int namesz;
  unsigned int descsz;
  unsigned int type;
  char name[8];
  char desc[sizeof(GRAVIX_FILE_VERSION)];
};

_Static_assert(sizeof(GRAVIX_VERSION_NOTE_OWNER) <= 8, "owner name fits its padded field");

/* 'used' keeps the otherwise unreferenced note; an explicit section also
   keeps sanitizers from padding it. */
__attribute__((used, section(GRAVIX_VERSION_NOTE_SECTION),
               aligned(4))) static const struct GravixVersionNote kGravixVersionNote = {
    sizeof(GRAVIX_VERSION_NOTE_OWNER), sizeof(GRAVIX_FILE_VERSION), GRAVIX_VERSION_NOTE_TYPE,
    GRAVIX_VERSION_NOTE_OWNER, GRAVIX_FILE_VERSION};
