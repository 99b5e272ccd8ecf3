/* The media source registered under a camera's CLSID, activated as the
   frame server activates it: the class object, the activation object it
   makes, then ActivateObject. COM is the process's own, bound at run time,
   so that the stand-in imports nothing the host's layouts lack. */
#ifndef STANDIN_REGISTERED_SOURCE_H
#define STANDIN_REGISTERED_SOURCE_H

#include "journal.h"

/* Journals each step as "<camera>.<step>" with its status, and returns the
   first failure. On success *source holds one reference for the camera and
   one for the caller. */
HRESULT ActivateRegisteredSource(const char* camera, const wchar_t* sourceId, void** source);
/* Shuts the source down and gives up the camera's reference. */
void ShutDownRegisteredSource(void* source);
/* The caller's reference for a later GetMediaSource. */
void AddRegisteredSourceReference(void* source);

/* STANDIN_MEDIA_SOURCE=standin hands out media_source.c's journaled source
   instead, for the cases that test the calls made on the source itself. */
BOOL WantsStandinSource(void);

#endif
