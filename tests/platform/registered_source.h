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

/* STANDIN_ACTIVATE_IN_START=<path of a source DLL>: Start makes the
   camera's source from that DLL, as the frame server may while it publishes
   a camera, reads its stream's first media type as publishing does, and
   shuts it down again, journaling "<camera>.ActivateInStart type=\"NV12
   1280x720@30\"" with the first failure's status. The DLL stays loaded, as
   COM keeps an in-process server. Unset, nothing is done.
   STANDIN_STREAM_IN_START=<ms> also starts the stream in that type and
   waits so long inside Start, as an app that opens the camera the moment it
   appears would ("streamed" in the line); with STANDIN_STREAM_PAST_START=1
   the source is then returned still streaming, for the camera's Remove to
   shut down; otherwise it is shut down and Start waits as long again. */
void* ActivateInStart(const char* camera, const wchar_t* sourceId);

/* STANDIN_MEDIA_SOURCE=standin hands out media_source.c's journaled source
   instead, for the cases that test the calls made on the source itself. */
BOOL WantsStandinSource(void);

#endif
