/* The media source a stand-in camera hands out: a reduced-function source,
   as the platform's is, whose presentation descriptor is built with the
   system's own Media Foundation. Every call is journaled as
   "<name>.<method>". */
#ifndef STANDIN_MEDIA_SOURCE_H
#define STANDIN_MEDIA_SOURCE_H

#include "journal.h"

/* A new source with one reference, or NULL. */
void* NewMediaSource(void);
/* AddRef, journaled as the source's own. */
void AddMediaSourceReference(void* source);
/* What the camera's Shutdown does to the sources it handed out. */
void ShutDownMediaSource(void* source);

#endif
